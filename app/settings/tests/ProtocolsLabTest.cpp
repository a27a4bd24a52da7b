// A protocol change for real, as root: connected over UDP to a lab server,
// OpenVPN over TCP picked in the protocols pane, the sheet confirmed, and the
// last connection dialled again over TCP (the tunnel program runs in the lab's
// client namespace; the inventory service is on loopback).
#include "app/foundation/StoredRecords.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/VpnLab.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace vorlan::settings {
namespace {

using vorlan::testing::VpnLab;
using vpn::ConnectionInfo;
using vpn::KyrelConnectionState;

TEST(ProtocolsLabTest, ConnectedOverUdpChangeToTcpConfirmReconnectedOverTcp) {
    if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    foundation::User(defaults).setStatus(foundation::User::Status::Active);

    vorlan::testing::LabSdkOptions labOptions;
    labOptions.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
    labOptions.tcpServer = true;
    auto made = vorlan::testing::LabSdk::create(labOptions);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    VpnLab *lab_ = &made.value()->lab();
    auto manager = made.value()->manager();

    auto analytics = std::make_shared<vpn::testing::RecordingAnalytics>();
    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
    auto app = std::make_shared<foundation::AppPreferences>(defaults);
    auto tracker =
        std::make_shared<analytics::EventTracker>(analytics, app, preserved, QStringLiteral("TEST"));
    vpn::VpnSeams seams = vpn::VpnSeams::standard();
    seams.sharedManager = [manager] { return manager; };
    seams.networkReachable = [] { return true; };
    seams.firewall = std::make_shared<vpn::testing::RecordingFirewall>();
    seams.fetchRecommendedLocation = [] {};
    seams.addToRecents = [](const inventory::ServerPtr &) {};
    auto listener =
        std::make_shared<vpn::StateListener>(app, tracker, preserved, false, &vpn::Kyrel::stateChangeHandler,
                                             &vpn::StateListener::handlePacketsTransmitted, seams);
    manager->setDelegate(listener);
    manager->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
    auto makeKyrel = [&] {
        return std::make_shared<vpn::Kyrel>(manager, nullptr, foundation::User(defaults), app, tracker,
                                            preserved, nullptr, seams);
    };

    std::mutex mutex;
    std::vector<ConnectionInfo> states;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            std::lock_guard lock(mutex);
            if (const auto *info = n.objectAs<ConnectionInfo>()) states.push_back(*info);
        });
    auto connectedOver = [&](const char *protocol, size_t from) {
        std::optional<ConnectionInfo> found;
        vorlan::testing::spinUntil(
            [&] {
                std::lock_guard lock(mutex);
                for (size_t i = from; i < states.size(); ++i)
                    if (states[i].state == KyrelConnectionState::Connected &&
                        states[i].dialedProtocol == QString::fromLatin1(protocol))
                        found = states[i];
                return found.has_value();
            },
            std::chrono::seconds(60));
        return found;
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return states.size();
    };

    // Connected over UDP, chosen by hand.
    preserved->setAutomaticProtocol(false);
    preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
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
    vorlan::testing::spinUntil(
        [&] {
            std::lock_guard lock(mutex);
            return countries.has_value();
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(countries && !countries->isEmpty());
    inventory::setCachedSdkCountries(*defaults, *countries);
    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.selectedInterface = vpn::rawValue(vpn::SelectedInterface::List);
    record.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    // The tunnel program is in place (the pane's probe would say so on an installed system).
    app->setWgSystemExtensionStatus(1);
    app->setOpenVPNSystemExtensionStatus(1);
    std::optional<Error> dialError;
    makeKyrel()->connectToCountry(*germany, record, true, [&](std::optional<Error> error) {
        std::lock_guard lock(mutex);
        dialError = error;
    });
    const auto overUdp = connectedOver("UDP", 0);
    ASSERT_TRUE(overUdp) << (dialError ? dialError->message.toStdString() : std::string("no error"));
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
    ASSERT_TRUE(app->lastConnection());

    // The pane, over this facade, with a presenter the test answers.
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    ProtocolsEnvironment env = ProtocolsEnvironment::standard();
    env.vpnStatus = [manager] { return manager->getCurrentVPNStatus(); };
    env.connectToCountry = [&](const foundation::LastConnection &request,
                               ProtocolsEnvironment::Completion done) {
        makeKyrel()->connectToCountry(*request.server, request, false, done);
    };
    env.alerts = alerts;
    env.makeTracker = [tracker] { return tracker; };
    ProtocolsPaneEnvironment paneEnv;
    paneEnv.vpnStatus = env.vpnStatus;
    paneEnv.refreshPrograms = [] {};
    ProtocolsViewController pane(std::make_unique<ProtocolsModel>(preserved, app, tracker, env), paneEnv);
    pane.resize(560, 460);
    pane.show();
    QCoreApplication::processEvents();

    auto *dropDown = pane.findChild<QComboBox *>(QStringLiteral("protocolsDropDown"));
    ASSERT_NE(dropDown, nullptr);
    const int tcpItem = dropDown->findText(QStringLiteral("OpenVPN - TCP"));
    ASSERT_GE(tcpItem, 0);
    dropDown->setCurrentIndex(tcpItem);
    pane.protocolSelectionChanged(tcpItem);
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return !alerts->requests.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(preserved->selectedProtocol(), foundation::VPNProtocol::UDP)
        << "nothing stored before the answer";
    const size_t before = count();
    ASSERT_TRUE(alerts->answerLast(ui::kAlertFirstButton));
    EXPECT_EQ(preserved->selectedProtocol(), foundation::VPNProtocol::TCP);

    const auto overTcpState = connectedOver("TCP", before);
    auto trail = [&] {
        std::lock_guard lock(mutex);
        QStringList out;
        for (size_t i = before; i < states.size(); ++i)
            out << QStringLiteral("%1/%2")
                       .arg(int(states[i].state))
                       .arg(states[i].dialedProtocol.value_or(QString()));
        for (const auto &r : alerts->requests)
            out << r.request.identifier + QLatin1Char(':') + r.request.title + r.request.message;
        return out.join(QLatin1Char(' ')).toStdString();
    };
    ASSERT_TRUE(overTcpState) << trail();
    EXPECT_EQ(overTcpState->connectedIp, QString::fromLatin1(VpnLab::kServerWanAddress));
    EXPECT_EQ(manager->getCurrentVPNStatus(), sdk::StatusConnected);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.93.0.1", std::chrono::seconds(5)));
    EXPECT_EQ(dropDown->currentText(), QStringLiteral("OpenVPN - TCP"));
    EXPECT_EQ(alerts->requests.size(), 1u) << "no error dialog after the re-dial";

    manager->disconnectVPN();
    vorlan::testing::spinUntil([&] { return manager->getCurrentVPNStatus() == sdk::StatusDisconnected; },
                               std::chrono::seconds(20));
    observer.reset();
    manager->setDelegate(nullptr);
}

} // namespace
} // namespace vorlan::settings
