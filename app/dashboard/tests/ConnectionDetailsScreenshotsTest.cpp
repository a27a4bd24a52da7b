// Renders the connection details area (connected location above the
// details) to PNG files in the build folder (screenshots/details-*.png), in
// English and Polish, light and dark, with the real translations.
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "app/vpn/ConnectionRecords.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace vorlan::dashboard {
namespace {

// Builds the real controllers over fake collaborators and saves what they draw. No picture is
// compared with a reference: the only check is that each PNG could be written, so the result has
// to be looked at.
class DetailsScreenshots : public ::testing::Test {
protected:
    // Look and language are process-wide, so tests that run later would inherit the last pass,
    // Polish and dark.
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        i18n::LanguageManager::shared().apply(QStringLiteral("en"));
    }

    // Besides returning the collaborators, this rewrites the shared defaults and the fake vpn to a
    // connected state, on every call. A test that wants another state must set it afterwards. The
    // result points back into the fixture (center, now) and must not outlive it.
    ConnectionDetailsEnvironment environment(const Result<PortForwardingResponseModel> &answer) {
        foundation::User user(defaults);
        user.setVpnUsername(QStringLiteral("vpn-bob"));
        user.setIsUserNotMigratedToFA(false);
        auto germany = inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                               QStringLiteral("DE"), QStringLiteral("Germany"));
        foundation::LastConnection last;
        last.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recent);
        last.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
        last.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Dashboard);
        last.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
        last.server = germany;
        vpn::storeLastConnection(*defaults, last);
        // The last connection's server is also the only favourite, so the star has a stored
        // favourite to show.
        foundation::PreservedPreferences(defaults, user).setFavorites({germany});
        defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                            QStringLiteral("800000000.1"));
        vpn->status = 3;
        // 7200 + 840 + 9 = 8049 seconds before the fixed now, so the connected time is 2 h 14 min
        // 9 s in every run.
        vpn->started = now.addSecs(-(2 * 3600 + 14 * 60 + 9));

        ConnectionDetailsEnvironment e;
        e.vpn = vpn;
        e.defaults = defaults;
        // Completes inside the call, with its own copy of the answer, so no waiting for a reply is
        // needed.
        e.requestPortForwarding = [answer](const api::ParameterChanges &, auto completion) {
            completion(answer);
        };
        e.getConnectedLocation = [](std::function<void(ConnectedLocationResult)> completion) {
            vpn::Kyrel::ConnectedLocation l;
            l.name = QStringLiteral("Frankfurt am Main");
            l.code = QStringLiteral("DE");
            l.ip = QStringLiteral("203.0.113.7");
            completion(l);
        };
        // The same fixed moment started is counted from; with the real clock the pictures would
        // differ from run to run.
        e.now = [this] { return now; };
        e.localized = [](const char *key) { return foundation::localized(key); };
        e.center = &center;
        e.runTimer = false;
        return e;
    }

    static void settle() {
        // The captions' fade (0.4 s) ends before the picture.
        QEventLoop loop;
        // 600 ms leaves 200 ms after the fade. The event loop has to run meanwhile, or the
        // animation would not advance.
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
    }
    static void save(QWidget &window, const QString &name, const QString &language) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        // For example details-ports-pl-dark.png; the light look adds no suffix. The four values
        // are filled in in one pass, so a percent sign in the folder's name does no harm.
        const QString path = QStringLiteral("%1/details-%2-%3%4.png")
                                 .arg(dir, name, language,
                                      ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString());
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }

    // Each call makes four pictures: two languages by two looks. Both are set before the widgets
    // are built, and every pass gets a new window and a newly written environment.
    void shoot(const QString &name, const Result<PortForwardingResponseModel> &answer) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
            i18n::LanguageManager::shared().apply(language);
            for (auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
                ui::Palette::shared().setAppearance(look);
                QWidget window;
                window.setObjectName(QStringLiteral("window"));
                ui::setThemedStyleSheet(&window,
                                        QStringLiteral("#window { background: @WindowBackground; }"));
                // The window owns the controller, and both go at the end of the pass.
                auto *details = new ConnectionDetailsController(environment(answer), &window);
                details->move(16, 16);
                details->resize(640, details->sizeHint().height());
                // A margin of 16 on each side: 640 + 32 = 672 wide, and the same 32 added to the
                // height.
                window.resize(672, details->height() + 32);
                window.show();
                // Multiplying first keeps the integer arithmetic exact: 5242880 * 37 / 10 =
                // 19398656, which is 18.5 * 1048576. Dividing 37 by 10 first would give 3.
                details->connectionDetail()->presenter().handleTraffic({5242880ull * 37 / 10, 1536});
                settle();
                save(window, name, language);
            }
        }
    }

    // A centre of its own, so the controllers hear nothing posted to the process's default one.
    platform::NotificationCenter center;
    std::shared_ptr<test_support::FakeVpn> vpn = std::make_shared<test_support::FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
};

TEST_F(DetailsScreenshots, ConnectedWithPorts) {
    PortForwardingResponseModel ports;
    ports.enabledPorts = QStringLiteral("8080, 51413");
    shoot(QStringLiteral("ports"), ports);
}

// The error takes the place of a response, so the details draw their failed state.
TEST_F(DetailsScreenshots, StatusFailedWithRetry) {
    shoot(QStringLiteral("failed"),
          Error{QStringLiteral("VORLANVPNError"), 500, QStringLiteral("Internal error")});
}

TEST_F(DetailsScreenshots, AddonExpired) {
    PortForwardingResponseModel expired;
    expired.status = PortForwardingResponseModel::Status::Expired;
    shoot(QStringLiteral("expired"), expired);
}

// Not connected: the recommended location with its label, the star empty.
TEST_F(DetailsScreenshots, LocationPanelDisconnected) {
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        i18n::LanguageManager::shared().apply(language);
        for (auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            // Writes the connected state, so the status and the recommended server below must be
            // set after it. e is declared before the window and therefore outlives the panel that
            // uses its collaborators.
            auto e = environment(PortForwardingResponseModel{});
            vpn->status = 1;
            // The Netherlands differ from the last connection and the favourite, both Germany, so
            // the picture tells which server the panel took.
            foundation::setEncodedServer(
                *defaults,
                inventory::Server::make(QStringLiteral("NL"), inventory::ServerType::Country,
                                        QStringLiteral("NL"), QStringLiteral("Netherlands")),
                QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
            QWidget window;
            window.setObjectName(QStringLiteral("window"));
            ui::setThemedStyleSheet(&window, QStringLiteral("#window { background: @WindowBackground; }"));
            auto *panel = new ConnectionLocationController(
                std::make_unique<ConnectionLocationPresenter>(locationCollaborators(e), &center, false),
                e.localized, &window);
            // Only the location panel is shown here, narrower than the full details: 360 + 32 =
            // 392.
            panel->setGeometry(16, 16, 360, panel->sizeHint().height());
            window.resize(392, panel->height() + 32);
            window.show();
            settle();
            save(window, QStringLiteral("location-disconnected"), language);
        }
    }
}

} // namespace
} // namespace vorlan::dashboard
