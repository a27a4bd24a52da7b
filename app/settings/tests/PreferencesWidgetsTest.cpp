// The preferences container and window, the protocols pane, the protocol
// sheet and the location chooser, offscreen.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/vpn/Kyrel.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsAlert.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/settings/SettingsLocationViewController.h"
#include "app/ui/Buttons.h"
#include "app/ui/PopupManager.h"
#include "app/vpn/KyrelTypes.h"
#include "sdk/KyrelManager.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::settings {
namespace {

using foundation::VPNProtocol;

// Runs the event loop for `ms` milliseconds, then makes one more pass for events queued meanwhile.
// With the default 0 it only handles what is already waiting, such as queued calls from another
// thread; tests pass 400 or 450 where a change needs time to finish.
void settle(int ms = 0) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// Posts on the default centre with no object, only `userInfo`, then settles, so a handler that
// puts off its work to the event loop has run before the caller's next check.
void post(const char *name, QVariantMap userInfo = {}) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), {}, std::move(userInfo));
    settle();
}

// Keeps the installed translator in a static, because QCoreApplication does not own it: the old
// one must be removed before it is deleted. The last one stays installed after a test and is
// replaced by the next `Stores`. ASSERT_TRUE needs the void return type; when the load fails it
// leaves this function only, and the calling test runs on, marked as failed.
void useLanguage(const QString &code) {
    static QTranslator *translator = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = new QTranslator;
    ASSERT_TRUE(translator->load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(code)));
    QCoreApplication::installTranslator(translator);
}

// Gives a test its own in-memory defaults and makes them the process-wide standard ones, so no
// setting carries over from the test before. Tests declare it first: what they build afterwards
// reads these defaults and this language, and is destroyed before it.
struct Stores {
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    Stores() {
        useLanguage(QStringLiteral("en"));
        platform::UserDefaults::setStandard(defaults);
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("vpnuser"));
        // This has to come before the registration below, which uses the protocols pane's own
        // storyboard and identifier to put a quieter pane in place of the standard one.
        registerSettingsScreens(ui::ControllerRegistry::shared());
        // The real pane checks the installed programs in the background and
        // stores what it found whenever that ends, over the statuses a test
        // sets and into the next test's settings; these tests set them.
        ui::ControllerRegistry::shared().registerController(
            QString::fromLatin1(ProtocolsViewController::kStoryboard),
            QString::fromLatin1(ProtocolsViewController::kIdentifier), [] {
                ProtocolsPaneEnvironment env = ProtocolsPaneEnvironment::standard();
                env.refreshPrograms = [] {};
                return std::make_unique<ProtocolsViewController>(nullptr, env);
            });
    }
};

TEST(PreferencesContainerTest, PaneButtonsShowAFreshPaneEachTime) {
    Stores stores;
    Preferences1ViewController container;
    container.resize(700, 560);
    container.show();
    // It opens on no pane: no button reads as chosen, no empty detail area.
    EXPECT_EQ(container.detailViewController(), nullptr);
    // The highlighted index follows the order of the buttons in the list below: general 0,
    // protocol 1, advance 2, language 3, about 4. -1 means that none is chosen.
    EXPECT_EQ(container.highlightedPane(), -1);
    for (const char *name : {"btn_general", "btn_protocol", "btn_advance", "btn_language", "btn_about"}) {
        auto *button = ui::outlet<ui::SupportButton>(&container, name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->currentColor(), button->deselectedColor()) << name;
    }
    auto *detailArea = ui::outlet<QWidget>(&container, "containerView");
    ASSERT_NE(detailArea, nullptr);
    // A child's isVisible() is true only when its parents are shown too, so the container had to
    // be shown above for this check, and the one after the click, to mean anything.
    EXPECT_FALSE(detailArea->isVisible());
    auto *protocolsButton = ui::outlet<ui::SupportButton>(&container, "btn_protocol");
    ASSERT_NE(protocolsButton, nullptr);
    protocolsButton->click();
    EXPECT_TRUE(detailArea->isVisible());
    QWidget *first = container.detailViewController();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("ProtocolStoryboardID"));
    EXPECT_EQ(container.highlightedPane(), 1);
    protocolsButton->click();
    // Clicking the button of the pane already on show must still build a new pane; keeping the old
    // one would leave the pointer unchanged.
    EXPECT_NE(container.detailViewController(), first);
    for (const char *name : {"btn_general", "btn_advance", "btn_language", "btn_about"}) {
        ui::outlet<ui::SupportButton>(&container, name)->click();
        EXPECT_NE(container.detailViewController(), nullptr) << name;
        // One scroll bar, the body's: a pane inside shows whole.
        settle();
        for (QScrollArea *area : container.detailViewController()->findChildren<QScrollArea *>()) {
            // Hidden areas and areas without content are passed over, because their sizes say
            // nothing about what the user sees.
            if (!area->isVisible() || !area->widget()) continue;
            EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << name << " " << area->objectName().toStdString();
            // A hidden scroll bar alone does not prove that the pane fits, since a bar can be
            // switched off while content is cut off. The viewport must also be at least as high as
            // the content asks for.
            EXPECT_GE(area->viewport()->height(), area->widget()->sizeHint().height())
                << name << " " << area->objectName().toStdString();
        }
    }
    // The last button clicked in the loop was `btn_about`, the fifth, so the index is 4.
    EXPECT_EQ(container.highlightedPane(), 4);
}

TEST(PreferencesContainerTest, SidePanelsFollowTheirNotifications) {
    Stores stores;
    Preferences1ViewController container;
    container.resize(700, 560);
    container.show();
    // The container is 700 wide, so an offset of 700 places the panel a full width away, out of
    // view, and 0 brings it fully in. `post` waits for no set time, so the offset has to give the
    // end position at once, even if the panel is still moving.
    EXPECT_EQ(container.protocolsOffset(), 700);
    post(notifications::kOpenProtocols);
    // Opening twice must leave the panel open: the notification sets a state and does not toggle
    // it.
    post(notifications::kOpenProtocols);
    EXPECT_EQ(container.protocolsOffset(), 0);
    post(notifications::kDismissProtocols);
    EXPECT_EQ(container.protocolsOffset(), 700);
    post(notifications::kOpenLanguages);
    EXPECT_EQ(container.languagesOffset(), 0);
    post(notifications::kDismissLanguages);
    EXPECT_EQ(container.languagesOffset(), 700);

    // The protocols panel's own back button closes it.
    post(notifications::kOpenProtocols);
    // Gives the panel time to arrive before its own button is used.
    settle(400);
    auto *pane = container.findChild<ProtocolsViewController *>();
    ASSERT_NE(pane, nullptr);
    ui::outlet<QPushButton>(pane, "btnBack")->click();
    settle();
    EXPECT_EQ(container.protocolsOffset(), 700);
}

// The location panel can be closed in three ways, and the first two differ in what they tell
// others: a click on the blocker is silent, while the dismiss notification announces once that the
// countries were opened from the dashboard. Switching to the dashboard is the third.
TEST(PreferencesContainerTest, SettingsLocationPanelAndBlocker) {
    Stores stores;
    Preferences1ViewController container;
    container.resize(700, 560);
    container.show();
    // The observer's callback writes to this by reference. `token` is declared after it and so is
    // destroyed first.
    int announced = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(notifications::kCountriesOpenedFrom), [&](const platform::Notification &n) {
            // The pointer is null when the notification carries another kind of object, so it is
            // tested before the map is read.
            const auto *from = n.objectAs<QVariantMap>();
            if (from && from->value(QStringLiteral("from")) == QStringLiteral("Dashboard")) ++announced;
        });
    post(notifications::kOpenSettingsLocation);
    EXPECT_TRUE(isSettingsLocationOpen());
    // Open, the panel's left edge lies at -345; closed, it is back at 0, as the last check of this
    // test shows.
    EXPECT_EQ(container.settingsLocationLeft(), -345);
    EXPECT_TRUE(container.blocker()->isVisible());
    settle(400);
    // A click on the blocker closes without announcing.
    QTest::mouseClick(container.blocker(), Qt::LeftButton, {}, QPoint(20, 20));
    settle(450);
    EXPECT_FALSE(isSettingsLocationOpen());
    EXPECT_FALSE(container.blocker()->isVisible());
    EXPECT_EQ(announced, 0);

    post(notifications::kOpenSettingsLocation);
    post(notifications::kDismissSettingsLocation);
    settle(450);
    EXPECT_FALSE(isSettingsLocationOpen());
    // The count goes from 0 to 1 here: the earlier close through the blocker added nothing, and
    // this one added exactly one.
    EXPECT_EQ(announced, 1);

    post(notifications::kOpenSettingsLocation);
    post(notifications::kSwitchedToDashboard);
    // No wait comes before this check, unlike the closes above: the switch to the dashboard has to
    // close the panel by the time `post` returns.
    EXPECT_FALSE(isSettingsLocationOpen());
    EXPECT_EQ(container.settingsLocationLeft(), 0);
}

TEST(PreferencesContainerTest, SegmentSwitchShowsTheContainerNamed) {
    Stores stores;
    Preferences1ViewController container;
    container.resize(700, 560);
    container.show();
    auto *vpn = ui::outlet<QWidget>(&container, "containerViewVPNSettings");
    auto *app = ui::outlet<QWidget>(&container, "containerViewAppSettings");
    EXPECT_TRUE(vpn->isVisible());
    EXPECT_FALSE(app->isVisible());
    // Each section comes twice in a row to show that repeating it does not toggle. The unknown
    // name and the empty one arrive while the VPN settings are shown and must leave them there;
    // the last "app" proves that switching still works afterwards.
    const struct {
        const char *section;
        bool appShown;
    } steps[] = {{"app", true}, {"app", true}, {"vpn", false}, {"vpn", false}, {"other", false}, {"", false},
                 {"app", true}};
    for (const auto &step : steps) {
        post(notifications::kSegmentedSwitch, {{QStringLiteral("section"), QString::fromLatin1(step.section)}});
        settle(400);
        EXPECT_EQ(container.showingAppSettings(), step.appShown) << step.section;
        // Both containers are checked after the wait, so that exactly one of them is visible once
        // the switch has ended.
        EXPECT_EQ(app->isVisible(), step.appShown) << step.section;
        EXPECT_EQ(vpn->isVisible(), !step.appShown) << step.section;
    }
}

TEST(PreferencesWindowTest, OpensOnTheProtocolsTabAndMarksIt) {
    Stores stores;
    // The argument is the index of the tab to open. A later call with another index returns the
    // same window and only moves the tab, as the call with 0 below shows.
    auto *window = performPreferencesSegue(1);
    ASSERT_NE(window, nullptr);
    auto *tabs = window->contentViewController();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(window->windowTitle(), tabs->tabText(1));
    EXPECT_EQ(window->objectName(), QStringLiteral("PreferencesWindowController"));
    EXPECT_EQ(performPreferencesSegue(0), window) << "one window, raised again";
    EXPECT_EQ(tabs->currentIndex(), 0);

    foundation::AppPreferences preferences(stores.defaults);
    preferences.setWgSystemExtensionStatus(1);
    preferences.setOpenVPNSystemExtensionStatus(0);
    settle();
    // The dot marks the tab while one of the two programs is not in place. With the statuses at 1
    // and 0 it shows; once both are 1 the plain image returns.
    EXPECT_EQ(tabs->protocolsTabImage(), QStringLiteral("PreferencesProtocolDot"));
    preferences.setOpenVPNSystemExtensionStatus(1);
    settle();
    EXPECT_EQ(tabs->protocolsTabImage(), QStringLiteral("NSAdvanced"));
    // Since an open window is handed out again, one left open here would be carried into the next
    // test with its tab and geometry.
    window->close();
    settle();
}

TEST(PreferencesWindowTest, TabsKeepTheTopEdgeAndTitleTheWindow) {
    Stores stores;
    auto *window = performPreferencesSegue(0);
    auto *tabs = window->contentViewController();
    window->setGeometry(100, 120, 620, 520);
    settle();
    // Tab 1 comes twice in a row to cover choosing the tab already shown. The window may change
    // its height for a tab, but its top left corner must stay at (100, 120).
    for (int tab : {1, 2, 1, 1, 0}) {
        tabs->setCurrentIndex(tab);
        settle();
        EXPECT_EQ(window->windowTitle(), tabs->tabText(tab));
        EXPECT_EQ(window->geometry().top(), 120) << tab;
        EXPECT_EQ(window->geometry().left(), 100) << tab;
    }
    window->close();
    settle();
}

// A protocols pane over real preferences, with the outside world replaced by plain fields: a test
// sets `status` or `ikev2Installed` and the pane reads it at its next query. The order of the
// members matters. `stores` comes first because the preferences are built from its defaults, and
// `view` comes last so that it is destroyed while the fields it reads still exist. The callbacks
// hold `this`, so a Pane must stay where it was built.
struct Pane {
    Stores stores;
    std::shared_ptr<foundation::PreservedPreferences> preserved =
        std::make_shared<foundation::PreservedPreferences>(stores.defaults, foundation::User(stores.defaults));
    std::shared_ptr<foundation::AppPreferences> app = std::make_shared<foundation::AppPreferences>(stores.defaults);
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    int status = sdk::StatusDisconnected;
    int installs = 0;
    bool ikev2Installed = true;
    std::unique_ptr<ProtocolsViewController> view;

    Pane() {
        ProtocolsEnvironment env;
        env.vpnStatus = [this] { return status; };
        // Runs a delayed step at once instead of after its delay, so the model's follow-up work is
        // done when the call that started it returns.
        env.after = [](std::chrono::milliseconds, ProtocolsEnvironment::Block block) { block(); };
        env.alerts = alerts;
        ProtocolsPaneEnvironment paneEnv;
        paneEnv.vpnStatus = [this] { return status; };
        paneEnv.refreshPrograms = [] {};
        paneEnv.ikev2Installed = [this] { return ikev2Installed; };
        // Only counts the request and reports back at once; nothing is installed, and `installs`
        // tells how often the pane asked.
        paneEnv.installPrograms = [this](std::function<void(const QString &)> done) {
            ++installs;
            done(QString());
        };
        view = std::make_unique<ProtocolsViewController>(
            std::make_unique<ProtocolsModel>(preserved, app, nullptr, env), paneEnv);
        view->resize(560, 480);
        view->show();
        settle();
    }
    // Looks up a widget of the pane by its outlet name; `T` has to be the type the widget really
    // has.
    template <class T> T *get(const char *name) { return ui::outlet<T>(view.get(), name); }
};

TEST(ProtocolsPaneTest, ModesAndTheDropDown) {
    Pane p;
    EXPECT_TRUE(p.preserved->automaticProtocol());
    EXPECT_EQ(p.get<QPushButton>("btnAutomatic2")->property("imageName").toString(), QStringLiteral("radioActive"));
    p.get<QPushButton>("btnAutomatic2")->click(); // already on: nothing
    EXPECT_TRUE(p.preserved->automaticProtocol());
    // The fallback row takes no room in automatic mode; after the change to manual below it is 55
    // high.
    EXPECT_EQ(p.view->fallbackHeight(), 0);

    p.get<QPushButton>("btnManual2")->click();
    // Choosing manual asks first. The checks on the mode come after the confirmation and the wait
    // for the popup to finish.
    ASSERT_NE(ui::PopupManager::shared().popupView(), nullptr);
    ui::PopupManager::shared().handleConfirm();
    settle(400);
    EXPECT_FALSE(p.preserved->automaticProtocol());
    EXPECT_EQ(p.view->manualHeight(), 120);
    EXPECT_EQ(p.view->fallbackHeight(), 55);

    auto *dropDown = p.get<QComboBox>("protocolsDropDown");
    const int tcp = dropDown->findText(QStringLiteral("OpenVPN - TCP"));
    // findText gives -1 when the entry is missing, and setCurrentIndex(-1) would only clear the
    // choice, so the test stops here instead.
    ASSERT_GE(tcp, 0);
    dropDown->setCurrentIndex(tcp);
    // Setting the index from code does not emit `activated`, as a user's choice would, so the
    // pane's handler is called by hand.
    p.view->protocolSelectionChanged(tcp);
    settle();
    EXPECT_EQ(p.preserved->selectedProtocol(), VPNProtocol::TCP);
    EXPECT_EQ(p.get<QLabel>("lblSelectedProtocol")->text(), QStringLiteral("OpenVPN - TCP"));

    // Back to automatic while disconnected: stored at once, IPSec selected.
    p.get<QPushButton>("btnAutomatic2")->click();
    EXPECT_TRUE(p.preserved->automaticProtocol());
    // Automatic overwrites the selected protocol with IPSec, so the user's own choice has to be
    // kept apart from it. In this test TCP is chosen, automatic stores IPSec, and manual brings
    // TCP back.
    EXPECT_EQ(p.preserved->selectedProtocol(), VPNProtocol::IPSec);

    // Manual again brings back the user's own last choice.
    p.get<QPushButton>("btnManual2")->click();
    ASSERT_NE(ui::PopupManager::shared().popupView(), nullptr);
    ui::PopupManager::shared().handleConfirm();
    settle(400);
    EXPECT_EQ(p.preserved->selectedProtocol(), VPNProtocol::TCP);
    EXPECT_EQ(dropDown->currentText(), QStringLiteral("OpenVPN - TCP"));
    EXPECT_EQ(p.get<QLabel>("lblSelectedProtocol")->text(), QStringLiteral("OpenVPN - TCP"));
}

TEST(ProtocolsPaneTest, ChangesWhileConnectedWaitForTheSheet) {
    Pane p;
    p.preserved->setAutomaticProtocol(false);
    p.preserved->setSelectedProtocol(VPNProtocol::UDP);
    auto server = inventory::Server::make(QStringLiteral("de"), inventory::ServerType::Country, QStringLiteral("DE"),
                                          QStringLiteral("Germany"));
    foundation::LastConnection last;
    last.selectedInterface = QStringLiteral("List");
    last.connectVia = QStringLiteral("Country");
    last.selectedInterfaceScreen = QStringLiteral("Location");
    last.connectionInitiatedBy = QStringLiteral("User");
    last.server = server;
    foundation::setEncodedLastConnection(*p.stores.defaults, last,
                                         QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    // The status changes only after the setup, so UDP and manual mode are already stored when the
    // pane first finds itself connected.
    p.status = sdk::StatusConnected;

    // The bindable setter goes through the reconnect rules too.
    p.view->setProperty("selectedProtocols", QStringLiteral("OpenVPN - TCP"));
    ASSERT_EQ(p.alerts->requests.size(), 1u);
    // The question is open and nothing is stored yet: the protocol stays UDP until the alert is
    // answered.
    EXPECT_EQ(p.preserved->selectedProtocol(), VPNProtocol::UDP);
    // The second button declines. The drop-down must also return to UDP, or it would show a
    // protocol that is not the stored one.
    p.alerts->answerLast(ui::kAlertSecondButton);
    EXPECT_EQ(p.preserved->selectedProtocol(), VPNProtocol::UDP);
    EXPECT_EQ(p.get<QComboBox>("protocolsDropDown")->currentText(), QStringLiteral("OpenVPN - UDP"));

    // Automatic while connected: declined leaves manual on.
    p.get<QPushButton>("btnAutomatic2")->click();
    // The presenter keeps its past requests, so this is the one for the protocol plus the one for
    // automatic mode.
    ASSERT_EQ(p.alerts->requests.size(), 2u);
    EXPECT_EQ(p.get<QPushButton>("btnAutomatic2")->property("imageName").toString(),
              QStringLiteral("sortRadioUnselected"));
    p.alerts->answerLast(ui::kAlertSecondButton);
    EXPECT_FALSE(p.preserved->automaticProtocol());
    EXPECT_EQ(p.get<QPushButton>("btnManual2")->property("imageName").toString(), QStringLiteral("radioActive"));
}

TEST(ProtocolsPaneTest, FallbackWarningCanBeUndone) {
    Pane p;
    // The fallback row has room only in manual mode, so that mode is set before the toggle is
    // used.
    p.preserved->setAutomaticProtocol(false);
    auto *toggle = p.get<QPushButton>("btnConnectToFallback");
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    // The new value is stored before the warning is answered. Cancel therefore has to write the
    // old value back, and confirm leaves it off.
    EXPECT_FALSE(p.preserved->connectToFallback());
    ui::PopupManager::shared().handleCancel();
    settle(400);
    EXPECT_TRUE(p.preserved->connectToFallback());
    EXPECT_EQ(toggle->property("imageName").toString(), QStringLiteral("toggle_switch_on"));
    toggle->click();
    ui::PopupManager::shared().handleConfirm();
    settle(400);
    EXPECT_FALSE(p.preserved->connectToFallback());
    EXPECT_EQ(p.get<QLabel>("lblStatusFallback")->text(), foundation::localized("protocols.fallback.off"));
}

TEST(ProtocolsPaneTest, ExtensionRowFollowsTheStoredState) {
    Pane p;
    EXPECT_FALSE(p.view->systemExtensionInstalled());
    EXPECT_EQ(p.view->systemExtensionButtonTitle(),
              foundation::localized("protocol.system.extension.not.installed.button.title"));
    p.get<QPushButton>("systemExtensionButton")->click();
    EXPECT_EQ(p.installs, 1);

    // The error code is stored before the status, because it is the change of status that redraws
    // the row, and the message has to find the code by then.
    p.stores.defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode),
                                  ProgramErrors::kNotSigned);
    p.app->setWgSystemExtensionStatus(1);
    // The row goes by both statuses: 1 for both means installed. Here OpenVPN's 4 brings the
    // message with the stored code, and the 3 below asks for the user's approval.
    p.app->setOpenVPNSystemExtensionStatus(4);
    settle();
    EXPECT_TRUE(p.view->systemExtensionErrorMessage().contains(QString::number(ProgramErrors::kNotSigned)));
    p.app->setOpenVPNSystemExtensionStatus(3);
    settle();
    EXPECT_EQ(p.view->systemExtensionButtonTitle(),
              foundation::localized("protocol.system.extension.user.approval.button.title"));
    // Approval opens the install-steps sheet; its button runs the install step.
    p.get<QPushButton>("systemExtensionButton")->click();
    settle();
    auto *sheet = qobject_cast<ProtocolsAlertViewController *>(QApplication::activeModalWidget());
    // When the active modal widget is not the sheet, the visible top-level windows are searched
    // for it.
    if (!sheet)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *s = qobject_cast<ProtocolsAlertViewController *>(w); s && s->isVisible()) sheet = s;
    ASSERT_NE(sheet, nullptr);
    sheet->primaryActionTapped();
    // One install came from the first click on the row and one from the sheet. The click that
    // opened the sheet added none.
    EXPECT_EQ(p.installs, 2);
    p.app->setOpenVPNSystemExtensionStatus(1);
    settle(400);
    EXPECT_TRUE(p.view->systemExtensionInstalled());
    // WireGuard's status was set to 1 earlier, so OpenVPN's 1 completes the pair and the row folds
    // to nothing.
    EXPECT_EQ(p.view->systemExtensionHeight(), 0);
}

// IKEv2 and IPSec run on strongSwan's charon: chosen by hand where it is missing, the
// row says strongSwan is missing (not the tunnel or the helper); OpenVPN
// chosen, or automatic, reads the stored state again. A row folded away once
// everything was in place comes back when charon goes missing later.
TEST(ProtocolsPaneTest, IkeV2ChosenWithoutCharonSaysStrongSwanIsMissing) {
    Pane p;
    p.app->setWgSystemExtensionStatus(1);
    p.app->setOpenVPNSystemExtensionStatus(1);
    p.preserved->setAutomaticProtocol(false);
    p.view->setProperty("selectedProtocols", QStringLiteral("IKEv2"));
    settle(400);
    // The starting point must be a folded row, otherwise the later checks could not show that it
    // comes back.
    ASSERT_TRUE(p.view->systemExtensionInstalled());
    ASSERT_EQ(p.view->systemExtensionHeight(), 0);
    auto *row = p.get<QWidget>("viewSystemExtension");
    EXPECT_EQ(row->height(), 0);

    // charon goes; the pane is opened again.
    p.ikev2Installed = false;
    // Changing the field tells the pane nothing. Hiding and showing it makes it ask again whether
    // charon is there.
    p.view->hide();
    p.view->show();
    settle(400);
    EXPECT_FALSE(p.view->systemExtensionInstalled());
    EXPECT_GT(p.view->systemExtensionHeight(), 0);
    // The pane's own figure is checked above and the widget's real height here: the figure could
    // be right while the layout still keeps the row folded.
    EXPECT_GT(row->height(), 0) << "the row shows again";
    const QString message = p.view->systemExtensionErrorMessage();
    EXPECT_EQ(message, foundation::localized("protocol.ikev2.strongswan.missing.message"));
    EXPECT_TRUE(message.contains(QStringLiteral("strongSwan"))) << message.toStdString();
    EXPECT_EQ(p.get<QLabel>("lblSystemExtension")->text(), message);
    EXPECT_EQ(p.get<QPushButton>("systemExtensionButton")->text(),
              foundation::localized("protocol.ikev2.strongswan.check.button.title"));

    // "Check again" while it is still missing says so; no install step runs.
    p.get<QPushButton>("systemExtensionButton")->click();
    settle();
    ProtocolsAlertViewController *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *s = qobject_cast<ProtocolsAlertViewController *>(w); s && s->isVisible()) sheet = s;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ui::outlet<QLabel>(sheet, "alertTitle")->text(),
              foundation::localized("protocol.ikev2.strongswan.missing.title"));
    sheet->primaryActionTapped();
    settle();
    // A reinstall would not bring charon, so neither the row's button nor the sheet's may start
    // one.
    EXPECT_EQ(p.installs, 0);

    // OpenVPN chosen: the stored state counts, and the row folds.
    p.view->setProperty("selectedProtocols", QStringLiteral("OpenVPN - UDP"));
    settle(400);
    EXPECT_TRUE(p.view->systemExtensionInstalled());
    EXPECT_EQ(row->height(), 0);
    // charon is still missing here, so both protocols that need it must unfold the row again after
    // OpenVPN had folded it.
    for (const char *ike : {"IKEv2", "IPSec"}) {
        p.view->setProperty("selectedProtocols", QString::fromLatin1(ike));
        settle(400);
        EXPECT_GT(row->height(), 0) << ike;
        EXPECT_EQ(p.view->systemExtensionErrorMessage(),
                  foundation::localized("protocol.ikev2.strongswan.missing.message"))
            << ike;
    }

    // charon back: "Check again" folds the row.
    p.ikev2Installed = true;
    // With charon back, the same button asks again and the row folds without the pane being
    // reopened.
    p.get<QPushButton>("systemExtensionButton")->click();
    settle(400);
    EXPECT_TRUE(p.view->systemExtensionInstalled());
    EXPECT_EQ(row->height(), 0);
}

TEST(ProtocolAlertTest, ConfigurationAndButtonOrder) {
    ProtocolAlertConfig config;
    config.alertMessage = QStringLiteral("message");
    config.primaryButtonCTA = QStringLiteral("OK");
    bool closedBeforeAction = false;
    // Declared before the action that captures it by reference. It is still null at that point and
    // is set before the button can be clicked.
    ProtocolsAlertViewController *sheet = nullptr;
    config.primaryButtonAction = [&] { closedBeforeAction = sheet && !sheet->isVisible(); };
    sheet = new ProtocolsAlertViewController;
    // The click closes the sheet before its action runs, and both the action and the test still
    // use the sheet afterwards. It must therefore survive the close, and is deleted by hand below.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->setConfig(config);
    sheet->show();
    settle();
    // The base height is 50 for this sheet without a title and 70 for the titled one below.
    EXPECT_EQ(sheet->baseHeight(), 50);
    EXPECT_FALSE(ui::outlet<QLabel>(sheet, "alertTitle")->isVisible());
    EXPECT_FALSE(ui::outlet<QPushButton>(sheet, "secondaryButton")->isVisible());
    ui::outlet<QPushButton>(sheet, "primaryButton")->click();
    EXPECT_TRUE(closedBeforeAction);
    delete sheet;

    // Without actions either button only closes.
    ProtocolAlertConfig two{QStringLiteral("Title"), QStringLiteral("m"), QStringLiteral("a"), QStringLiteral("b"), {}, {}};
    ProtocolsAlertViewController withTitle;
    withTitle.setConfig(two);
    withTitle.show();
    settle();
    EXPECT_EQ(withTitle.baseHeight(), 70);
    EXPECT_TRUE(ui::outlet<QPushButton>(&withTitle, "secondaryButton")->isVisible());
    withTitle.secondaryActionTapped();
    EXPECT_FALSE(withTitle.isVisible());
}

TEST(ProtocolAlertTest, InstalledAsTheConnectRoadsPresenter) {
    Stores stores;
    QWidget window;
    window.show();
    settle();
    installProtocolNoticePresenter();
    auto preserved =
        std::make_shared<foundation::PreservedPreferences>(stores.defaults, foundation::User(stores.defaults));
    vpn::Kyrel kyrel(nullptr, nullptr, foundation::User(stores.defaults),
                     std::make_shared<foundation::AppPreferences>(stores.defaults), nullptr, preserved, nullptr);
    // The connect road may ask from the SDK's thread; the sheet appears on the GUI thread.
    std::thread([&kyrel] { kyrel.showProtocolBetaNotice(); }).join();
    // The worker has already been joined, so the sheet cannot have been waited for there: the GUI
    // thread was held in join() and could not have built it. The request is queued, and this pass
    // of the event loop carries it out.
    settle();
    ProtocolsAlertViewController *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *s = qobject_cast<ProtocolsAlertViewController *>(w); s && s->isVisible()) sheet = s;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->thread(), QThread::currentThread());
    EXPECT_EQ(ui::outlet<QLabel>(sheet, "alertTitle")->text(),
              foundation::localized("wiregurad.beta.information.title"));
    sheet->primaryActionTapped();
    settle();
    EXPECT_FALSE(sheet->isVisible());
    // The presenter is static and would outlive this test, so it is cleared for the ones that
    // follow.
    vpn::Kyrel::setProtocolNoticePresenter({});
}

// Records the name of each server handed over, so a test can check both what was picked and how
// often.
struct Chooser : SettingsLocationSelectionDelegate {
    void selectionDidChangedWithServer(const inventory::ServerPtr &server) override { picked << server->name(); }
    QStringList picked;
};

// Test data given out of order on purpose, with two countries of the same name but different
// codes. Only Canada has cities, also unsorted: Toronto before Montreal.
QList<inventory::ServerPtr> countries() {
    auto make = [](const char *name, const char *code) {
        return inventory::Server::make(QString::fromLatin1(code), inventory::ServerType::Country,
                                       QString::fromLatin1(code), QString::fromLatin1(name));
    };
    auto canada = make("Canada", "ca"), austria = make("Austria", "at"), belgium = make("Belgium", "be");
    auto second = make("Belgium", "b2");
    canada->servers = QList<inventory::ServerPtr>{
        inventory::Server::make(QStringLiteral("tor"), inventory::ServerType::City, QStringLiteral("ca"), QStringLiteral("Toronto")),
        inventory::Server::make(QStringLiteral("mon"), inventory::ServerType::City, QStringLiteral("ca"), QStringLiteral("Montreal"))};
    return {canada, belgium, austria, second};
}

TEST(SettingsLocationTest, ListsCitiesAndHandsOverOnePick) {
    Stores stores;
    auto delegate = std::make_shared<Chooser>();
    SettingsLocationViewController chooser(
        [](inventory::KyrelDataFetcher::FetchCompletion done) { done(countries()); });
    chooser.setDelegate(delegate);
    chooser.show();
    settle();
    QStringList names;
    for (const auto &s : chooser.content()) names << s->code();
    // Sorted by name, with equal names in the order they were given: Austria, Belgium (be),
    // Belgium (b2), Canada. Sorting by code would have put b2 before be.
    EXPECT_EQ(names, (QStringList{QStringLiteral("at"), QStringLiteral("be"), QStringLiteral("b2"), QStringLiteral("ca")}));
    // Row 3 is Canada in the sorted list, not in the order the data was given.
    chooser.moreButtonClicked(3);
    EXPECT_TRUE(chooser.showingCities());
    EXPECT_EQ(chooser.titleText(), QStringLiteral("Canada"));
    EXPECT_EQ(chooser.content().first()->name(), QStringLiteral("Montreal"));
    chooser.backButtonClicked();
    EXPECT_FALSE(chooser.showingCities());
    EXPECT_TRUE(chooser.titleText().isEmpty());
    EXPECT_EQ(chooser.content().size(), 4);
    chooser.moreButtonClicked(3);
    // The cities are sorted too, Montreal at 0 and Toronto at 1, so row 1 hands over Toronto.
    chooser.selectRow(1);
    EXPECT_EQ(delegate->picked, QStringList{QStringLiteral("Toronto")});
    EXPECT_FALSE(chooser.isVisible());
    chooser.selectRow(7); // outside the list: nothing
    EXPECT_EQ(delegate->picked.size(), 1);
}

TEST(SettingsLocationTest, ClosesWhenAConnectionStartsOnAnyThread) {
    Stores stores;
    SettingsLocationViewController chooser([](inventory::KyrelDataFetcher::FetchCompletion done) { done(countries()); });
    chooser.show();
    settle();
    // Posts the state from a worker thread and joins it, then settles, so a close that is passed
    // on to the GUI thread has happened before the check.
    auto broadcast = [](vpn::KyrelConnectionState state) {
        std::thread([state] {
            vpn::ConnectionInfo info;
            info.state = state;
            platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(vpn::notifications::kVPNState), info);
        }).join();
        settle();
    };
    broadcast(vpn::KyrelConnectionState::Connected);
    // A finished connection leaves the chooser open; only the start of one, tried next, closes it.
    EXPECT_TRUE(chooser.isVisible());
    broadcast(vpn::KyrelConnectionState::Connecting);
    EXPECT_FALSE(chooser.isVisible());

    // With no delegate a pick still closes.
    SettingsLocationViewController bare([](inventory::KyrelDataFetcher::FetchCompletion done) { done(countries()); });
    bare.show();
    settle();
    bare.selectRow(0);
    EXPECT_FALSE(bare.isVisible());
}

} // namespace
} // namespace vorlan::settings
