// The dashboard as a user drives it, as root: the Linux SDK dials an OpenVPN
// server in a lab namespace; the pause menu pauses for 5 minutes (the panel
// says until when), "Resume now" brings the tunnel back and traffic flows.
#include "app/dashboard/DashboardScreen.h"
#include "app/foundation/Localized.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/VpnLab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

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

        auto made = vorlan::testing::LabSdk::create({QStringLiteral(VORLAN_TUNNEL_PROGRAM)});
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

} // namespace
} // namespace vorlan::dashboard
