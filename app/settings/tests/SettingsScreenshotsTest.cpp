// Renders the preferences screens in English and Polish, light and dark, to
// PNG files in the build folder (screenshots/), for a look by eye.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/settings/AdvancedPreferencesController.h"
#include "app/settings/PaneToggle.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/settings/AppSettingsViewController.h"
#include "app/settings/GeneralViewController.h"
#include "app/settings/LanguagesViewController.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsAlert.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/settings/SettingsLocationViewController.h"
#include "app/settings/VPNSettingsViewController.h"
#include "app/ui/ControllerRegistry.h"
#include "app/settings/AboutViewController.h"
#include "app/settings/UpdateViewController.h"
#include "app/settings/tests/FakeDownloads.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

namespace vorlan::settings {
namespace {

// Fixture for the picture tests, run once for each pair of language code and dark flag. SetUp puts
// the language, the palette and an in-memory store in place before a test builds its widgets. The
// test then brings a screen into a state and calls save(), which names the picture after that
// state, the language and the look. The store is shared: screens that read the standard defaults
// and objects handed `defaults` see the same values, so what one step writes is still there for
// later ones.
class SettingsScreenshots : public ::testing::TestWithParam<std::tuple<const char *, bool>> {
protected:
    void SetUp() override {
        platform::UserDefaults::setStandard(defaults);
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("vpnuser"));
        language = QString::fromLatin1(std::get<0>(GetParam()));
        // A fatal failure in SetUp makes gtest skip the test body, so a missing translation leaves
        // no pictures with untranslated texts.
        ASSERT_TRUE(translator.load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(language)));
        // Qt keeps only a pointer to the translator. It has to live as long as it is installed,
        // which is why it is a member and TearDown removes it.
        QCoreApplication::installTranslator(&translator);
        // Country names follow the language the app attached, as at a start in it.
        i18n::PrivateBundle::main().attachLanguage(language);
        // The palette is one object for the whole process, so TearDown sets it back to light for
        // whatever test runs next.
        ui::Palette::shared().setAppearance(std::get<1>(GetParam()) ? ui::Appearance::Dark : ui::Appearance::Light);
        // Runs before each test on the same shared registry, so registering the screens again has
        // to be possible.
        registerSettingsScreens(ui::ControllerRegistry::shared());
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(&translator);
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
    }
    // Writes one picture of the widget as it looks now. With language pl the name "general" gives
    // settings-general-pl.png in light and settings-general-pl-dark.png in dark. All tests write
    // to the same folder and a file of the same name is replaced, so each name may be used only
    // once.
    void save(QWidget &widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        // Makes missing parent folders too and accepts a folder that exists. If it cannot be made,
        // the save at the end fails.
        QDir().mkpath(dir);
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString();
        // Runs the event loop for 450 ms, so that layouts, timers and short animations end before
        // the grab. Each picture costs this time.
        QTest::qWait(450);
        QApplication::processEvents();
        const QString path = dir + QStringLiteral("/settings-") + name + QLatin1Char('-') + language + look +
                             QStringLiteral(".png");
        // grab() lets the widget paint itself into a pixmap, so windows lying over it do not
        // matter. The .png suffix picks the format. EXPECT lets the remaining pictures be made
        // after a failed write.
        EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    }
    // Builds the protocols pane with a program refresh that does nothing; the rest of the
    // environment keeps its defaults. The pane has no parent, so the caller owns it.
    std::unique_ptr<ProtocolsViewController> pane() {
        ProtocolsPaneEnvironment env;
        env.refreshPrograms = [] {};
        return std::make_unique<ProtocolsViewController>(nullptr, env);
    }

    // gtest makes a new fixture for each test, so each starts with an empty store and sees nothing
    // of the others.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QTranslator translator;
    QString language;
};

// The steps share one store and run in a fixed order: a step moved up or down starts from other
// preferences and gives another picture.
TEST_P(SettingsScreenshots, EveryPane) {
    foundation::PreservedPreferences preserved(defaults, foundation::User(defaults));
    foundation::AppPreferences app(defaults);
    preserved.setAutomaticProtocol(false);
    preserved.setSelectedProtocol(foundation::VPNProtocol::UDP);

    Preferences1ViewController container;
    container.resize(720, 560);
    container.show();
    container.showPaneAt(1);
    save(container, QStringLiteral("container-protocols"));
    // The segment is chosen before the index, so that pane 0 is taken with the app segment on.
    container.switchSegmentedControl(QStringLiteral("app"));
    container.showPaneAt(0);
    save(container, QStringLiteral("container-app-general"));
    container.openSettingsLocation();
    save(container, QStringLiteral("container-location-panel"));
    container.switchedToDashboard();
    container.hide();

    // One pane stays on show for the next four pictures. What changes between them comes from the
    // pane reacting to the store and to preferencesCleared(), not from building it anew.
    auto protocols = pane();
    protocols->resize(600, 460);
    protocols->show();
    save(*protocols, QStringLiteral("protocols-not-installed"));
    // Written before the status goes to 4, so that the code is already in the store when the pane
    // reacts to the error.
    defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode), 1201);
    // This status stays at 1 while the OpenVPN one steps through 4, 3 and 1 for the pictures named
    // error, approval and installed.
    app.setWgSystemExtensionStatus(1);
    app.setOpenVPNSystemExtensionStatus(4);
    QApplication::processEvents();
    save(*protocols, QStringLiteral("protocols-error"));
    app.setOpenVPNSystemExtensionStatus(3);
    QApplication::processEvents();
    save(*protocols, QStringLiteral("protocols-approval"));
    // The picture after this is the automatic one, though the test began with automatic off. The
    // IKEv2 part at the end therefore sets automatic off again instead of counting on the first
    // value.
    protocols->preferencesCleared();
    app.setOpenVPNSystemExtensionStatus(1);
    QApplication::processEvents();
    save(*protocols, QStringLiteral("protocols-automatic-installed"));
    protocols->hide();

    // Opens the separate window on tab 1, the index the container above uses for its protocols
    // pane too.
    auto *window = performPreferencesSegue(1);
    save(*window, QStringLiteral("window-protocols-tab"));
    window->close();

    // The texts are looked up by key when the config is filled, so this has to happen while the
    // translator is installed.
    ProtocolAlertConfig config;
    config.alertTitle = foundation::localized("system.extension.install.title");
    config.alertMessage = foundation::localized("system.extension.install.details");
    config.primaryButtonCTA = foundation::localized("system.extension.install.primary.button.title");
    config.secondaryButtonCTA = foundation::localized("alert.protocol.change.reconnect.button.two");
    ProtocolsAlertViewController sheet;
    sheet.setConfig(config);
    sheet.show();
    save(sheet, QStringLiteral("protocol-sheet"));
    sheet.close();

    // The code serves both as the server's identifier and as its country code.
    auto make = [](const char *name, const char *code) {
        return inventory::Server::make(QString::fromLatin1(code), inventory::ServerType::Country,
                                       QString::fromLatin1(code), QString::fromLatin1(name));
    };
    // The only country given cities, so the only one that can fill the city list below.
    auto germany = make("Germany", "de");
    germany->servers = QList<inventory::ServerPtr>{
        inventory::Server::make(QStringLiteral("ber"), inventory::ServerType::City, QStringLiteral("de"), QStringLiteral("Berlin")),
        inventory::Server::make(QStringLiteral("fra"), inventory::ServerType::City, QStringLiteral("de"), QStringLiteral("Frankfurt"))};
    QList<inventory::ServerPtr> list{make("Poland", "pl"), germany, make("Austria", "at"), make("Canada", "ca")};
    // Answers within the call from a captured copy of the list, so the chooser needs neither a
    // network nor a wait.
    SettingsLocationViewController chooser([list](inventory::KyrelDataFetcher::FetchCompletion done) { done(list); });
    chooser.show();
    save(chooser, QStringLiteral("location-countries"));
    // Row 2 fits Germany only in name order: Austria, Canada, Germany, Poland. In the order handed
    // over it would be Austria, which has no cities. The Polish names (Austria, Kanada, Niemcy,
    // Polska) put Germany in the same row.
    chooser.moreButtonClicked(2);
    save(chooser, QStringLiteral("location-cities"));
    chooser.hide();

    // IKEv2 chosen where strongSwan's charon is missing: the row says so.
    preserved.setAutomaticProtocol(false);
    preserved.setSelectedProtocol(foundation::VPNProtocol::IKEv2);
    // pane() leaves ikev2Installed at its default. This pane gets its own environment with the
    // answer fixed, so the picture is the same whether or not the machine has charon.
    ProtocolsPaneEnvironment noCharon;
    noCharon.refreshPrograms = [] {};
    noCharon.ikev2Installed = [] { return false; };
    ProtocolsViewController ikev2(nullptr, noCharon);
    ikev2.resize(600, 460);
    ikev2.show();
    save(ikev2, QStringLiteral("protocols-ikev2-strongswan-missing"));
}

// Both panes share the preferences, the model and the helper, so a value changed for one is there
// for the other.
TEST_P(SettingsScreenshots, VpnAndAdvancedPanes) {
    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
    auto app = std::make_shared<foundation::AppPreferences>(defaults);
    preserved->setReconnectOnLaunch(true);
    preserved->setAutoConnectVia(foundation::AutoConnectVia::Location);
    preserved->setAutoConnectServer(inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                                            QStringLiteral("DE"), QStringLiteral("Germany")));
    preserved->setEnableIKS(true);
    preserved->setEnablePing(true);
    auto model = std::make_shared<ui::AdvancedPreferencesModel>(app, preserved, nullptr, nullptr);
    // A helper that cannot be made ready and is not installed: the status line shows.
    KillSwitchHelper helper;
    helper.prepareHelperTool = [](KillSwitchHelper::Completion done) {
        done(Error{QStringLiteral("FirewallManager"), 7, QStringLiteral("test")});
    };
    helper.isHelperToolInstalled = [] { return false; };
    // Reports success at once, so switching the kill switch off reaches no real firewall.
    helper.disableFirewall = [](KillSwitchHelper::Completion done) { done(Ok{}); };

    VPNSettingsEnvironment vpnEnv;
    vpnEnv.helper = helper;
    VPNSettingsViewController vpnPane(preserved, model, vpnEnv);
    vpnPane.resize(540, 420);
    vpnPane.show();
    save(vpnPane, QStringLiteral("vpn-pane"));
    vpnPane.hide();

    AdvancedPreferencesController advanced(model, AdvancedPaneEnvironment{nullptr, helper});
    advanced.resize(540, 340);
    advanced.show();
    save(advanced, QStringLiteral("advanced-pane"));
    // IKS is turned off before the click below, and hiding and showing the pane gives it a fresh
    // start with that value in the store.
    preserved->setEnableIKS(false);
    advanced.hide();
    advanced.show();
    ui::outlet<PaneToggle>(&advanced, "btnHelperTool")->click();
    // The status line opens while the event loop runs, so its height is still 0 right after the
    // click. If it never opens, the test stops before taking a picture without it.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return advanced.helperToolHeight() > 0; }));
    save(advanced, QStringLiteral("advanced-pane-helper-missing"));
    advanced.hide();

    // Gets no model or helper from the test, unlike the panes above.
    Preferences1ViewController container;
    container.resize(720, 560);
    container.show();
    container.showPaneAt(2);
    save(container, QStringLiteral("container-vpn-advanced"));
    // As the main window holds it (its content beside the folded sidebar).
    container.resize(706, 500);
    save(container, QStringLiteral("container-main-window-size"));
}

TEST_P(SettingsScreenshots, UpdateScreenAndAbout) {
    test_support::FakeDownloads downloads;
    UpdateScreenEnvironment env;
    // A plain pointer to a local. `downloads` is declared before the screen, so it is destroyed
    // after it.
    env.model.networking = &downloads;
    env.model.vpnStatus = [] { return 1; };
    env.model.showInfo = [](const QString &, const QString &) {};
    env.model.track = [](analytics::AnalyticsEvent, const QVariantMap &) {};
    env.model.currentVersion = [] { return QStringLiteral("1.0.0"); };
    env.model.preferences = std::make_shared<foundation::PreservedPreferences>(defaults);
    // Install reports success without running a package, and the empty relaunch and quit keep the
    // test process alive.
    env.model.install = [](const QString &) -> Status { return Ok{}; };
    env.model.relaunch = [] {};
    env.model.quit = [] {};
    UpdateViewController update(env);
    // The offer is handed over through Qt properties. setProperty() does not fail on an unknown
    // name, so a misspelt one would show only in the picture.
    update.setProperty("availableVersion", QStringLiteral("2.4.1"));
    update.setProperty("releaseNote", QStringLiteral("https://www.example.test/notes"));
    update.setProperty("downloadUrl", QStringLiteral("https://downloads.example.test/vorlan-vpn_2.4.1_amd64.deb"));
    update.resize(750, 500);
    update.show();
    save(update, QStringLiteral("update-offer"));
    // Has to come before progress(): the fake can report only on a download that has been started.
    update.model().startInstall();
    // 42 of 100 parts received and 22 * 60 + 25 = 1345 seconds left, which is 22 minutes and 25
    // seconds.
    downloads.progress({42, 100}, 22 * 60 + 25);
    save(update, QStringLiteral("update-downloading"));
    // Takes the screen back to the offer, so that the forced look is drawn over the offer and not
    // over a running download.
    update.model().cancelDownload();
    update.setProperty("forceUpdate", true);
    save(update, QStringLiteral("update-forced"));
    update.hide();

    // The About pane where users find it: in the preferences, beside the other panes.
    Preferences1ViewController container;
    container.resize(720, 560);
    container.show();
    container.showPaneAt(4);
    save(container, QStringLiteral("about"));
}

TEST_P(SettingsScreenshots, GeneralAppAndLanguages) {
    // Nothing outside the stores is touched while the panes are drawn.
    SettingsEnvironment env;
    env.vpnStatus = [] { return 1; };
    env.alerts = std::make_shared<ui::RecordingAlertPresenter>();
    // The current environment is global and the panes below are built without one of their own, so
    // it is set before the first of them and put back at the end.
    SettingsEnvironment::setCurrent(env);
    foundation::PreservedPreferences preserved(defaults, foundation::User(defaults));
    preserved.setReconnectOnLaunch(true);
    preserved.setAutoConnectVia(foundation::AutoConnectVia::Location);
    preserved.setAutoConnectServer(inventory::Server::make(QStringLiteral("de"), inventory::ServerType::Country,
                                                           QStringLiteral("de"), QStringLiteral("Germany")));
    preserved.setPreventSleep(true);
    defaults->setString(QStringLiteral("AppPreference.preferredLanguageCode"), language);

    GeneralViewController general;
    general.resize(620, 760);
    general.show();
    save(general, QStringLiteral("general"));
    general.hide();

    AppSettingsViewController appPane;
    appPane.resize(620, 560);
    appPane.show();
    save(appPane, QStringLiteral("app-settings"));
    appPane.togglePreferencesView();
    save(appPane, QStringLiteral("app-settings-closed"));
    appPane.hide();

    // A bundle apart from PrivateBundle::main(), so the manager does not work on the one SetUp
    // attached the language to.
    i18n::PrivateBundle bundle;
    i18n::LanguageManager manager(defaults, bundle);
    // Another key than the preferred language above. It is written before the panel is built, so
    // that the value is there when the panel draws its list.
    defaults->setString(QStringLiteral("SelectedAppLanguage"), language);
    LanguagesViewController panel(&manager, env.alerts);
    panel.resize(620, 420);
    panel.show();
    save(panel, QStringLiteral("languages-panel"));
    panel.hide();

    LanguagesController sheet(defaults, nullptr, QStringList{QStringLiteral("en"), QStringLiteral("pl")});
    // Selects the language that is not in use: index 1 (pl) when running in en, index 0 (en) when
    // running in pl.
    sheet.setSelectionIndexes(QList<int>{language == QLatin1String("en") ? 1 : 0});
    sheet.show();
    save(sheet, QStringLiteral("languages-sheet"));
    sheet.close();

    Preferences1ViewController container;
    container.resize(720, 640);
    container.show();
    container.switchSegmentedControl(QStringLiteral("app"));
    save(container, QStringLiteral("container-app-settings"));
    container.openLanguages();
    save(container, QStringLiteral("container-languages-panel"));
    // Without this, later tests in the same process would get the recording presenter and the
    // fixed VPN status.
    SettingsEnvironment::setCurrent(SettingsEnvironment::standard());
}

// Combine gives four pairs (en and pl, each light and dark), so the four tests above make sixteen
// runs.
INSTANTIATE_TEST_SUITE_P(Looks, SettingsScreenshots,
                         ::testing::Combine(::testing::Values("en", "pl"), ::testing::Values(false, true)));

} // namespace
} // namespace vorlan::settings
