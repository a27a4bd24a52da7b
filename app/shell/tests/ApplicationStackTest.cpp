// The composed application against local servers of the stack on loopback
// (tests/AppStackFixture.h): a stored session, the account dialogs, a refused
// refresh, the dashboard after a session, keyboard focus.
#include "app/account/OAuthService.h"
#include "app/account/ProfileModel.h"
#include "app/account/screens/SwitchAccount.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/engagement/ConnectionRating.h"
#include "app/foundation/CountryNames.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/errors/AppError.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/locations/LocationScreens.h"
#include "app/settings/GeneralViewController.h"
#include "app/shell/Application.h"
#include "app/shell/Screens.h"
#include "app/ui/Alert.h"
#include "app/ui/Keyboard.h"
#include "app/ui/Palette.h"
#include "app/vpn/KyrelTypes.h"
#include "sdk/KyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"
#include "testing/accountserver/AccountTestServer.h"
#include "testing/analytics/IngestionServer.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "app/shell/tests/AppStackFixture.h"
#include "platform/DefaultsRecovery.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScopeGuard>
#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace vorlan::shell {
namespace {

using namespace test_support;
using ApplicationStackTest = AppStackFixture;

TEST_F(ApplicationStackTest, StoredSessionCarriesOnUntilARefusedRefreshSignsOut) {
    signedInOnAnEarlierRun();
    MainWindowController *window = launch();
    ASSERT_NE(window, nullptr) << "another instance of the app runs for this user";

    // After the splash the routing screen is made, and with it the session.
    InitialViewController *routing = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (routing = qobject_cast<InitialViewController *>(window->contentViewController())); },
        15s));
    EXPECT_EQ(api::AppManager::shared().xrq_accessToken(), QStringLiteral("stored-access"));

    // The SDK found the app's provider by name and reported its set-up
    // through it to the analytics ingestion.
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const QByteArray &name : analytics_.acceptedEventNames())
                if (name == "sdk_initialized") return true;
            return false;
        },
        15s))
        << "no SDK event reached the analytics ingestion";
    EXPECT_EQ(api::AppManager::shared().xrq_refreshToken(), QStringLiteral("stored-refresh"));
    // The API client's reachability handler reads the SDK's status, not a stand-in.
    ASSERT_TRUE(sdk::KyrelManager::sharedInstance());
    EXPECT_EQ(api::ApiEnvironment::current().currentVPNStatus(),
              sdk::KyrelManager::sharedInstance()->getCurrentVPNStatus());
    EXPECT_EQ(api::ApiEnvironment::current().currentVPNStatus(), sdk::StatusDisconnected);

    // The profile goes out with the stored token and the server takes it.
    const auto profile = fetchProfile();
    ASSERT_TRUE(profile.has_value()) << "no profile reply";
    ASSERT_TRUE(profile->ok()) << profile->error().message.toStdString();
    EXPECT_EQ(profile->value().vpnUsername, QStringLiteral("vpn-alice"));
    EXPECT_GE(bearerProfileRequests("stored-access"), 1);

    // The account is disabled; the dialog's third button opens the chooser,
    // and the account chosen there gets its password from the server.
    ui::Alert().showAccountDisabled(std::make_shared<foundation::PreservedPreferences>());
    QMessageBox *disabled = visibleDialog("showAccountDisabled");
    ASSERT_NE(disabled, nullptr) << "no account-disabled dialog";
    QAbstractButton *switchAccounts = nullptr;
    for (QAbstractButton *button : disabled->buttons())
        if (button->text() == foundation::localized("user.disable.popup.button.three"))
            switchAccounts = button;
    ASSERT_NE(switchAccounts, nullptr) << "no third button";
    QTest::mouseClick(switchAccounts, Qt::LeftButton);
    account::screens::SwitchAccountViewController *chooser = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<account::screens::SwitchAccountViewController *>(widget);
                    found && found->isVisible())
                    chooser = found;
            return chooser != nullptr;
        },
        10s))
        << "no account chooser";
    const QList<account::VPNAccount> listed = chooser->model().userAccounts();
    int bobRow = -1;
    for (int row = 0; row < listed.size(); ++row)
        if (listed[row].username == QStringLiteral("vpn-bob")) bobRow = row;
    ASSERT_GE(bobRow, 0);
    auto *table = chooser->findChild<QListWidget *>(QStringLiteral("tableView"));
    ASSERT_NE(table, nullptr);
    table->setCurrentRow(bobRow);
    auto *switchButton = chooser->findChild<QPushButton *>(QStringLiteral("switchButton"));
    ASSERT_NE(switchButton, nullptr);
    ASSERT_TRUE(spinUntil([&] { return switchButton->isEnabled(); }, 5s));
    QTest::mouseClick(switchButton, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([] { return foundation::User().vpnUsername() == QStringLiteral("vpn-bob"); }, 15s))
        << "the chosen account did not become the current one";
    EXPECT_EQ(foundation::User().vpnPassword(), QStringLiteral("bob-vpn-password"));
    bool fetched = false;
    for (const auto &request : accounts_.requests())
        fetched = fetched ||
                  (request.path == "/VORLAN/vpn/account/password" && request.param("username") == "vpn-bob");
    EXPECT_TRUE(fetched);

    // The server forgets the token and refuses the refresh: the user is told
    // once, and signed out when the dialog is closed.
    accounts_.revokeAccessTokens();
    accounts_.refuseRefresh = true;
    const auto refused = fetchProfile();
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok());
    QMessageBox *dialog = visibleDialog("showSessionExpired");
    ASSERT_NE(dialog, nullptr) << "no session-expired dialog";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(foundation::User().loggedIn()) << "signed out before the user saw why";
    ASSERT_FALSE(dialog->buttons().isEmpty());
    QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return !foundation::User().loggedIn(); }, 10s)) << "still signed in";
    EXPECT_TRUE(api::AppManager::shared().xrq_accessToken().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return routing->currentIndex() == 0; }, 5s)) << "not on the sign-in tab";
    bool refreshed = false;
    for (const auto &request : accounts_.requests())
        refreshed = refreshed || request.path == "/refresh/token";
    EXPECT_TRUE(refreshed);
}

bool shown(const QWidget *root, const char *name) {
    for (const QWidget *w : root->findChildren<QWidget *>(QString::fromLatin1(name)))
        if (w->isVisible()) return true;
    return false;
}

QString shownText(const QWidget *root, const char *name) {
    for (const QLabel *label : root->findChildren<QLabel *>(QString::fromLatin1(name)))
        if (label->isVisible()) return label->text();
    return {};
}

// The window in both looks, as build/screenshots/app-NAME[-dark].png.
void shootBothLooks(QWidget *window, const QString &name) {
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const ui::Appearance before = ui::Palette::shared().isDark() ? ui::Appearance::Dark : ui::Appearance::Light;
    for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
        ui::Palette::shared().setAppearance(look);
        QTest::qWait(250);
        const QString path = dir + QStringLiteral("/app-") + name +
                             (look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString()) +
                             QStringLiteral(".png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
    ui::Palette::shared().setAppearance(before);
}

TEST_F(ApplicationStackTest, DisconnectedDashboardShowsNoServerAddressOrSessionTraffic) {
    MainWindowController *window = signedInDashboard();
    ASSERT_NE(window, nullptr) << "no dashboard";
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto state = [&](vpn::KyrelConnectionState s) {
        vpn::ConnectionInfo info;
        info.state = s;
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), std::any(info));
    };
    // What the state listener posts for a session: up, its address, its traffic.
    state(vpn::KyrelConnectionState::Connected);
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                QVariantMap{{QStringLiteral("ip"), QStringLiteral("198.51.100.7")}});
    center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                std::any(vpn::DataTransmission{8 * 5'000'000, 8 * 700'000}));
    ASSERT_TRUE(spinUntil([&] { return shownText(window, "lblIP") == QLatin1String("198.51.100.7"); }, 5s));
    EXPECT_TRUE(shown(window, "dataIn"));

    for (const auto end : {vpn::KyrelConnectionState::Disconnected, vpn::KyrelConnectionState::UnableToConnect}) {
        SCOPED_TRACE(int(end));
        state(vpn::KyrelConnectionState::Connected);
        center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                    QVariantMap{{QStringLiteral("ip"), QStringLiteral("198.51.100.7")}});
        if (end == vpn::KyrelConnectionState::UnableToConnect) {
            // A connect the servers never answered, as the listener reports it.
            state(vpn::KyrelConnectionState::Connecting);
            vpn::ConnectionInfo failed;
            failed.state = end;
            failed.error = errors::AppError::lookup(5003, false);
            center.post(QString::fromLatin1(vpn::notifications::kVPNState), std::any(failed));
        } else {
            state(end);
        }
        // A late report of the ended session changes nothing.
        center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                    QVariantMap{{QStringLiteral("ip"), QStringLiteral("198.51.100.7")}});
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    std::any(vpn::DataTransmission{8 * 6'000'000, 8 * 800'000}));
        QTest::qWait(300);
        EXPECT_FALSE(shown(window, "lblIP")) << shownText(window, "lblIP").toStdString();
        EXPECT_FALSE(shown(window, "dataIn"));
        EXPECT_FALSE(shown(window, "dataOut"));
        EXPECT_NE(shownText(window, "lblIP"), QStringLiteral("Fetching..."));
        shootBothLooks(window, end == vpn::KyrelConnectionState::Disconnected ? QStringLiteral("after-disconnect")
                                                                               : QStringLiteral("failed-connect"));
    }

    // Keyboard: Tab moves focus through the dashboard and the ring follows it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "the window never became active";
    QWidget *first = nullptr;
    for (int tab = 0; tab < 30 && !first; ++tab) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused->objectName() == QLatin1String("connectView")) first = focused;
    }
    ASSERT_NE(first, nullptr) << "Tab never reached the connect control";
    EXPECT_EQ(ui::focusRingTarget(), first);
    shootBothLooks(window, QStringLiteral("focus-ring"));
    // The mouse hides it again.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(50);
    EXPECT_EQ(ui::focusRingTarget(), nullptr);
}

// The SDK reports from a thread of its own: the window may go (a quit, a
// sign-out's new window) while a report is being handled. Whatever was
// running finishes before its screen goes, and nothing is reached after.
TEST_F(ApplicationStackTest, TheWindowGoesWhileTheSdkThreadReportsStates) {
    ASSERT_NE(signedInDashboard(), nullptr) << "no dashboard";
    auto &center = platform::NotificationCenter::defaultCenter();
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    // Several reporters, so that some report is being handled as the window goes.
    std::vector<std::thread> sdk;
    for (int reporter = 0; reporter < 3; ++reporter)
        sdk.emplace_back([&] {
            for (int round = 0; !stop; ++round) {
                vpn::ConnectionInfo info;
                info.state = round % 2 ? vpn::KyrelConnectionState::Connected
                                       : vpn::KyrelConnectionState::Disconnected;
                center.post(QString::fromLatin1(vpn::notifications::kVPNState), std::any(info));
                center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                            std::any(vpn::DataTransmission{8 * 5'000'000, 8 * 700'000}));
                ++reports;
            }
        });
    QTest::qWait(200);
    const int before = reports;
    application_.reset();
    const int after = reports;
    QTest::qWait(100);
    stop = true;
    for (std::thread &reporter : sdk)
        reporter.join();
    EXPECT_GT(after, before) << "nothing was reported while the window went";
}

// Locations opened right after a signed-in start over a large inventory:
// the first load is not lost, and the header counts the cities of the list
// it stands above as soon as the list shows.
TEST_F(ApplicationStackTest, LocationsOpenedAtStartShowTheWholeInventoryAndItsCount) {
    vorlan::testing::InventoryOptions options;
    options.cities = 10000;
    vorlan::testing::InventoryServer large(options);
    ASSERT_TRUE(large.start(*pki_));
    qputenv("VORLAN_INVENTORY_URL", large.baseURL().toUtf8());
    qsizetype countries = 0, cities = 0;
    for (const auto &country : large.inventory().value(QStringLiteral("countries")).toArray()) {
        ++countries;
        cities += country.toObject().value(QStringLiteral("cities")).toArray().size();
    }
    ASSERT_GE(cities, 10000);

    // The SDK of an earlier test in this process reads its settings again.
    sdk::KyrelManager::resetSharedInstance();
    signedInOnAnEarlierRun();
    MainWindowController *window = launch();
    ASSERT_NE(window, nullptr);
    QPushButton *tab = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (auto *b : window->findChildren<QPushButton *>(QStringLiteral("locationTab")))
                if (b->isVisible()) tab = b;
            return tab != nullptr;
        },
        30s));
    QTest::mouseClick(tab, Qt::LeftButton);
    locations::CountriesViewController *screen = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (screen = window->findChild<locations::CountriesViewController *>()) && screen->isVisible(); },
        10s));
    auto *list = screen->findChild<QListView *>(QStringLiteral("tableView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() > 0; }, 60s)) << "the inventory never showed";
    const QString count = QStringLiteral("(%1)").arg(cities);
    EXPECT_TRUE(screen->headerText().contains(count))
        << "header " << screen->headerText().toStdString() << " above " << list->model()->rowCount() << " rows";
    // The All tab: every country followed by its cities.
    EXPECT_TRUE(spinUntil([&] { return list->model()->rowCount() == countries + cities; }, 10s))
        << list->model()->rowCount() << " rows";
    QTest::qWait(2000);
    EXPECT_TRUE(screen->headerText().contains(count)) << screen->headerText().toStdString();
    EXPECT_EQ(list->model()->rowCount(), countries + cities);
    qputenv("VORLAN_INVENTORY_URL", inventory_.baseURL().toUtf8());
}

TEST_F(ApplicationStackTest, ConnectionRatingTheGatewayTookReadsAsSent) {
    MainWindowController *window = signedInDashboard();
    ASSERT_NE(window, nullptr) << "no dashboard";
    std::optional<std::optional<Error>> outcome;
    engagement::ConnectionRatingModel(engagement::RatingEnvironment::makeDefault())
        .submitRating(QStringLiteral("Slow speed"), QStringLiteral("pages crawl"),
                      [&](std::optional<Error> error) { outcome = error; });
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 20s)) << "no answer";
    int tickets = 0;
    for (const auto &request : accounts_.requests())
        tickets += request.path == "/VORLAN/ticket/create";
    EXPECT_EQ(tickets, 1);
    EXPECT_FALSE(outcome->has_value()) << "a ticket the server made read as failed: "
                                       << (*outcome)->message.toStdString();
}

TEST_F(ApplicationStackTest, PolishChosenOnTheLanguagesPanelIsSpokenAndSentEverywhere) {
    // The languages panel of an earlier run chose Polish.
    platform::UserDefaults::standard()->setString(QStringLiteral("SelectedAppLanguage"), QStringLiteral("pl"));
    // What a start of the program does with it (this process started in English).
    i18n::LanguageManager::shared().apply(i18n::LanguageManager::shared().currentLanguage());
    MainWindowController *window = signedInDashboard();
    ASSERT_NE(window, nullptr) << "no dashboard";

    // The general pane names the language the app speaks.
    settings::GeneralViewController general;
    general.resize(560, 820);
    general.show();
    QTest::qWait(100);
    const auto *name = general.findChild<QLabel *>(QStringLiteral("lblLanguageName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Polski"));
    shootBothLooks(&general, QStringLiteral("general-pl"));
    shootBothLooks(window, QStringLiteral("dashboard-pl"));

    // Requests carry it.
    const auto profile = fetchProfile();
    ASSERT_TRUE(profile.has_value() && profile->ok());
    std::string locale;
    for (const auto &request : accounts_.requests())
        if (request.path == "/VORLAN/user/profile") locale = request.param("locale");
    EXPECT_EQ(locale, "pl");

    // Country names come from the system's ISO 3166 translations.
    EXPECT_EQ(foundation::localizedCountryName(QStringLiteral("de"), QStringLiteral("Germany")), QStringLiteral("Niemcy"));
    EXPECT_EQ(foundation::localizedCountryName(QStringLiteral("DE"), QStringLiteral("Germany"), QStringLiteral("en")),
              QStringLiteral("Germany"));
    EXPECT_EQ(foundation::localizedCountryName(QStringLiteral("XX"), QStringLiteral("Nowhere")), QStringLiteral("Nowhere"));
    platform::UserDefaults::standard()->remove(QStringLiteral("SelectedAppLanguage"));
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// Settings that cannot be read when the app starts: the user is told that
// they were reset and where the old file went, and a kill switch that was on
// stays on.
TEST_F(ApplicationStackTest, UnreadableSettingsAreToldAndAKillSwitchThatWasOnStaysOn) {
    const QString path = qEnvironmentVariable("VORLAN_DEFAULTS_PATH");
    ASSERT_FALSE(path.isEmpty());
    const QString killSwitch = QStringLiteral("vpn-alice.enableIKS");
    {
        // An earlier run had the kill switch on (the app keeps it beside the store).
        auto earlier = platform::UserDefaults::atPath(path);
        platform::keepDurably(*earlier, QStringLiteral(".enableIKS"));
        earlier->setBool(killSwitch, true);
    }
    {
        // The file is damaged before this run.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"format\":1,\"values\":{\"vpn-alice.enableIKS\":{\"bool\":tr");
    }
    platform::UserDefaults::setStandard(platform::UserDefaults::atPath(path));
    ASSERT_NE(launch(), nullptr);

    QMessageBox *dialog = visibleDialog("settingsReset");
    ASSERT_NE(dialog, nullptr) << "the user was not told";
    const QString said = dialog->text() + QLatin1Char('\n') + dialog->informativeText();
    EXPECT_TRUE(said.contains(foundation::localized("settings.reset.title"))) << said.toStdString();
    EXPECT_TRUE(said.contains(foundation::localized("settings.reset.all"))) << said.toStdString();
    EXPECT_TRUE(said.contains(foundation::localized("settings.reset.kill.switch.on"))) << said.toStdString();
    const auto reset = platform::resetOf(*platform::UserDefaults::standard());
    ASSERT_TRUE(reset);
    EXPECT_TRUE(said.contains(reset->keptAs)) << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(reset->keptAs));
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(killSwitch)) << "the kill switch silently turned off";
    ASSERT_FALSE(dialog->buttons().isEmpty());
    QPointer<QMessageBox> shown(dialog);
    QTest::keyClick(dialog, Qt::Key_Return); // closed by keyboard
    EXPECT_TRUE(spinUntil([&] { return !shown || !shown->isVisible(); }, 5s));

    // Nothing of this run's damage stays for the next test.
    platform::UserDefaults::standard()->remove(killSwitch);
    QFile::remove(reset->keptAs);
}

// A configured settings path naming something the store did not write (a
// FIFO here; a device or another program's file alike): the user is told the
// settings start from their defaults and are not saved while it is there, and
// it is left as it is.
TEST_F(ApplicationStackTest, SettingsAtAPathTheStoreDidNotWriteAreToldAndLeftAsTheyAre) {
    const QString path = qEnvironmentVariable("VORLAN_DEFAULTS_PATH");
    ASSERT_FALSE(path.isEmpty());
    const QString kept = path + QStringLiteral(".before-fifo");
    QFile::remove(kept);
    ASSERT_TRUE(!QFileInfo::exists(path) || QFile::rename(path, kept));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const auto restore = qScopeGuard([&] {
        QFile::remove(path);
        if (QFileInfo::exists(kept)) QFile::rename(kept, path);
        platform::UserDefaults::setStandard(platform::UserDefaults::atPath(path));
    });
    platform::UserDefaults::setStandard(platform::UserDefaults::atPath(path));
    ASSERT_NE(launch(), nullptr);

    QMessageBox *dialog = visibleDialog("settingsReset");
    ASSERT_NE(dialog, nullptr) << "the user was not told";
    const QString said = dialog->text() + QLatin1Char('\n') + dialog->informativeText();
    EXPECT_TRUE(said.contains(foundation::localized("settings.reset.all"))) << said.toStdString();
    EXPECT_TRUE(
        said.contains(foundation::localized("settings.reset.left %@").replace(QStringLiteral("%@"), path)))
        << said.toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "what was at the path was replaced";
    QPointer<QMessageBox> shown(dialog);
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return !shown || !shown->isVisible(); }, 5s));
}

} // namespace
} // namespace vorlan::shell

int main(int argc, char **argv) {
    return vorlan::shell::test_support::appStackMain(argc, argv);
}
