// The WireGuard configuration the tunnel program accepts (what wg-quick reads,
// hooks refused), the UAPI texts, the interface's settings, and
// when a peer counts as connected, alive or silent.
#include "tunnel/wireguard/WireGuardConfig.h"
#include "tunnel/wireguard/WireGuardAdapter.h"
#include "tunnel/wireguard/WireGuardTools.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel::wireguard {
namespace {

// Two different raw 32-byte keys: A is the interface's own, B the peer's. The tests look for A in
// messages to catch a leak of the private key.
const QByteArray kKeyA = QByteArray(32, 'a'), kKeyB = QByteArray(32, 'b');

QByteArray config(const QByteArray &extraInterface = {}, const QByteArray &extraPeer = {}) {
    return "[Interface]\nPrivateKey = " + kKeyA.toBase64() + "\nAddress = 10.94.0.2/32, fd00:94::2/128\n" +
           "DNS = 10.94.0.1\n" + extraInterface + "\n[Peer]\nPublicKey = " + kKeyB.toBase64() +
           "\nEndpoint = 198.19.0.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n" + extraPeer;
}

TEST(WireGuardConfig, ReadsTheSdksConfigurationAndRefusesEverythingElse) {
    const auto parsed = parseWireGuardConfig(config());
    ASSERT_TRUE(parsed) << parsed.error().message.toStdString();
    EXPECT_EQ(parsed.value().privateKey, kKeyA);
    EXPECT_EQ(parsed.value().peerPublicKey, kKeyB);
    // A numeric endpoint is stored as an address at once, with no resolving needed.
    EXPECT_EQ(parsed.value().endpointAddress, "198.19.0.1");
    EXPECT_EQ(parsed.value().endpointPort, 51820);
    EXPECT_EQ(parsed.value().dns, QStringList{"10.94.0.1"});
    // The text sets no keepalive, so the default is filled in.
    EXPECT_EQ(parsed.value().persistentKeepalive, kPersistentKeepalive);
    ASSERT_TRUE(parseWireGuardConfig(config({}, "Endpoint = [2001:db8::1]:443\n")));

    struct Case {
        const char *what;
        QByteArray text;
        // Only a part of the message, so wording around it can change without breaking the case.
        QString error; // what the refusal says
    };
    // Each case is the valid text with one thing wrong, so the refusal can have no other cause.
    // Hooks are reported by their wg-quick spelling and line, even when written as preup. The
    // limits are passed closely: a /33 prefix where IPv4 ends at 32, port 0, and a listen port of
    // 70000 where 65535 is the highest.
    const Case refused[] = {
        {"a hook that runs a program", config("PostUp = touch /tmp/x\n"),
         "line 5: 'PostUp' is refused: it runs a program"},
        {"a hook in lower case", config("preup = touch /tmp/x\n"),
         "line 5: 'PreUp' is refused: it runs a program"},
        {"a hook on the way down", config("PostDown = x\n"),
         "line 5: 'PostDown' is refused: it runs a program"},
        {"the other hook", config("PreDown = x\n"), "line 5: 'PreDown' is refused: it runs a program"},
        {"a configuration written back", config("SaveConfig = true\n"),
         "line 5: 'SaveConfig' is refused: it writes"},
        {"a second peer", config({}, "[Peer]\nPublicKey = " + kKeyA.toBase64() + "\n"), "more than one peer"},
        {"a short key", config({}, "PublicKey = YWJj\n"), "PublicKey is not a key"},
        {"a short preshared key", config({}, "PresharedKey = YWJj\n"), "PresharedKey is not a key"},
        {"an endpoint that is no host", config({}, "Endpoint = vpn_example!:51820\n"), "Endpoint"},
        {"a host name in brackets", config({}, "Endpoint = [vpn.example]:51820\n"), "Endpoint"},
        {"an endpoint without port", config({}, "Endpoint = 198.19.0.1\n"), "Endpoint"},
        {"an endpoint on port 0", config({}, "Endpoint = 198.19.0.1:0\n"), "Endpoint"},
        {"an address with a scope", config("Address = fe80::1%eth0/64\n"), "Address"},
        {"a prefix out of range", config({}, "AllowedIPs = 10.0.0.0/33\n"), "AllowedIPs"},
        {"a DNS entry that is neither", config("DNS = dns_server!\n"), "DNS"},
        {"an MTU too small for IPv6", config("MTU = 576\n"), "MTU"},
        {"a routing table of the file's", config("Table = 1234\n"), "Table '1234' is refused"},
        {"a mark of the file's", config("FwMark = 0x1234\n"), "FwMark is refused"},
        {"a listen port out of range", config("ListenPort = 70000\n"), "ListenPort"},
        {"a peer key in the interface", config("PublicKey = " + kKeyB.toBase64() + "\n"),
         "not a setting wg-quick reads"},
        {"an unknown section", config() + "[Extra]\n", "not a section"},
        {"a setting outside a section", "PrivateKey = " + kKeyA.toBase64() + "\n" + config(),
         "not a setting of a section"},
        {"no endpoint", config().replace("Endpoint = 198.19.0.1:51820\n", ""), "are needed"},
    };
    for (const Case &c : refused) {
        const auto result = parseWireGuardConfig(c.text);
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().message.contains(c.error))
            << c.what << ": " << result.error().message.toStdString();
        // A refusal may end up in a log, so it must not quote the private key, even in the cases
        // where the text at fault holds it.
        EXPECT_FALSE(result.error().message.contains(kKeyA.toBase64())) << c.what;
    }
}

TEST(WireGuardConfig, ReadsAWgQuickFileAsWgQuickDoes) {
    // Keys and sections in any case, comments after values, every key wg-quick
    // reads (hooks aside).
    const QByteArray psk = QByteArray(32, 'p');
    // Differs from the plain text in every way wg-quick allows: letter case, spaces missing around
    // the equals sign, comments, and Address and AllowedIPs each split over two lines. "Table =
    // auto" and "FwMark = off" are the values that ask for nothing special, so they pass where
    // others are refused.
    const QByteArray file = "# exported from a server panel\n[interface]\nprivatekey=" + kKeyA.toBase64() +
                            "  # ours\nADDRESS = 10.94.0.2/32\naddress = fd00:94::2/128\n"
                            "Dns = 10.94.0.1, corp.example.net, fd00:94::1 ,example.org\nMtu = 1380\n"
                            "ListenPort = 51999\nTable = auto\nFwMark = off\n\n[PEER]\nPublicKey = " +
                            kKeyB.toBase64() + "\npresharedkey = " + psk.toBase64() +
                            "\nendpoint = vpn.example.net:51820 # the server\nAllowedIPs = 0.0.0.0/0\n"
                            "allowedips = ::/0\nPersistentKeepalive = 15\n";
    const auto parsed = parseWireGuardConfig(file);
    ASSERT_TRUE(parsed) << parsed.error().message.toStdString();
    const WireGuardConfig &c = parsed.value();
    EXPECT_EQ(c.privateKey, kKeyA);
    EXPECT_EQ(c.presharedKey, psk);
    // Repeated Address lines add up instead of replacing each other: one from each line makes two.
    EXPECT_EQ(c.addresses.size(), 2);
    // One DNS line mixes both kinds. Entries that are IP addresses become servers and names become
    // search domains, each list in file order, and the blank before a comma is dropped.
    EXPECT_EQ(c.dns, (QStringList{"10.94.0.1", "fd00:94::1"}));
    EXPECT_EQ(c.dnsSearch, (QStringList{"corp.example.net", "example.org"}));
    EXPECT_EQ(c.mtu, 1380);
    EXPECT_EQ(c.listenPort, 51999);
    // Parsing keeps the name and asks no resolver, so reading a file does not depend on the
    // network.
    EXPECT_EQ(c.endpointHost, "vpn.example.net");
    EXPECT_TRUE(c.endpointAddress.isEmpty()) << "resolved only by resolveEndpoint";
    EXPECT_EQ(c.endpointPort, 51820);
    EXPECT_EQ(c.allowedIPs.size(), 2);
    EXPECT_EQ(c.persistentKeepalive, 15);
    EXPECT_TRUE(c.routes);
    // The search domains must get through to the interface's settings, not only into the parsed
    // configuration.
    EXPECT_EQ(networkSettings(c, "tunwg1").dnsSettings,
              (DNSSettings{{"10.94.0.1", "fd00:94::1"}, {"corp.example.net", "example.org"}}));

    // A copy with a numeric address in place of the name, so both device texts can be built here
    // without a resolver.
    WireGuardConfig literal = c;
    literal.endpointHost.clear();
    literal.endpointAddress = "198.19.0.1";
    // The preshared key and listen port go to the device, in both of its forms.
    const QByteArray set = uapiSetRequest(literal, 7);
    EXPECT_TRUE(set.contains("\nlisten_port=51999\n") &&
                set.contains("\npreshared_key=" + psk.toHex() + "\n"))
        << set.toStdString();
    const QByteArray setconf = setconfText(literal, 7);
    EXPECT_TRUE(setconf.contains("\nListenPort = 51999\n") &&
                setconf.contains("\nPresharedKey = " + psk.toBase64() + "\n"));

    // Table = off: no routes for the allowed IPs; keepalive off keeps ours.
    const auto off = parseWireGuardConfig(config("Table = off\n", "PersistentKeepalive = off\n"));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off.value().routes);
    EXPECT_EQ(off.value().persistentKeepalive, kPersistentKeepalive);
    // The address still has to be set on the interface, so the IPv4 settings exist; only their
    // list of routes is empty.
    const TunnelNetworkSettings unrouted = networkSettings(off.value(), "tunwg1");
    ASSERT_TRUE(unrouted.ipv4Settings);
    EXPECT_TRUE(unrouted.ipv4Settings->includedRoutes.isEmpty());
}

TEST(WireGuardConfig, ResolvesAHostNameEndpointOrSaysWhyNot) {
    // The first host is 127 * 16777216 + 1 = 2130706433, the 32-bit value of 127.0.0.1. The second
    // ends in .invalid, a domain reserved so that it does not resolve.
    struct Case {
        const char *host;
        QString address; // empty: not resolved
    } cases[] = {
        // A name the resolver reads as a number (inet_aton's form): no files, no server asked.
        {"2130706433", "127.0.0.1"},
        {"no-such-host.invalid", {}},
    };
    for (const Case &c : cases) {
        // Both hosts parse; an unknown name is an error of resolving, not of the configuration.
        // The result is not const because resolveEndpoint writes the address into it.
        auto parsed = parseWireGuardConfig(config({}, QByteArray("Endpoint = ") + c.host + ":51820\n"));
        ASSERT_TRUE(parsed) << c.host;
        const Status resolved = resolveEndpoint(parsed.value());
        if (c.address.isEmpty()) {
            ASSERT_FALSE(resolved) << c.host;
            // The message names the host, so the user can tell which setting to mend.
            EXPECT_TRUE(resolved.error().message.contains(c.host)) << resolved.error().message.toStdString();
        } else {
            ASSERT_TRUE(resolved) << resolved.error().message.toStdString();
            EXPECT_EQ(parsed.value().endpointAddress, c.address);
        }
    }
}

TEST(WireGuardConfig, SetsKeyMarkAndOnePeerAndReadsTheFirstPeersFigures) {
    const auto parsed = parseWireGuardConfig(config({}, "Endpoint = [2001:db8::1]:443\n"));
    ASSERT_TRUE(parsed);
    // Order matters in this protocol: the device's own settings come before public_key, and what
    // follows it belongs to that peer. replace_peers drops earlier peers and replace_allowed_ips
    // their old ranges, so setting twice does not pile up. The empty line at the end closes the
    // request. Without a ListenPort in the file there is no listen_port line.
    EXPECT_EQ(uapiSetRequest(parsed.value(), 22092),
              "set=1\nprivate_key=" + kKeyA.toHex() +
                  "\nfwmark=22092\nreplace_peers=true\npublic_key=" + kKeyB.toHex() +
                  "\nendpoint=[2001:db8::1]:443\npersistent_keepalive_interval=25\nreplace_allowed_ips=true\n"
                  "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n\n");

    // The second public_key starts another peer, whose rx_bytes=5 must not replace the 92 read
    // before it.
    const QByteArray answer = "private_key=" + kKeyA.toHex() +
                              "\nlisten_port=40000\npublic_key=" + kKeyB.toHex() +
                              "\nlast_handshake_time_sec=1700000000\nrx_bytes=92\ntx_bytes=148\n"
                              "public_key=" +
                              kKeyA.toHex() + "\nrx_bytes=5\nerrno=0\n\n";
    const auto status = parseUapiGet(answer);
    ASSERT_TRUE(status) << status.error().message.toStdString();
    EXPECT_EQ(status.value().lastHandshakeSeconds, 1700000000);
    EXPECT_EQ(status.value().rxBytes, 92u);
    EXPECT_EQ(status.value().txBytes, 148u);
    // An answer can report success and still be of no use: with no peer there are no figures to
    // watch.
    EXPECT_FALSE(parseUapiGet("errno=0\n\n")) << "no peer";
    // An errno other than 0 is a failure even though a peer is listed.
    EXPECT_FALSE(parseUapiGet("public_key=00\nerrno=19\n\n"));
    // The answer ends with errno and an empty line. Without them more could be on its way, so the
    // figures read so far are not taken.
    EXPECT_FALSE(parseUapiGet("public_key=00\nrx_bytes=1\n")) << "cut short";
}

TEST(WireGuardConfig, SettingsCarryIPv6OnlyWhereTheTunnelHasIt) {
    const auto both = parseWireGuardConfig(config());
    ASSERT_TRUE(both);
    const TunnelNetworkSettings settings = networkSettings(both.value(), "tunwg1");
    EXPECT_EQ(settings.interfaceName, "tunwg1");
    ASSERT_TRUE(settings.ipv4Settings && settings.ipv6Settings);
    EXPECT_EQ(settings.ipv4Settings->includedRoutes, (QList<IPRoute>{{"0.0.0.0", 0, {}}}));
    EXPECT_EQ(settings.ipv6Settings->addresses, (QList<IPAddressSetting>{{"fd00:94::2", 128, {}}}));
    EXPECT_EQ(settings.dnsSettings->servers, QStringList{"10.94.0.1"});

    // Both the IPv6 address and ::/0 are cut out, so nothing in the text speaks of IPv6 any more.
    auto v4 = parseWireGuardConfig(config().replace(", fd00:94::2/128", "").replace(", ::/0", ""));
    ASSERT_TRUE(v4);
    // No IPv6 settings: the configurator makes IPv6 unreachable beside the tunnel.
    EXPECT_FALSE(networkSettings(v4.value(), "tunwg1").ipv6Settings);
}

TEST(WireGuardPeerWatch, ConnectedOnTheFirstHandshakeSilentOnlyAfterTheLimitWithoutASign) {
    // A limit of 4 seconds keeps the steps short. Times are passed in by the caller, so no step
    // has to wait.
    PeerWatch watch(std::chrono::seconds(4));
    using V = PeerWatch::Verdict;
    struct Step {
        qint64 handshake;
        quint64 rx;
        qint64 atMs;
        V expected;
    };
    // Before the first handshake the limit does not count: 9 seconds are still Waiting. At 13000
    // it is 3.5 s since the connection. At 13400 rx grows from 92 to 124, and that sign starts the
    // count again: 17300 is 3.9 s later and Alive, 17500 is over the limit. Silent is not final,
    // as the new handshake at 17600 shows.
    const Step steps[] = {
        {0, 0, 0, V::Waiting},       {0, 0, 9000, V::Waiting},     {100, 92, 9500, V::Connected},
        {100, 92, 13000, V::Alive},  {100, 124, 13400, V::Alive},  // keepalive from the server
        {100, 124, 17300, V::Alive}, {100, 124, 17500, V::Silent}, // 4.1 s without a sign
        {220, 216, 17600, V::Alive},                               // a new handshake: alive again
    };
    // tx stays 0 throughout, so the rule about unanswered traffic has no part in this test. The
    // watch carries state from step to step, so their order counts.
    for (const Step &s : steps)
        EXPECT_EQ(watch.observe({s.handshake, s.rx, 0}, s.atMs), s.expected) << "at " << s.atMs;
    // Checked at compile time: silence must be noticed before the session's keys are too old to
    // use.
    static_assert(kSilenceLimit == 160 && kSilenceLimit < kRejectAfterTime);
}

// Polls a second apart after the first handshake: traffic nothing answers
// asks for a probe, and a probe nothing answers is the end; keepalives alone,
// answered traffic and an answered probe are a live server.
TEST(WireGuardPeerWatch, UnansweredTrafficAsksForAProbeAndAnUnansweredProbeEndsIt) {
    using V = PeerWatch::Verdict;
    struct Poll {
        qint64 handshake;
        quint64 rx, tx;
        qint64 atMs;
        V expected;
    };
    struct Case {
        const char *name;
        std::vector<Poll> polls;
    };
    // Five seconds of sending that nothing answers: the probe.
    const std::vector<Poll> unanswered{
        {100, 92, 148, 0, V::Connected}, {100, 92, 348, 1000, V::Alive}, {100, 92, 548, 2000, V::Alive},
        {100, 92, 748, 3000, V::Alive},  {100, 92, 948, 4000, V::Alive}, {100, 92, 1148, 5000, V::Probe},
    };
    // Puts the shared polls before a case's own, so that the case begins with its probe already
    // asked for. The argument is a copy and can be changed freely.
    const auto then = [&](std::vector<Poll> more) {
        more.insert(more.begin(), unanswered.begin(), unanswered.end());
        return more;
    };
    // After the probe rx falls from 92 to 0, since the counters begin anew; a change downwards
    // must not pass for an answer, and at 8000 the verdict is Unanswered. A handshake moving from
    // 100 to 230 does answer it. With keepalives tx grows by just 32 a second, which asks for no
    // probe even at 30000. In the last case rx grows by 200 along with tx, so each poll brings a
    // sign.
    const std::vector<Case> cases{
        {"sending into a void",
         then({{100, 0, 148, 6000, V::Alive}, // the peer set afresh: its handshake goes out
               {100, 0, 444, 7000, V::Alive},
               {100, 0, 592, 8000, V::Unanswered}})},
        {"a probe answered by a handshake",
         then({{230, 92, 348, 6000, V::Alive}, {230, 92, 348, 9000, V::Alive}, {230, 92, 348, 12000, V::Alive}})},
        {"only our keepalives go out",
         {{100, 92, 148, 0, V::Connected},
          {100, 92, 180, 1000, V::Alive},
          {100, 92, 212, 2000, V::Alive},
          {100, 92, 244, 3000, V::Alive},
          {100, 92, 276, 4000, V::Alive},
          {100, 92, 308, 5000, V::Alive},
          {100, 92, 340, 6000, V::Alive},
          {100, 92, 372, 30000, V::Alive}}},
        {"traffic answered",
         {{100, 92, 148, 0, V::Connected},
          {100, 292, 348, 1000, V::Alive},
          {100, 492, 548, 2000, V::Alive},
          {100, 692, 748, 3000, V::Alive},
          {100, 892, 948, 4000, V::Alive},
          {100, 1092, 1148, 5000, V::Alive},
          {100, 1292, 1348, 6000, V::Alive}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case, as it remembers earlier polls. The real limit of 160 seconds
        // lies far beyond the last poll at 30, so Silent cannot be what decides here.
        PeerWatch watch{std::chrono::seconds(kSilenceLimit)};
        for (const Poll &p : c.polls)
            EXPECT_EQ(watch.observe({p.handshake, p.rx, p.tx}, p.atMs), p.expected) << "at " << p.atMs;
    }
}

} // namespace
} // namespace vorlan::tunnel::wireguard
