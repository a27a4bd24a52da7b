// The general and app settings panes and the two language screens, offscreen,
// over in-memory stores, with the login item, the sleep lock and the look
// recorded: each switch's stored value, side effect and rollback, what
// clearing resets (and that a sign-in's refresh resets nothing), the language
// change through its confirmation to the recorded relaunch.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/tests/TrackerFixture.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/settings/AppSettingsViewController.h"
#include "app/settings/GeneralViewController.h"
#include "app/settings/LanguagesViewController.h"
#include "app/settings/PaneRows.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/PopupManager.h"
#include "platform/Keychain.h"
#include "platform/SleepInhibitor.h"
#include "testing/TestSupport.h"
#include "testing/logind/FakeLogind.h"

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorlan::settings {
namespace {

using Appearance = foundation::AppPreferences::Appearance;
using foundation::AutoConnectVia;

// Runs the Qt event loop without a fixed delay, so that work queued by a click, a posted
// notification or a closing sheet has happened before the expectations look at its result.
void settle() {
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

// Loads the English strings once per process. Every SetUp calls this, and the static pointer turns
// the later calls into no-ops, so translators do not pile up. The tests compare shown words such
// as "On" and "Off", which is why a fixed language matters. ASSERT_TRUE ends only this function,
// not the test that called it.
void useEnglish() {
    static QTranslator *translator = nullptr;
    if (translator) return;
    translator = new QTranslator;
    ASSERT_TRUE(translator->load(QStringLiteral(":/vorlan/translations/Localizable_en.qm")));
    QCoreApplication::installTranslator(translator);
}

// What the panes did outside their stores.
struct Effects {
    // The requested value is recorded before the outcome is decided, so a refused call is listed
    // as well.
    std::vector<bool> loginItem; // setEnabled(true/false) calls
    bool loginItemFails = false;
    int sleepTakes = 0;
    bool sleepFails = false;
    int sleepReleases = 0;
    // Follows the last take or release: true after a take that succeeds, false after a failed take
    // or a release. A test may also set it by hand to start with a lock held.
    bool sleepHeld = false;
    std::vector<Appearance> looks;
    std::vector<bool> taskBar; // hidden?
    std::vector<QString> languages;
    int updateChecks = 0;
    // Read each time a pane asks for the status, so a test can change it after the pane is built.
    // The tests expect clearing to be offered at 1 and refused at 2 to 5.
    int vpnStatus = 1;
};

// The shared fixture. One in-memory store, defaults, lies under everything: model() gives it to
// the panes, while prefs() and app() open fresh views on it, so a test reads back what a pane
// stored and not a copy held by the pane. What would leave the store goes through environment()
// into effects, alerts, client, started and terminated. The callbacks capture the fixture, so an
// environment made here must not be used after the test has ended.
class PanesTest : public ::testing::Test {
protected:
    // Replaces the process-wide services with recording or in-memory ones. This has to happen
    // before a test builds a pane, because panes, prefs() and the alert code work against whatever
    // is installed at that time.
    void SetUp() override {
        useEnglish();
        // Kept before it is replaced, so that TearDown can put the same backend back.
        savedKeychain = platform::KeychainBackend::shared();
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        platform::UserDefaults::setStandard(defaults);
        // Per-user settings are stored under the user name, for example "vpnuser.preventSleep", so
        // the name must be in the store before a setting is read or written.
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername),
                            QStringLiteral("vpnuser"));
        ui::AlertPresenter::setShared(alerts);
        ui::AlertEnvironment alertEnv;
        // Nothing is started. The program and its arguments are joined with a bar into one string,
        // so a single comparison covers the whole command line. The argument "a b" shows that a
        // space inside an argument does not split it: the result ends in "--demo|a b".
        alertEnv.startDetached = [this](const QString &program, const QStringList &arguments) {
            started << (QStringList{program} + arguments).join(QLatin1Char('|'));
            return true;
        };
        alertEnv.programPath = QStringLiteral("/usr/bin/VORLANVPN");
        alertEnv.programArguments = {QStringLiteral("--demo"), QStringLiteral("a b")};
        alertEnv.restartScript = QStringLiteral("/usr/share/vorlan/restart.sh");
        // Only counts, since really ending the application would end the test run.
        alertEnv.terminate = [this] { ++terminated; };
        // Looks up the member at call time instead of capturing the pointer, because the switch
        // table test puts a new store in its place for each row.
        alertEnv.defaults = [this] { return defaults; };
        // Ignores the delay and runs the work at once, so a relaunch can be checked right after
        // the alert is answered.
        alertEnv.schedule = [](int, std::function<void()> work) { work(); };
        ui::AlertEnvironment::setCurrent(alertEnv);
    }
    // The popup manager is shared by the whole process, so a popup left open would still be there
    // in the next test. The alert presenter and the standard store need no undoing here, as the
    // next SetUp installs its own.
    void TearDown() override {
        ui::PopupManager::shared().dismiss();
        platform::KeychainBackend::setShared(savedKeychain);
    }

    // Each call builds new preference objects and a new tracker over the same store and the same
    // recording client. Two panes built from two calls therefore share what is stored and what is
    // tracked, but no object that could pass a change between them directly.
    GeneralModel model() {
        GeneralModel m;
        m.preference =
            std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
        m.appPreferences = std::make_shared<foundation::AppPreferences>(defaults);
        m.eventTracker = std::make_shared<analytics::EventTracker>(client, m.appPreferences, m.preference,
                                                                   QStringLiteral("STAGING"));
        return m;
    }
    // The callbacks read effects when they are called, not when the environment is made. A test
    // can thus switch loginItemFails or vpnStatus between two clicks on the same pane.
    SettingsEnvironment environment() {
        SettingsEnvironment e;
        e.vpnStatus = [this] { return effects.vpnStatus; };
        e.setLaunchAtLogin = [this](bool on) -> Status {
            effects.loginItem.push_back(on);
            if (effects.loginItemFails)
                return Error{QStringLiteral("LoginItem"), 2, QStringLiteral("read-only")};
            return Ok{};
        };
        // Answers before returning, so a test sees the stored result without waiting. With
        // sleepFails set, the take is still counted, sleepHeld stays false and the pane is told
        // false, which is the path that ends in a rollback.
        e.takeSleepLock = [this](std::function<void(bool)> done) {
            ++effects.sleepTakes;
            effects.sleepHeld = !effects.sleepFails;
            done(effects.sleepHeld);
        };
        e.releaseSleepLock = [this] {
            ++effects.sleepReleases;
            effects.sleepHeld = false;
        };
        e.applyAppearance = [this](Appearance a) { effects.looks.push_back(a); };
        e.applyHideFromDock = [this](bool hidden) { effects.taskBar.push_back(hidden); };
        e.setInterfaceLanguage = [this](const QString &code) { effects.languages.push_back(code); };
        e.checkForUpdateManually = [this] { ++effects.updateChecks; };
        e.alerts = alerts;
        return e;
    }
    // Built anew on each call, so it goes by the user name that is in the store at that moment.
    // The account switch test depends on this after it changes the name.
    foundation::PreservedPreferences prefs() {
        return foundation::PreservedPreferences(defaults, foundation::User(defaults));
    }
    foundation::AppPreferences app() { return foundation::AppPreferences(defaults); }
    bool hideFromDock() { return defaults->boolForKey(QStringLiteral("AppPreference.hideFromDock")); }
    // With no alert shown this is a null string, which Qt compares equal to the empty one used in
    // the tables.
    QString lastAlert() const {
        return alerts->requests.empty() ? QString() : alerts->requests.back().request.identifier;
    }
    std::vector<QString> tracked() const {
        std::vector<QString> names;
        for (const auto &t : client->tracked)
            names.push_back(t.event);
        return names;
    }
    // Finds a widget by its object name. The function returns a value and so cannot use ASSERT; a
    // missing widget is reported with its name and null is returned to the caller.
    template <class T> T *child(QWidget *root, const char *name) {
        auto *found = root->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Posts and then settles, so that both direct observers and work they queue have run when it
    // returns.
    void post(const char *name) {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
        settle();
    }

    // The switch table test replaces this pointer, so call model(), prefs() or app() after such a
    // change; objects made earlier keep the store they were given.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<platform::KeychainBackend> savedKeychain;
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    std::shared_ptr<analytics::testing::RecordingClient> client =
        std::make_shared<analytics::testing::RecordingClient>();
    Effects effects;
    QStringList started;
    int terminated = 0;
};

// --- the general pane ---

TEST_F(PanesTest, GeneralSwitchesStoreTheirValueActAndRollBack) {
    // One row is one click on a newly built pane over a new store, so rows can be reordered or
    // added freely. Take the refused row of btn_launchStartUp: state 0 asks for {false}, the
    // request fails, and the setting and the switch both remain true while showError is raised.
    struct Case {
        const char *button;
        int state;
        bool fails;
        const char *key;         // stored under "vpnuser.<key>" unless it starts with "AppPreference."
        bool stored;             // what the store holds afterwards
        bool shown;              // the switch afterwards
        std::vector<bool> login; // login-item calls
        int takes, releases;
        std::vector<bool> taskBar;
        QString alert;
    } cases[] = {
        {"btn_launchStartUp", 0, false, "launchOnStartUp", false, false, {false}, 0, 0, {}, ""},
        {"btn_launchStartUp", 1, false, "launchOnStartUp", true, true, {true}, 0, 0, {}, ""},
        // Refused: the entry stays as it was, so do the switch and the setting.
        {"btn_launchStartUp", 0, true, "launchOnStartUp", true, true, {false}, 0, 0, {}, "showError"},
        {"btn_preventSleep", 1, false, "preventSleep", true, true, {}, 1, 0, {}, ""},
        {"btn_preventSleep", 1, true, "preventSleep", false, false, {}, 1, 0, {}, "showError"},
        {"btn_preventSleep", 0, false, "preventSleep", false, false, {}, 0, 1, {}, ""},
        {"btn_HideDockIcon", 1, false, "AppPreference.hideFromDock", true, true, {}, 0, 0, {true}, ""},
        {"btn_HideDockIcon", 0, false, "AppPreference.hideFromDock", false, false, {}, 0, 0, {false}, ""},
        {"btn_autoUpdate", 0, false, "automaticallyCheckForUpdate", false, false, {}, 0, 0, {}, ""},
        {"btn_showNotification", 0, false, "allowVPNNotifications", false, false, {}, 0, 0, {}, ""},
        {"btn_autoConnect", 1, false, "reconnectOnLaunch", true, true, {}, 0, 0, {}, ""},
        {"btn_autoConnectAfterWake", 1, false, "autoConnectFromSleep", true, true, {}, 0, 0, {}, ""},
        {"btn_autoReconnect", 0, false, "autoReconnectOnConnectionDrop", false, false, {}, 0, 0, {}, ""},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, as all rows share the same expectations below.
        SCOPED_TRACE(std::string(c.button) + " state " + std::to_string(c.state) +
                     (c.fails ? " failing" : ""));
        // A new store keeps a row from seeing what the row before it saved. It is empty, so the
        // user name has to be written again before the pane is built.
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername),
                            QStringLiteral("vpnuser"));
        // The reset also clears the failure flags, so it must come before the next line sets them
        // for this row.
        effects = {};
        // Both flags are set together; a switch meets only the one that belongs to its own effect.
        effects.loginItemFails = effects.sleepFails = c.fails;
        alerts->requests.clear();
        GeneralViewController pane(model(), environment());
        auto *button = child<QPushButton>(&pane, c.button);
        ASSERT_TRUE(button);
        // The click leaves the switch in the state the action reads.
        rows::showSwitch(button, c.state != 1);
        button->click();
        settle();
        // App-wide keys are used as they stand, while the others belong to the user:
        // "preventSleep" becomes "vpnuser.preventSleep".
        const QString key = QString::fromLatin1(c.key).startsWith(QLatin1String("AppPreference."))
                                ? QString::fromLatin1(c.key)
                                : QStringLiteral("vpnuser.") + QString::fromLatin1(c.key);
        // A refused change may leave its key unwritten, and then the default counts:
        // launchOnStartUp is on when nothing is stored, the other per-user keys in the table are
        // taken as off. The condition before the question mark covers both the app-wide keys and
        // the per-user keys that exist.
        const bool stored = key.startsWith(QLatin1String("AppPreference.")) || defaults->contains(key)
                                ? defaults->boolForKey(key)
                                : (QString::fromLatin1(c.key) == QLatin1String("launchOnStartUp"));
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(button->isChecked(), c.shown);
        // The picture is a separate property, so it could disagree with the checked state; a
        // rollback has to put both back.
        EXPECT_EQ(button->property("imageName").toString(),
                  c.shown ? QStringLiteral("toggle_switch_on") : QStringLiteral("toggle_switch_off"));
        EXPECT_EQ(effects.loginItem, c.login);
        EXPECT_EQ(effects.sleepTakes, c.takes);
        EXPECT_EQ(effects.sleepReleases, c.releases);
        EXPECT_EQ(effects.taskBar, c.taskBar);
        EXPECT_EQ(lastAlert(), c.alert);
    }
}

// The pane passes every switch-on to the environment and does not count them itself, hence two
// takes here. A single switch-off must still be enough to let the lock go.
TEST_F(PanesTest, GeneralSleepLockIsTakenOnceAndLetGoWhenSwitchedOff) {
    GeneralViewController pane(model(), environment());
    pane.preventSleepValueChanged(1);
    pane.preventSleepValueChanged(1);
    EXPECT_EQ(effects.sleepTakes, 2); // the lock's owner holds at most one (platform test)
    EXPECT_TRUE(effects.sleepHeld);
    pane.preventSleepValueChanged(0);
    EXPECT_FALSE(effects.sleepHeld);
    EXPECT_FALSE(prefs().preventSleep());
}

// The two ways in, the button's action and the property setter, track one event each when
// switching on. Switching off leaves the list empty.
TEST_F(PanesTest, GeneralHideDockIconTracksOnlyWhenSwitchedOn) {
    GeneralViewController pane(model(), environment());
    pane.hideDockIconAction(0);
    EXPECT_TRUE(tracked().empty());
    pane.hideDockIconAction(1);
    pane.setHideDockIcon(true);
    EXPECT_EQ(tracked(), (std::vector<QString>{"app_hide_dock_icon", "app_hide_dock_icon"}));
}

// Each title is turned into one stored number, one applied look and one tracked event whose theme
// property is the plain name. The raw store is read instead of the typed getter, so the key and
// the number format are checked too.
TEST_F(PanesTest, GeneralAppearanceIsStoredOnceAppliedAndTracked) {
    struct Case {
        QString title;
        Appearance stored;
        QString theme;
    } cases[] = {
        {foundation::localized("appearance.light"), Appearance::light, "light"},
        {foundation::localized("appearance.system.default"), Appearance::system, "system"},
        {foundation::localized("appearance.dark"), Appearance::dark, "dark"},
        {"Sepia", Appearance::dark, "dark"}, // no such title: dark
    };
    GeneralViewController pane(model(), environment());
    int redraws = 0;
    // The count is checked without settling, so the notification has to be delivered inside the
    // setter, once for each of the four choices.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("VORLANVPNPreferences"), [&](const platform::Notification &) { ++redraws; });
    for (const Case &c : cases) {
        // Emptied for each choice, so the size check below means exactly one event per choice and
        // not a running total.
        client->tracked.clear();
        pane.setAppearanceSelectedOption(c.title);
        EXPECT_EQ(defaults->integerForKey("AppPreference.appearance"), qint64(c.stored));
        EXPECT_EQ(effects.looks.back(), c.stored);
        ASSERT_EQ(client->tracked.size(), 1u);
        EXPECT_EQ(client->tracked[0].event, "app_set_theme");
        EXPECT_EQ(client->tracked[0].properties->value("theme").toString(), c.theme);
    }
    EXPECT_EQ(redraws, 4);
    // The appearance lives under a single key. A second value under this older one could disagree
    // with it.
    EXPECT_FALSE(defaults->contains("selectedThemeTag"));
}

// Walks the option through its states on one pane: specific location with a default filled in,
// recommended, an unknown title that changes nothing, and a location that has vanished. The box
// height has to follow the option, since the location row needs room only when a location can be
// chosen.
TEST_F(PanesTest, GeneralAutoConnectOptionAndItsLocation) {
    GeneralViewController pane(model(), environment());
    pane.setAutoConnectAfterLaunch(true);
    // The specific location with nothing stored: the United States at once.
    pane.setAutoConnectSelectedOption(foundation::localized("general.specificlocation.title"));
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::Location);
    ASSERT_TRUE(prefs().autoConnectServer());
    EXPECT_EQ(prefs().autoConnectServer()->name(), "United States");
    EXPECT_EQ(pane.autoConnectBoxHeight(), GeneralViewController::kBoxWithLocation);
    // The shared recommended title always stores AutoSelect.
    pane.setAutoConnectSelectedOption(foundation::localized("general.recommendedlocation.title"));
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::AutoSelect);
    EXPECT_EQ(pane.autoConnectBoxHeight(), GeneralViewController::kBoxWithoutLocation);
    pane.setAutoConnectSelectedOption("no such option");
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::AutoSelect);
    // Leaving with the location option but the location gone stores AutoSelect.
    pane.setAutoConnectSelectedOption(foundation::localized("general.specificlocation.title"));
    // The location is removed through another object over the same store, so the pane has not been
    // told. Its check on leaving must therefore look at the store, or a location option without a
    // location would be kept for the next start.
    prefs().setAutoConnectServer(nullptr);
    pane.viewDidDisappear();
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::AutoSelect);
    // The chooser's pick is stored and shown.
    auto berlin = inventory::Server::make("ber", inventory::ServerType::City, "de", "Berlin");
    // Calls what the chooser calls on a pick, so no chooser window is needed. Both the stored
    // server and the visible label must change.
    pane.selectionDidChangedWithServer(berlin);
    EXPECT_EQ(prefs().autoConnectServer()->name(), "Berlin");
    EXPECT_EQ(child<QLabel>(&pane, "lblLocationName")->text(), "Berlin");
}

// The enablePing flag serves as the marker: it is set to true, and clearing is what makes it false
// again. While busy, even the answer 1000 must leave it alone; when idle, 1001 cancels and 1000
// clears.
TEST_F(PanesTest, ClearingIsRefusedWhileBusyAndOtherwiseAskedFirst) {
    prefs().setEnablePing(true);
    for (int status : {2, 3, 4, 5}) {
        effects.vpnStatus = status;
        // A new pane for each status, so that no state from the refusal before it can influence
        // the next one.
        GeneralViewController pane(model(), environment());
        pane.clearPreferencesBtnClicked();
        EXPECT_EQ(lastAlert(), "showClearPreferencesConnected") << status;
        alerts->answerLast(1000);
        EXPECT_TRUE(prefs().enablePing());
    }
    effects.vpnStatus = 1;
    QWidget window;
    // The window is handed over as the parent and owns the pane, which is why there is no delete
    // for it.
    auto *pane = new GeneralViewController(model(), environment(), &window);
    window.show();
    pane->clearPreferencesBtnClicked();
    EXPECT_EQ(lastAlert(), "showClearPreferences");
    alerts->answerLast(1001);
    EXPECT_TRUE(prefs().enablePing());
    pane->clearPreferencesBtnClicked();
    alerts->answerLast(1000);
    EXPECT_FALSE(prefs().enablePing());
}

// The user's own choices, made in every pane, for the reset tests.
struct Choices {
    // The switches, the option and the look are set to the opposite of, or at least something
    // other than, what the clearing checks expect. A reset that skips one of them therefore shows.
    // For example, launchOnStartUp is false here and must be true after clearing, and the look
    // goes from dark to system.
    static void make(foundation::PreservedPreferences p, std::shared_ptr<platform::UserDefaults> defaults) {
        p.setLaunchOnStartUp(false);
        p.setAutomaticallyCheckForUpdate(false);
        p.setAllowVPNNotifications(false);
        p.setReconnectOnLaunch(true);
        p.setPreventSleep(true);
        p.setAutoConnectVia(AutoConnectVia::LastConnected);
        p.setAutomaticProtocol(false);
        p.setSelectedProtocol(foundation::VPNProtocol::UDP);
        defaults->setBool(QStringLiteral("AppPreference.hideFromDock"), true);
        foundation::AppPreferences(defaults).setAppearance(Appearance::dark);
    }
};

// The choices are stored before the panes are built, so the panes start out showing them. The
// first half then proves that a refresh neither changes the store nor triggers an effect; the
// second half proves that clearing does both, and that open panes redraw.
TEST_F(PanesTest, ASignInRefreshResetsNothingButClearingResetsEveryPane) {
    Choices::make(prefs(), defaults);
    ProtocolsPaneEnvironment protocolsEnv;
    protocolsEnv.refreshPrograms = [] {};
    ProtocolsViewController protocols(nullptr, protocolsEnv);
    GeneralViewController general(model(), environment());
    AppSettingsViewController appPane(model(), environment());

    // A sign-in or account switch refreshes: the user's choices stay.
    post(foundation::notifications::kPreferencesRefreshed);
    EXPECT_FALSE(prefs().launchOnStartUp());
    EXPECT_FALSE(prefs().automaticallyCheckForUpdate());
    EXPECT_TRUE(prefs().reconnectOnLaunch());
    EXPECT_FALSE(prefs().automaticProtocol());
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::LastConnected);
    EXPECT_TRUE(hideFromDock());
    EXPECT_EQ(app().appearance(), Appearance::dark);
    EXPECT_TRUE(effects.loginItem.empty());
    EXPECT_TRUE(effects.looks.empty());

    // Clearing: the stored keys go, each pane puts its defaults back.
    effects.sleepHeld = true;
    // The choices were written straight to the store, so no lock was taken for them; the flag set
    // by hand above gives the reset something to release. The settle afterwards lets the panes
    // finish their work.
    prefs().clearPreferences();
    settle();
    EXPECT_TRUE(prefs().launchOnStartUp());
    EXPECT_FALSE(effects.loginItem.empty());
    // More than one pane is open and may write the entry, so the number of calls is left open.
    // What counts is that there was at least one and that none asked for off.
    for (bool on : effects.loginItem)
        EXPECT_TRUE(on); // the autostart entry is written, not only the flag
    EXPECT_TRUE(prefs().automaticallyCheckForUpdate());
    EXPECT_TRUE(prefs().allowVPNNotifications());
    EXPECT_FALSE(prefs().reconnectOnLaunch());
    EXPECT_FALSE(prefs().preventSleep());
    EXPECT_FALSE(effects.sleepHeld); // the lock goes with its setting
    EXPECT_EQ(prefs().autoConnectVia(), AutoConnectVia::AutoSelect);
    EXPECT_FALSE(prefs().autoConnectServer());
    EXPECT_TRUE(prefs().automaticProtocol());
    EXPECT_FALSE(hideFromDock());
    // Only the last call matters here: the window must end up in the task bar again, however many
    // updates came before.
    EXPECT_EQ(effects.taskBar.back(), false);
    EXPECT_EQ(app().appearance(), Appearance::system);
    EXPECT_EQ(effects.looks.back(), Appearance::system);
    // And the panes show it without being reopened.
    for (const char *name : {"btn_launchStartUp", "btn_autoUpdate", "btn_showNotification"})
        EXPECT_TRUE(child<QPushButton>(&general, name)->isChecked()) << name;
    for (const char *name : {"btn_HideDockIcon", "btn_preventSleep", "btn_autoConnect"})
        EXPECT_FALSE(child<QPushButton>(&general, name)->isChecked()) << name;
    EXPECT_EQ(child<QLabel>(&appPane, "lblStartOnLaunchStatus")->text(), "On");
    EXPECT_EQ(child<QComboBox>(&appPane, "themeDropDown")->currentIndex(), 0);
    EXPECT_TRUE(protocols.automaticProtocol());
}

// The default after clearing would be on, but the entry could not be written. Storing on would
// make the switch promise a start at login that does not happen, so false is stored and shown.
TEST_F(PanesTest, ClearingWhenTheAutostartEntryCannotBeWrittenStoresWhatIsTrue) {
    prefs().setLaunchOnStartUp(false);
    effects.loginItemFails = true;
    GeneralViewController general(model(), environment());
    prefs().clearPreferences();
    settle();
    EXPECT_FALSE(prefs().launchOnStartUp());
    EXPECT_FALSE(child<QPushButton>(&general, "btn_launchStartUp")->isChecked());
}

// --- the general pane's language sheet ---

TEST_F(PanesTest, TheLanguageSheetListsShippedLanguagesAndStoresTheChoice) {
    // Three entries give two rows, because "Base" is not a language to choose. A row's name is the
    // English name followed by the language's own, and the second argument marks the current one.
    const auto list = LanguagesController::buildLanguages({"Base", "en", "pl"}, "pl");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].code, "en");
    EXPECT_EQ(list[0].name, "English - English");
    EXPECT_FALSE(list[0].selected);
    EXPECT_EQ(list[1].name, "Polish - polski");
    EXPECT_TRUE(list[1].selected);

    // Makes row 0 the current language, so the Change button must stay disabled for it and become
    // enabled for row 1.
    defaults->setString("AppPreference.preferredLanguageCode", "en");
    LanguagesController sheet(defaults, nullptr, QStringList{"en", "pl"});
    sheet.changeClicked(); // no selection: nothing
    EXPECT_EQ(sheet.result(), 0);
    sheet.setSelectionIndexes(QList<int>{0});
    EXPECT_FALSE(sheet.enableChangeButton()); // the current language
    sheet.setSelectionIndexes(QList<int>{1});
    EXPECT_TRUE(sheet.enableChangeButton());
    sheet.changeClicked();
    // The result goes from 0 to 1 only through a change with a valid selection, and this is what
    // tells the opener that a language was stored rather than cancelled.
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_EQ(defaults->stringForKey("AppPreference.preferredLanguageCode"), QString("pl"));
}

// Runs the sheet twice from the same pane: a cancel that leaves no trace, then a change that is
// followed to the recorded relaunch. The cancel comes first, because after the change the store,
// the tracker and the alert list are no longer empty.
TEST_F(PanesTest, TheLanguageSheetEndingWithChangeAppliesTracksAndOffersTheRelaunch) {
    defaults->setString("AppPreference.preferredLanguageCode", "en");
    QWidget window;
    auto *pane = new GeneralViewController(model(), environment(), &window);
    window.show();
    settle();

    // Cancelled: nothing changes.
    pane->changeLanguageClicked();
    auto *sheet = window.findChild<LanguagesController *>();
    ASSERT_TRUE(sheet);
    sheet->cancelClicked();
    settle();
    EXPECT_FALSE(defaults->contains("AppleLanguages"));
    EXPECT_TRUE(tracked().empty());
    EXPECT_TRUE(alerts->requests.empty());

    pane->changeLanguageClicked();
    // Looked up again, since the pointer from the cancelled round must not be relied on after the
    // sheet has closed.
    sheet = window.findChild<LanguagesController *>();
    ASSERT_TRUE(sheet);
    // The row comes from the position of "pl" in the bundle's own list, so shipping further
    // languages does not require a new number here.
    sheet->setSelectionIndexes(QList<int>{int(i18n::PrivateBundle::main().localizations().indexOf("pl"))});
    sheet->changeClicked();
    settle();
    // The choice is stored, applied and tracked before the alert is answered. The alert decides
    // only about relaunching, so nothing has been started yet at this point.
    EXPECT_EQ(defaults->stringArrayForKey("AppleLanguages"), std::optional<QStringList>(QStringList{"pl"}));
    EXPECT_EQ(effects.languages, std::vector<QString>{"pl"});
    EXPECT_EQ(pane->selectedLanguageName(), std::optional<QString>("polski"));
    ASSERT_EQ(client->tracked.size(), 1u);
    EXPECT_EQ(client->tracked[0].event, "app_change_language");
    // The event carries the language before the change as well as the new one, so the old name has
    // to be taken before the new code is stored.
    EXPECT_EQ(client->tracked[0].properties->value("current_language").toString(), "English");
    EXPECT_EQ(client->tracked[0].properties->value("selected_language").toString(), "polski");
    EXPECT_EQ(lastAlert(), "showChangeLanguage");
    alerts->answerLast(1000);
    ASSERT_EQ(started.size(), 1);
    // Compares only the end, which is the part that must survive: the program followed by its own
    // arguments, each still separate. The panel test further down compares the complete command.
    EXPECT_TRUE(started[0].endsWith("|/usr/bin/VORLANVPN|--demo|a b")) << started[0].toStdString();
    EXPECT_EQ(terminated, 1);
}

// --- the app settings pane ---

TEST_F(PanesTest, AppThemeMenuStoresTheOneAppearanceKey) {
    // The menu tags are this pane's own numbering, so each is paired with the appearance it must
    // be stored as. Reading the tag back checks the reverse mapping.
    struct Case {
        int tag;
        Appearance stored;
    } cases[] = {{AppSettingsViewController::Dark, Appearance::dark},
                 {AppSettingsViewController::Light, Appearance::light},
                 {AppSettingsViewController::SystemDefault, Appearance::system}};
    AppSettingsViewController pane(model(), environment());
    for (const Case &c : cases) {
        pane.dropdownSelectionChanged(c.tag);
        EXPECT_EQ(app().appearance(), c.stored);
        EXPECT_EQ(effects.looks.back(), c.stored);
        EXPECT_EQ(pane.storedThemeTag(), c.tag);
        EXPECT_FALSE(defaults->contains("selectedThemeTag"));
    }
    // The general pane reads what this pane stored, and the other way round.
    pane.dropdownSelectionChanged(AppSettingsViewController::Dark);
    GeneralViewController general(model(), environment());
    EXPECT_EQ(general.appearanceSelectedOption(), foundation::localized("appearance.dark"));
    general.setAppearanceSelectedOption(foundation::localized("appearance.light"));
    // The general pane has written to the store, and this pane takes the new value over when it is
    // about to appear.
    pane.viewWillAppear();
    EXPECT_EQ(child<QLabel>(&pane, "lblSelectedTheme")->text(), foundation::localized("appearance.light"));
    // The theme was changed four times in this pane, three in the loop and once after it, without
    // an event; the one event comes from the single change in the general pane.
    EXPECT_TRUE(client->tracked.size() == 1u); // only the general pane tracks
}

// With nothing stored, start at login counts as on, so the first click asks for off. That is
// refused: switch, label and setting must all return to on, and the second click asks for off
// again and succeeds.
TEST_F(PanesTest, AppSwitchesShowOnOffAndRollBackARefusedLoginItem) {
    AppSettingsViewController pane(model(), environment());
    auto *launch = child<QPushButton>(&pane, "btnLaunchOnStartUp");
    auto *status = child<QLabel>(&pane, "lblStartOnLaunchStatus");
    EXPECT_TRUE(launch->isChecked());
    EXPECT_EQ(status->text(), "On");
    effects.loginItemFails = true;
    launch->click();
    EXPECT_TRUE(launch->isChecked());
    EXPECT_EQ(status->text(), "On");
    EXPECT_TRUE(prefs().launchOnStartUp());
    EXPECT_EQ(lastAlert(), "showError");
    EXPECT_EQ(alerts->requests.back().request.message,
              foundation::localized("settings.preference-not-changed.alert.message"));
    effects.loginItemFails = false;
    launch->click();
    EXPECT_FALSE(launch->isChecked());
    EXPECT_EQ(status->text(), "Off");
    EXPECT_FALSE(prefs().launchOnStartUp());
    // One refused and one accepted request, both for off. A rollback that itself asked for the
    // login item to be on would add a true between them.
    EXPECT_EQ(effects.loginItem, (std::vector<bool>{false, false}));

    child<QPushButton>(&pane, "btnAutoUpdate")->click();
    EXPECT_FALSE(prefs().automaticallyCheckForUpdate());
    EXPECT_EQ(child<QLabel>(&pane, "lblAutoUpdateStatus")->text(), "Off");
    child<QPushButton>(&pane, "btnShowNotification")->click();
    EXPECT_FALSE(prefs().allowVPNNotifications());
    EXPECT_EQ(child<QLabel>(&pane, "lblShowNotificationStatus")->text(), "Off");
}

// The box starts open, so the first toggle folds it to 55 and the second opens it to 95 again,
// with the arrow following. The remaining steps check that the pane passes its buttons on and
// stays silent about an update it did not start.
TEST_F(PanesTest, AppAppearanceBoxVersionRowAndLanguageLink) {
    AppSettingsViewController pane(model(), environment());
    pane.togglePreferencesView();
    EXPECT_EQ(pane.firstViewHeight(), 55);
    EXPECT_EQ(pane.appearanceArrowImage(), "arrow_detail_down");
    pane.togglePreferencesView();
    EXPECT_EQ(pane.firstViewHeight(), 95);
    EXPECT_EQ(pane.appearanceArrowImage(), "arrow_detail_up");

    child<QPushButton>(&pane, "btnCheckForUpdate")->click();
    EXPECT_EQ(effects.updateChecks, 1);
    prefs().setIsInstallNow(true);
    // Cancelling must drop the pending install flag quietly, without asking or reporting.
    pane.cancelClicked();
    EXPECT_FALSE(prefs().isInstallNow());
    EXPECT_TRUE(alerts->requests.empty());

    // Losing the network while the pane downloads nothing: the update
    // screen reports its own download; the pane neither reports nor cancels.
    prefs().setIsInstallNow(true);
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("NetworkReachabilityChangedNotification"), QVariantMap{{"reachable", false}});
    settle();
    EXPECT_TRUE(prefs().isInstallNow());
    EXPECT_TRUE(alerts->requests.empty());

    int opened = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("openLanguagesViewController"), [&](const platform::Notification &) { ++opened; });
    // The pane does not open the language screen itself; it posts a notification, and a single
    // click must post it once.
    child<QPushButton>(&pane, "btnOpenLanguages")->click();
    EXPECT_EQ(opened, 1);
}

// This pane asks through the in-window popup and not through the alert presenter, so the window is
// given a size and shown first. A popup appears in both cases, but confirming it while the status
// is 3 must not clear anything.
TEST_F(PanesTest, AppClearPreferencesUsesThePopupAndIsRefusedWhileBusy) {
    QWidget window;
    window.resize(600, 500);
    auto *pane = new AppSettingsViewController(model(), environment(), &window);
    window.show();
    settle();
    prefs().setEnablePing(true);
    effects.vpnStatus = 3;
    pane->onClearPreferences();
    ASSERT_TRUE(ui::PopupManager::shared().popupView());
    ui::PopupManager::shared().handleConfirm();
    EXPECT_TRUE(prefs().enablePing());
    effects.vpnStatus = 1;
    pane->onClearPreferences();
    ui::PopupManager::shared().handleConfirm();
    settle();
    EXPECT_FALSE(prefs().enablePing());
}

// --- the languages panel ---

class LanguagesPanelTest : public PanesTest {
protected:
    // The base goes first, because the manager is built on the store and services that it
    // installs.
    void SetUp() override {
        PanesTest::SetUp();
        manager = std::make_unique<i18n::LanguageManager>(defaults, bundle);
    }
    void TearDown() override {
        // The manager goes before the base tears down, in the reverse of the order in SetUp.
        manager.reset();
        PanesTest::TearDown();
    }
    // Declared before the manager that is given it, so it is destroyed after the manager.
    i18n::PrivateBundle bundle;
    std::unique_ptr<i18n::LanguageManager> manager;
};

// Goes through one cancelled and one confirmed question. Until the confirmation neither the stored
// code nor the radio pictures may move; afterwards the code, the notification, the pictures and
// the relaunch must all agree on "pl".
TEST_F(LanguagesPanelTest, ConfirmingAnotherLanguageStoresItAndRelaunchesWithTheArguments) {
    defaults->setString("SelectedAppLanguage", "en");
    QWidget window;
    auto *panel = new LanguagesViewController(manager.get(), alerts, &window);
    window.show();
    settle();
    EXPECT_EQ(panel->radioEnglishImage(), "radioActive");
    EXPECT_EQ(panel->radioPolishImage(), "radioInactive");

    panel->onEnglish(); // already English: no question
    EXPECT_TRUE(alerts->requests.empty());

    QStringList changes;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        i18n::LanguageManager::kLanguageDidChangeNotification,
        [&](const platform::Notification &n) { changes << n.userInfo.value("language").toString(); });
    // The spelling has to match the object name in the panel exactly, otherwise the lookup finds
    // nothing.
    child<QAbstractButton>(panel, "radioPolsih")->click();
    EXPECT_EQ(lastAlert(), "showConfirmLanguageChange");
    alerts->answerLast(1001); // cancel
    EXPECT_EQ(defaults->stringForKey("SelectedAppLanguage"), QString("en"));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(panel->radioEnglishImage(), "radioActive");

    panel->onPolish();
    alerts->answerLast(1000); // "Confirm and restart"
    settle();
    EXPECT_EQ(defaults->stringForKey("SelectedAppLanguage"), QString("pl"));
    EXPECT_EQ(changes, QStringList{"pl"});
    EXPECT_EQ(panel->radioPolishImage(), "radioActive");
    // The full command: the shell runs the restart script, which receives the program and its
    // original arguments, so the new instance starts with the same options. Comparing the whole
    // list also proves that there was only one start.
    EXPECT_EQ(started, QStringList{"/bin/sh|/usr/share/vorlan/restart.sh|/usr/bin/VORLANVPN|--demo|a b"});
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(ui::relaunchInProgress());
    // Goes back to English, so that the Polish choice is not left applied when the test ends.
    manager->apply("en");
}

// The stored code must match exactly: "en-GB" selects neither radio, although it begins with "en".
// A refused click must leave that code as it is and not tidy it into one of the two known ones.
TEST_F(LanguagesPanelTest, RadiosFollowTheStoredCodeAndTheBackActionClosesThePanel) {
    defaults->setString("SelectedAppLanguage", "en-GB"); // stored by another road
    LanguagesViewController panel(manager.get(), alerts);
    EXPECT_EQ(panel.radioEnglishImage(), "radioInactive");
    EXPECT_EQ(panel.radioPolishImage(), "radioInactive");
    panel.onPolish(); // not in a window: no question, nothing changes
    EXPECT_TRUE(alerts->requests.empty());
    EXPECT_EQ(defaults->stringForKey("SelectedAppLanguage"), QString("en-GB"));

    int closed = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("dismissLanguagesViewController"), [&](const platform::Notification &) { ++closed; });
    child<QPushButton>(&panel, "btnBack")->click();
    EXPECT_EQ(closed, 1);
}

// The keep-awake switch over a real inhibitor and a stand-in for logind: one
// lock while on, none once the setting is cleared or another account has it off.
TEST_F(PanesTest, TheSleepLockFollowsTheSettingThroughClearingAndAccountSwitches) {
    vorlan::testing::FakeLogind logind;
    if (!logind.publish()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    platform::SleepInhibitor inhibitor(logind.target());
    SettingsEnvironment env = environment();
    // Unlike the fixture's version, the answer arrives later, when the bus call has been answered.
    // That is why the checks below wait for the lock instead of reading it straight after the
    // click.
    env.takeSleepLock = [&inhibitor](std::function<void(bool)> done) {
        inhibitor.take([done](Status status) { done(status.ok()); });
    };
    env.releaseSleepLock = [&inhibitor] { inhibitor.release(); };
    // The environment now holds references to the inhibitor, a local of this test, so the standard
    // one must be put back before the test returns. It has to be current before the services are
    // installed, because they act through it.
    SettingsEnvironment::setCurrent(env);
    installSettingsServices(nullptr);

    // The expected number counts all lock requests so far: 1 after the first pane and 2 after the
    // second. A higher number would mean that one click asked more than once.
    auto takeThroughThePane = [&](GeneralViewController &pane, size_t expectedLocks) {
        child<QPushButton>(&pane, "btn_preventSleep")->click();
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return inhibitor.isHeld(); }));
        EXPECT_EQ(logind.calls.size(), expectedLocks);
        EXPECT_TRUE(prefs().preventSleep());
    };
    {
        // The inner block destroys this pane before the settings are cleared, so the release can
        // only come from the installed services.
        GeneralViewController pane(model(), env);
        takeThroughThePane(pane, 1);
        // Clearing, also with no pane open, lets the lock go.
    }
    prefs().clearPreferences();
    settle();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_FALSE(logind.held(0));

    GeneralViewController pane(model(), env);
    takeThroughThePane(pane, 2);
    // Another account, whose setting is off: no lock kept for it.
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("second"));
    // The setting belongs to the user name, and "second" has nothing stored, so it reads as off.
    // The refresh must compare that with the lock taken for the first account and release it;
    // index 1 is the second lock.
    post(foundation::notifications::kPreferencesRefreshed);
    EXPECT_FALSE(logind.held(1));
    SettingsEnvironment::setCurrent(SettingsEnvironment::standard());
}

// On platforms without X11 the window type does the work: Tool keeps it out of the task bar and
// Window brings it back. Changing the flags of a shown Qt widget hides it, so it has to be shown
// again afterwards, which is what the visibility checks are about.
TEST_F(PanesTest, TheMainWindowLeavesAndReturnsToTheTaskBarAndStaysShown) {
    QWidget window;
    window.show();
    keepOutOfTaskBar(&window, true);
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window.isVisible());
    keepOutOfTaskBar(&window, false);
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(window.isVisible());
    QWidget hidden;
    keepOutOfTaskBar(&hidden, true); // a window in the tray stays there
    EXPECT_FALSE(hidden.isVisible());
}

// The native interface exists only on the xcb platform and is null elsewhere, so call this, and
// the helpers that use it, only after the platform name has been checked.
xcb_connection_t *x11() {
    return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Asks the server for the number behind a name. The 0 lets it create the atom if it does not exist
// yet. xcb replies come from malloc and must go back through free, hence the deleter; without a
// reply the result is XCB_ATOM_NONE.
xcb_atom_t intern(const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x11(), xcb_intern_atom(x11(), 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's _NET_WM_STATE atoms, as a panel reads them.
QStringList netWmState(QWidget &window) {
    xcb_connection_t *c = x11();
    // The length is counted in units of 32 bits, so at most 64 atoms are read.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, xcb_window_t(window.winId()), intern("_NET_WM_STATE"),
                                                XCB_ATOM_ATOM, 0, 64),
                               nullptr),
        &std::free);
    QStringList names;
    // A window without the property gives format 0, so "no state set" and "no reply" both end as
    // an empty list.
    if (!reply || reply->format != 32) return names;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes and an atom takes 4: a length of 12 gives 3 atoms.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> name(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr), &std::free);
        // The name in the reply has no terminating zero, so it is built from its explicit length.
        // An atom whose name cannot be fetched is left out.
        if (name)
            names << QString::fromLatin1(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

// Under X11 (run under Xvfb by its own test entry) the window stays a normal
// window and says it skips the task bar, also after it was hidden and shown;
// a window with children (as the main window has) keeps them intact.
TEST_F(PanesTest, UnderX11TheMainWindowSaysItSkipsTheTaskBar) {
    // Has to come before the first use of x11(), which has no connection to return on other
    // platforms.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "not on an X server";
    const QString skip = QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR");
    for (const bool withChild : {false, true}) {
        SCOPED_TRACE(withChild ? "window with a child" : "bare window");
        QWidget window;
        QLabel *child = nullptr;
        if (withChild) {
            auto *layout = new QVBoxLayout(&window);
            child = new QLabel(QStringLiteral("content"), &window);
            layout->addWidget(child);
        }
        window.setWindowFlag(Qt::WindowStaysOnTopHint); // a state of Qt's own that must stay beside ours
        window.show();
        // The state is read from the server, so the window must really be there before the first
        // look at it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_FALSE(netWmState(window).contains(skip));
        // The first pass turns the state on and off, the second only on, so the loop ends with the
        // state set, as the hide and show below require.
        for (const bool twice : {false, true}) { // on, off and on again
            keepOutOfTaskBar(&window, true);
            // The change travels through the X server and perhaps a window manager, so it is given
            // a moment before it is read back.
            QTest::qWait(50);
            EXPECT_TRUE(netWmState(window).contains(skip)) << netWmState(window).join(' ').toStdString();
            if (!twice) keepOutOfTaskBar(&window, false);
        }
        EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        EXPECT_TRUE(window.isVisible());
        window.hide();
        // What a window manager does with a withdrawn window's state.
        xcb_delete_property(x11(), xcb_window_t(window.winId()), intern("_NET_WM_STATE"));
        // xcb collects requests on the client side; the flush sends the deletion off before the
        // window is shown again.
        xcb_flush(x11());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        // The property was deleted while the window was hidden, so it can be present only if it
        // was written again on showing.
        EXPECT_TRUE(netWmState(window).contains(skip)) << "lost when shown again";
        // This state comes from the stays-on-top hint. It must survive, so the skip state has to
        // be added to the list rather than written over it.
        EXPECT_TRUE(netWmState(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        if (child) { // it still paints
            child->setText(QStringLiteral("repainted"));
            EXPECT_FALSE(child->grab().isNull());
            // Two switch-ons have happened by now, yet only one helper object may hang on the
            // window; one more per call would make this 4.
            EXPECT_EQ(window.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(), 3)
                << "the layout, the label and the one state keeper";
        }
        // Switching off must remove just the one atom and leave the stays-on-top state in place.
        keepOutOfTaskBar(&window, false);
        QTest::qWait(50);
        EXPECT_FALSE(netWmState(window).contains(skip));
        EXPECT_TRUE(netWmState(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    }
}

// Installs the services twice on one window. With an empty store nothing is applied, so the look
// is left alone and not forced to a default; with stored values both the look and the task bar
// choice take effect without a pane being opened.
TEST_F(PanesTest, AtStartTheStoredLookAndTaskBarChoiceApply) {
    SettingsEnvironment::setCurrent(environment());
    QWidget window;
    installSettingsServices(&window); // nothing stored: the desktop's look, in the task bar
    EXPECT_TRUE(effects.looks.empty());
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    defaults->setInteger("selectedThemeTag", 2); // a light theme under the retired key
    defaults->setBool("AppPreference.hideFromDock", true);
    installSettingsServices(&window);
    EXPECT_EQ(effects.looks, std::vector<Appearance>{Appearance::light});
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    // The environment's callbacks point into this fixture, so the standard one has to be back
    // before the fixture is destroyed.
    SettingsEnvironment::setCurrent(SettingsEnvironment::standard());
}

// The identifiers are the keys by which other code asks for a screen, so each pair must produce a
// controller, and its object name must equal the identifier it was requested under.
TEST_F(PanesTest, TheContainerHoldsTheAppPaneAndTheRegistryTheRealPanes) {
    registerSettingsScreens(ui::ControllerRegistry::shared());
    for (const auto &[storyboard, identifier] :
         std::vector<std::pair<QString, QString>>{{"General", "GeneralStoryboardID"},
                                                  {"Languages", "LanguagesStoryboardID"},
                                                  {"AppSettings", "AppSettingsStoryboardID"}}) {
        auto made = ui::ControllerRegistry::shared().instantiate(storyboard, identifier);
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(made.value()->objectName(), identifier);
    }
    // Built without arguments, the container has to create both child screens by itself.
    Preferences1ViewController container;
    EXPECT_TRUE(container.findChild<AppSettingsViewController *>());
    EXPECT_TRUE(container.findChild<LanguagesViewController *>());
}

} // namespace
} // namespace vorlan::settings
