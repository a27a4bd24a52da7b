// The tunnel program against real OpenVPN servers in network namespaces:
// connect, traffic through the tunnel, pause and resume, status, stop, a
// wrong password, a bad profile and a pushed redirect-gateway.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/tests/TunnelProcess.h"

#include "tunnel/OpenVPNClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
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
    pid_t clientOpenVPN() {
        const QByteArray pids = VpnLab::run({"ip", "netns", "pids", lab_->clientNamespace()}).output;
        for (const QByteArray &pid : pids.split('\n')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "openvpn")
                return pid.trimmed().toInt();
        }
        return 0;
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
    const QByteArray serverRoute =
        lab_->runIn(client, {"ip", "route", "get", VpnLab::kServerWanAddress}).output;
    EXPECT_TRUE(serverRoute.contains("via 198.18.0.1 dev " + lab_->clientVeth().toUtf8()))
        << serverRoute.toStdString();
    EXPECT_TRUE(lab_->ping(client, kRedirectServer.tunnelAddress()));

    stopAndExpectCleanExit();
    EXPECT_TRUE(
        lab_->runIn(client, {"ip", "route", "show", QString::fromLatin1(VpnLab::kServerWanAddress) + "/32"})
            .output.trimmed()
            .isEmpty());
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

} // namespace
} // namespace vorlan::tunnel
