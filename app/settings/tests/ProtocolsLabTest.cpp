// A protocol change for real, as root: connected over UDP to a lab server,
// OpenVPN over TCP (or WireGuard) picked in the protocols pane, the sheet
// confirmed, and the last connection dialled again over it (the tunnel
// program runs in the lab's client namespace; the inventory service is on
// loopback).
#include "app/dashboard/DashboardScreen.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/ExtensionManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/VpnLab.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

namespace vorlan::settings {
namespace {

using vorlan::testing::VpnLab;
using vpn::ConnectionInfo;
using vpn::KyrelConnectionState;

// Connected over UDP through the lab (the facade, the state listener and the
// real SDK), then the pane over the same facade.
class ProtocolsLab : public ::testing::Test {
protected:
    // The steps build on one another: process-wide stores, lab and manager, listener and observer,
    // country list, first dial over UDP, and last the pane's environment. A skip or fatal failure
    // here returns at once and the test body does not run, but GoogleTest still calls TearDown,
    // which therefore has to cope with a half-built fixture.
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

        // The shared defaults and keychain are replaced before the lab or any facade is made, so
        // code that goes through the process-wide instances meets these in-memory stores and not
        // the settings of the account running the test.
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        foundation::User(defaults).setStatus(foundation::User::Status::Active);

        vorlan::testing::LabSdkOptions labOptions;
        labOptions.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
        labOptions.tcpServer = true;
        // The WireGuard and IKEv2 servers are requested only where the machine can run them. Their
        // tests look at labSdk for the server and skip without it, while the TCP server is always
        // requested.
        labOptions.wireGuardServer = vorlan::testing::WireGuardLabServer::unavailableReason().isEmpty();
        labOptions.ikev2Server = vorlan::testing::StrongSwanLabServer::unavailableReason().isEmpty();
        auto made = vorlan::testing::LabSdk::create(labOptions);
        ASSERT_TRUE(made) << made.error().message.toStdString();
        labSdk = std::move(made.value());
        lab_ = &labSdk->lab();
        manager = labSdk->manager();

        auto analytics = std::make_shared<vpn::testing::RecordingAnalytics>();
        preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
        app = std::make_shared<foundation::AppPreferences>(defaults);
        tracker = std::make_shared<analytics::EventTracker>(analytics, app, preserved, QStringLiteral("TEST"));
        seams = vpn::VpnSeams::standard();
        seams.sharedManager = [m = manager] { return m; };
        // Reachability is answered with a fixed yes, the firewall is a recorder, and the
        // recommended location and recents do nothing. The dial itself still goes through the real
        // manager taken from the lab.
        seams.networkReachable = [] { return true; };
        seams.firewall = std::make_shared<vpn::testing::RecordingFirewall>();
        seams.fetchRecommendedLocation = [] {};
        seams.addToRecents = [](const inventory::ServerPtr &) {};
        listener = std::make_shared<vpn::StateListener>(app, tracker, preserved, false, &vpn::Kyrel::stateChangeHandler,
                                                        &vpn::StateListener::handlePacketsTransmitted, seams);
        manager->setDelegate(listener);
        manager->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
        // Each connection state is appended in order of arrival, so a position in the list can
        // serve as a marker in time. The mutex is needed because the test body reads the list
        // while notifications may still be coming in, and a notification without a ConnectionInfo
        // is passed over.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
                std::lock_guard lock(mutex);
                if (const auto *info = n.objectAs<ConnectionInfo>()) states.push_back(*info);
            });

        // Connected over UDP, chosen by hand.
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
        // The outer optional tells "no answer yet" from "answered with nothing". A failure or a
        // missing list is turned into an empty list, so the wait ends at once and the assertion
        // below fails without using up the 15 seconds.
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
        // This record describes the connection that the pane later repeats. It must carry the
        // server, because the re-dial lambda below dereferences request.server.
        foundation::LastConnection record;
        record.selectedInterface = vpn::rawValue(vpn::SelectedInterface::List);
        record.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
        record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
        record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
        record.server = germany;
        // The tunnel program is in place (the pane's probe would say so on an
        // installed system); WireGuard as the installed programs say.
        app->setWgSystemExtensionStatus(sdk::ExtensionManager::wireGuardUsable() ? 1 : 0);
        app->setOpenVPNSystemExtensionStatus(1);
        // Filled in by the completion and used only to explain a failed dial. Success is judged by
        // the observed Connected state, not by the absence of an error.
        std::optional<Error> dialError;
        makeKyrel()->connectToCountry(*germany, record, true, [&](std::optional<Error> error) {
            std::lock_guard lock(mutex);
            dialError = error;
        });
        // The search starts at 0 because nothing has been dialled before, so any UDP connection in
        // the list belongs to this dial.
        const auto overUdp = connectedOver("UDP", 0);
        ASSERT_TRUE(overUdp) << (dialError ? dialError->message.toStdString() : std::string("no error"));
        // The ping runs in the client namespace, where the tunnel program lives, and shows that
        // packets really pass and not merely that a state was reported.
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
        // The pane repeats the last connection, so without a stored one there would be nothing to
        // dial again after the sheet is confirmed.
        ASSERT_TRUE(app->lastConnection());

        // The pane's environment, over this facade, with a presenter the test answers.
        env = ProtocolsEnvironment::standard();
        env.vpnStatus = [m = manager] { return m->getCurrentVPNStatus(); };
        // Each re-dial gets a new facade over the same manager and preferences. The pane's
        // completion is handed on, so the outcome of the dial goes back to the pane.
        env.connectToCountry = [this](const foundation::LastConnection &request,
                                      ProtocolsEnvironment::Completion done) {
            makeKyrel()->connectToCountry(*request.server, request, false, done);
        };
        env.alerts = alerts;
        env.makeTracker = [t = tracker] { return t; };
        paneEnv.vpnStatus = env.vpnStatus;
        // Left empty so that a probe of the machine running the test cannot replace the extension
        // states stored above.
        paneEnv.refreshPrograms = [] {};
    }

    // This also runs after a skip, when manager may still be null. The tunnel is taken down and
    // given up to 20 seconds to report Disconnected before the lab goes, so that the servers and
    // namespaces are not removed under a live connection. The observer captures this fixture and
    // is dropped before the manager and the lab are released.
    void TearDown() override {
        if (manager) {
            manager->disconnectVPN();
            vorlan::testing::spinUntil([&] { return manager->getCurrentVPNStatus() == sdk::StatusDisconnected; },
                                       std::chrono::seconds(20));
            manager->setDelegate(nullptr);
        }
        observer.reset();
        manager.reset();
        labSdk.reset();
    }

    // A new facade is made on each call, yet all of them share the manager, preferences, tracker
    // and seams. What has to outlast a call, such as the last connection or the selected protocol,
    // lives in those shared objects.
    std::shared_ptr<vpn::Kyrel> makeKyrel() {
        return std::make_shared<vpn::Kyrel>(manager, nullptr, foundation::User(defaults), app, tracker, preserved,
                                            nullptr, seams);
    }
    // Every pane gets its own model over the shared environment, so a new pane starts from what is
    // stored at that moment. Pending events are processed after show(), so the widget has been
    // laid out before a test looks into it.
    std::unique_ptr<ProtocolsViewController> makePane() {
        auto pane = std::make_unique<ProtocolsViewController>(
            std::make_unique<ProtocolsModel>(preserved, app, tracker, env), paneEnv);
        pane->resize(560, 460);
        pane->show();
        QCoreApplication::processEvents();
        return pane;
    }
    // Looks for a Connected state with the given SDK protocol text at or after index from, for up
    // to 60 seconds, and returns nothing on timeout. If three states were recorded before a
    // change, passing 3 ignores entries 0 to 2, so an earlier connection cannot pass for the new
    // one. The loop does not stop at a match, so the latest one wins. The lock is held per check
    // only, which lets the observer append between checks.
    std::optional<ConnectionInfo> connectedOver(const char *protocol, size_t from) {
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
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return states.size();
    }
    // Builds the text for a failed re-dial: state number and protocol for every entry from the
    // given index on, followed by all the alerts recorded in the test, whatever the index.
    std::string trail(size_t from) {
        std::lock_guard lock(mutex);
        QStringList out;
        for (size_t i = from; i < states.size(); ++i)
            out << QStringLiteral("%1/%2").arg(int(states[i].state)).arg(states[i].dialedProtocol.value_or(QString()));
        for (const auto &r : alerts->requests)
            out << r.request.identifier + QLatin1Char(':') + r.request.title + r.request.message;
        return out.join(QLatin1Char(' ')).toStdString();
    }

    // Picks `title` in the pane's drop-down, confirms the sheet and waits for
    // the re-dial over `sdkText`; the new connection's state.
    std::optional<ConnectionInfo> pickAndConfirm(ProtocolsViewController &pane, const QString &title,
                                                 const char *sdkText) {
        auto *dropDown = pane.findChild<QComboBox *>(QStringLiteral("protocolsDropDown"));
        EXPECT_NE(dropDown, nullptr);
        // The expectation above does not stop the helper, so the null case is left here before the
        // pointer is used.
        if (!dropDown) return std::nullopt;
        const int item = dropDown->findText(title);
        EXPECT_GE(item, 0);
        // The stored protocol and the number of alerts are noted before the pick, to show
        // afterwards that a new sheet appeared and that it changed nothing until answered.
        const foundation::VPNProtocol stored = preserved->selectedProtocol();
        const size_t asked = alerts->requests.size();
        dropDown->setCurrentIndex(item);
        // QComboBox emits its activated signal for a user's choice but not for setCurrentIndex, so
        // the pane's handler is called directly to play the part of the click.
        pane.protocolSelectionChanged(item);
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return alerts->requests.size() > asked; },
                                               std::chrono::seconds(5)));
        EXPECT_EQ(preserved->selectedProtocol(), stored) << "nothing stored before the answer";
        // The marker is taken while the sheet is still unanswered. Taken after the answer, it
        // could already lie beyond the new connection's state, and the wait would then miss it.
        const size_t before = count();
        EXPECT_TRUE(alerts->answerLast(ui::kAlertFirstButton));
        const auto state = connectedOver(sdkText, before);
        EXPECT_TRUE(state) << trail(before);
        EXPECT_EQ(dropDown->currentText(), title);
        return state;
    }

    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::unique_ptr<vorlan::testing::LabSdk> labSdk;
    // Not owned: it points into labSdk and is valid only until TearDown resets that.
    VpnLab *lab_ = nullptr;
    std::shared_ptr<sdk::LinuxKyrelManager> manager;
    std::shared_ptr<foundation::PreservedPreferences> preserved;
    std::shared_ptr<foundation::AppPreferences> app;
    std::shared_ptr<analytics::EventTracker> tracker;
    vpn::VpnSeams seams;
    std::shared_ptr<vpn::StateListener> listener;
    // Shared with the pane's environment, so the test can count the alerts the pane raises and
    // answer them.
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    ProtocolsEnvironment env;
    ProtocolsPaneEnvironment paneEnv;
    // Guards states, and during SetUp also the local results that the SDK callbacks fill in.
    std::mutex mutex;
    // The pane built afresh in English and Polish, `title` selected, beside
    // the dashboard over the same SDK (the pane has no connection indicator),
    // saved as screenshots/<name>-<language>.png.
    void picture(const QString &title, const QString &name, const char *pingAddress) {
        // The factory makes the shared SDK instance resolve to the lab's manager, so the dashboard
        // shows the connection that the pane has just made. The scope guard below clears the
        // factory on every way out, including the early return of a failed ASSERT.
        sdk::KyrelManager::setFactory([m = manager](const sdk::KyrelConfiguration &) { return m; });
        sdk::KyrelManager::sharedInstanceWithKyrelConfiguration(vorlan::testing::LabSdk::configuration());
        auto noFactory = qScopeGuard([] { sdk::KyrelManager::setFactory(nullptr); });
        // Its traffic figures move with a few pings through the tunnel.
        manager->setOnPacketsTransmitted(&vpn::StateListener::handlePacketsTransmitted);
        // Five pings of 1200 bytes, 0.2 seconds apart, send 6000 bytes of payload in a little
        // under a second, enough to move the counters off zero.
        lab_->runIn(lab_->clientNamespace(),
                    {"ping", "-n", "-q", "-c", "5", "-i", "0.2", "-s", "1200", pingAddress});
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        for (const char *language : {"en", "pl"}) {
            // The translator has to be installed before the widgets are built, because a pane that
            // already exists would keep the texts of the language it was built in.
            QTranslator translator;
            ASSERT_TRUE(translator.load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(language)));
            QCoreApplication::installTranslator(&translator);
            auto shown = makePane(); // built in this language
            auto *dropDown = shown->findChild<QComboBox *>(QStringLiteral("protocolsDropDown"));
            ASSERT_NE(dropDown, nullptr);
            EXPECT_EQ(dropDown->currentText(), title);
            dashboard::DashboardEnvironment dashboardEnv = dashboard::DashboardEnvironment::standard();
            // The dashboard reads the fixture's defaults and protocol choice, and its country
            // fetch does nothing, so the picture depends on the lab connection and not on a
            // further request.
            dashboardEnv.appDefaults = defaults;
            dashboardEnv.selectedProtocol = [p = preserved] { return p->selectedProtocol(); };
            dashboardEnv.fetchCountries = [](auto) {};
            dashboard::DashboardScreen dashboard(dashboardEnv);
            dashboard.resize(750, 500);
            dashboard.show();
            auto *subtitle = dashboard.findChild<QLabel *>(QStringLiteral("lblSubTitle"));
            ASSERT_NE(subtitle, nullptr);
            // The expected text goes through the same translation lookup, so one comparison serves
            // both languages. It is polled because the dashboard may take a moment to show the
            // state.
            EXPECT_TRUE(vorlan::testing::spinUntil(
                [&] { return subtitle->text() == foundation::localized("title_connected"); },
                std::chrono::seconds(5)))
                << subtitle->text().toStdString();
            // Keeps the event loop running for a second and a half, so timers and repaints can
            // bring the dashboard up to date before it is grabbed.
            QTest::qWait(1500);
            // Side by side in one picture.
            const QPixmap pane = shown->grab(), board = dashboard.grab();
            // The widths add up and the taller height is used. At a device pixel ratio of 1, a 560
            // by 460 pane beside a 750 by 500 dashboard gives 1310 by 500, and the 40 rows left
            // under the pane show the window colour filled in below.
            QPixmap both(pane.width() + board.width(), std::max(pane.height(), board.height()));
            both.fill(shown->palette().color(QPalette::Window));
            {
                // The painter lives in its own block so that painting on the pixmap has ended
                // before it is saved.
                QPainter painter(&both);
                painter.drawPixmap(0, 0, pane);
                painter.drawPixmap(pane.width(), 0, board);
            }
            const QString path = dir + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(language));
            EXPECT_TRUE(both.save(path)) << path.toStdString();
            // Taken out again so that the next language does not start with this one still
            // installed beneath it.
            QCoreApplication::removeTranslator(&translator);
        }
    }

    std::vector<ConnectionInfo> states;
    // Declared after states and mutex, so it is destroyed before them and its callback cannot
    // outlive what it writes to.
    platform::ObserverToken observer;
};

TEST_F(ProtocolsLab, ConnectedOverUdpChangeToTcpConfirmReconnectedOverTcp) {
    auto pane = makePane();
    const auto overTcp = pickAndConfirm(*pane, QStringLiteral("OpenVPN - TCP"), "TCP");
    ASSERT_TRUE(overTcp);
    EXPECT_EQ(preserved->selectedProtocol(), foundation::VPNProtocol::TCP);
    EXPECT_EQ(overTcp->connectedIp, QString::fromLatin1(VpnLab::kServerWanAddress));
    EXPECT_EQ(manager->getCurrentVPNStatus(), sdk::StatusConnected);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.93.0.1", std::chrono::seconds(5)));
    // The presenter has counted since SetUp, so 1 means the confirmation sheet alone. An error
    // dialog after the dial would make it 2.
    EXPECT_EQ(alerts->requests.size(), 1u) << "no error dialog after the re-dial";
}

// WireGuard picked while connected over UDP: confirmed, dialled through the
// lab's WireGuard server, and the pane pictured connected with WireGuard
// selected beside the dashboard that reads Connected, in English and Polish
// (screenshots/protocols-wireguard-connected-*.png).
TEST_F(ProtocolsLab, ConnectedOverUdpChangeToWireGuardConfirmReconnectedOverWireGuard) {
    // The UDP connection of SetUp is already up by now. What is missing on a skip is only the
    // lab's WireGuard server, which is not requested where it cannot run.
    if (!labSdk->wireGuard()) GTEST_SKIP() << vorlan::testing::WireGuardLabServer::unavailableReason().toStdString();
    auto pane = makePane();
    const auto overWireGuard = pickAndConfirm(*pane, QStringLiteral("WireGuard"), "WireGuard");
    ASSERT_TRUE(overWireGuard);
    EXPECT_EQ(preserved->selectedProtocol(), foundation::VPNProtocol::WireGuard);
    // The selected protocol is what the user picked and the dialled one is what the connection
    // used. Checking both rules out a dial that quietly went over something else.
    EXPECT_EQ(preserved->dialedProtocol(), foundation::VPNProtocol::WireGuard);
    EXPECT_EQ(manager->getCurrentVPNStatus(), sdk::StatusConnected);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.94.0.1", std::chrono::seconds(5)));
    EXPECT_EQ(alerts->requests.size(), 1u) << "no error dialog after the re-dial";

    // Comes last because it needs the tunnel still connected: it sends pings through it and waits
    // for the dashboard to read Connected.
    picture(QStringLiteral("WireGuard"), QStringLiteral("protocols-wireguard-connected"), "10.94.0.1");
}

// IKEv2 picked while connected over UDP: confirmed, dialled through the lab's
// strongSwan responder, and the pane pictured connected with IKEv2 selected,
// in English and Polish (screenshots/protocols-ikev2-connected-*.png).
TEST_F(ProtocolsLab, ConnectedOverUdpChangeToIkev2ConfirmReconnectedOverIkev2) {
    if (!labSdk->ikev2()) GTEST_SKIP() << vorlan::testing::StrongSwanLabServer::unavailableReason().toStdString();
    auto pane = makePane();
    // The pane's title and the SDK's text differ here: the drop-down says IKEv2, while the
    // connection state reports IKEV, and the comparison is exact.
    const auto overIkev2 = pickAndConfirm(*pane, QStringLiteral("IKEv2"), "IKEV");
    // On failure the last 2000 characters of the responder's log are printed, as the reason for a
    // refused negotiation may be visible only on the server's side.
    ASSERT_TRUE(overIkev2) << labSdk->ikev2()->log().right(2000).toStdString();
    EXPECT_EQ(preserved->selectedProtocol(), foundation::VPNProtocol::IKEv2);
    EXPECT_EQ(preserved->dialedProtocol(), foundation::VPNProtocol::IKEv2);
    EXPECT_EQ(manager->getCurrentVPNStatus(), sdk::StatusConnected);
    // This ping, and the ones for the picture, go to the lab's internet address and not to a 10.9x
    // tunnel address as in the other two tests.
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kInternetAddress, std::chrono::seconds(5)));
    EXPECT_EQ(alerts->requests.size(), 1u) << "no error dialog after the re-dial";
    picture(QStringLiteral("IKEv2"), QStringLiteral("protocols-ikev2-connected"), VpnLab::kInternetAddress);
}

} // namespace
} // namespace vorlan::settings
