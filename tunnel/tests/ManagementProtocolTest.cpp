// The pure parts of the openvpn management dialogue, the control frames and
// the silent-server watch.
#include "tunnel/ManagementProtocol.h"
#include "tunnel/ProfileCheck.h"
#include "tunnel/ControlChannel.h"
#include "tunnel/ControlProtocol.h"
#include "tunnel/KyrelPacketTunnelProvider.h"
#include "tunnel/SilentServerWatch.h"
#include "tunnel/tests/TunnelFakes.h"

#include <QtEndian>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

using namespace management;

// Feeds fixed strings, byte frames and counter values to the tunnel's parsing and formatting
// functions and compares the results with literals. The management tests follow both directions:
// settings and a profile become arguments, input text and held commands, while openvpn's state
// lines, log lines and up environment become events, refusals and network settings. The control
// tests cover framing, peeking on a local socket pair and JSON conversion. Most calls are
// independent of one another, but FrameDecoder and SilentServerWatch keep state between calls, so
// the order of feeds and reports matters there.
TEST(ManagementProtocolTest, QuotesArgumentsAndRefusesLineBreaks) {
    EXPECT_EQ(quote(QStringLiteral("alice")), QStringLiteral("\"alice\""));
    // Inside the quotes a double quote and a backslash each get a backslash in front, so a "b" \c
    // comes out as "a \"b\" \\c" with its spaces untouched.
    EXPECT_EQ(quote(QStringLiteral("a \"b\" \\c")), QStringLiteral("\"a \\\"b\\\" \\\\c\""));
    EXPECT_EQ(quote(QString()), QStringLiteral("\"\""));
    // A line break inside an argument would end the management command, and the rest, here a
    // complete password command, would be read as a second one. Quoting can't express that, so the
    // result is empty instead of an altered string; a carriage return and a NUL are refused the
    // same way.
    EXPECT_FALSE(quote(QStringLiteral("pw\npassword \"Auth\" x")));
    EXPECT_FALSE(quote(QStringLiteral("pw\r")));
    EXPECT_FALSE(quote(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

TEST(ManagementProtocolTest, MapsOpenVPNStatesOntoEngineEvents) {
    // Three openvpn states fold into CONNECTING and EXITING becomes DISCONNECTED. The others keep
    // their names, including SOMETHING, which shows that an unknown state is passed on and not
    // dropped.
    const std::vector<std::pair<const char *, const char *>> table = {
        {"CONNECTING", "CONNECTING"},
        {"TCP_CONNECT", "CONNECTING"},
        {"AUTH", "CONNECTING"},
        {"RESOLVE", "RESOLVE"},
        {"WAIT", "WAIT"},
        {"GET_CONFIG", "GET_CONFIG"},
        {"ASSIGN_IP", "ASSIGN_IP"},
        {"ADD_ROUTES", "ADD_ROUTES"},
        {"CONNECTED", "CONNECTED"},
        {"RECONNECTING", "RECONNECTING"},
        {"EXITING", "DISCONNECTED"},
        {"AUTH_PENDING", "AUTH_PENDING"},
        {"SOMETHING", "SOMETHING"},
    };
    for (const auto &[state, event] : table)
        EXPECT_EQ(eventForState(state), QString::fromLatin1(event)) << state;
    // The fields are separated by commas: the time first, then the state name, then its
    // description. The addresses and port that follow must not disturb those two.
    const auto line = parseState(QStringLiteral("1797411182,CONNECTED,SUCCESS,10.91.0.2,198.19.0.1,1194,,"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, QStringLiteral("CONNECTED"));
    EXPECT_EQ(line->description, QStringLiteral("SUCCESS"));
    EXPECT_FALSE(parseState(QStringLiteral("garbage")));
    // The time and the flag are cut off at the first two commas; later commas belong to the
    // message, so "a,b" survives whole. Option lists in PUSH lines depend on this.
    EXPECT_EQ(logMessage(QStringLiteral("1797411182,I,PUSH: a,b")), QStringLiteral("PUSH: a,b"));
}

TEST(ManagementProtocolTest, FindsPushedAndProfileRedirects) {
    // The options are what follows PUSH_REPLY inside the single quotes, split at commas. A control
    // message of another kind, such as AUTH_FAILED below, gives no list at all.
    const auto pushed =
        pushedOptions(QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS "
                                     "10.93.0.1,redirect-gateway def1,ping 2'"));
    ASSERT_TRUE(pushed);
    // The three flags stand for IPv4, IPv6 and local, in that order. Plain "def1" leaves IPv4 on
    // and the other two off.
    EXPECT_EQ(redirectFromOptions(*pushed), (RedirectGateway{true, false, false}));
    EXPECT_FALSE(pushedOptions(QStringLiteral("PUSH: Received control message: 'AUTH_FAILED'")));
    // Options without redirect-gateway give no value, which is different from a RedirectGateway
    // with its flags off.
    EXPECT_FALSE(redirectFromOptions({QStringLiteral("route 10.0.0.0 255.0.0.0")}));
    // The flags add up across one option: ipv6 turns IPv6 on, !ipv4 takes away the IPv4 default,
    // and local sets the third flag, giving false, true, true.
    EXPECT_EQ(redirectFromOptions({QStringLiteral("redirect-gateway def1 ipv6 !ipv4 local")}),
              (RedirectGateway{false, true, true}));
    // The profile is read line by line, and the indentation before the directive must not hide it.
    EXPECT_EQ(redirectFromProfile("client\n  redirect-gateway def1\nremote x\n"),
              (RedirectGateway{true, false, false}));
}

TEST(ManagementProtocolTest, TurnsTheUpEnvironmentIntoSettings) {
    // Numbered variables form lists, and the IPv6 route carries its prefix in its value while the
    // IPv4 one has a separate netmask. trusted_ip supplies the tunnel's remote address.
    const QMap<QString, QString> env = {
        {"dev", "tun0"},
        {"tun_mtu", "1500"},
        {"trusted_ip", "198.19.0.1"},
        {"ifconfig_local", "10.91.0.2"},
        {"ifconfig_netmask", "255.255.255.0"},
        {"route_network_1", "172.16.0.0"},
        {"route_netmask_1", "255.240.0.0"},
        {"route_gateway_1", "10.91.0.1"},
        {"ifconfig_ipv6_local", "fd00::2"},
        {"ifconfig_ipv6_netbits", "64"},
        {"route_ipv6_network_1", "fd01::/48"},
        {"foreign_option_1", "dhcp-option DNS 10.91.0.1"},
        {"foreign_option_2", "dhcp-option DOMAIN lab.example"},
        {"foreign_option_3", "dhcp-option NTP 10.91.0.1"},
    };
    TunnelNetworkSettings expected;
    expected.interfaceName = "tun0";
    expected.tunnelRemoteAddress = "198.19.0.1";
    expected.mtu = 1500;
    expected.ipv4Settings = IPSettings{{{"10.91.0.2", 24, {}}}, {{"172.16.0.0", 12, "10.91.0.1"}}, {}};
    expected.ipv6Settings = IPSettings{{{"fd00::2", 64, {}}}, {{"fd01::", 48, {}}}, {}};
    // DNS and DOMAIN options end up in separate lists. The NTP option has no place in the settings
    // and is passed over without spoiling the other two.
    expected.dnsSettings = DNSSettings{{"10.91.0.1"}, {"lab.example"}};
    EXPECT_EQ(settingsFromEnvironment(env, std::nullopt), expected);

    TunnelNetworkSettings redirected = settingsFromEnvironment(env, RedirectGateway{true, false, false});
    // A default route into the tunnel; the server needs no host route beside it.
    EXPECT_EQ(redirected.ipv4Settings->includedRoutes.mid(1), (QList<IPRoute>{{"0.0.0.0", 0, {}}}));
    EXPECT_TRUE(redirected.ipv4Settings->excludedRoutes.isEmpty());
    // With just the IPv6 flag set, ::/0 follows fd01::/48 in the IPv6 list.
    EXPECT_EQ(
        settingsFromEnvironment(env, RedirectGateway{false, true, false}).ipv6Settings->includedRoutes.mid(1),
        (QList<IPRoute>{{"::", 0, {}}}));

    const auto p2p = settingsFromEnvironment(
        {{"dev", "tun1"}, {"ifconfig_local", "10.8.0.6"}, {"ifconfig_remote", "10.8.0.5"}}, std::nullopt);
    EXPECT_EQ(p2p.ipv4Settings->addresses, (QList<IPAddressSetting>{{"10.8.0.6", 32, "10.8.0.5"}}));
    EXPECT_FALSE(p2p.dnsSettings);
    EXPECT_EQ(p2p.tunnelRemoteAddress, QStringLiteral("0.0.0.0"));
}

TEST(ManagementProtocolTest, CommandLineInputAndHeldCommandsSplitTheOptions) {
    OpenVPNConfiguration config;
    // The three settings take different ways: verb waits for the hold release, "bad name" is
    // dropped because a space can't be part of an option name, and mute goes onto the command
    // line.
    config.settings = {{"verb", "5"}, {"bad name", "x"}, {"mute", "3"}};
    config.connectionTimeoutSeconds = 30;
    config.forceCiphersuitesAESCBC = true;
    // The command line: known before any profile, the same for every start.
    const QStringList args = openvpnArguments(config, "/p/m.sock");
    const QString line = args.join(' ');
    // With --ifconfig-noexec and --route-noexec openvpn leaves addresses and routes alone, so they
    // have to be applied from the up environment. --management-hold makes it wait for a release,
    // which leaves time to send the held commands first.
    for (const char *expected :
         {"--config stdin", "--management /p/m.sock unix --management-client", "--management-hold",
          "--management-query-passwords", "--management-up-down", "--auth-nocache", "--ifconfig-noexec",
          "--route-noexec", "--disable-dco", "--script-security 1", "--persist-tun", "--mark 22092",
          "--tls-version-max 1.2", "--mute 3"})
        EXPECT_TRUE(line.contains(QLatin1String(expected))) << expected;
    // The cipher list must be the argument right after its flag. TLS 1.3 has no CBC suites, so a
    // CBC list takes effect only together with the 1.2 cap checked above.
    EXPECT_EQ(args.at(args.indexOf("--tls-cipher") + 1), QString::fromLatin1(kAESCBCCipherSuites));
    EXPECT_FALSE(kAESCBCCipherSuites == nullptr || QString(kAESCBCCipherSuites).contains("GCM"));
    // The poll timeout and the remote query depend on the single start, so they travel in the
    // input and must not show up here, even though this config sets a timeout of 30.
    for (const char *absent : {"bad", "--verb", "--server-poll-timeout", "--management-query-remote", "--mssfix"})
        EXPECT_FALSE(line.contains(QLatin1String(absent))) << absent;

    // The verbosity comes with the hold release: a number only, as it goes on the management line.
    // The client's level 5 logs no packets; openvpn 2.6 prints one character
    // per packet from its 5 on, so the same diagnostics are its 4.
    EXPECT_EQ(heldCommands(config), QStringList{"verb 4"});
    // Levels 4 and 5 both arrive at 4; the other levels in the table pass unchanged, so asking for
    // 6 or 11 still gives openvpn's own output at that level.
    for (const auto &[client, openvpn] : std::vector<std::pair<int, int>>{{0, 0}, {3, 3}, {4, 4}, {5, 4}, {6, 6}, {11, 11}})
        EXPECT_EQ(openvpnVerbosity(client), openvpn) << client;
    struct Verb {
        QString value;
        bool held;
    };
    // One or two digits are accepted, three are not. The value with a line break would otherwise
    // add a signal command of its own to the management line.
    for (const Verb &v : std::vector<Verb>{{"11", true}, {"5\nsignal SIGTERM", false}, {"x", false}, {"", false},
                                           {"123", false}}) {
        OpenVPNConfiguration c;
        c.settings = {{"verb", v.value}};
        EXPECT_EQ(heldCommands(c).size(), v.held ? 1 : 0) << v.value.toStdString();
        // What is not held stays on the command line, as its own arguments.
        EXPECT_EQ(openvpnArguments(c, "s").contains("--verb"), !v.held)
            << v.value.toStdString();
    }

    // The input: the profile, then this start's options on lines of their own.
    EXPECT_EQ(openvpnInput(config, "client\n<ca>\nx\n</ca>", true),
              QByteArray("client\n<ca>\nx\n</ca>\nmanagement-query-remote\nserver-poll-timeout 30\n"));
    // A newline is added after the profile in any case. Here it leaves an empty line; above, where
    // the profile ends in "</ca>" without one, it keeps the first option from being glued to that
    // tag. With default settings no options follow.
    EXPECT_EQ(openvpnInput(OpenVPNConfiguration{}, "client\nproto tcp-client\n"),
              QByteArray("client\nproto tcp-client\n\n"));
}

// The MSS clamp goes where it keeps packets under a silently dropping path's
// size: a UDP transport. Over TCP the kernel sizes the outer segments itself,
// so a clamp there costs throughput and carries nothing past such a path.
// openvpn 2.6's log lines while a handshake is refused (the servers of
// HandshakeRefusalTest show the common ones for real); the ones of a working
// handshake say nothing.
TEST(ManagementProtocolTest, TellsAHandshakeRefusalFromItsLogLine) {
    using E = OpenVPNAdapterError;
    // An absent code means that the line must not count as a refusal. The reason is a fragment to
    // be found in the text, so the wording around it can change. Several lines share
    // ServerNotVerified and differ just in the reason, and a revoked certificate gets the general
    // one.
    const struct {
        const char *line;
        std::optional<E> code;
        const char *reason;
    } cases[] = {
        {"VERIFY X509NAME ERROR: CN=wrongname, must be server", E::ServerNotVerified,
         "name the profile expects"},
        {"VERIFY ERROR: depth=0, error=unable to get local issuer certificate: CN=x, serial=1",
         E::ServerNotVerified, "certificate authority"},
        {"VERIFY ERROR: depth=0, error=self-signed certificate: CN=x", E::ServerNotVerified,
         "certificate authority"},
        {"VERIFY ERROR: depth=0, error=unsuitable certificate purpose: CN=clientonly", E::ServerNotVerified,
         "not one for a server"},
        {"VERIFY EKU ERROR", E::ServerNotVerified, "not one for a server"},
        {"VERIFY ERROR: depth=0, error=certificate has expired: CN=x", E::ServerNotVerified,
         "validity period"},
        {"VERIFY ERROR: depth=1, error=certificate revoked: CN=x", E::ServerNotVerified,
         "failed the profile's checks"},
        {"TLS error: Unsupported protocol. This typically indicates that client and server have no common "
         "TLS "
         "version enabled.",
         E::HandshakeRefused, "no TLS version in common"},
        {"OpenSSL: error:0A0000C1:SSL routines::no shared cipher", E::HandshakeRefused, "cipher suite"},
        {"VERIFY OK: depth=1, CN=ca", std::nullopt, ""},
        {"VERIFY KU OK", std::nullopt, ""},
        {"TLS: Initial packet from [AF_INET]127.0.0.1:11940, sid=d8490f35 6e996b02", std::nullopt, ""},
        {"Control Channel: TLSv1.3, cipher TLSv1.3 TLS_AES_256_GCM_SHA384, peer certificate: 256 bits "
         "ECsecp256r1",
         std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const auto refusal = handshakeRefusal(QString::fromLatin1(c.line));
        // This has to be an ASSERT: the lines below dereference both optionals, and a mismatch
        // would read an empty one.
        ASSERT_EQ(refusal.has_value(), c.code.has_value()) << c.line;
        if (!refusal) continue;
        EXPECT_EQ(refusal->code, *c.code) << c.line;
        EXPECT_TRUE(refusal->reason.contains(QLatin1String(c.reason))) << c.line;
    }
}

// Lines as openvpn 2.6 logs them while a handshake runs.
TEST(ManagementProtocolTest, HandshakeStepsAndRefusedPortsAreReadFromTheirLines) {
    using Step = HandshakeStep;
    // The step and the refused port are read from the same line by two separate functions. A UDP
    // "link remote" line counts as Sending, but the TCP one gives None, because for TCP the
    // attempt and the established connection have lines of their own. "Connection reset" splits on
    // its number: [0] is the peer closing, [-1] a failed read.
    struct Case {
        const char *line;
        Step step;
        bool portRefused;
    } cases[] = {
        {"UDPv4 link remote: [AF_INET]127.0.0.1:11999", Step::Sending, false},
        {"UDPv6 link remote: [AF_INET6]::1:1194", Step::Sending, false},
        {"Attempting to establish TCP connection with [AF_INET]127.0.0.1:11999", Step::Sending, false},
        {"TCP connection established with [AF_INET]127.0.0.1:11999", Step::Connected, false},
        {"TCPv4_CLIENT link remote: [AF_INET]127.0.0.1:11999", Step::None, false},
        {"TLS: Initial packet from [AF_INET]127.0.0.1:11999, sid=a7a69f7d 33ca5024", Step::Answered, false},
        {"VERIFY OK: depth=0, CN=server", Step::Verified, false},
        {"Control Channel: TLSv1.2, cipher TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384", Step::Verified, false},
        {"[server] Peer Connection Initiated with [AF_INET]127.0.0.1:11999", Step::Verified, false},
        {"Connection reset, restarting [0]", Step::Closed, false},
        {"Connection reset, restarting [-1]", Step::Reset, false},
        {"SIGUSR1[soft,connection-reset] received, process restarting", Step::None, false},
        {"read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)", Step::None, true},
        {"TCP: connect to [AF_INET]127.0.0.1:11999 failed: Connection refused", Step::None, true},
        {"AUTH: Received control message: AUTH_FAILED: Connection refused by policy", Step::None, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(handshakeStep(QString::fromLatin1(c.line)), c.step) << c.line;
        // The words "Connection refused" alone don't decide it: the last case has them inside an
        // AUTH_FAILED message from the server, which says nothing about the port.
        EXPECT_EQ(portRefused(QString::fromLatin1(c.line)), c.portRefused) << c.line;
    }
}

TEST(ManagementProtocolTest, TheOneRemoteOfAProfileComesWithItsPortAndTheProtocolOpenvpnWouldTake) {
    struct Case {
        const char *profile;
        const char *remote; // "host port proto", or nullptr: openvpn chooses
    };
    // What the remote line itself names wins over separate directives: "proto udp" with "remote a
    // 443 tcp-client" gives tcp-client. Missing parts come from port, rport or proto, so "remote
    // a" with "rport 444" and "proto tcp" gives "a 444 tcp". Two remotes, none, or one inside a
    // connection block give no result.
    for (const Case &c : std::vector<Case>{
             {"client\nremote a 1194\n", "a 1194 udp"}, // openvpn's default transport
             {"proto udp6\nremote a 1194\n", "a 1194 udp6"},
             {"remote a 443\nproto tcp\n", "a 443 tcp"}, // the profile's proto holds wherever it stands
             {"--proto 'tcp4-client'\nremote a 443\n", "a 443 tcp4-client"},
             {"proto udp\nremote a 443 tcp-client\n", "a 443 tcp-client"},
             {"port 1195\nremote 198.19.0.1\n", "198.19.0.1 1195 udp"},
             {"remote a\nrport 444\nproto tcp\n", "a 444 tcp"},
             {"proto tcp-client\nremote a 443\nremote b 1194 udp\n", nullptr},
             {"proto tcp\n", nullptr},
             {"proto tcp\n<connection>\nremote a 443\n</connection>\n", nullptr},
             {"proto tcp\nremote a 443\nca \"unclosed\n", nullptr}, // unreadable: openvpn refuses it
         }) {
        const auto remote = singleRemote(c.profile);
        ASSERT_EQ(remote.has_value(), c.remote != nullptr) << c.profile;
        if (remote) EXPECT_EQ(remote->host + ' ' + remote->port + ' ' + remote->proto, QByteArray(c.remote)) << c.profile;
    }
}

TEST(ControlProtocolTest, FramesRoundTripAndBadFramesBreakTheStream) {
    control::FrameDecoder decoder;
    const QByteArray frame = control::encodeFrame({{"type", "stop"}});
    // Three bytes are less than the four-byte length in front of a frame, so the decoder can't
    // even know the size yet and must keep what it has.
    decoder.feed(frame.left(3));
    QJsonObject message;
    EXPECT_EQ(decoder.next(&message), control::FrameDecoder::Status::NeedMore);
    // One feed completes the first frame and brings a whole second one. Each next() hands out one
    // message, so a caller has to loop until NeedMore or it leaves messages waiting.
    decoder.feed(frame.mid(3) + control::encodeFrame({{"type", "wake"}}));
    ASSERT_EQ(decoder.next(&message), control::FrameDecoder::Status::Frame);
    EXPECT_EQ(message.value("type").toString(), QStringLiteral("stop"));
    ASSERT_EQ(decoder.next(&message), control::FrameDecoder::Status::Frame);
    EXPECT_EQ(message.value("type").toString(), QStringLiteral("wake"));

    QByteArray huge(4, '\0');
    // The length is big-endian and one above the limit. No body follows, so the decoder must
    // refuse from the header alone and not wait for that many bytes.
    qToBigEndian(quint32(control::kMaxFrameBytes + 1), huge.data());
    control::FrameDecoder tooLong;
    tooLong.feed(huge);
    EXPECT_EQ(tooLong.next(&message), control::FrameDecoder::Status::Invalid);
    control::FrameDecoder notObject;
    // The length, 2, is right and "[]" is valid JSON, but a message must be an object.
    notObject.feed(QByteArray::fromHex("00000002") + "[]");
    EXPECT_EQ(notObject.next(&message), control::FrameDecoder::Status::Invalid);
    // Invalid is final: a good frame fed afterwards is not decoded, since after a bad one the
    // frame boundaries can't be relied on. The connection needs a new decoder.
    notObject.feed(frame);
    EXPECT_EQ(notObject.next(&message), control::FrameDecoder::Status::Invalid);
}

// The program looks at a start request waiting on its channel before the
// channel reads it: the look must take nothing away.
TEST(ControlProtocolTest, PeekedFirstMessageStaysForTheChannel) {
    const QByteArray start = control::encodeFrame(
        {{"type", "start"}, {"providerConfiguration", QJsonObject{{"wireguard", "[Interface]"}}}});
    const struct {
        const char *what;
        QByteArray written;
        const char *peekedType; // nullptr: nothing whole to peek
    } cases[] = {
        {"nothing yet", {}, nullptr},
        {"half a frame", start.left(start.size() / 2), nullptr},
        {"a whole start", start, "start"},
        {"a start and more", start + control::encodeFrame({{"type", "stop"}}), "start"},
    };
    for (const auto &c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The bytes go in at pair[1] and are looked at and read at pair[0]. They are few enough
        // for the socket buffer, so a single write takes them all with no reader running.
        ASSERT_EQ(::write(pair[1], c.written.constData(), size_t(c.written.size())), c.written.size());
        // Nothing more is ever written, so with an empty socket or half a frame the peek has to
        // return without a message; waiting for the rest would hang the test.
        const auto peeked = ControlChannel::peekFirst(pair[0]);
        if (c.peekedType) {
            ASSERT_TRUE(peeked) << c.what;
            EXPECT_EQ(peeked->value("type").toString(), QLatin1String(c.peekedType)) << c.what;
            // The nested configuration must survive the peek too, as its keys show which kind of
            // client the request is for.
            EXPECT_EQ(KyrelPacketTunnelProvider::otherClientKey(
                          peeked->value("providerConfiguration").toObject().keys()),
                      QStringLiteral("wireguard"))
                << c.what;
        } else {
            EXPECT_FALSE(peeked) << c.what;
        }
        // The 16 spare bytes let a surplus show up as a difference instead of being cut off.
        QByteArray left(int(c.written.size()) + 16, '\0');
        // In the "nothing yet" case recv returns -1 because of MSG_DONTWAIT, where a blocking call
        // would never come back. The std::max turns that into 0, so the comparison is with an
        // empty array.
        const ssize_t n = ::recv(pair[0], left.data(), size_t(left.size()), MSG_DONTWAIT);
        EXPECT_EQ(left.left(int(std::max<ssize_t>(n, 0))), c.written) << c.what;
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(ControlProtocolTest, ProviderConfigurationKeepsValueTypes) {
    const QVariantMap configuration = {
        {"ovpn", QByteArray("client\n\x01")},
        {"AppGroup", QStringLiteral("g")},
        {"openvpnTimeout", qint64(45)},
        {"half", 45.5},
        {"flag", true},
    };
    // JSON has one number type and no byte strings, so the conversion has to carry the type along
    // for 45 to return as an integer, 45.5 as a double and the profile as bytes.
    const auto back = control::providerConfigurationFromJson(control::variantToJson(configuration));
    ASSERT_TRUE(back);
    // The type is checked as well as the value, because QVariant converts on request: a QString
    // would also pass the toByteArray() comparison below.
    EXPECT_EQ(back->value("ovpn").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(back->value("ovpn").toByteArray(), QByteArray("client\n\x01"));
    EXPECT_EQ(back->value("AppGroup").typeId(), QMetaType::QString);
    EXPECT_EQ(back->value("openvpnTimeout").typeId(), QMetaType::LongLong);
    EXPECT_EQ(back->value("half").typeId(), QMetaType::Double);
    EXPECT_EQ(back->value("flag").typeId(), QMetaType::Bool);
    EXPECT_FALSE(control::providerConfigurationFromJson(QJsonValue(QStringLiteral("x"))));

    const ProviderError error =
        makeAdapterError(OpenVPNAdapterError::AuthenticationFailed, true, "AUTH_FAILED");
    EXPECT_EQ(control::errorFromJson(control::errorToJson(error)), error);
}

} // namespace
} // namespace vorlan::tunnel

namespace vorlan::tunnel {
namespace {

// Byte counts, one report a second: sending into a void trips the watch
// within seconds; a quiet connection, answered pings and returning answers do not.
TEST(SilentServerWatchTest, TripsOnlyWhenWeSendAndNothingComesBack) {
    struct Report {
        // Both are running totals, not amounts per second, so an unchanged number means no traffic
        // since the last report.
        quint64 in, out;
    };
    struct Case {
        const char *name;
        std::vector<Report> reports; // at 0 s, 1 s, 2 s, …
        int tripsAt;                 // index of the report that trips, or -1
    };
    // In the first case the unanswered sending starts at 1 s and trips at 4 s. A single rise, 100
    // to 150, never trips, however long it stays unanswered here. In "answers keep coming" the
    // received total rises at 3 s and 6 s, and each rise starts the silence anew.
    const std::vector<Case> cases{
        {"sending, nothing back", {{100, 100}, {100, 200}, {100, 300}, {100, 400}, {100, 500}, {100, 600}}, 4},
        {"quiet: nothing either way", {{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}}, -1},
        {"one keepalive out, none back yet", {{100, 100}, {100, 100}, {100, 150}, {100, 150}, {100, 150}, {100, 150}}, -1},
        {"answers keep coming", {{100, 100}, {100, 200}, {100, 300}, {180, 400}, {180, 500}, {180, 600}, {250, 700}}, -1},
        {"trips once per silence", {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The watch remembers earlier reports, so sharing one between cases would carry a silence
        // over.
        SilentServerWatch watch;
        int tripped = -1, trips = 0;
        // The time is passed in as milliseconds, index times 1000, so the test needs no clock and
        // no waiting.
        for (size_t i = 0; i < c.reports.size(); ++i)
            if (watch.report(c.reports[i].in, c.reports[i].out, qint64(i) * 1000)) {
                if (tripped < 0) tripped = int(i);
                ++trips;
            }
        EXPECT_EQ(tripped, c.tripsAt);
        // Reports go on after the trip, at 5 s and 6 s in the last case, and the same silence must
        // not be reported again.
        EXPECT_LE(trips, 1);
    }
}

} // namespace
} // namespace vorlan::tunnel
