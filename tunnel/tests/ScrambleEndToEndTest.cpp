// The tunnel program with a scrambling profile against real openvpn servers
// behind the test's server relay, in namespaces: it connects, carries a ping
// and a bulk TCP stream, and a capture on the wire between the namespaces
// shows no plain OpenVPN packet; the same profile without the option still
// reaches a plain server, and there the capture does see the plain reset.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/scramble/Scramble.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::VpnLab;
using vorlan::testing::VpnLabServer;

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cret");
const QByteArray kKey = "KEYvorlan";
const Scramble kScramble{ScrambleObfuscate, std::uint64_t(kKey.size()), kKey.toStdString()};
// Opcodes of the first packet: P_CONTROL_HARD_RESET_CLIENT_V2 and _V3, key id 0.
constexpr std::uint8_t kHardResetV2 = 7 << 3, kHardResetV3 = 10 << 3;

using vorlan::testing::VpnLabControlKey;
// With tls-crypt (the lab's default), unless named otherwise.
const VpnLabServer kPlainUdp{1194, QStringLiteral("10.91.0"), false};
const VpnLabServer kScrambledUdp{1196, QStringLiteral("10.94.0"), false};
const VpnLabServer kScrambledTcp{1197, QStringLiteral("10.95.0"), false};
// The test relay keeps one way to its server for every client: a server the
// other tests used moments ago still holds that client's session, so the
// operator-profile test has scrambled servers of its own.
const VpnLabServer kScrambledTlsCryptUdp{1202, QStringLiteral("10.90.0"), false};
const VpnLabServer kTlsAuthUdp{1198, QStringLiteral("10.96.0"), false, VpnLabControlKey::TlsAuth};
const VpnLabServer kScrambledTlsAuthUdp{1199, QStringLiteral("10.97.0"), false, VpnLabControlKey::TlsAuth};
// Set up for openvpn's sample client profile: tls-auth, a client certificate, no passwords.
const VpnLabServer kSampleServer{1200, QStringLiteral("10.98.0"), false, VpnLabControlKey::TlsAuth, true,
                                 false};
const VpnLabServer kScrambledSampleServer{
    1201, QStringLiteral("10.99.0"), false, VpnLabControlKey::TlsAuth, true, false};

vorlan::testing::VpnLabTransport relayed(bool tcp, quint16 port) {
    vorlan::testing::VpnLabTransport t;
    t.tcp = tcp;
    t.relayProgram = QStringLiteral(VORLAN_SERVER_RELAY_PROGRAM);
    t.relayPort = port;
    t.scramble = {QStringLiteral("obfuscate"), QString::fromLatin1(kKey)};
    return t;
}
const auto kUdpRelay = relayed(false, 2196);
const auto kTcpRelay = relayed(true, 2197);
const auto kTlsAuthRelay = relayed(false, 2199);
const auto kTlsCryptRelay = relayed(false, 2202);
const auto kSampleRelay = relayed(false, 2201);

// One UDP or TCP payload seen on the wire.
struct Segment {
    bool tcp = false;
    quint16 sourcePort = 0, destinationPort = 0;
    QByteArray payload;
};

// The IPv4 UDP/TCP payloads of a classic pcap file with Ethernet frames.
std::vector<Segment> readCapture(const QString &path) {
    QFile file(path);
    std::vector<Segment> segments;
    if (!file.open(QIODevice::ReadOnly)) return segments;
    const QByteArray data = file.readAll();
    auto u8 = [&](qsizetype at) { return std::uint8_t(data[at]); };
    auto le32 = [&](qsizetype at) {
        return quint32(u8(at)) | quint32(u8(at + 1)) << 8 | quint32(u8(at + 2)) << 16 |
               quint32(u8(at + 3)) << 24;
    };
    auto be16 = [&](qsizetype at) { return quint16(u8(at) << 8 | u8(at + 1)); };
    if (data.size() < 24 || le32(0) != 0xa1b2c3d4u || le32(20) != 1) return segments;
    for (qsizetype at = 24; at + 16 <= data.size();) {
        const qsizetype length = le32(at + 8);
        const qsizetype frame = at + 16;
        at = frame + length;
        if (at > data.size() || length < 14 + 20 || be16(frame + 12) != 0x0800) continue;
        const qsizetype ip = frame + 14;
        const qsizetype ipHeader = (u8(ip) & 0x0f) * 4;
        const qsizetype ipEnd = std::min<qsizetype>(ip + be16(ip + 2), frame + length);
        const std::uint8_t protocol = u8(ip + 9);
        const qsizetype l4 = ip + ipHeader;
        Segment s;
        if (protocol == 17 && l4 + 8 <= ipEnd) {
            s.payload = data.mid(l4 + 8, ipEnd - l4 - 8);
        } else if (protocol == 6 && l4 + 20 <= ipEnd) {
            s.tcp = true;
            const qsizetype header = (u8(l4 + 12) >> 4) * 4;
            s.payload = data.mid(l4 + header, ipEnd - l4 - header);
        } else {
            continue;
        }
        s.sourcePort = be16(l4);
        s.destinationPort = be16(l4 + 2);
        segments.push_back(s);
    }
    return segments;
}

class ScrambleEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = VpnLab::unavailableReason();
        if (skipReason_.isEmpty() && !QFile::exists(QStringLiteral("/usr/bin/tcpdump")))
            skipReason_ = QStringLiteral("tcpdump is not installed");
        if (skipReason_.isEmpty() && !QFile::exists(QStringLiteral("/usr/bin/iperf3")))
            skipReason_ = QStringLiteral("iperf3 is not installed");
        if (!skipReason_.isEmpty()) return;
        auto lab = VpnLab::create({{kUser, kPassword}});
        if (!lab) {
            setupError_ = lab.error().message;
            return;
        }
        lab_ = std::move(lab.value());
        for (const auto &[server, transport] :
             {std::pair{kPlainUdp, vorlan::testing::VpnLabTransport{}}, std::pair{kScrambledUdp, kUdpRelay},
              std::pair{kScrambledTcp, kTcpRelay}, std::pair{kTlsAuthUdp, vorlan::testing::VpnLabTransport{}},
              std::pair{kScrambledTlsAuthUdp, kTlsAuthRelay},
              std::pair{kScrambledTlsCryptUdp, kTlsCryptRelay},
              std::pair{kSampleServer, vorlan::testing::VpnLabTransport{}},
              std::pair{kScrambledSampleServer, kSampleRelay}})
            if (Status started = lab_->startServer(server, transport); !started)
                setupError_ = started.error().message;
    }
    static void TearDownTestSuite() { lab_.reset(); }

    void SetUp() override {
        if (!skipReason_.isEmpty()) GTEST_SKIP() << skipReason_.toStdString();
        ASSERT_TRUE(setupError_.isEmpty()) << setupError_.toStdString();
        ASSERT_TRUE(tunnel_.start(lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM)));
    }

    void TearDown() override {
        stopCapture();
        if (lab_ && qEnvironmentVariableIsSet("VORLAN_TEST_VERBOSE"))
            std::cerr << tunnel_.allLogs().toStdString();
    }

    QJsonValue start(const VpnLabServer &server, const vorlan::testing::VpnLabTransport &transport,
                     const QByteArray &extraProfile) {
        tunnel_.send(
            testing::startMessage(lab_->clientProfile(server, transport) + extraProfile, kUser, kPassword));
        const auto completed = tunnel_.waitFor(QStringLiteral("startCompleted"), 25s);
        EXPECT_TRUE(completed) << "no start completion\n" << tunnel_.allLogs().right(3000).toStdString();
        if (!completed) return QJsonValue(QStringLiteral("timeout"));
        const QJsonValue error = completed->value(QStringLiteral("error"));
        return error.isUndefined() ? QJsonValue() : error;
    }

    void stop() {
        tunnel_.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel_.waitForExit(5s), std::optional<int>(0));
    }

    // Captures on the client's side of the veth pair, at most 60 s.
    void startCapture(const QString &name) {
        capturePath_ = lab_->workDir() + QLatin1Char('/') + name + QStringLiteral(".pcap");
        capture_.setProcessChannelMode(QProcess::MergedChannels);
        capture_.start(QStringLiteral("ip"),
                       {"netns", "exec", lab_->clientNamespace(), "timeout", "60", "tcpdump", "-n", "-U",
                        "--immediate-mode", "-i", lab_->clientVeth(), "-w", capturePath_});
        ASSERT_TRUE(capture_.waitForStarted(3000));
        QByteArray output;
        QDeadlineTimer deadline(10000);
        while (!output.contains("listening on") && !deadline.hasExpired() &&
               capture_.state() == QProcess::Running) {
            capture_.waitForReadyRead(100);
            output += capture_.readAll();
        }
        ASSERT_TRUE(output.contains("listening on")) << output.toStdString();
        // The capture may start a moment after it says so: wait until a probe outside
        // the tunnel (a ping to the gateway) is in the file.
        QDeadlineTimer probing(10000);
        while (QFileInfo(capturePath_).size() <= 24 && !probing.hasExpired()) {
            lab_->runIn(lab_->clientNamespace(), {"ping", "-n", "-q", "-c", "1", "-W", "1", "198.18.0.1"});
            QThread::msleep(100);
        }
        ASSERT_GT(QFileInfo(capturePath_).size(), 24) << "the capture does not start";
    }

    std::vector<Segment> stopCapture() {
        if (capture_.state() == QProcess::NotRunning) return {};
        // Immediate mode and -U hand over and write every packet as it comes; otherwise
        // packets of the last second still sit in the kernel's ring when the capture ends.
        capture_.terminate();
        if (!capture_.waitForFinished(5000)) {
            capture_.kill();
            capture_.waitForFinished(1000);
        }
        if (qEnvironmentVariableIsSet("VORLAN_KEEP_CAPTURE"))
            QFile::copy(capturePath_, QStringLiteral("/tmp/relay-") + QFileInfo(capturePath_).fileName());
        return readCapture(capturePath_);
    }

    // Client-to-server payloads towards `port`.
    static std::vector<QByteArray> towards(const std::vector<Segment> &segments, quint16 port) {
        std::vector<QByteArray> out;
        for (const Segment &s : segments)
            if (s.destinationPort == port && !s.payload.isEmpty()) out.push_back(s.payload);
        return out;
    }

    static bool isPlainReset(std::uint8_t first) {
        return (first & 0xf8) == kHardResetV2 || (first & 0xf8) == kHardResetV3;
    }

    static std::uint8_t descrambledFirst(QByteArray body) {
        scrambleBuffer({reinterpret_cast<std::uint8_t *>(body.data()), std::size_t(body.size())}, kScramble,
                       true);
        return std::uint8_t(body[0]);
    }

    static inline std::unique_ptr<VpnLab> lab_;
    static inline QString skipReason_;
    static inline QString setupError_;
    testing::TunnelProcess tunnel_;
    QProcess capture_;
    QString capturePath_;
};

const QByteArray kScrambleLine = "scramble obfuscate " + kKey + "\n";

TEST_F(ScrambleEndToEndTest, UdpConnectsAndNoPlainOpenVPNPacketCrossesTheWire) {
    startCapture(QStringLiteral("udp"));
    // Everything into the tunnel: the relay's own packets must keep to the way outside it.
    ASSERT_EQ(start(kScrambledUdp, kUdpRelay, kScrambleLine + "redirect-gateway def1\n"), QJsonValue())
        << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), kScrambledUdp.tunnelAddress(), 5s));
    QThread::msleep(1500);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), QString::fromLatin1(VpnLab::kInternetAddress), 5s));
    stop();
    const auto packets = towards(stopCapture(), kUdpRelay.relayPort);
    ASSERT_FALSE(packets.empty()) << "nothing captured";
    for (const QByteArray &packet : packets)
        EXPECT_FALSE(isPlainReset(std::uint8_t(packet[0])))
            << "plain reset on the wire: " << packet.toHex().toStdString();
    // The client's reset did cross, scrambled.
    EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), [](const QByteArray &p) {
        return (descrambledFirst(p) & 0xf8) == kHardResetV2;
    }));
}

TEST_F(ScrambleEndToEndTest, TheSameProfileWithoutTheOptionReachesAPlainServerInTheClear) {
    startCapture(QStringLiteral("plain"));
    ASSERT_EQ(start(kPlainUdp, {}, {}), QJsonValue()) << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), kPlainUdp.tunnelAddress(), 5s));
    stop();
    // The capture does see a plain reset when there is one.
    const auto packets = towards(stopCapture(), kPlainUdp.port);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(std::any_of(packets.begin(), packets.end(),
                            [](const QByteArray &p) { return isPlainReset(std::uint8_t(p[0])); }))
        << packets.size() << " packets, the first: " << packets.front().left(16).toHex().toStdString();
}

TEST_F(ScrambleEndToEndTest, TcpCarriesABulkTransferWithItsFramingIntact) {
    const VpnLabServer server = kScrambledTcp;
    startCapture(QStringLiteral("tcp"));
    ASSERT_EQ(start(server, kTcpRelay, kScrambleLine), QJsonValue())
        << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), server.tunnelAddress(), 5s));

    // iperf3 through the tunnel: openvpn drops the connection on the first badly
    // framed packet ("Bad encapsulated packet length"), so this proves the framing.
    QProcess iperfServer;
    iperfServer.setProcessChannelMode(QProcess::MergedChannels);
    iperfServer.start(QStringLiteral("ip"), {"netns", "exec", lab_->serverNamespace(), "iperf3", "-s", "-1",
                                             "-B", server.tunnelAddress(), "-p", "5299"});
    ASSERT_TRUE(iperfServer.waitForStarted(3000));
    vorlan::testing::LabCommandResult bulk;
    for (int attempt = 0; attempt < 20 && !bulk.ok(); ++attempt) {
        QThread::msleep(100);
        bulk = lab_->runIn(lab_->clientNamespace(),
                           {"iperf3", "-c", server.tunnelAddress(), "-p", "5299", "-t", "2", "-J"}, 20s);
    }
    iperfServer.kill();
    iperfServer.waitForFinished(2000);
    ASSERT_TRUE(bulk.ok()) << bulk.output.right(2000).toStdString();
    const double received =
        QJsonDocument::fromJson(bulk.output.mid(bulk.output.indexOf('{')))
            .object()[QStringLiteral("end")][QStringLiteral("sum_received")][QStringLiteral("bytes")]
            .toDouble();
    EXPECT_GT(received, 4e6) << "bytes through the tunnel\n" << bulk.output.right(1500).toStdString();
    EXPECT_TRUE(lab_->ping(lab_->clientNamespace(), server.tunnelAddress())) << "the tunnel broke under load";
    stop();

    const auto segments = towards(stopCapture(), kTcpRelay.relayPort);
    ASSERT_FALSE(segments.empty());
    // The stream opens with the 2-byte length and then the scrambled reset.
    const auto opens = [](const QByteArray &s) {
        if (s.size() < 3) return false;
        const int length = std::uint8_t(s[0]) << 8 | std::uint8_t(s[1]);
        return s.size() >= 2 + length && length > 0 &&
               (descrambledFirst(s.mid(2, length)) & 0xf8) == kHardResetV2;
    };
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), opens));
    // Every segment that holds exactly one frame: no plain reset after its length.
    for (const QByteArray &s : segments)
        if (s.size() >= 3 && (std::uint8_t(s[0]) << 8 | std::uint8_t(s[1])) + 2 == s.size())
            EXPECT_FALSE(isPlainReset(std::uint8_t(s[2]))) << s.left(16).toHex().toStdString();
}

// openvpn 2.6's sample client profile as an operator hands it out: its
// directives as they stand, the remote pointed at the lab, the files it
// names (ca, cert, key, the commented tls-auth key) given inline, as the
// tunnel takes files.
QByteArray sampleClientProfile(const VpnLab &lab, quint16 port) {
    QByteArray sample;
    QFile installed(QStringLiteral("/usr/share/doc/openvpn/examples/sample-config-files/client.conf"));
    if (installed.open(QIODevice::ReadOnly))
        sample = installed.readAll();
    else // the documentation is not installed: the sample's directives
        sample =
            "client\ndev tun\nproto udp\nremote my-server-1 1194\nresolv-retry infinite\nnobind\n"
            "persist-key\npersist-tun\nca ca.crt\ncert client.crt\nkey client.key\nremote-cert-tls server\n"
            ";tls-auth ta.key 1\nverb 3\n";
    const auto block = [](const char *name, const QByteArray &pem) {
        return "<" + QByteArray(name) + ">\n" + pem + "</" + QByteArray(name) + ">";
    };
    QList<QByteArray> lines = sample.split('\n');
    for (QByteArray &line : lines) {
        if (line.startsWith("remote my-server-1 1194"))
            line = "remote " + QByteArray(VpnLab::kServerWanAddress) + " " + QByteArray::number(port);
        else if (line == "ca ca.crt")
            line = block("ca", lab.caCertificate());
        else if (line == "cert client.crt")
            line = block("cert", lab.clientCertificate());
        else if (line == "key client.key")
            line = block("key", lab.clientKey());
        else if (line.startsWith(";tls-auth ta.key 1"))
            line = block("tls-auth", lab.tlsAuthKey()) + "\nkey-direction 1";
    }
    return lines.join('\n');
}

// A tls-crypt server (the lab's default), a tls-auth server and openvpn's
// sample client options, each plain and scrambled: each connects and
// carries a ping through its tunnel.
TEST_F(ScrambleEndToEndTest, OperatorProfilesConnectWithAndWithoutScramble) {
    struct Case {
        const char *name;
        VpnLabServer server;
        vorlan::testing::VpnLabTransport transport;
        QByteArray profile;
    };
    const Case cases[] = {
        {"tls-crypt", kPlainUdp, {}, lab_->clientProfile(kPlainUdp)},
        {"tls-crypt, scrambled", kScrambledTlsCryptUdp, kTlsCryptRelay,
         lab_->clientProfile(kScrambledTlsCryptUdp, kTlsCryptRelay) + kScrambleLine},
        {"tls-auth", kTlsAuthUdp, {}, lab_->clientProfile(kTlsAuthUdp)},
        {"tls-auth, scrambled", kScrambledTlsAuthUdp, kTlsAuthRelay,
         lab_->clientProfile(kScrambledTlsAuthUdp, kTlsAuthRelay) + kScrambleLine},
        {"sample client", kSampleServer, {}, sampleClientProfile(*lab_, kSampleServer.port)},
        {"sample client, scrambled", kScrambledSampleServer, kSampleRelay,
         kScrambleLine + sampleClientProfile(*lab_, kSampleRelay.relayPort)},
    };
    tunnel_.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel_.waitForExit(5s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TunnelProcess tunnel;
        ASSERT_TRUE(tunnel.start(lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM)));
        tunnel.send(testing::startMessage(c.profile, kUser, kPassword));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
        ASSERT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
        EXPECT_TRUE(completed->value(QStringLiteral("error")).isUndefined())
            << QJsonDocument(*completed).toJson().toStdString() << tunnel.allLogs().right(3000).toStdString();
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), c.server.tunnelAddress(), 5s));
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
    }
}

} // namespace
} // namespace vorlan::tunnel
