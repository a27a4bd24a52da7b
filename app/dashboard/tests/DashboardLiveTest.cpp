// The dashboard as a user drives it, as root: the Linux SDK dials an OpenVPN
// server in a lab namespace; the pause menu pauses for 5 minutes (the panel
// says until when), "Resume now" brings the tunnel back and traffic flows.
// With the kill switch on through the real signed helper, a server that
// stops answering brings the dialog with its countdown, the countdown dials
// again once the server is back, and nothing leaves the client meanwhile but
// the tunnel's own packets.
#include "app/dashboard/ConnectionStateTabs.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/StatusMenuModel.h"
#include "app/account/TopbarNotification.h"
#include "app/foundation/Localized.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/ui/AlertEnvironment.h"
#include "app/vpn/KillSwitchHelperLink.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/firewall/FirewallManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/LabHelper.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/PacketCapture.h"
#include "testing/vpnlab/VpnLab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <csignal>
#include <mutex>

namespace vorlan::dashboard {
namespace {

using vorlan::testing::VpnLab;

class DashboardLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString why = VpnLab::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();

        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        restore_ = true;
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        foundation::User(defaults).setStatus(foundation::User::Status::Active);

        vorlan::testing::LabSdkOptions options;
        options.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
        const QByteArray testName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (testName.contains("LocalNetwork")) {
            // Everything into the tunnel, and a route equal to the client's own network.
            options.redirectGateway = true;
            options.pushedRoutes = {QStringLiteral("198.18.0.0 255.255.255.252")};
        }
        if (testName.contains("KilledTunnel") || testName.contains("Redial"))
            options.redirectGateway = true; // everything into the tunnel
        if (testName.contains("Inventory")) {
            // The SDK's own requests leave from the client namespace, and each
            // connection asks the service afresh.
            options.sdkInClientNamespace = true;
            options.inventoryLifetime = std::chrono::seconds(0);
        }
        if (testName.contains("ReadOnlyResolvConf")) {
            // The tunnel program runs in a mount namespace of its own where
            // /etc/resolv.conf (naming the LAN's resolver) is mounted read-only,
            // and folders of ours stand over /run and /var/lib.
            ASSERT_TRUE(mounts_.isValid());
            ASSERT_TRUE(QDir().mkpath(mounts_.filePath("run")) && QDir().mkpath(mounts_.filePath("var-lib")));
            QFile resolvConf(mounts_.filePath("resolv.conf"));
            ASSERT_TRUE(resolvConf.open(QIODevice::WriteOnly));
            resolvConf.write(kLanResolvConf);
            resolvConf.close();
            options.tunnelWrapper = {
                "unshare", "-m", "sh", "-c",
                R"(mount --bind "$1" /etc/resolv.conf && mount -o remount,bind,ro /etc/resolv.conf && )"
                R"(mount --bind "$2" /run && mount --bind "$3" /var/lib && shift 3 && exec "$@")",
                "sh", mounts_.filePath("resolv.conf"), mounts_.filePath("run"), mounts_.filePath("var-lib")};
        }
        auto made = vorlan::testing::LabSdk::create(options);
        ASSERT_TRUE(made) << made.error().message.toStdString();
        labSdk_ = std::move(made.value());
        lab_ = &labSdk_->lab();
        manager_ = labSdk_->manager();
        // The dashboard reaches the SDK through its shared manager.
        sdk::KyrelManager::setFactory([m = manager_](const sdk::KyrelConfiguration &) { return m; });
        sdk::KyrelManager::sharedInstanceWithKyrelConfiguration(vorlan::testing::LabSdk::configuration());

        auto analytics = std::make_shared<vpn::testing::RecordingAnalytics>();
        preserved_ = std::make_shared<foundation::PreservedPreferences>(defaults);
        app_ = std::make_shared<foundation::AppPreferences>(defaults);
        tracker_ =
            std::make_shared<analytics::EventTracker>(analytics, app_, preserved_, QStringLiteral("TEST"));
        seams_ = vpn::VpnSeams::standard();
        seams_.sharedManager = [m = manager_] { return m; };
        seams_.networkReachable = [] { return true; };
        seams_.firewall = std::make_shared<vpn::testing::RecordingFirewall>();
        seams_.fetchRecommendedLocation = [] {};
        seams_.addToRecents = [](const inventory::ServerPtr &) {};
        listener_ = std::make_shared<vpn::StateListener>(
            app_, tracker_, preserved_, false, &vpn::Kyrel::stateChangeHandler,
            &vpn::StateListener::handlePacketsTransmitted, seams_);
        manager_->setDelegate(listener_);
        manager_->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
        manager_->setOnPacketsTransmitted(&vpn::StateListener::handlePacketsTransmitted);
    }

    void TearDown() override {
        if (manager_) {
            manager_->setDelegate(nullptr);
            manager_->disconnectVPN();
        }
        sdk::KyrelManager::setFactory(nullptr);
        manager_.reset();
        listener_.reset();
        manager_.reset();
        labSdk_.reset();
        lab_ = nullptr;
        if (restore_) {
            platform::UserDefaults::setStandard(savedDefaults_);
            platform::KeychainBackend::setShared(savedKeychain_);
        }
    }

    static QString text(QWidget &root, const char *name) {
        auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    bool waitForText(QWidget &root, const char *name, const QString &wanted, std::chrono::seconds timeout) {
        return vorlan::testing::spinUntil([&] { return text(root, name) == wanted; }, timeout);
    }

    // The user connects to Germany from the dashboard; true once the panel reads Connected.
    bool connectToGermany(QWidget &screen) {
        auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
        foundation::LastConnection record;
        record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
        record.server = germany;
        std::make_shared<vpn::Kyrel>(manager_, nullptr, foundation::User(defaults), app_, tracker_, preserved_,
                                     nullptr, seams_)
            ->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
        return waitForText(screen, "lblSubTitle", foundation::localized("title_connected"),
                           std::chrono::seconds(40));
    }
    // The openvpn the tunnel program runs in the client namespace, or 0.
    pid_t clientOpenVPN() const {
        return pid_t(vorlan::testing::processInNamespace(lab_->clientNamespace(), "openvpn"));
    }
    // The kill switch on through the real signed helper, as the app has it
    // with the setting on: drops are redialled. Null when the helper did not start.
    std::unique_ptr<vorlan::testing::LabHelper> useRealKillSwitch(QString *why) {
        auto made = vorlan::testing::LabHelper::create(*lab_);
        if (!made.ok()) {
            *why = made.error().message;
            return nullptr;
        }
        preserved_->setEnableIKS(true);
        preserved_->setAutoReconnectOnConnectionDrop(true);
        seams_.firewall = vpn::FirewallControl::shared();
        listener_ = std::make_shared<vpn::StateListener>(app_, tracker_, preserved_, false,
                                                         &vpn::Kyrel::stateChangeHandler,
                                                         &vpn::StateListener::handlePacketsTransmitted, seams_);
        manager_->setDelegate(listener_);
        return std::move(made.value());
    }
    // The dashboard shown, dialling OpenVPN over UDP (a protocol that can pause).
    static std::unique_ptr<DashboardScreen> openDashboard() {
        DashboardEnvironment env = DashboardEnvironment::standard();
        env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
        auto screen = std::make_unique<DashboardScreen>(env);
        screen->resize(750, 500);
        screen->show();
        return screen;
    }
    // The lab's UDP server stops answering (its input drops the port), or answers again.
    bool setServerAnswering(bool answering) {
        const QString server = lab_->serverNamespace();
        if (answering) return lab_->runIn(server, {"nft", "delete", "table", "inet", "serverdown"}).ok();
        for (const QStringList &argv : {QStringList{"nft", "add", "table", "inet", "serverdown"},
                                        QStringList{"nft", "add", "chain", "inet", "serverdown", "input",
                                                    "{ type filter hook input priority 0 ; }"},
                                        QStringList{"nft", "add", "rule", "inet", "serverdown", "input",
                                                    "udp", "dport", "1194", "drop"}})
            if (!lab_->runIn(server, argv).ok()) return false;
        return true;
    }
    // The dashboard connected with everything in the tunnel and auto-reconnect
    // on, the outer link captured and the internet pinged every 20 ms (for at
    // most `seconds`).
    struct LeakWatch {
        std::unique_ptr<DashboardScreen> screen;
        vorlan::testing::PacketCapture outside;
        QProcess pings;
        ~LeakWatch() {
            pings.kill();
            pings.waitForFinished(3000);
        }
    };
    ::testing::AssertionResult connectWatchingForLeaks(LeakWatch &watch, const char *name, int seconds) {
        preserved_->setAutoReconnectOnConnectionDrop(true);
        watch.screen = openDashboard();
        QWidget &screen = *watch.screen;
        const QString client = lab_->clientNamespace();
        const QString started = watch.outside.start(client, lab_->clientVeth(),
                                                    lab_->workDir() + QLatin1Char('/') + QLatin1String(name),
                                                    QStringLiteral("198.18.0.1"));
        if (!started.isEmpty()) return ::testing::AssertionFailure() << started.toStdString();
        if (!connectToGermany(screen))
            return ::testing::AssertionFailure() << text(screen, "lblSubTitle").toStdString();
        if (!lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(5)))
            return ::testing::AssertionFailure() << "no ping through the tunnel";
        watch.pings.start("ip", {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.02", "-w",
                                 QString::number(seconds), VpnLab::kInternetAddress});
        if (!watch.pings.waitForStarted(3000)) return ::testing::AssertionFailure() << "ping did not start";
        return ::testing::AssertionSuccess();
    }
    // The pings and the capture stopped: the server's UDP carried them, and
    // none left outside the tunnel. Then the user disconnects: the server's
    // address is reached outside any tunnel within `within`.
    void expectNoLeakThenDisconnect(LeakWatch &watch, std::chrono::seconds within) {
        watch.pings.kill();
        watch.pings.waitForFinished(2000);
        watch.outside.stop();
        EXPECT_FALSE(
            watch.outside.read(QStringLiteral("udp and dst host ") + VpnLab::kServerWanAddress).isEmpty());
        const QStringList leaked = watch.outside.read(QStringLiteral("dst host ") + VpnLab::kInternetAddress);
        EXPECT_TRUE(leaked.isEmpty()) << leaked.size() << " packets outside the tunnel:\n"
                                      << leaked.mid(0, 10).join(u'\n').toStdString();
        manager_->disconnectVPN();
        ASSERT_TRUE(waitForText(*watch.screen, "lblSubTitle", foundation::localized("title_disconnected"),
                                std::chrono::seconds(20)));
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kServerWanAddress, within))
            << "a disconnection the user asked for leaves no block behind";
    }
    // The SDK and the panel read Connected again within `timeout`; how long
    // that took goes to the log under `what`.
    ::testing::AssertionResult connectedAgain(QWidget &screen, std::chrono::seconds timeout,
                                              const char *what) {
        QElapsedTimer clock;
        clock.start();
        if (!vorlan::testing::spinUntil(
                [&] {
                    return manager_->getCurrentVPNStatus() == sdk::StatusConnected &&
                           text(screen, "lblSubTitle") == foundation::localized("title_connected");
                },
                timeout))
            return ::testing::AssertionFailure() << text(screen, "lblSubTitle").toStdString() << " status "
                                                 << manager_->getCurrentVPNStatus();
        std::fprintf(stderr, "[%s] connected again after %lld ms\n", what, (long long)clock.elapsed());
        return ::testing::AssertionSuccess();
    }
    static QString tcpdumpSkipReason() {
        return QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty()
                   ? QStringLiteral("tcpdump is not installed")
                   : QString();
    }
    // The signed helper (the kill switch) and a capture.
    static QString captureSkipReason() {
        if (const QString why = vorlan::testing::LabHelper::unavailableReason(); !why.isEmpty()) return why;
        return tcpdumpSkipReason();
    }

    static constexpr const char *kLanResolvConf = "nameserver 198.18.0.1\n";
    QTemporaryDir mounts_;

    std::shared_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<vorlan::testing::LabSdk> labSdk_;
    VpnLab *lab_ = nullptr;
    std::shared_ptr<sdk::LinuxKyrelManager> manager_;
    std::shared_ptr<foundation::PreservedPreferences> preserved_;
    std::shared_ptr<foundation::AppPreferences> app_;
    std::shared_ptr<analytics::EventTracker> tracker_;
    vpn::VpnSeams seams_;
    std::shared_ptr<vpn::StateListener> listener_;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    bool restore_ = false;
};

TEST_F(DashboardLiveTest, PauseFiveMinutesFromTheMenuThenResume) {
    DashboardEnvironment env = DashboardEnvironment::standard();
    // The lab dials OpenVPN over UDP, a protocol that can pause (IPSec and IKEv2 cannot).
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    QStringList pauseErrors;
    env.showPauseError = [&](const QString &message) { pauseErrors << message; };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();

    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.selectedInterface = vpn::rawValue(vpn::SelectedInterface::List);
    record.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    std::make_shared<vpn::Kyrel>(manager_, nullptr, foundation::User(defaults), app_, tracker_, preserved_,
                                 nullptr, seams_)
        ->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_connected"),
                            std::chrono::seconds(40)))
        << text(screen, "lblSubTitle").toStdString();
    ASSERT_EQ(text(screen, "lblPause"), foundation::localized("pause"));

    // Pause for 5 minutes from the menu.
    auto *pauseView = screen.findChild<QWidget *>(QStringLiteral("pauseView"));
    ASSERT_TRUE(pauseView && pauseView->isVisible());
    QTest::mouseClick(pauseView, Qt::LeftButton);
    auto *fiveMinutes = screen.findChild<QAbstractButton *>(QStringLiteral("pauseOption1"));
    ASSERT_TRUE(fiveMinutes && fiveMinutes->isVisible());
    const QDateTime clicked = QDateTime::currentDateTimeUtc();
    fiveMinutes->click();
    ASSERT_TRUE(
        waitForText(screen, "lblSubTitle", foundation::localized("title_paused"), std::chrono::seconds(15)))
        << text(screen, "lblSubTitle").toStdString() << " " << pauseErrors.join(u';').toStdString();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusPaused);
    EXPECT_EQ(text(screen, "lblPause"), foundation::localized("resume.now"));
    // The resume time is five minutes after the click (the minute may turn meanwhile).
    QStringList accepted;
    for (int s : {0, 60})
        accepted << foundation::localized("paused.until")
                        .replace(QStringLiteral("%@"),
                                 clicked.addSecs(300 + s).toLocalTime().toString("HH:mm"));
    EXPECT_TRUE(accepted.contains(text(screen, "connectionTimer")))
        << text(screen, "connectionTimer").toStdString();
    EXPECT_FALSE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(2)))
        << "no traffic through the tunnel while paused";

    // Resume now.
    QTest::mouseClick(pauseView, Qt::LeftButton);
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_connected"),
                            std::chrono::seconds(40)))
        << text(screen, "lblSubTitle").toStdString() << " " << pauseErrors.join(u';').toStdString();
    EXPECT_TRUE(pauseErrors.isEmpty()) << pauseErrors.join(u';').toStdString();
    EXPECT_EQ(text(screen, "lblPause"), foundation::localized("pause"));
    ASSERT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(10)));
    // Traffic shows on the panel.
    EXPECT_TRUE(vorlan::testing::spinUntil(
        [&] {
            lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(1));
            return text(screen, "dataIn") != QStringLiteral("0");
        },
        std::chrono::seconds(20)))
        << text(screen, "dataIn").toStdString() << " " << text(screen, "dataInUnit").toStdString();
}

// Every way the tunnel can lose its server and find it again ends where a
// fresh connect ends: the panel and the tray read Connected, the desktop
// hears it, and traffic flows.
TEST_F(DashboardLiveTest, EveryRecoveryFromReassertingEndsConnectedOnThePanelAndTheTray) {
    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    StatusMenuModel::Collaborators trayParts;
    trayParts.vpn = std::make_shared<SdkDashboardVpn>();
    StatusMenuModel tray(trayParts);
    ConnectionStateModel notices;
    QStringList noticeKeys;
    const platform::ObserverToken noticeToken = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            if (const auto *info = n.objectAs<vpn::ConnectionInfo>())
                if (const char *key = notices.stateChanged(*info, {}).noticeKey)
                    noticeKeys << QString::fromLatin1(key);
        });

    const QString connected = foundation::localized("title_connected");
    ASSERT_TRUE(connectToGermany(screen))
        << text(screen, "lblSubTitle").toStdString();

    const QString client = lab_->clientNamespace();
    const auto openvpn = [this] { return clientOpenVPN(); };
    bool leftConnected = false; // seen other than Connected while a flap lasted
    const auto watchConnected = [&](std::chrono::milliseconds during) {
        vorlan::testing::spinUntil(
            [&] {
                leftConnected = leftConnected || manager_->getCurrentVPNStatus() != sdk::StatusConnected;
                return false;
            },
            during);
    };
    const auto linkFlap = [&](std::chrono::milliseconds down) {
        lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "down"});
        watchConnected(down);
        lab_->runIn(client, {"ip", "link", "set", lab_->clientVeth(), "up"});
        lab_->runIn(client, {"ip", "route", "replace", "default", "via", "198.18.0.1"});
    };
    const QString server = lab_->serverNamespace();
    const auto serverSilent = [&](bool silent) {
        if (!silent) return (void)lab_->runIn(server, {"nft", "delete", "table", "inet", "recovery"});
        for (const QStringList &argv :
             {QStringList{"nft", "add", "table", "inet", "recovery"},
              QStringList{"nft", "add", "chain", "inet", "recovery", "input",
                          "{ type filter hook input priority 0 ; }"},
              QStringList{"nft", "add", "rule", "inet", "recovery", "input", "udp", "dport", "1194", "drop"},
              QStringList{"nft", "add", "chain", "inet", "recovery", "output",
                          "{ type filter hook output priority 0 ; }"},
              QStringList{"nft", "add", "rule", "inet", "recovery", "output", "udp", "sport", "1194", "drop"}})
            lab_->runIn(server, argv);
    };
    struct Recovery {
        const char *name;
        std::function<void()> fault;
        bool reasserts = true; // false: ridden out, Connected all along and nothing to tell
    };
    const std::vector<Recovery> recoveries{
        {"openvpn's soft restart", [&] { ::kill(openvpn(), SIGUSR1); }},
        {"two restarts within 100 ms",
         [&] {
             ::kill(openvpn(), SIGUSR1);
             QThread::msleep(60);
             ::kill(openvpn(), SIGUSR1);
         }},
        {"a 3 s link flap, ridden out", [&] { linkFlap(std::chrono::seconds(3)); }, false},
        {"a server silent for 12 s while we send",
         [&] {
             // Noticed within seconds, not when openvpn's ping-restart (10 s) runs out.
             QProcess pings;
             pings.start("ip", {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.2", "-w", "14", "10.91.0.1"});
             pings.waitForStarted(3000);
             QThread::msleep(500);
             serverSilent(true);
             QElapsedTimer silent;
             silent.start();
             const bool noticed = vorlan::testing::spinUntil(
                 [&] { return manager_->getCurrentVPNStatus() != sdk::StatusConnected; }, std::chrono::seconds(12));
             const qint64 noticedAfter = silent.elapsed();
             EXPECT_TRUE(noticed);
             EXPECT_LT(noticedAfter, 9000) << "noticed only when ping-restart ran out: " << noticedAfter << " ms";
             std::fprintf(stderr, "[recovery] a silent server noticed after %lld ms\n", (long long)noticedAfter);
             QThread::msleep(quint64(std::max<qint64>(0, 12000 - silent.elapsed())));
             serverSilent(false);
             pings.kill();
             pings.waitForFinished(2000);
         }},
        // Longer than the server waits for a silent client (its ping-restart, 20 s):
        // the server has forgotten the session when the client wakes.
        {"openvpn frozen for 24 s",
         [&] {
             const pid_t pid = openvpn();
             ::kill(pid, SIGSTOP);
             QThread::sleep(24);
             ::kill(pid, SIGCONT);
         }},
    };
    for (const Recovery &recovery : recoveries) {
        SCOPED_TRACE(recovery.name);
        noticeKeys.clear();
        ASSERT_GT(openvpn(), 0);
        if (!recovery.reasserts) {
            leftConnected = false;
            recovery.fault();
            EXPECT_TRUE(lab_->pingWithin(client, "10.91.0.1", std::chrono::seconds(5)));
            watchConnected(std::chrono::seconds(2)); // anything the fault set off
            EXPECT_FALSE(leftConnected) << "the tunnel left Connected";
            EXPECT_EQ(text(screen, "lblSubTitle"), connected);
            EXPECT_TRUE(noticeKeys.isEmpty()) << noticeKeys.join(u',').toStdString();
            continue;
        }
        recovery.fault();
        // The outage is seen, then it ends.
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return manager_->getCurrentVPNStatus() != sdk::StatusConnected; },
                                               std::chrono::seconds(20)))
            << "the fault was never seen";
        ASSERT_TRUE(vorlan::testing::spinUntil(
            [&] {
                return manager_->getCurrentVPNStatus() == sdk::StatusConnected &&
                       text(screen, "lblSubTitle") == connected && tray.vpnStatus() == vpn::KyrelConnectionState::Connected;
            },
            std::chrono::seconds(60)))
            << "panel " << text(screen, "lblSubTitle").toStdString() << ", tray "
            << vpn::rawValue(tray.vpnStatus()) << ", status " << manager_->getCurrentVPNStatus();
        EXPECT_TRUE(lab_->pingWithin(client, "10.91.0.1", std::chrono::seconds(10)));
        EXPECT_EQ(noticeKeys.value(noticeKeys.size() - 1),
                  QStringLiteral("kyrel.connected-notification.message"))
            << noticeKeys.join(u',').toStdString();
    }
    manager_->disconnectVPN();
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                            std::chrono::seconds(20)));
}

// A path that drops every packet over 1400 bytes and says nothing (no ICMP):
// a 2 MB transfer through the tunnel still completes while the panel reads
// Connected.
TEST_F(DashboardLiveTest, ALargeTransferPassesAPathThatDropsLargePacketsSilently) {
    if (QStandardPaths::findExecutable(QStringLiteral("iperf3")).isEmpty()) GTEST_SKIP() << "iperf3 is not installed";
    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    const QString client = lab_->clientNamespace();
    for (const QStringList &argv :
         {QStringList{"nft", "add", "table", "inet", "blackhole"},
          QStringList{"nft", "add", "chain", "inet", "blackhole", "out", "{ type filter hook output priority 0 ; }"},
          QStringList{"nft", "add", "chain", "inet", "blackhole", "in", "{ type filter hook input priority 0 ; }"},
          QStringList{"nft", "add", "rule", "inet", "blackhole", "out", "oifname", lab_->clientVeth(), "ip",
                      "length", ">", "1400", "drop"},
          QStringList{"nft", "add", "rule", "inet", "blackhole", "in", "iifname", lab_->clientVeth(), "ip",
                      "length", ">", "1400", "drop"}})
        ASSERT_TRUE(lab_->runIn(client, argv).ok()) << argv.join(' ').toStdString();

    ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
    // The black hole is real: a large packet outside the tunnel goes nowhere.
    EXPECT_FALSE(lab_->runIn(client, {"ping", "-n", "-q", "-c", "1", "-W", "1", "-s", "1450", "-M", "do",
                                      "198.18.0.1"})
                     .ok());

    QProcess server;
    server.start("ip", {"netns", "exec", lab_->serverNamespace(), "iperf3", "-s", "-1", "-B",
                        "10.91.0.1", "-p", "5299"});
    ASSERT_TRUE(server.waitForStarted(3000));
    struct Reaper {
        QProcess &p;
        ~Reaper() {
            p.kill();
            p.waitForFinished(3000);
        }
    } reaper{server};
    QThread::msleep(500);
    for (const char *direction : {"upload", "download"}) {
        SCOPED_TRACE(direction);
        if (QByteArray(direction) == "download") {
            server.waitForFinished(3000);
            server.start("ip", {"netns", "exec", lab_->serverNamespace(), "iperf3", "-s", "-1", "-B",
                                "10.91.0.1", "-p", "5299"});
            ASSERT_TRUE(server.waitForStarted(3000));
            QThread::msleep(500);
        }
        QStringList argv{"iperf3", "-c", "10.91.0.1", "-p", "5299", "-n", "2M", "--connect-timeout", "3000"};
        if (QByteArray(direction) == "download") argv << "-R";
        QElapsedTimer clock;
        clock.start();
        const auto transfer = lab_->runIn(client, argv, std::chrono::seconds(30));
        EXPECT_TRUE(transfer.ok()) << transfer.output.right(600).toStdString();
        std::fprintf(stderr, "[black hole] 2 MB %s in %lld ms\n", direction, (long long)clock.elapsed());
    }
    manager_->disconnectVPN();
}

// The kill switch off. The server pushes a route equal to the client's own
// network and the local network's DHCP gave /1 routes past the tunnel: the
// local network stays reachable and its route stays the kernel's, nothing
// for the internet leaves outside the tunnel, and after the disconnection the
// routes are as before.
TEST_F(DashboardLiveTest, TheLocalNetworkKeepsItsRouteAndPushedRoutesTakeNothingPastTheTunnel) {
    if (const QString why = tcpdumpSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString client = lab_->clientNamespace();
    const QString veth = lab_->clientVeth();
    // The local network's classless routes, as a DHCP server hands them out.
    for (const char *half : {"0.0.0.0/1", "128.0.0.0/1"})
        ASSERT_TRUE(lab_->runIn(client, {"ip", "route", "add", half, "via", "198.18.0.1", "dev", veth}).ok());
    // The main table but the tunnel device's own route (the kernel's, for its address).
    const auto mainTable = [&] {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(lab_->runIn(client, {"ip", "-4", "route", "show", "table", "main"}).output).split('\n'))
            if (!line.contains(QLatin1String(" dev tun"))) lines << line;
        return lines.join('\n');
    };
    const QString before = mainTable();
    ASSERT_TRUE(before.contains("198.18.0.0/30 dev " + veth + " proto kernel")) << before.toStdString();

    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
    EXPECT_EQ(mainTable(), before) << "the main table changed while connected";

    const QString pcap = lab_->workDir() + QStringLiteral("/local-network.pcap");
    QProcess capture;
    capture.setProcessChannelMode(QProcess::MergedChannels);
    capture.start("ip", {"netns", "exec", client, "timeout", "60", "tcpdump", "-n", "-U", "--immediate-mode",
                         "-Q", "out", "-i", veth, "-w", pcap});
    ASSERT_TRUE(capture.waitForStarted(3000));
    QByteArray said;
    QDeadlineTimer listening(10000);
    while (!said.contains("listening on") && !listening.hasExpired() && capture.waitForReadyRead(100))
        said += capture.readAll();
    // The internet through the tunnel (the server's side drops 10/8 arriving outside it).
    EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(10)));
    // The local network on the local network.
    EXPECT_TRUE(lab_->ping(client, "198.18.0.1"));
    capture.terminate();
    capture.waitForFinished(5000);
    QProcess read;
    read.start("tcpdump", {"-n", "-r", pcap, "host", VpnLab::kInternetAddress});
    ASSERT_TRUE(read.waitForFinished(10000));
    const QString outside = QString::fromUtf8(read.readAllStandardOutput()).trimmed();
    EXPECT_TRUE(outside.isEmpty()) << "outside the tunnel:\n" << outside.toStdString();

    manager_->disconnectVPN();
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                            std::chrono::seconds(20)));
    EXPECT_EQ(mainTable(), before) << "the main table changed with the disconnection";
    EXPECT_TRUE(lab_->ping(client, "198.18.0.1"));
    EXPECT_TRUE(
        lab_->runIn(client, {"ip", "-4", "route", "show", "table", "22092"}).output.trimmed().isEmpty());
}

// The password is changed on the server while connected; the drop is
// redialled once, the server refuses the password, and that is the end: the
// "Password Changed" dialog once, one Unable-to-connect, no more attempts.
TEST_F(DashboardLiveTest, APasswordRefusedOnAReconnectStopsTheRetriesWithOneMessage) {
    preserved_->setAutoReconnectOnConnectionDrop(true);
    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    int passwordDialogs = 0;
    ConnectionStateViewController::Collaborators tabsParts;
    tabsParts.preservedPreference = preserved_;
    tabsParts.localized = [](const char *key) { return foundation::localized(key); };
    tabsParts.showPasswordChanged = [&] { ++passwordDialogs; };
    ConnectionStateViewController tabs(tabsParts, new QWidget);
    std::vector<vpn::KyrelConnectionState> states;
    std::mutex statesMutex;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            std::lock_guard lock(statesMutex);
            if (const auto *info = n.objectAs<vpn::ConnectionInfo>()) states.push_back(info->state);
        });
    const auto count = [&](vpn::KyrelConnectionState state) {
        std::lock_guard lock(statesMutex);
        return std::count(states.begin(), states.end(), state);
    };

    ASSERT_TRUE(connectToGermany(screen));

    // The password changes on the server; the tunnel drops.
    {
        QFile users(lab_->workDir() + QStringLiteral("/users"));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly | QIODevice::Truncate));
        users.write("alice:another-password\n");
    }
    ASSERT_GT(clientOpenVPN(), 0);
    ::kill(clientOpenVPN(), SIGKILL);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return passwordDialogs > 0; }, std::chrono::seconds(60)))
        << "status " << manager_->getCurrentVPNStatus() << ", panel " << text(screen, "lblSubTitle").toStdString();
    const auto connectingAtTheEnd = count(vpn::KyrelConnectionState::Connecting);
    // Long enough for two retries of the back-off (2 s, 4 s).
    QTest::qWait(10000);
    EXPECT_EQ(passwordDialogs, 1);
    EXPECT_EQ(count(vpn::KyrelConnectionState::UnableToConnect), 1);
    EXPECT_EQ(count(vpn::KyrelConnectionState::Connecting), connectingAtTheEnd) << "dialled again";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusDisconnected);
    EXPECT_TRUE(preserved_->passwordChanged());
}

TEST_F(DashboardLiveTest, KillSwitchOnAServerThatStopsAnsweringCountsDownAndDialsAgainWithoutALeak) {
    if (const QString why = captureSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    // The kill switch on, through the real helper. The drop is redialled; the
    // redial fails while the server is gone, which brings the dialog.
    QString why;
    std::unique_ptr<vorlan::testing::LabHelper> helper = useRealKillSwitch(&why);
    ASSERT_TRUE(helper) << why.toStdString();

    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    // The dialog: a window holding the countdown, as the sheet would.
    QWidget dialog;
    dialog.setObjectName(QStringLiteral("killSwitchDialog"));
    auto *dialogLayout = new QVBoxLayout(&dialog);
    int dialogs = 0;
    QPointer<QLabel> countdown;
    env.showKillSwitchAlert = [&](QWidget *view, std::function<void()>) {
        ++dialogs;
        dialogLayout->addWidget(view);
        countdown = qobject_cast<QLabel *>(view);
        dialog.show();
    };
    env.dismissDialog = [&] { dialog.hide(); };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();

    const QString client = lab_->clientNamespace();
    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.selectedInterface = vpn::rawValue(vpn::SelectedInterface::List);
    record.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    std::make_shared<vpn::Kyrel>(manager_, nullptr, foundation::User(defaults), app_, tracker_, preserved_,
                                 nullptr, seams_)
        ->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_connected"),
                            std::chrono::seconds(40)))
        << text(screen, "lblSubTitle").toStdString();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper->rulesLoaded(); }, std::chrono::seconds(10)))
        << helper->helperLog().toStdString();
    ASSERT_TRUE(lab_->pingWithin(client, "10.91.0.1", std::chrono::seconds(5)));

    // What leaves the client from now on, and the internet asked all the time.
    const QString pcap = lab_->workDir() + QStringLiteral("/dashboard-kill-switch.pcap");
    QProcess capture;
    capture.setProcessChannelMode(QProcess::MergedChannels);
    capture.start("ip", {"netns", "exec", client, "timeout", "240", "tcpdump", "-n", "-U", "--immediate-mode",
                         "-Q", "out", "-i", lab_->clientVeth(), "-w", pcap});
    ASSERT_TRUE(capture.waitForStarted(3000));
    QByteArray said;
    QDeadlineTimer listening(10000);
    while (!said.contains("listening on") && !listening.hasExpired() && capture.waitForReadyRead(100))
        said += capture.readAll();
    QProcess pings;
    // Both end with the test, also when it stops early.
    struct Reaper {
        QProcess &a, &b;
        ~Reaper() {
            for (QProcess *p : {&a, &b}) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    } reaper{capture, pings};
    pings.start("ip", {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.5", "-w", "230",
                       VpnLab::kInternetAddress});
    ASSERT_TRUE(pings.waitForStarted(3000));

    // The server stops answering.
    ASSERT_TRUE(setServerAnswering(false));
    QElapsedTimer outage;
    outage.start();

    // The dialog with its countdown.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return dialogs > 0; }, std::chrono::seconds(150)))
        << text(screen, "lblSubTitle").toStdString() << " status " << manager_->getCurrentVPNStatus();
    const qint64 dialogAfter = outage.elapsed();
    ASSERT_TRUE(countdown);
    EXPECT_TRUE(helper->rulesLoaded()) << "the kill switch must hold while the server is gone";
    const auto countText = [](int n) {
        return foundation::localized("alert.iks.UTC.counter.message %@")
            .replace(QStringLiteral("%@"), QString::number(n));
    };
    EXPECT_EQ(countdown->text(), countText(10));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return countdown && countdown->text() == countText(7); },
                                           std::chrono::seconds(6)));
    EXPECT_FALSE(lab_->ping(client, VpnLab::kInternetAddress))
        << "the internet is blocked while the tunnel is down";

    // The server is back before the count ends; the countdown dials again.
    ASSERT_TRUE(setServerAnswering(true));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !dialog.isVisible(); }, std::chrono::seconds(12)))
        << "the countdown did not end the dialog";
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_connected"),
                            std::chrono::seconds(60)))
        << text(screen, "lblSubTitle").toStdString() << " status " << manager_->getCurrentVPNStatus();
    const qint64 backAfter = outage.elapsed();
    EXPECT_TRUE(lab_->pingWithin(client, "10.91.0.1", std::chrono::seconds(10)));
    EXPECT_EQ(dialogs, 1) << "once per outage";
    EXPECT_TRUE(helper->rulesLoaded());

    pings.kill();
    pings.waitForFinished(2000);
    capture.terminate();
    capture.waitForFinished(5000);
    QProcess read;
    read.start("tcpdump", {"-n", "-r", pcap});
    ASSERT_TRUE(read.waitForFinished(10000));
    int toServer = 0;
    QStringList leaks;
    for (const QString &line :
         QString::fromUtf8(read.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // The link's own housekeeping, let through by design.
        if (line.contains(" ARP") || line.contains("router solicitation") ||
            line.contains("neighbor solicitation") || line.contains("neighbor advertisement"))
            continue;
        // The tunnel's own dials: the VPN server over UDP 1194, or TCP 443 when
        // the SDK falls back (each dial loads the rules for its own port first).
        const QString server = QString::fromLatin1(VpnLab::kServerWanAddress);
        // The tunnel's path probe: echo requests to the server, let through.
        if (line.contains(server + QStringLiteral(".1194: UDP")) ||
            line.contains(server + QStringLiteral(".443: Flags")) ||
            line.contains(QStringLiteral("> ") + server + QStringLiteral(": ICMP echo request")))
            ++toServer;
        else
            leaks << line;
    }
    EXPECT_GT(toServer, 0) << "the capture saw no tunnel packets";
    EXPECT_TRUE(leaks.isEmpty()) << leaks.mid(0, 10).join('\n').toStdString();
    std::fprintf(stderr,
                 "[kill switch road] dialog %lld ms after the server stopped, connected again after %lld ms; "
                 "%d packets to the server, %lld others\n",
                 (long long)dialogAfter, (long long)backAfter, toServer, (long long)leaks.size());

    manager_->disconnectVPN();
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                            std::chrono::seconds(20)));
    helper.reset();
}

// A resolv.conf that cannot be written (a read-only mount) keeps the
// tunnel's DNS servers out: the user is told on the panel and the desktop,
// and with the kill switch on no lookup leaves outside the tunnel.
TEST_F(DashboardLiveTest, AReadOnlyResolvConfWarnsAndTheKillSwitchKeepsLookupsIn) {
    if (const QString why = captureSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QString why;
    std::unique_ptr<vorlan::testing::LabHelper> helper = useRealKillSwitch(&why);
    ASSERT_TRUE(helper) << why.toStdString();

    const auto screenOwner = openDashboard();
    DashboardScreen &screen = *screenOwner;
    // The desktop's notices, and the bars the panel asks for.
    struct Notices : platform::NotificationSender {
        QStringList bodies;
        void deliver(const QString &, const QString &, const QString &body) override { bodies << body; }
    };
    auto notices = std::make_shared<Notices>();
    ConnectionStateViewController::Collaborators tabParts;
    tabParts.notices = notices;
    tabParts.localized = [](const char *key) { return foundation::localized(key); };
    ConnectionStateViewController tabs(tabParts, new QWidget);
    QStringList bars;
    std::mutex barsMutex;
    const platform::ObserverToken barToken = platform::NotificationCenter::defaultCenter().addObserver(
        account::kShowNotification, [&](const platform::Notification &n) {
            if (const auto *bar = n.objectAs<account::TopbarNotification>()) {
                std::lock_guard lock(barsMutex);
                bars << bar->id + QStringLiteral(": ") + bar->title + QStringLiteral(" ") + bar->message;
            }
        });
    const auto dnsBars = [&] {
        std::lock_guard lock(barsMutex);
        return bars.filter(QStringLiteral("DnsNotProtectedBar")).size();
    };

    const QString client = lab_->clientNamespace();
    vorlan::testing::PacketCapture outside;
    const QString started =
        outside.start(client, lab_->clientVeth(), lab_->workDir() + QStringLiteral("/read-only-dns.pcap"),
                      QStringLiteral("198.18.0.1"));
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper->rulesLoaded(); }, std::chrono::seconds(10)))
        << helper->helperLog().toStdString();

    // The panel's bar, once the panel reads Connected, and one desktop notice.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return dnsBars() > 0; }, std::chrono::seconds(10)))
        << bars.join(u'\n').toStdString();
    {
        std::lock_guard lock(barsMutex);
        EXPECT_TRUE(bars.last().contains(foundation::localized("dns.not.protected.title"))) << bars.last().toStdString();
    }
    // Beside the connection's own notices, one that DNS is not protected.
    const QString dnsNotice = foundation::localized("dns.not.protected.notice");
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return notices->bodies.contains(dnsNotice); },
                                           std::chrono::seconds(5)));
    EXPECT_EQ(notices->bodies.count(dnsNotice), 1) << notices->bodies.join(u',').toStdString();
    EXPECT_EQ(text(screen, "lblSubTitle"), foundation::localized("title_connected"));

    // Lookups through the system's resolver, from inside the tunnel's namespaces:
    // the read-only file still names the LAN's resolver.
    QFile resolvConf(mounts_.filePath("resolv.conf"));
    ASSERT_TRUE(resolvConf.open(QIODevice::ReadOnly));
    EXPECT_EQ(resolvConf.readAll(), QByteArray(kLanResolvConf));
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    const int before = outside.read(QStringLiteral("port 53")).size();
    for (int i = 0; i < 3; ++i) {
        QProcess lookup;
        lookup.start(QStringLiteral("nsenter"), {"-t", QString::number(openvpn), "-m", "-n", "getent", "hosts",
                                                 QStringLiteral("leak-probe-%1.vorlan.example").arg(i)});
        lookup.waitForFinished(3000);
        lookup.kill();
        lookup.waitForFinished(1000);
    }
    QThread::msleep(300);
    outside.stop();
    const QStringList lookups = outside.read(QStringLiteral("port 53"));
    EXPECT_EQ(lookups.size(), before) << "lookups left outside the tunnel:\n"
                                      << lookups.mid(before).join(u'\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, "10.91.0.1", std::chrono::seconds(5))) << "the tunnel still carries traffic";

    // Disconnected: the bar goes with the connection.
    manager_->disconnectVPN();
    ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                            std::chrono::seconds(20)));
    helper.reset();
}

// The tunnel program dies while traffic is sent, with the kill switch off:
// the app reconnects on its own, and until it has, nothing the tunnel carried
// leaves by the outer link (the block the tunnel had is held across).
TEST_F(DashboardLiveTest, AKilledTunnelProgramLeaksNothingUntilTheAppHasReconnected) {
    if (const QString why = tcpdumpSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString client = lab_->clientNamespace();
    LeakWatch watch;
    ASSERT_TRUE(connectWatchingForLeaks(watch, "killed-tunnel.pcap", 60));
    DashboardScreen &screen = *watch.screen;
    QThread::msleep(300);
    // The tunnel program is openvpn's parent (the waiting one has none).
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    const pid_t tunnel = pid_t(vorlan::testing::procStatFields(openvpn).value(1).toInt());
    ASSERT_GT(tunnel, 1);
    ASSERT_EQ(::kill(tunnel, SIGKILL), 0);

    EXPECT_TRUE(vorlan::testing::spinUntil(
        [&] { return manager_->getCurrentVPNStatus() != sdk::StatusConnected; }, std::chrono::seconds(10)))
        << "the crash was never seen";
    ASSERT_TRUE(connectedAgain(screen, std::chrono::seconds(40), "killed tunnel"));
    EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(10)));
    // The pings went into the tunnel or nowhere.
    expectNoLeakThenDisconnect(watch, std::chrono::seconds(5));
}

// The server stops answering until the tunnel gives up on it, with the kill
// switch off; the app dials again at once while traffic is sent. Until the
// new tunnel is up nothing the tunnel carried leaves by the outer link (the
// old one holds it for the new one), and the user's disconnection afterwards
// leaves nothing held.
TEST_F(DashboardLiveTest, ARedialAfterTheTunnelGaveUpLeaksNothingAndADisconnectionHoldsNothing) {
    if (const QString why = tcpdumpSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LeakWatch watch;
    ASSERT_TRUE(connectWatchingForLeaks(watch, "redial.pcap", 100));
    DashboardScreen &screen = *watch.screen;
    const QString client = lab_->clientNamespace();
    const pid_t firstOpenVPN = clientOpenVPN();
    ASSERT_GT(firstOpenVPN, 0);
    ASSERT_TRUE(setServerAnswering(false));

    // The tunnel gives up on the server (its openvpn ends); the server answers
    // again as the app dials.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !vorlan::testing::processRunning(firstOpenVPN); },
                                           std::chrono::seconds(60)))
        << "the tunnel never gave up; status " << manager_->getCurrentVPNStatus();
    ASSERT_TRUE(setServerAnswering(true));
    ASSERT_TRUE(connectedAgain(screen, std::chrono::seconds(60), "redial"));
    const pid_t secondOpenVPN = clientOpenVPN();
    EXPECT_NE(secondOpenVPN, firstOpenVPN) << "a new tunnel was dialled";
    EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(10)));

    // A reconnect asked of the SDK while connected: the old program is
    // stopped for the new one, and holds traffic for it as well.
    manager_->reconnectVPN();
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] {
            const pid_t now = clientOpenVPN();
            return now > 0 && now != secondOpenVPN && manager_->getCurrentVPNStatus() == sdk::StatusConnected;
        },
        std::chrono::seconds(30)))
        << "status " << manager_->getCurrentVPNStatus();
    EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(10)));
    // Nothing held afterwards: the way outside the tunnel is open at once.
    expectNoLeakThenDisconnect(watch, std::chrono::seconds(2));
}

// A redial that must ask the inventory service first (its copy is too old)
// reaches it through the hold, which lets the service's address through: the
// SDK's own requests carry no tunnel mark. The redial neither fails nor leaks.
TEST_F(DashboardLiveTest, ARedialThatMustAskTheInventoryReachesItThroughTheHold) {
    if (const QString why = tcpdumpSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LeakWatch watch;
    ASSERT_TRUE(connectWatchingForLeaks(watch, "redial-inventory.pcap", 60));
    DashboardScreen &screen = *watch.screen;
    const pid_t openvpn = clientOpenVPN();
    ASSERT_GT(openvpn, 0);
    const int asked = labSdk_->inventory().requestCount.load();
    // openvpn ends under the tunnel: a drop, redialled at once.
    ASSERT_EQ(::kill(openvpn, SIGKILL), 0);
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] { return manager_->getCurrentVPNStatus() != sdk::StatusConnected; }, std::chrono::seconds(10)));
    ASSERT_TRUE(connectedAgain(screen, std::chrono::seconds(30), "redial through the hold"));
    EXPECT_GT(labSdk_->inventory().requestCount.load(), asked) << "the redial asked the service";
    expectNoLeakThenDisconnect(watch, std::chrono::seconds(2));
}

// The hold lasts only as long as a redial: the user disconnecting while the
// app redials a server that does not answer, and a drop nobody redials
// (auto-reconnect off), each let traffic go its way again at once, well
// before the tunnel program's own limit (10 s).
TEST_F(DashboardLiveTest, ARedialsHoldGoesAtOnceWhenTheUserDisconnectsOrNobodyRedials) {
    const QString client = lab_->clientNamespace();
    const auto holdInPlace = [&] {
        for (const char *family : {"-4", "-6"})
            if (!lab_->runIn(client, {"ip", family, "rule", "show", "pref", "22092"})
                     .output.trimmed()
                     .isEmpty())
                return true;
        return false;
    };
    struct Case {
        const char *name;
        bool autoReconnect; // the drop is redialled, against a server that does not answer
    };
    for (const Case &c :
         {Case{"the user disconnects during the redial", true}, Case{"nobody redials", false}}) {
        SCOPED_TRACE(c.name);
        preserved_->setAutoReconnectOnConnectionDrop(c.autoReconnect);
        const auto screenOwner = openDashboard();
        DashboardScreen &screen = *screenOwner;
        ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
        const pid_t openvpn = clientOpenVPN();
        ASSERT_GT(openvpn, 0);
        if (c.autoReconnect) ASSERT_TRUE(setServerAnswering(false));
        // openvpn ends under the tunnel: a drop.
        ASSERT_EQ(::kill(openvpn, SIGKILL), 0);
        if (c.autoReconnect) {
            ASSERT_TRUE(vorlan::testing::spinUntil(
                [&] {
                    const pid_t now = clientOpenVPN();
                    return now > 0 && now != openvpn && holdInPlace();
                },
                std::chrono::seconds(10)))
                << "the redial never held traffic";
            QThread::msleep(500);
            EXPECT_TRUE(holdInPlace()) << "held while the redial waits for the server";
            manager_->disconnectVPN();
        }
        ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                                std::chrono::seconds(20)));
        QElapsedTimer released;
        released.start();
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !holdInPlace(); }, std::chrono::seconds(3)))
            << "the hold outlived the redial";
        std::fprintf(stderr, "[redial hold] %s: gone %lld ms after Disconnected\n", c.name,
                     (long long)released.elapsed());
        EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kServerWanAddress, std::chrono::seconds(2)));
        if (c.autoReconnect) ASSERT_TRUE(setServerAnswering(true));
    }
}

// The kill switch's dialog after a redial failed (everything in the tunnel,
// the server gone): its "Resume Internet" gives the way out back at once,
// with nothing the app asked for (its rules, a redial's hold) still holding
// it, and no retry brings the block back.
TEST_F(DashboardLiveTest, KillSwitchResumeAfterARedialFailedGivesTheWayOutBackAtOnce) {
    if (const QString why = captureSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QString why;
    std::unique_ptr<vorlan::testing::LabHelper> helper = useRealKillSwitch(&why);
    ASSERT_TRUE(helper) << why.toStdString();
    DashboardEnvironment env = DashboardEnvironment::standard();
    env.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
    int dialogs = 0;
    std::function<void()> stopCountdown;
    env.showKillSwitchAlert = [&](QWidget *, std::function<void()> stop) {
        ++dialogs;
        stopCountdown = std::move(stop);
    };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper->rulesLoaded(); }, std::chrono::seconds(10)));
    const QString client = lab_->clientNamespace();
    const auto restore = qScopeGuard([&] { setServerAnswering(true); });
    ASSERT_TRUE(setServerAnswering(false));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return dialogs > 0; }, std::chrono::seconds(150)))
        << text(screen, "lblSubTitle").toStdString() << " status " << manager_->getCurrentVPNStatus();
    EXPECT_FALSE(lab_->ping(client, VpnLab::kLinkPeerAddress)) << "the way out is open before Resume";

    // The dialog's second button, as the catalogue's dialog runs it.
    if (stopCountdown) stopCountdown();
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kInternetResumed));
    ui::AlertEnvironment::makeDefault().disableFirewall();
    QElapsedTimer resumed;
    resumed.start();
    // The main loop runs meanwhile: the firewall manager's commands go from there.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !helper->rulesLoaded(); }, std::chrono::seconds(5)))
        << helper->listRules().toStdString();
    const qint64 lifted = resumed.elapsed();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return lab_->ping(client, VpnLab::kServerWanAddress); },
                                           std::chrono::seconds(3)))
        << "the way out was not given back at once";
    std::fprintf(stderr,
                 "[kill switch resume] rules gone %lld ms and the outside answered %lld ms after Resume\n",
                 (long long)lifted, (long long)resumed.elapsed());
    // No retry's rules or hold come back.
    QTest::qWait(12000);
    EXPECT_FALSE(helper->rulesLoaded()) << "a retry blocked the internet again";
    EXPECT_TRUE(lab_->ping(client, VpnLab::kServerWanAddress)) << "the way out is blocked again";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusDisconnected);
}

// The helper dies under the lift at the user's disconnection, while the app
// asks it whether rules are loaded. Without a connection kept to the helper,
// the question waits for it and a fresh helper answers. With one kept (as the
// app keeps it while the kill switch is on) the question is on its way to the
// helper that is killed, and an error is no answer: it goes again through a
// fresh helper and the rules are lifted, with no dialog needed; killed again,
// the user is told (the lift-failed dialog) and its "Resume Internet" lifts
// them.
TEST_F(DashboardLiveTest, AHelperKilledUnderTheLiftLiftsThroughAFreshHelperOrTheUserIsTold) {
    if (const QString why = captureSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QString why;
    std::unique_ptr<vorlan::testing::LabHelper> helper = useRealKillSwitch(&why);
    ASSERT_TRUE(helper) << why.toStdString();
    std::atomic<int> liftFailed{0};
    const platform::ObserverToken failedToken = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kKillSwitchLiftFailed),
        [&](const platform::Notification &) { ++liftFailed; });
    const auto unlink = qScopeGuard([] { sdk::FirewallManager::shared().setKeepConnected(false); });
    const auto screenOwner = openDashboard();
    DashboardScreen &screen = *screenOwner;

    const struct {
        const char *name;
        bool kept;
        int kills;
    } cases[] = {
        {"a question waiting for the helper", false, 1},
        {"the kept connection's question, killed once", true, 1},
        {"the kept connection's question, killed twice", true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        liftFailed = 0;
        std::optional<vpn::KillSwitchHelperLink> link;
        if (c.kept)
            link.emplace([this] { return preserved_->enableIKS(); },
                         [](bool keep) { sdk::FirewallManager::shared().setKeepConnected(keep); });
        else
            sdk::FirewallManager::shared().setKeepConnected(false);
        ASSERT_TRUE(connectToGermany(screen)) << text(screen, "lblSubTitle").toStdString();
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper->rulesLoaded() && helper->helperPid() > 0; },
                                               std::chrono::seconds(10)))
            << helper->helperLog().toStdString();

        // The helper stops answering; the user disconnects, so the question
        // before the lift waits on it, and then it is killed unanswered.
        pid_t stopped = helper->helperPid();
        const int starts = helper->starts();
        ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
        manager_->disconnectVPN();
        ASSERT_TRUE(waitForText(screen, "lblSubTitle", foundation::localized("title_disconnected"),
                                std::chrono::seconds(20)));
        QThread::msleep(300);
        EXPECT_TRUE(helper->rulesLoaded()) << "the stopped helper lifted nothing";
        // Killed twice: every helper started from now on dies before it
        // answers (the kept connection's and the question's), so the question
        // asked again fails too.
        helper->setStartsDie(c.kills == 2);
        ASSERT_EQ(::kill(stopped, SIGKILL), 0);

        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !helper->rulesLoaded() || liftFailed > 0; },
                                               std::chrono::seconds(20)))
            << helper->helperLog().right(2000).toStdString();
        EXPECT_GT(helper->starts(), starts) << "asked again through a fresh helper";
        helper->setStartsDie(false);
        if (c.kills == 1) {
            EXPECT_FALSE(helper->rulesLoaded());
            EXPECT_EQ(liftFailed.load(), 0) << "the fresh helper's answer should have led to the lift";
        } else {
            EXPECT_EQ(liftFailed.load(), 1) << "the user was not told";
            EXPECT_TRUE(helper->rulesLoaded()) << "lifted although nothing could be asked";
            // The dialog's "Resume Internet": the rules go.
            ui::AlertEnvironment::makeDefault().disableFirewall();
            EXPECT_TRUE(
                vorlan::testing::spinUntil([&] { return !helper->rulesLoaded(); }, std::chrono::seconds(10)))
                << helper->listRules().toStdString();
        }
        EXPECT_TRUE(
            lab_->pingWithin(lab_->clientNamespace(), VpnLab::kServerWanAddress, std::chrono::seconds(5)))
            << "the way outside the tunnel is open again";
    }
}

} // namespace
} // namespace vorlan::dashboard
