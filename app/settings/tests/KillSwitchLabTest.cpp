// The kill switch from the VPN settings pane for real, as root: the real
// helper (signed by the install step's script) serves the lab's client
// namespace; turned on in the pane, its rules load when the VPN connects; a
// change while connected is refused; turned off, the rules are removed.
#include "app/foundation/StoredRecords.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/settings/PaneToggle.h"
#include "app/settings/VPNSettingsViewController.h"
#include "app/ui/ControllerRegistry.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/firewall/FirewallManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/vpnlab/LabHelper.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/VpnLab.h"

#include <QApplication>

namespace vorlan::settings {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::LabHelper;
using vorlan::testing::VpnLab;
using vpn::ConnectionInfo;
using vpn::KyrelConnectionState;

TEST(KillSwitchLabTest, OnLoadsWhenConnectedRefusedWhileConnectedOffRemoves) {
    if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (const QString why = LabHelper::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    foundation::User(defaults).setStatus(foundation::User::Status::Active);

    vorlan::testing::LabSdkOptions labOptions;
    labOptions.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
    auto made = vorlan::testing::LabSdk::create(labOptions);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    VpnLab &lab = made.value()->lab();
    auto manager = made.value()->manager();
    auto helperMade = LabHelper::create(lab);
    ASSERT_TRUE(helperMade) << helperMade.error().message.toStdString();
    std::unique_ptr<LabHelper> labHelper = std::move(helperMade.value());
    // The SDK's shared manager is the lab's: the firewall manager takes the dialled port from it.
    sdk::KyrelManager::setFactory([manager](const sdk::KyrelConfiguration &) { return manager; });
    ASSERT_EQ(sdk::KyrelManager::sharedInstanceWithKyrelConfiguration(vorlan::testing::LabSdk::configuration()),
              manager);

    auto analytics = std::make_shared<vpn::testing::RecordingAnalytics>();
    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
    auto app = std::make_shared<foundation::AppPreferences>(defaults);
    auto tracker = std::make_shared<analytics::EventTracker>(analytics, app, preserved, QStringLiteral("TEST"));
    // The app's own road to the firewall: the shared manager, pointed at the lab's helper.
    vpn::VpnSeams seams = vpn::VpnSeams::standard();
    seams.sharedManager = [manager] { return manager; };
    seams.networkReachable = [] { return true; };
    seams.fetchRecommendedLocation = [] {};
    seams.addToRecents = [](const inventory::ServerPtr &) {};
    auto listener = std::make_shared<vpn::StateListener>(app, tracker, preserved, false, &vpn::Kyrel::stateChangeHandler,
                                                         &vpn::StateListener::handlePacketsTransmitted, seams);
    manager->setDelegate(listener);
    manager->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
    auto kyrel = std::make_shared<vpn::Kyrel>(manager, nullptr, foundation::User(defaults), app, tracker, preserved,
                                              nullptr, seams);

    std::mutex mutex;
    std::vector<KyrelConnectionState> states;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            std::lock_guard lock(mutex);
            if (const auto *info = n.objectAs<ConnectionInfo>()) states.push_back(info->state);
        });
    auto reached = [&](KyrelConnectionState wanted, std::chrono::milliseconds within) {
        return vorlan::testing::spinUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !states.empty() && states.back() == wanted;
            },
            within);
    };

    // The pane, with the firewall manager as the app has it; systemd's socket
    // unit is the fixture's listening socket, so the unit counts as active.
    sdk::FirewallManagerSettings settings = sdk::FirewallManager::shared().settings();
    settings.systemctlPath = QStringLiteral("/bin/true");
    settings.elevate = false;
    sdk::FirewallManager paneFirewall(settings);
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    VPNSettingsEnvironment env;
    env.alerts = alerts;
    env.helper = KillSwitchHelper::over(paneFirewall);
    auto model = std::make_shared<ui::AdvancedPreferencesModel>(app, preserved, kyrel, tracker);
    VPNSettingsViewController pane(preserved, model, env);
    pane.resize(520, 420);
    pane.show();
    QCoreApplication::processEvents();
    auto *toggle = ui::outlet<PaneToggle>(&pane, "btnkillSwitch");
    ASSERT_NE(toggle, nullptr);

    // On: the helper is made ready and the setting stored; no rules yet.
    toggle->click();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return preserved->enableIKS(); }, 20s));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(labHelper->rulesLoaded()) << "the pane loads no rules itself";

    // Connected: the rules for the dialled server are loaded.
    std::optional<QList<sdk::KyrelCountry>> countries;
    manager->getCountriesWithSuccess(
        [&](std::optional<QList<sdk::KyrelCountry>> list) {
            std::lock_guard lock(mutex);
            countries = list.value_or(QList<sdk::KyrelCountry>{});
        },
        [&](Error) {
            std::lock_guard lock(mutex);
            countries = QList<sdk::KyrelCountry>{};
        });
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] {
            std::lock_guard lock(mutex);
            return countries.has_value();
        },
        15s));
    ASSERT_TRUE(countries && !countries->isEmpty());
    inventory::setCachedSdkCountries(*defaults, *countries);
    preserved->setAutomaticProtocol(false);
    preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    app->setWgSystemExtensionStatus(1);
    app->setOpenVPNSystemExtensionStatus(1);
    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.selectedInterface = vpn::rawValue(vpn::SelectedInterface::List);
    record.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    kyrel->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
    ASSERT_TRUE(reached(KyrelConnectionState::Connected, 60s)) << labHelper->helperLog().toStdString();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return labHelper->rulesLoaded(); }, 15s))
        << labHelper->helperLog().toStdString();
    EXPECT_TRUE(labHelper->listRules().contains(VpnLab::kServerWanAddress)) << labHelper->listRules().toStdString();
    EXPECT_TRUE(lab.pingWithin(lab.clientNamespace(), "10.91.0.1", 5s)) << "the tunnel passes the rules";

    // While connected the switch cannot change: refused, nothing stored, rules kept.
    toggle->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("showKillSwitchCannotChange"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(preserved->enableIKS());
    EXPECT_TRUE(labHelper->rulesLoaded());

    manager->disconnectVPN();
    ASSERT_TRUE(reached(KyrelConnectionState::Disconnected, 30s));
    // A block left after the connection (as a failed or dropped one leaves it).
    if (!labHelper->rulesLoaded()) {
        std::optional<Status> loaded;
        labHelper->firewall().enableFirewall(VpnLab::kServerWanAddress, QStringLiteral("UDP"), 1194,
                                             [&](Status status) { loaded = status; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return loaded.has_value(); }, 20s));
        ASSERT_TRUE(loaded->ok()) << loaded->error().message.toStdString();
    }
    ASSERT_TRUE(labHelper->rulesLoaded());
    EXPECT_FALSE(lab.ping(lab.clientNamespace(), VpnLab::kLinkPeerAddress)) << "blocked outside the tunnel";

    // Off: the rules are removed and the client reaches the server directly again.
    toggle->click();
    EXPECT_FALSE(preserved->enableIKS());
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !labHelper->rulesLoaded(); }, 20s))
        << labHelper->helperLog().toStdString();
    QCoreApplication::processEvents();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(preserved->enableIKS());
    EXPECT_TRUE(lab.ping(lab.clientNamespace(), VpnLab::kServerWanAddress));
    EXPECT_EQ(alerts->requests.size(), 1u) << "no error after a removal that worked";

    observer.reset();
    manager->setDelegate(nullptr);
    sdk::KyrelManager::resetSharedInstance();
    sdk::KyrelManager::setFactory(nullptr);
    labHelper.reset();
}

} // namespace
} // namespace vorlan::settings
