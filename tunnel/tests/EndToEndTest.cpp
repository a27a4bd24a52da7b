// The tunnel program against real OpenVPN servers in network namespaces:
// connect, traffic through the tunnel, pause and resume, status, stop, a
// wrong password, a bad profile and a pushed redirect-gateway.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/tests/TunnelProcess.h"

#include "tunnel/OpenVPNClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::VpnLab;
using vorlan::testing::VpnLabServer;

const QString kUser = QStringLiteral("alice");
// Quotes, a backslash and a space: all must survive the management quoting.
const QString kPassword = QStringLiteral("s3cret \"pass\\word");
const VpnLabServer kPlainServer{1194, QStringLiteral("10.91.0"), false};
const VpnLabServer kRedirectServer{1195, QStringLiteral("10.93.0"), true};

class TunnelEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = VpnLab::unavailableReason();
        if (skipReason_.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty())
            skipReason_ = QStringLiteral("tcpdump is not installed");
        if (!skipReason_.isEmpty()) return;
        auto lab = VpnLab::create({{kUser, kPassword}});
        if (!lab) {
            setupError_ = lab.error().message;
            return;
        }
        lab_ = std::move(lab.value());
        for (const auto &server : {kPlainServer, kRedirectServer})
            if (Status started = lab_->startServer(server); !started) setupError_ = started.error().message;
    }
    static void TearDownTestSuite() { lab_.reset(); }

    void SetUp() override {
        if (!skipReason_.isEmpty()) GTEST_SKIP() << skipReason_.toStdString();
        ASSERT_TRUE(setupError_.isEmpty()) << setupError_.toStdString();
        ASSERT_TRUE(tunnel_.start(lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM)));
    }

    void TearDown() override {
        if (!lab_) return;
        if (qEnvironmentVariableIsSet("VORLAN_TEST_VERBOSE")) std::cerr << tunnel_.allLogs().toStdString();
        EXPECT_FALSE(tunnel_.allLogs().contains(kPassword)) << "the password reached a log";
    }

    // Starts the tunnel and returns the start completion's error (null when none).
    QJsonValue start(const VpnLabServer &server, const QString &password = kPassword,
                     const QByteArray &extraProfile = {}) {
        tunnel_.send(testing::startMessage(lab_->clientProfile(server) + extraProfile, kUser, password));
        const auto completed = tunnel_.waitFor(QStringLiteral("startCompleted"), 20s);
        EXPECT_TRUE(completed) << "no start completion\n" << tunnel_.allLogs().right(3000).toStdString();
        if (!completed) return QJsonValue(QStringLiteral("timeout"));
        const QJsonValue error = completed->value(QStringLiteral("error"));
        return error.isUndefined() ? QJsonValue() : error;
    }

    void stopAndExpectCleanExit() {
        tunnel_.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel_.waitForExit(5s), std::optional<int>(0));
        // openvpn follows its parent and takes the tun device with it.
        QDeadlineTimer deadline(5000);
        while (lab_->runIn(lab_->clientNamespace(), {"ip", "link", "show", "type", "tun"})
                   .output.contains("tun") &&
               !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_FALSE(lab_->runIn(lab_->clientNamespace(), {"ip", "link", "show", "type", "tun"})
                         .output.contains("tun"));
    }

    QByteArray clientAddresses() {
        return lab_->runIn(lab_->clientNamespace(), {"ip", "-4", "addr", "show"}).output;
    }

    // The openvpn the tunnel runs in the client namespace.
    pid_t clientOpenVPN() { return pid_t(vorlan::testing::processInNamespace(lab_->clientNamespace(), "openvpn")); }

    // Frames of `type` that arrived so far, without waiting.
    std::vector<QJsonObject> framesSoFar(const QString &type) {
        std::vector<QJsonObject> frames;
        while (auto frame = tunnel_.waitFor(type, 0ms))
            frames.push_back(*frame);
        return frames;
    }

    static inline std::unique_ptr<VpnLab> lab_;
    static inline QString skipReason_;
    static inline QString setupError_;
    testing::TunnelProcess tunnel_;
};

TEST_F(TunnelEndToEndTest, ConnectsPausesResumesAndStops) {
    const QString client = lab_->clientNamespace();
    const QString server = kPlainServer.tunnelAddress();
    ASSERT_EQ(start(kPlainServer), QJsonValue());
    EXPECT_TRUE(lab_->pingWithin(client, server, 5s)) << clientAddresses().toStdString();
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|connected"));

    // openvpn's private directory: only its owner may enter, and the profile is gone once read.
    const QFileInfoList privateDirs =
        QDir(tunnel_.tempDir()).entryInfoList({QStringLiteral("vorlan-tunnel-*")}, QDir::Dirs);
    ASSERT_FALSE(privateDirs.isEmpty());
    for (const QFileInfo &dir : privateDirs) {
        EXPECT_FALSE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
            << dir.filePath().toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath() + QStringLiteral("/profile.ovpn")));
    }

    EXPECT_EQ(tunnel_.appMessage(R"({"action":"PAUSE","time":120})"), QStringLiteral("success|paused"));
    EXPECT_FALSE(clientAddresses().contains("10.91.0."));
    EXPECT_FALSE(lab_->ping(client, server)) << "answered outside the tunnel while paused";
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|paused"));

    EXPECT_EQ(tunnel_.appMessage(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    EXPECT_TRUE(lab_->pingWithin(client, server, 5s));
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|connected"));
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"RESUME"})"),
              QStringLiteral("error|VPN is not paused, cannot resume"));

    // A pause that ends by itself is told by name, for the client to post on the session bus.
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"PAUSE","time":1})"), QStringLiteral("success|paused"));
    const auto resumed = tunnel_.waitFor(QStringLiteral("notification"), 10s);
    ASSERT_TRUE(resumed) << tunnel_.allLogs().right(2000).toStdString();
    EXPECT_EQ(resumed->value(QStringLiteral("name")).toString(), QStringLiteral("RESUMED"));
    EXPECT_TRUE(lab_->pingWithin(client, server, 5s));

    stopAndExpectCleanExit();
    EXPECT_FALSE(lab_->ping(client, server));
    for (const QFileInfo &dir : privateDirs)
        EXPECT_FALSE(QFileInfo::exists(dir.filePath())) << dir.filePath().toStdString();
}

TEST_F(TunnelEndToEndTest, AWrongPasswordFailsTheStart) {
    const QJsonValue error = start(kPlainServer, QStringLiteral("wrong"));
    ASSERT_TRUE(error.isObject()) << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_EQ(error[QStringLiteral("domain")].toString(), QLatin1String(kOpenVPNAdapterErrorDomain));
    EXPECT_EQ(error[QStringLiteral("code")].toInt(), int(OpenVPNAdapterError::AuthenticationFailed));
    EXPECT_TRUE(error[QStringLiteral("fatal")].toBool());
    stopAndExpectCleanExit();
}

TEST_F(TunnelEndToEndTest, ABadProfileFailsWithTheConfigurationError) {
    const QJsonValue error = start(kPlainServer, kPassword, "no-such-directive 1\n");
    ASSERT_TRUE(error.isObject());
    EXPECT_EQ(error[QStringLiteral("code")].toInt(), 1);
    EXPECT_EQ(error[QStringLiteral("message")].toString(),
              QStringLiteral("Failed to apply OpenVPN configuration."));
    EXPECT_TRUE(error[QStringLiteral("reason")].toString().contains(QLatin1String("no-such-directive")))
        << error[QStringLiteral("reason")].toString().toStdString();
    // The program stays up for another start.
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|"));
    stopAndExpectCleanExit();
}

TEST_F(TunnelEndToEndTest, APushedRedirectGatewayKeepsTheServerReachable) {
    const QString client = lab_->clientNamespace();
    ASSERT_EQ(start(kRedirectServer), QJsonValue());
    // 10.92.0.1 answers only through a tunnel; the server's own address keeps
    // its way through the original gateway.
    EXPECT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kInternetAddress), 5s));
    EXPECT_TRUE(
        lab_->runIn(client, {"ip", "route", "get", VpnLab::kInternetAddress}).output.contains("dev tun"));
    // openvpn's marked packets keep to the way outside; everything else goes in.
    const QByteArray serverRoute =
        lab_->runIn(client, {"ip", "route", "get", VpnLab::kServerWanAddress, "mark", "22092"}).output;
    EXPECT_TRUE(serverRoute.contains("via 198.18.0.1 dev " + lab_->clientVeth().toUtf8()))
        << serverRoute.toStdString();
    EXPECT_TRUE(lab_->ping(client, kRedirectServer.tunnelAddress()));

    stopAndExpectCleanExit();
    EXPECT_FALSE(lab_->runIn(client, {"ip", "rule", "show"}).output.contains("22092"));
    EXPECT_TRUE(lab_->runIn(client, {"ip", "route", "show", "table", "22092"}).output.trimmed().isEmpty());
}

// The lab's tunnel carries IPv4 only: with an IPv6 way out on the outer link,
// no IPv6 packet (ping, TCP, DNS) takes it while connected.
TEST_F(TunnelEndToEndTest, NoIPv6LeavesOutsideAnIPv4OnlyTunnel) {
    const QString client = lab_->clientNamespace();
    const QString veth = lab_->clientVeth();
    // A global address and a default route; the gateway's neighbour entry is
    // fixed, so any packet to it goes straight onto the wire.
    const QList<QStringList> setUp = {
        {"ip", "-6", "addr", "add", "2001:db8:18::2/64", "dev", veth, "nodad"},
        {"ip", "-6", "neigh", "replace", "2001:db8:18::1", "lladdr", "02:00:00:00:18:01", "dev", veth, "nud",
         "permanent"},
        {"ip", "-6", "route", "add", "default", "via", "2001:db8:18::1", "dev", veth}};
    for (const QStringList &command : setUp)
        ASSERT_TRUE(lab_->runIn(client, command).ok()) << command.join(' ').toStdString();
    auto cleanUp = qScopeGuard([&] {
        lab_->runIn(client, {"ip", "-6", "route", "del", "default", "via", "2001:db8:18::1", "dev", veth});
        lab_->runIn(client, {"ip", "-6", "neigh", "del", "2001:db8:18::1", "dev", veth});
        lab_->runIn(client, {"ip", "-6", "addr", "del", "2001:db8:18::2/64", "dev", veth});
    });
    const QString far = QStringLiteral("2001:db8:99::1");
    auto probe = [&] {
        lab_->runIn(client, {"ping", "-6", "-n", "-c", "2", "-i", "0.2", "-W", "1", far});
        lab_->runIn(client, {"timeout", "2", "bash", "-c", "echo > /dev/tcp/" + far + "/443"});
        lab_->runIn(client, {"timeout", "2", "bash", "-c", "echo query > /dev/udp/" + far + "/53"});
    };
    const QString filter = "ip6 and dst host " + far;

    // Before connecting the probes leave by the outer link: the capture sees them.
    {
        testing::PacketCapture capture;
        const QString why = capture.start(client, veth, lab_->workDir() + "/ipv6-before.pcap",
                                          QStringLiteral("198.18.0.1"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        probe();
        capture.stop();
        EXPECT_GE(capture.read(filter).size(), 3);
    }
    ASSERT_EQ(start(kRedirectServer), QJsonValue());
    ASSERT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kInternetAddress), 5s));
    {
        testing::PacketCapture capture;
        const QString why = capture.start(client, veth, lab_->workDir() + "/ipv6-connected.pcap",
                                          QStringLiteral("198.18.0.1"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        probe();
        // IPv4 still goes through the tunnel, seen as openvpn's packets.
        EXPECT_TRUE(lab_->ping(client, QString::fromLatin1(VpnLab::kInternetAddress)));
        capture.stop();
        EXPECT_FALSE(capture.read(QStringLiteral("host 198.19.0.1")).isEmpty()) << "the capture saw nothing";
        const QStringList outside = capture.read(QStringLiteral("ip6 and not icmp6"));
        EXPECT_TRUE(outside.isEmpty()) << outside.mid(0, 10).join('\n').toStdString();
        EXPECT_TRUE(capture.read(filter).isEmpty());
    }
    stopAndExpectCleanExit();
    EXPECT_FALSE(lab_->runIn(client, {"ip", "-6", "rule", "show"}).output.contains("22092"));
    EXPECT_TRUE(
        lab_->runIn(client, {"ip", "-6", "route", "show", "table", "22092"}).output.trimmed().isEmpty());
}

TEST_F(TunnelEndToEndTest, AReconnectionRaisesAndClearsReasserting) {
    ASSERT_EQ(start(kPlainServer), QJsonValue());
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    ::kill(openvpn, SIGUSR1); // openvpn's own soft restart
    const auto raised = tunnel_.waitFor(QStringLiteral("status"), 10s);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->value(QStringLiteral("reasserting")).toBool());
    const auto cleared = tunnel_.waitFor(QStringLiteral("status"), 15s);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->value(QStringLiteral("reasserting")).toBool());
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), kPlainServer.tunnelAddress(), 5s));
    EXPECT_EQ(tunnel_.appMessage(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|connected"));
    stopAndExpectCleanExit();
}

TEST_F(TunnelEndToEndTest, OpenVPNDyingCancelsTheTunnel) {
    ASSERT_EQ(start(kPlainServer), QJsonValue());
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    ::kill(openvpn, SIGKILL);
    const auto cancelled = tunnel_.waitFor(QStringLiteral("cancelled"), 5s);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->value(QStringLiteral("error"))[QStringLiteral("code")].toInt(),
              int(OpenVPNAdapterError::ClientStopped));
    EXPECT_EQ(tunnel_.waitForExit(5s), std::optional<int>(0));
    EXPECT_FALSE(clientAddresses().contains("10.91.0."));
}

// A 3-second link flap: the session outlives it, so the tunnel stays
// connected to its client (no reasserting: the machine's own lost network is
// what tells the user) while its status word says paused; traffic and
// "connected" return within 5 s of the link, once the server's packets arrive.
TEST_F(TunnelEndToEndTest, ALinkFlapPausesWithoutReassertingAndTrafficReturnsSoonAfterTheLink) {
    const QString client = lab_->clientNamespace();
    const QString internet = QString::fromLatin1(VpnLab::kInternetAddress);
    ASSERT_EQ(start(kRedirectServer), QJsonValue());
    ASSERT_TRUE(lab_->pingWithin(client, internet, 5s));

    // Down for 3 s, then up with the default route restored, as a network manager does.
    ASSERT_TRUE(lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "down"}).ok());
    QElapsedTimer down;
    down.start();
    QString paused;
    for (QDeadlineTimer wait(2000); !wait.hasExpired() && paused != QLatin1String("success|pause");
         QThread::msleep(100))
        paused = tunnel_.appMessage(R"({"action":"VPNSTATUS"})").value_or(QString());
    EXPECT_EQ(paused, QStringLiteral("success|pause")) << tunnel_.allLogs().right(3000).toStdString();
    QThread::msleep(quint64(std::max<qint64>(0, 3000 - down.elapsed())));
    ASSERT_TRUE(lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "up"}).ok());
    ASSERT_TRUE(lab_->runIn(client, {"ip", "route", "replace", "default", "via", "198.18.0.1"}).ok());
    QElapsedTimer up;
    up.start();

    // Connected again once traffic passes, within 5 s of the link.
    QString status;
    for (QDeadlineTimer wait(5000); !wait.hasExpired() && status != QLatin1String("success|connected");
         QThread::msleep(100))
        status = tunnel_.appMessage(R"({"action":"VPNSTATUS"})").value_or(QString());
    std::fprintf(stderr, "[link flap] connected again %lld ms after the link\n", (long long)up.elapsed());
    EXPECT_EQ(status, QStringLiteral("success|connected")) << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->ping(client, internet)) << "connected but nothing passes";
    EXPECT_LE(up.elapsed(), 5000);
    EXPECT_TRUE(framesSoFar(QStringLiteral("status")).empty()) << "reasserting through a short flap";
    stopAndExpectCleanExit();
}

// A start made while the link is down: openvpn's first packets find no way
// out. Once the link is back the try restarts at once, so the tunnel
// connects within 2 s instead of at openvpn's next retransmission.
TEST_F(TunnelEndToEndTest, AStartDuringALinkDownConnectsSoonAfterTheLinkReturns) {
    const QString client = lab_->clientNamespace();
    ASSERT_TRUE(lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "down"}).ok());
    tunnel_.send(testing::startMessage(lab_->clientProfile(kPlainServer), kUser, kPassword));
    QThread::msleep(4000);
    EXPECT_FALSE(tunnel_.waitFor(QStringLiteral("startCompleted"), 0ms)) << "completed without a link";
    ASSERT_TRUE(lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "up"}).ok());
    ASSERT_TRUE(lab_->runIn(client, {"ip", "route", "replace", "default", "via", "198.18.0.1", "dev",
                                     lab_->clientVeth()})
                    .ok());
    QElapsedTimer up;
    up.start();
    const auto completed = tunnel_.waitFor(QStringLiteral("startCompleted"), 20s);
    const qint64 took = up.elapsed();
    std::fprintf(stderr, "[start during a link-down] completed %lld ms after the link\n", (long long)took);
    ASSERT_TRUE(completed) << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_FALSE(completed->contains(QStringLiteral("error")))
        << QJsonDocument(*completed).toJson().toStdString() << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_LE(took, 2000) << tunnel_.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, kPlainServer.tunnelAddress(), 5s));
    stopAndExpectCleanExit();
}

TEST_F(TunnelEndToEndTest, NothingLeavesOutsideTheTunnelWhileOpenVPNReconnects) {
    const QString client = lab_->clientNamespace();
    ASSERT_EQ(start(kRedirectServer), QJsonValue());
    ASSERT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kInternetAddress), 5s));
    testing::PacketCapture capture;
    const QString why = capture.start(client, lab_->clientVeth(), lab_->workDir() + "/reconnect.pcap",
                                      QStringLiteral("198.18.0.1"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // Traffic for the tunnel all through openvpn's restart.
    QProcess pings;
    pings.start(QStringLiteral("ip"), {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.1", "-w", "15",
                                       QString::fromLatin1(VpnLab::kInternetAddress)});
    ASSERT_TRUE(pings.waitForStarted(3000));
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    ::kill(openvpn, SIGUSR1);
    const auto raised = tunnel_.waitFor(QStringLiteral("status"), 10s);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->value(QStringLiteral("reasserting")).toBool());
    const auto cleared = tunnel_.waitFor(QStringLiteral("status"), 20s);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->value(QStringLiteral("reasserting")).toBool());
    EXPECT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kInternetAddress), 5s));
    pings.kill();
    pings.waitForFinished(2000);
    capture.stop();

    // openvpn's own packets and the capture's probes of the gateway are all there is.
    EXPECT_FALSE(capture.read(QStringLiteral("host 198.19.0.1")).isEmpty()) << "the capture saw nothing";
    const QStringList outside =
        capture.read(QStringLiteral("ip and not host 198.19.0.1 and not (icmp and host 198.18.0.1)"));
    EXPECT_TRUE(outside.isEmpty()) << outside.mid(0, 10).join('\n').toStdString();
    stopAndExpectCleanExit();
}

// The tunnel program is killed while traffic flows; the next one starts (as
// the SDK's waiting program does) and connects. Until it is up nothing the
// dead tunnel carried leaves by the outer link, and afterwards no hold stays.
TEST_F(TunnelEndToEndTest, AKilledTunnelsBlockHoldsUntilTheNextTunnelIsUp) {
    const QString client = lab_->clientNamespace();
    const QString internet = QString::fromLatin1(VpnLab::kInternetAddress);
    testing::PacketCapture capture;
    const QString why = capture.start(client, lab_->clientVeth(), lab_->workDir() + "/killed.pcap",
                                      QStringLiteral("198.18.0.1"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_EQ(start(kRedirectServer), QJsonValue());
    ASSERT_TRUE(lab_->pingWithin(client, internet, 5s));
    QProcess pings;
    pings.start(QStringLiteral("ip"), {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.02", "-w", "30", internet});
    ASSERT_TRUE(pings.waitForStarted(3000));
    QThread::msleep(300);
    ::kill(pid_t(tunnel_.pid()), SIGKILL);
    tunnel_.waitForExit(5s);
    QThread::msleep(500); // the gap the app's reconnect leaves

    testing::TunnelProcess next;
    ASSERT_TRUE(next.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM)));
    QThread::msleep(300);
    EXPECT_FALSE(lab_->ping(client, internet)) << "nothing gets out while the tunnel is down";
    next.send(testing::startMessage(lab_->clientProfile(kRedirectServer), kUser, kPassword));
    const auto completed = next.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error"))) << next.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, internet, 5s));
    pings.kill();
    pings.waitForFinished(2000);
    capture.stop();
    EXPECT_FALSE(capture.read(QStringLiteral("udp and host 198.19.0.1")).isEmpty()) << "the capture saw nothing";
    const QStringList leaked = capture.read(QStringLiteral("host ") + internet);
    EXPECT_TRUE(leaked.isEmpty()) << leaked.size() << " packets outside the tunnel:\n"
                                  << leaked.mid(0, 10).join('\n').toStdString();
    EXPECT_FALSE(lab_->runIn(client, {"ip", "rule", "show"}).output.contains("22093")) << "the hold stayed";

    next.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(next.waitForExit(5s), std::optional<int>(0));
    // The server's address is reached outside any tunnel: no block stays.
    EXPECT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kServerWanAddress), 5s))
        << "a stop leaves no block behind";
}

// The client's word on the protocol (--protocol) starts that engine ahead, but
// the start request decides: told WireGuard or IKEv2 and then asked for
// OpenVPN, the program connects over OpenVPN, and the device or charon made
// ahead goes.
TEST_F(TunnelEndToEndTest, TheStartRequestOverridesTheProtocolTheClientSaid) {
    const QString client = lab_->clientNamespace();
    const struct {
        const char *protocol;
        std::function<bool()> madeAhead; // what the word started, seen from outside
    } cases[] = {
        {"wireguard",
         [&] { return lab_->runIn(client, {"ip", "-o", "link", "show"}).output.contains("tunwg"); }},
        {"ikev2", [&] { return vorlan::testing::processInNamespace(client, "charon") != 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        const QString dir = lab_->workDir() + "/said-" + QString::fromLatin1(c.protocol);
        const QString resolvConf = dir + "/resolv.conf", run = dir + "/run", varLib = dir + "/var-lib";
        ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
        {
            QFile file(resolvConf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("nameserver 198.18.0.1\n") > 0);
        }
        testing::TunnelProcess told;
        ASSERT_TRUE(told.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM),
                               testing::privateFilesWrapper(resolvConf, run, varLib),
                               {QStringLiteral("--protocol"), QString::fromLatin1(c.protocol)}));
        QDeadlineTimer deadline(10000);
        while (!c.madeAhead() && !deadline.hasExpired())
            QThread::msleep(20);
        ASSERT_TRUE(c.madeAhead()) << "nothing started ahead\n" << told.allLogs().right(2000).toStdString();
        told.send(testing::startMessage(lab_->clientProfile(kPlainServer), kUser, kPassword));
        const auto completed = told.waitFor(QStringLiteral("startCompleted"), 20s);
        ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error")))
            << told.allLogs().right(3000).toStdString();
        EXPECT_TRUE(lab_->pingWithin(client, kPlainServer.tunnelAddress(), 5s));
        deadline.setRemainingTime(5000);
        while (c.madeAhead() && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(c.madeAhead()) << "what was started ahead stayed";
        told.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(told.waitForExit(5s), std::optional<int>(0));
    }
}

// The tunnel program dies together with its client (SIGKILL, the
// out-of-memory killer), in either order: what the tunnel put in place (its
// rules and table, IPv4 and IPv6, and its resolver in resolv.conf) goes
// within seconds with nobody left to ask, and the next program finds the
// local network and the way out open.
TEST_F(TunnelEndToEndTest, KilledWithItsClientTheTunnelLeavesNothingBehind) {
    const QString client = lab_->clientNamespace();
    const QString internet = QString::fromLatin1(VpnLab::kInternetAddress);
    // Reached outside any tunnel: the way out.
    const QString outside = QString::fromLatin1(VpnLab::kServerWanAddress);
    const QString resolvConf = lab_->workDir() + "/killed-resolv.conf";
    const QString run = lab_->workDir() + "/killed-run";
    const QString varLib = lab_->workDir() + "/killed-var-lib";
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
    const QStringList wrapper = testing::privateFilesWrapper(resolvConf, run, varLib);
    const QByteArray lanResolver = "nameserver 198.18.0.1\n";
    auto readResolvConf = [&] {
        QFile file(resolvConf);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The tunnel's rules and its hold's, of both families.
    auto rulesLeft = [&] {
        QStringList left;
        for (const char *family : {"-4", "-6"})
            for (const QByteArray &line : lab_->runIn(client, {"ip", family, "rule", "show"}).output.split('\n'))
                if (line.startsWith("22090:") || line.startsWith("22091:") || line.startsWith("22092:"))
                    left << QString::fromLatin1(family) + QLatin1Char(' ') + QString::fromUtf8(line);
        return left;
    };

    for (const bool tunnelFirst : {true, false}) {
        SCOPED_TRACE(tunnelFirst ? "the tunnel dies first" : "the client dies first");
        {
            QFile file(resolvConf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(lanResolver);
        }
        testing::TunnelProcess tunnel;
        ASSERT_TRUE(tunnel.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM), wrapper));
        tunnel.send(testing::startMessage(lab_->clientProfile(kRedirectServer), kUser, kPassword));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
        ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error")))
            << tunnel.allLogs().right(3000).toStdString();
        ASSERT_TRUE(lab_->pingWithin(client, internet, 5s));
        ASSERT_FALSE(rulesLeft().filter(QStringLiteral("-4 ")).isEmpty());
        ASSERT_FALSE(rulesLeft().filter(QStringLiteral("-6 ")).isEmpty()) << "no IPv6 block to leave";
        ASSERT_NE(readResolvConf(), lanResolver);

        if (tunnelFirst) {
            ::kill(pid_t(tunnel.pid()), SIGKILL);
            tunnel.waitForExit(5s);
            tunnel.closeChannel();
        } else {
            tunnel.closeChannel();
            ::kill(pid_t(tunnel.pid()), SIGKILL);
            tunnel.waitForExit(5s);
        }
        QElapsedTimer clock;
        clock.start();
        QDeadlineTimer deadline(5000);
        while ((!rulesLeft().isEmpty() || readResolvConf() != lanResolver) && !deadline.hasExpired())
            QThread::msleep(50);
        std::fprintf(stderr, "[killed with its client] nothing left %lld ms after the kill\n",
                     (long long)clock.elapsed());
        EXPECT_TRUE(rulesLeft().isEmpty()) << rulesLeft().join('\n').toStdString();
        EXPECT_EQ(readResolvConf(), lanResolver);
        EXPECT_TRUE(lab_->ping(client, outside)) << "the way out stayed blocked";
    }

    // The next program: nothing blocks while it waits for its start, and it connects.
    testing::TunnelProcess next;
    ASSERT_TRUE(next.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM), wrapper));
    QThread::msleep(300);
    EXPECT_TRUE(lab_->ping(client, QStringLiteral("198.18.0.1"))) << "the local network is blocked";
    EXPECT_TRUE(lab_->ping(client, outside)) << "the way out is blocked";
    next.send(testing::startMessage(lab_->clientProfile(kRedirectServer), kUser, kPassword));
    const auto completed = next.waitFor(QStringLiteral("startCompleted"), 20s);
    EXPECT_TRUE(completed && !completed->contains(QStringLiteral("error")))
        << next.allLogs().right(3000).toStdString();
    next.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(next.waitForExit(5s), std::optional<int>(0));
}

// A tunnel program whose resolv.conf is mounted read-only comes up and tells
// its client that the pushed DNS servers are not in place.
TEST_F(TunnelEndToEndTest, AReadOnlyResolvConfIsToldToTheClient) {
    const QString resolvConf = lab_->workDir() + "/read-only-resolv.conf";
    const QString run = lab_->workDir() + "/read-only-run";
    const QString varLib = lab_->workDir() + "/read-only-var-lib";
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
    const QByteArray lanResolver = "nameserver 198.18.0.1\n";
    {
        QFile file(resolvConf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lanResolver);
    }
    testing::TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(
        lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM),
        {"unshare", "-m", "sh", "-c",
         R"(mount --bind "$1" /etc/resolv.conf && mount -o remount,bind,ro /etc/resolv.conf && )"
         R"(mount --bind "$2" /run && mount --bind "$3" /var/lib && shift 3 && exec "$@")",
         "sh", resolvConf, run, varLib}));
    tunnel.send(testing::startMessage(lab_->clientProfile(kRedirectServer), kUser, kPassword));
    const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error"))) << tunnel.allLogs().right(3000).toStdString();
    const auto dns = tunnel.waitFor(QStringLiteral("dns"), 5s);
    ASSERT_TRUE(dns) << tunnel.allLogs().right(3000).toStdString();
    EXPECT_FALSE(dns->value(QStringLiteral("protected")).toBool(true));
    EXPECT_FALSE(dns->value(QStringLiteral("reason")).toString().isEmpty());
    QFile file(resolvConf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), lanResolver);
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
}

TEST_F(TunnelEndToEndTest, AStartAgainstADeadPeerFailsWithinTheTimeOut) {
    // Nothing listens on these ports: TCP is refused at once and retried, UDP gets no answer.
    struct Case {
        const char *name;
        QByteArray profile;
    };
    const int timeout = 8;
    const std::vector<Case> cases = {
        {"tcp", lab_->clientProfile(kPlainServer)
                    .replace("proto udp", "proto tcp-client")
                    .replace(" 1194", " 1300")},
        {"udp", lab_->clientProfile(kPlainServer).replace(" 1194", " 1301")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TunnelProcess tunnel;
        ASSERT_TRUE(tunnel.start(lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM)));
        QElapsedTimer clock;
        clock.start();
        tunnel.send(testing::startMessage(c.profile, kUser, kPassword, timeout));
        const auto completed =
            tunnel.waitFor(QStringLiteral("startCompleted"), std::chrono::seconds(timeout + 10));
        ASSERT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
        EXPECT_LE(clock.elapsed(), (timeout + 2) * 1000);
        EXPECT_GE(clock.elapsed(), (timeout - 1) * 1000); // openvpn's retries do not end it early
        EXPECT_EQ(completed->value(QStringLiteral("error"))[QStringLiteral("code")].toInt(),
                  int(OpenVPNAdapterError::ConnectionTimeout));
        // No reconnection is reported for a start that never connected.
        EXPECT_FALSE(tunnel.waitFor(QStringLiteral("status"), 0ms));
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
    }
}

TEST_F(TunnelEndToEndTest, WithoutResolvedPushedDnsGoesIntoResolvConfAndNoQueryLeaves) {
    // The program runs in a mount namespace of its own: a file of ours stands
    // over /etc/resolv.conf and folders of ours over /run (no systemd-resolved
    // there) and /var/lib, so the machine's own files are never touched. A
    // reboot is a fresh /run, /var/lib as it was.
    const QString client = lab_->clientNamespace();
    const QString resolvConf = lab_->workDir() + "/resolv.conf";
    const QString run = lab_->workDir() + "/run";
    const QString varLib = lab_->workDir() + "/var-lib";
    ASSERT_TRUE(QDir().mkpath(varLib));
    const QByteArray lanResolver = "nameserver 198.18.0.1\n";
    {
        QFile file(resolvConf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lanResolver);
    }
    ASSERT_TRUE(QDir().mkpath(run));
    auto readResolvConf = [&] {
        QFile file(resolvConf);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto wrapperWith = [&](const QString &runFolder) {
        return testing::privateFilesWrapper(resolvConf, runFolder, varLib);
    };
    const QStringList wrapper = wrapperWith(run);

    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "the tunnel crashes" : "the tunnel stops");
        testing::TunnelProcess tunnel;
        ASSERT_TRUE(tunnel.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM), wrapper));
        testing::PacketCapture outside;
        const QString why = outside.start(client, lab_->clientVeth(),
                                          lab_->workDir() + QStringLiteral("/dns-%1.pcap").arg(crash),
                                          QStringLiteral("198.18.0.1"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        QThread::msleep(300);
        testing::lookUpFrom(
            tunnel.pid()); // before connecting: the LAN resolver is asked, and the capture sees it
        tunnel.send(testing::startMessage(lab_->clientProfile(kRedirectServer), kUser, kPassword));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
        ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error")))
            << tunnel.allLogs().right(3000).toStdString();
        EXPECT_TRUE(
            readResolvConf().contains("nameserver " + kRedirectServer.tunnelAddress().toUtf8() + "\n"))
            << readResolvConf().toStdString();
        EXPECT_FALSE(readResolvConf().contains("198.18.0.1"));
        qsizetype before = 0;
        const QStringList leaked = testing::lookupsLeavingOutside(outside, tunnel.pid(), &before);
        EXPECT_GT(before, 0) << "the lookup before connecting was not seen";
        EXPECT_TRUE(leaked.isEmpty()) << leaked.join('\n').toStdString();

        if (!crash) {
            tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
            EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
            EXPECT_EQ(readResolvConf(), lanResolver);
            continue;
        }
        ::kill(pid_t(tunnel.pid()), SIGKILL);
        tunnel.waitForExit(5s);
        EXPECT_NE(readResolvConf(), lanResolver);
        // The machine restarts (a fresh /run); the next start of the program
        // puts the original back before anything else.
        const QString runAfterReboot = lab_->workDir() + "/run-after-reboot";
        ASSERT_TRUE(QDir().mkpath(runAfterReboot));
        testing::TunnelProcess next;
        ASSERT_TRUE(next.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM), wrapperWith(runAfterReboot)));
        QDeadlineTimer deadline(5000);
        while (readResolvConf() != lanResolver && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(readResolvConf(), lanResolver);
        next.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(next.waitForExit(5s), std::optional<int>(0));
    }
}

} // namespace
} // namespace vorlan::tunnel
