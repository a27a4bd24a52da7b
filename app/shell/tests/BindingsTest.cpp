// What the composed application binds (tests/AppStackFixture.h: the real
// Application against the stack's servers on loopback): every error-bar
// answer of the catalogue, the expired bar, the wake reconnect through a
// logind stand-in on the private session bus, each item of the tray's and
// the window's menus, texts shown whole where the screens are narrow, the
// languages pane and the Locations chips by keyboard, and the start after
// Clear preferences. Screenshots of what these reach go to
// build/screenshots/bindings-*.png.
#include "app/dashboard/ConnectionStateTabs.h"
#include "app/dashboard/DashboardPages.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/errors/AppError.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/inventory/ServerDisplayName.h"
#include "app/locations/LocationScreens.h"
#include "app/locations/SortPopovers.h"
#include "app/settings/LanguagesViewController.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/TabsSidebar.h"
#include "app/shell/tests/AppStackFixture.h"
#include "app/support/TroubleshootViewController.h"
#include "app/ui/AlertCatalogue.h"
#include "app/ui/Buttons.h"
#include "app/ui/Palette.h"
#include "app/ui/PopOver.h"
#include "app/ui/StyledViews.h"
#include "app/vpn/DnsProtection.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Bundle.h"
#include "platform/WakeListener.h"
#include "testing/logind/FakeLogind.h"

#include <QAccessible>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QToolButton>

namespace vorlan::shell {
namespace {

using namespace test_support;

class BindingsTest : public AppStackFixture {
protected:
    void SetUp() override {
        AppStackFixture::SetUp();
        // A tunnel program that never comes up: an attempt stays "connecting"
        // until it is cancelled, and nothing dials on after the test.
        // In the run's folder: the SDK keeps the first test's program for the process.
        const QString tunnel = QDir::temp().filePath(QStringLiteral("silent-tunnel.sh"));
        QFile script(tunnel);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 60\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VORLAN_TUNNEL_PROGRAM", QFile::encodeName(tunnel));
        adjustOptions_ = [this](ApplicationOptions &options) {
            options.quit = [this] { ++quits_; };
            if (logind_) options.logind = logind_->target();
        };
    }
    void TearDown() override {
        qunsetenv("VORLAN_TUNNEL_PROGRAM");
        closePreferences();
        AppStackFixture::TearDown();
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
    }

    // Signed in on an earlier run with an account in the given state,
    // launched, and on the dashboard.
    AppMainViewController *launchToDashboard(foundation::User::Status status = foundation::User::Status::Active) {
        signedInOnAnEarlierRun();
        foundation::User().setStatus(status);
        MainWindowController *window = launch();
        if (!window) return nullptr;
        AppMainViewController *main = nullptr;
        spinUntil(
            [&] {
                main = window->findChild<AppMainViewController *>();
                auto *dashboard = window->findChild<dashboard::DashboardScreen *>();
                return main && main->isVisible() && dashboard && dashboard->isVisible();
            },
            20s);
        return main;
    }

    // A failed attempt as the state listener broadcasts it.
    static void failWith(qint64 code) {
        vpn::ConnectionInfo info;
        info.state = vpn::KyrelConnectionState::UnableToConnect;
        info.error = AppError::lookup(code, false);
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(vpn::notifications::kVPNState), info,
            QVariantMap{{QStringLiteral("protocol"), QStringLiteral("openvpn_udp")},
                        {QStringLiteral("error_code"), code}});
    }

    static QPushButton *shownButton(NotificationBarController *bar, const char *name) {
        QPushButton *button = nullptr;
        spinUntil(
            [&] {
                button = bar->findChild<QPushButton *>(QString::fromLatin1(name));
                return !bar->barHidden() && button && button->isVisible();
            },
            10s);
        return button && button->isVisible() ? button : nullptr;
    }

    static settings::PreferencesWindowController *preferencesWindow() {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<settings::PreferencesWindowController *>(top);
                found && found->isVisible())
                return found;
        return nullptr;
    }
    static void closePreferences() {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<settings::PreferencesWindowController *>(top)) found->close();
    }

    // The state tabs' troubleshooting page, once it shows.
    static support::TroubleshootViewController *troubleshootingPage(QWidget *window) {
        support::TroubleshootViewController *page = nullptr;
        spinUntil(
            [&] {
                page = window->findChild<support::TroubleshootViewController *>();
                return page && page->isVisible();
            },
            10s);
        return page && page->isVisible() ? page : nullptr;
    }

    bool opened(const QString &needle) const {
        for (const QUrl &url : browser_->opened)
            if (url.toString().contains(needle)) return true;
        return false;
    }

    QString save(QWidget *widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/bindings-") + name + QStringLiteral(".png");
        QTest::qWait(80);
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
        return path;
    }

    // A state broadcast as the state listener sends it.
    static void broadcastState(vpn::KyrelConnectionState state, const QString &connectionId) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.connectionId = connectionId;
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(vpn::notifications::kVPNState),
                                                           info);
    }

    // A connection to `server` as the panel hears of it: asked for, then
    // broadcast connecting and connected under the attempt's id.
    static void broadcastConnected(const inventory::ServerPtr &server, const QString &id) {
        platform::UserDefaults::standard()->setString(
            QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId), id);
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
        broadcastState(vpn::KyrelConnectionState::Connecting, id);
        broadcastState(vpn::KyrelConnectionState::Connected, id);
    }

    // The lower area once the named page has come through the bottom segue.
    static bool pageSettled(dashboard::ConnectionBottomController *bottom, const char *name) {
        return spinUntil(
            [&] {
                QWidget *page = bottom->presentedPage();
                return page && page->objectName() == QLatin1String(name) && page->isVisible() &&
                       !bottom->findChild<QWidget *>(QStringLiteral("transitionSnapshot"));
            },
            10s);
    }

    // The Locations tab's list screen, once it shows.
    static locations::CountriesViewController *showLocations(AppMainViewController *main) {
        main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Locations));
        locations::CountriesViewController *list = nullptr;
        spinUntil(
            [&] {
                list = main->window()->findChild<locations::CountriesViewController *>();
                return list && list->isVisible();
            },
            10s);
        return list && list->isVisible() ? list : nullptr;
    }

    // The preferences tab on its general pane, once it shows.
    static settings::Preferences1ViewController *generalPane(AppMainViewController *main) {
        TabsViewController *tabs = main->tabsController();
        tabs->selectTab(tabs->buttonFor(MainTab::Prefences));
        auto *panes = main->findChild<settings::Preferences1ViewController *>();
        if (!panes || !spinUntil([&] { return panes->isVisible(); }, 5s)) return nullptr;
        panes->showPaneAt(0);
        return panes;
    }
    // The shown button of that name on the panes.
    static QPushButton *shownIn(settings::Preferences1ViewController *panes, const char *name) {
        QPushButton *found = nullptr;
        spinUntil(
            [&] {
                for (QPushButton *b : panes->findChildren<QPushButton *>(QString::fromLatin1(name)))
                    if (b->isVisible()) found = b;
                return found != nullptr;
            },
            5s);
        return found;
    }
    // Clear preferences pressed and its question answered yes; the question's texts.
    static QString clearPreferences(settings::Preferences1ViewController *panes) {
        QPushButton *clear = shownIn(panes, "btnClearPreferences");
        if (!clear) return {};
        QTest::mouseClick(clear, Qt::LeftButton);
        QMessageBox *dialog = visibleDialog("showClearPreferences");
        if (!dialog) return {};
        const QString said = dialog->text() + QLatin1Char('\n') + dialog->informativeText();
        QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);
        return said;
    }

    std::unique_ptr<vorlan::testing::FakeLogind> logind_;
    int quits_ = 0;
};

// Every entry of the bundled catalogue gets both its buttons on the
// dashboard's bar, and each acts as its caption says: "Try Again" dials
// again, "Cancel" and "Close" only dismiss the bar, any other caption runs
// the error's action (the support article on the configured support host,
// the protocols pane of the window's own preferences, the locations, the
// troubleshooting page).
TEST_F(BindingsTest, EveryCatalogueActionHasAButtonThatActs) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr) << "the dashboard did not come";
    QFile file(platform::Bundle::main()->resourcePath(QStringLiteral("error"), QStringLiteral("json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject catalogue =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("kyrel")).toObject();
    ASSERT_FALSE(catalogue.isEmpty());
    auto &center = platform::NotificationCenter::defaultCenter();
    int dials = 0;
    platform::ObserverToken dialled = center.addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), [&](const platform::Notification &) { ++dials; });
    TabsViewController *tabs = main->tabsController();
    bool retried = false, dismissed = false;
    for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString action = entry.value(QStringLiteral("action")).toString();
        for (const char *which : {"primaryButton", "secondaryButton"}) {
            const QString caption = entry.value(QString::fromLatin1(which) == QLatin1String("primaryButton")
                                                    ? QStringLiteral("primary_cta")
                                                    : QStringLiteral("secondary_cta"))
                                        .toString();
            SCOPED_TRACE((it.key() + QLatin1Char(' ') + action + QStringLiteral(": ") + caption).toStdString());
            tabs->selectTab(tabs->buttonFor(MainTab::Dashboard));
            failWith(it.key().toLongLong());
            QPushButton *button = shownButton(main->notificationBar(), which);
            ASSERT_NE(button, nullptr) << "no button for this caption";
            EXPECT_EQ(button->text(), caption);
            const size_t pagesBefore = browser_->opened.size();
            const int dialsBefore = dials;
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(main->notificationBar()->barHidden()) << "a pressed button leaves the bar up";

            if (caption == QLatin1String("Try Again")) {
                retried = true;
                EXPECT_TRUE(spinUntil([&] { return dials > dialsBefore; }, 5s)) << "nothing dialled";
                EXPECT_EQ(browser_->opened.size(), pagesBefore) << "a page opened instead";
                sdk::KyrelManager::sharedInstance()->cancelVPN();
                EXPECT_TRUE(spinUntil([&] { return main->notificationBar()->message().contains(
                                                       errors::AppError::lookup(-408, false).title.value_or("?")); },
                                      10s))
                    << "the cancelled attempt offers no troubleshooter";
                // Nothing of that attempt may reach a later test.
                EXPECT_TRUE(spinUntil(
                    [] { return !sdk::isBusyStatus(sdk::KyrelManager::sharedInstance()->getCurrentVPNStatus()); },
                    10s));
            } else if (caption == QLatin1String("Cancel") || caption == QLatin1String("Close")) {
                dismissed = true;
                QTest::qWait(300);
                EXPECT_EQ(browser_->opened.size(), pagesBefore) << "a page opened";
                EXPECT_EQ(dials, dialsBefore);
                EXPECT_EQ(preferencesWindow(), nullptr);
                EXPECT_EQ(tabs->currentlySelectedTab(), tabs->buttonFor(MainTab::Dashboard));
                auto *page = main->window()->findChild<support::TroubleshootViewController *>();
                EXPECT_FALSE(page && page->isVisible()) << "the troubleshooter opened";
            } else if (action == QLatin1String("support")) {
                // The configured support host (the fixture's), not the catalogue's own.
                EXPECT_TRUE(spinUntil([&] { return opened(QStringLiteral("https://127.0.0.1:9/hc/en-us")); }, 5s))
                    << "the support article did not open on the configured host";
            } else if (action == QLatin1String("show-protocols-screen")) {
                // The window's own preferences, on the protocols pane; no second window.
                EXPECT_TRUE(spinUntil(
                    [&] { return tabs->currentlySelectedTab() == tabs->buttonFor(MainTab::Prefences); }, 5s));
                auto *panes = main->findChild<settings::Preferences1ViewController *>();
                ASSERT_NE(panes, nullptr);
                EXPECT_EQ(panes->highlightedPane(), 1);
                EXPECT_TRUE(spinUntil(
                    [&] {
                        auto *pane = panes->findChild<settings::ProtocolsViewController *>();
                        return pane && pane->isVisible();
                    },
                    5s))
                    << "no protocols pane";
                EXPECT_EQ(preferencesWindow(), nullptr) << "a second preferences window";
            } else if (action == QLatin1String("show-locations-screen")) {
                EXPECT_TRUE(spinUntil(
                    [&] { return tabs->currentlySelectedTab() == tabs->buttonFor(MainTab::Locations); }, 5s));
            } else {
                // Any other action asks for the troubleshooting page with the attempt's properties.
                support::TroubleshootViewController *page = troubleshootingPage(main->window());
                ASSERT_NE(page, nullptr) << "the troubleshooting page did not show";
                ASSERT_TRUE(page->utcProperties().has_value());
                EXPECT_EQ(page->utcProperties()->value(QStringLiteral("error_code")).toLongLong(),
                          it.key().toLongLong());
                center.post(QStringLiteral("DismissTroubleshootForUTC"));
                EXPECT_TRUE(spinUntil([&] { return !page->isVisible(); }, 5s));
            }
            center.post(QStringLiteral("HideNotification"));
            ASSERT_TRUE(spinUntil([&] { return main->notificationBar()->barHidden(); }, 5s));
        }
    }
    EXPECT_TRUE(retried && dismissed) << "the catalogue no longer has a retry and a dismiss button";
}

// An expired subscription shows the red bar whenever the dashboard appears;
// its button opens the account page.
TEST_F(BindingsTest, ExpiredAccountShowsTheBarWhoseButtonOpensTheAccountPage) {
    QString expired = QString::fromLatin1(kProfile);
    expired.replace(QStringLiteral("\"status\":\"active\""), QStringLiteral("\"status\":\"expired\""));
    accounts_.setProfile(expired.toStdString());
    AppMainViewController *main = launchToDashboard(foundation::User::Status::Expired);
    ASSERT_NE(main, nullptr);
    NotificationBarController *bar = main->notificationBar();
    QPushButton *renew = shownButton(bar, "primaryButton");
    ASSERT_NE(renew, nullptr) << "no expired bar";
    EXPECT_TRUE(bar->isFromExpire());
    EXPECT_EQ(renew->text(), foundation::localized("user.expire.popup.button.one"));
    EXPECT_TRUE(bar->message().contains(foundation::localized("user.subscription.expired.message")));
    QTest::mouseClick(renew, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("#account")); }, 5s)) << "no account page";

    // Another appearance of the dashboard shows it again.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("HideNotification"));
    ASSERT_TRUE(spinUntil([&] { return bar->barHidden(); }, 5s));
    main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Locations));
    main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Dashboard));
    EXPECT_NE(shownButton(bar, "primaryButton"), nullptr) << "not shown on the next appearance";
}

// logind's PrepareForSleep(false) reconnects while the setting is on.
TEST_F(BindingsTest, WakeFromTheLogindStandInReconnectsOnlyWithTheSettingOn) {
    logind_ = std::make_unique<vorlan::testing::FakeLogind>();
    if (!logind_->publish()) GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    // Heard in this process on the same bus: once it fires, the app heard the same signal.
    int heard = 0;
    platform::WakeListener probe(logind_->target(), [&] { ++heard; });
    ASSERT_TRUE(probe.isListening());
    const QString key = QStringLiteral("AppPreference.onGoingConnectionId");
    auto defaults = platform::UserDefaults::standard();
    defaults->setString(key, QStringLiteral("before"));

    foundation::PreservedPreferences(defaults, foundation::User()).setAutoConnectFromSleep(false);
    logind_->announceSleep(true);
    logind_->announceSleep(false);
    ASSERT_TRUE(spinUntil([&] { return heard == 1; }, 10s));
    EXPECT_EQ(defaults->stringForKey(key), QStringLiteral("before")) << "reconnected with the setting off";

    foundation::PreservedPreferences(defaults, foundation::User()).setAutoConnectFromSleep(true);
    logind_->announceSleep(true); // going to sleep is no wake
    logind_->announceSleep(false);
    ASSERT_TRUE(spinUntil([&] { return heard == 2; }, 10s));
    EXPECT_NE(defaults->stringForKey(key), QStringLiteral("before")) << "no reconnect after the wake";
    bool ok = false;
    defaults->stringForKey(key).value_or(QString()).toDouble(&ok);
    EXPECT_TRUE(ok) << "a new connection id is a time";
}

// The tray's three items and the window's menus, each triggered.
TEST_F(BindingsTest, EachMenuItemActs) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->statusMenu(), nullptr);
    QWidget *window = main->window();

    // The tray menu as a click builds it.
    std::unique_ptr<QMenu> tray = main->statusMenu()->buildMenu();
    auto trayItem = [&](const char *name) { return tray->findChild<QAction *>(QString::fromLatin1(name)); };
    for (const char *name : {"toggleConnect", "makeAppVisible", "quitApp"})
        ASSERT_NE(trayItem(name), nullptr) << name;
    EXPECT_EQ(trayItem("toggleConnect")->text(), foundation::localized("status.menu.connect"));
    const auto server = inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                                QStringLiteral("DE"), QStringLiteral("Germany"));
    foundation::setEncodedServer(*platform::UserDefaults::standard(), server,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    window->hide();
    trayItem("makeAppVisible")->trigger();
    EXPECT_TRUE(spinUntil([&] { return window->isVisible(); }, 5s));
    const int quitsBefore = quits_;
    trayItem("quitApp")->trigger();
    EXPECT_TRUE(spinUntil([&] { return quits_ == quitsBefore + 1; }, 5s)) << "quit did not go through";

    // The window's menus.
    QMenuBar *bar = main->menuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    auto item = [&](const char *name) { return bar->findChild<QAction *>(QString::fromLatin1(name)); };
    for (const char *name : {"checkForUpdate", "showPreferences", "logout", "quitApp", "showFaq",
                             "contactSupport", "showPrivacyAndPolicy", "showTermsAndCondition"})
        ASSERT_NE(item(name), nullptr) << name;
    item("showFaq")->trigger();
    EXPECT_TRUE(opened(QStringLiteral("#faqs")));
    item("contactSupport")->trigger();
    EXPECT_TRUE(opened(QStringLiteral("/Home/LiveChat")));
    const size_t pages = browser_->opened.size();
    item("showPrivacyAndPolicy")->trigger();
    item("showTermsAndCondition")->trigger();
    EXPECT_EQ(browser_->opened.size(), pages + 2);
    item("showPreferences")->trigger(); // the window's own preferences
    EXPECT_TRUE(spinUntil(
        [&] {
            return main->tabsController()->currentlySelectedTab() ==
                   main->tabsController()->buttonFor(MainTab::Prefences);
        },
        5s))
        << "no preferences";
    EXPECT_EQ(preferencesWindow(), nullptr) << "a second preferences window";
    item("quitApp")->trigger();
    EXPECT_TRUE(spinUntil([&] { return quits_ == quitsBefore + 2; }, 5s));
    // The update check asks the operator's API.
    item("checkForUpdate")->trigger();
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const auto &request : accounts_.requests())
                if (request.path.find("/app/latest/version/mac") != std::string::npos) return true;
            return false;
        },
        10s))
        << "no update request";
    // The tray's Connect dials the recommended location (the SDK's own
    // fetch may replace the stored one); the attempt fails without a tunnel program.
    QStringList requested;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), [&](const platform::Notification &n) {
            if (const auto *asked = n.objectAs<inventory::ServerPtr>(); asked && *asked)
                requested << (*asked)->name();
        });
    trayItem("toggleConnect")->trigger();
    EXPECT_EQ(requested.size(), 1) << "Connect asked for no location";
    token.reset();
    // While it connects the same item reads Disconnect and cancels; an
    // attempt that failed first (the lab's servers are not up) is over anyway.
    const auto sdkManager = sdk::KyrelManager::sharedInstance();
    if (sdkManager->getCurrentVPNStatus() == sdk::StatusConnecting) {
        tray = main->statusMenu()->buildMenu();
        EXPECT_EQ(trayItem("toggleConnect")->text(), foundation::localized("status.menu.disconnect"));
        trayItem("toggleConnect")->trigger();
    }
    EXPECT_TRUE(spinUntil([&] { return !sdk::isBusyStatus(sdkManager->getCurrentVPNStatus()); }, 20s));
    // Log Out signs the user out (no connection: no question), and the menus go.
    item("logout")->trigger();
    // An automatic retry of that attempt may be under way: then Log Out asks first.
    EXPECT_TRUE(spinUntil(
        [] {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (auto *box : top->findChildren<QMessageBox *>(QStringLiteral("showLogoutConfirmation")))
                    if (box->isVisible() && !box->buttons().isEmpty()) box->buttons().first()->click();
            return !foundation::User().loggedIn();
        },
        10s))
        << "still signed in";
    EXPECT_TRUE(spinUntil([&] { return !bar->isVisible(); }, 5s))
        << "status menu " << (main->statusMenu() != nullptr) << " bar hidden " << bar->isHidden()
        << " actions " << bar->actions().size();
}

// The lower area's pages come and go through the kit's bottom segue in the
// running app: the shown page leaves first, then the page for the state comes.
TEST_F(BindingsTest, LowerAreaPagesComeThroughTheBottomSegue) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    auto *screen = main->window()->findChild<dashboard::DashboardScreen *>();
    ASSERT_NE(screen, nullptr);
    dashboard::ConnectionBottomController *bottom = screen->bottom();
    ASSERT_TRUE(pageSettled(bottom, "dashboardFirst")) << "no recommended page at start";

    broadcastState(vpn::KyrelConnectionState::Connecting, QStringLiteral("1.5"));
    EXPECT_EQ(bottom->presentedPage(), nullptr) << "the shown page leaves first";
    EXPECT_NE(bottom->findChild<QWidget *>(QStringLiteral("transitionSnapshot")), nullptr);
    ASSERT_TRUE(pageSettled(bottom, "dashboardCancel")) << "no cancel page while connecting";
    QWidget *cancel = bottom->presentedPage();
    EXPECT_EQ(cancel->geometry().bottom(), bottom->rect().bottom());
    EXPECT_EQ(cancel->width(), bottom->width());
    EXPECT_NE(cancel->findChild<QPushButton *>(QStringLiteral("cancelButton")), nullptr);

    broadcastState(vpn::KyrelConnectionState::Disconnected, QStringLiteral("1.5"));
    ASSERT_TRUE(pageSettled(bottom, "dashboardFirst")) << "the page did not come back";
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(cancel->parentWidget(), bottom) << "a dismissed page stays the area's";
}

// The Locations header's sort button opens the popover with the list's sort
// view, and its choices sort the list and close it.
TEST_F(BindingsTest, TheLocationsSortPopoverOpensAndItsChoicesSort) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    locations::CountriesViewController *list = showLocations(main);
    ASSERT_NE(list, nullptr);
    auto *sort = list->findChild<QToolButton *>(QStringLiteral("btnSort"));
    ASSERT_TRUE(sort && sort->isVisible());
    ASSERT_TRUE(spinUntil([&] { return sort->isEnabled(); }, 30s)) << "the list never loaded";
    for (const char *choice : {"btnAlphabetically", "btnPopularity"}) {
        SCOPED_TRACE(choice);
        QTest::mouseClick(sort, Qt::LeftButton);
        ui::PopOver *popover = list->popOver();
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(popover->parentWidget(), main->window()) << "not over the window";
        auto *view = qobject_cast<locations::SortView *>(popover->sortView());
        ASSERT_NE(view, nullptr) << "the popover shows no sort view";
        ASSERT_TRUE(view->isVisible());
        // Whole, inside the window, just below the button, no choice cut short.
        const QRect shown(view->mapTo(main->window(), QPoint(0, 0)), view->size());
        EXPECT_TRUE(main->window()->rect().contains(shown)) << "the choices go past the window";
        EXPECT_GE(shown.top(), sort->mapTo(main->window(), QPoint(0, sort->height())).y())
            << "the choices cover the sort button";
        for (QLabel *label : view->findChildren<QLabel *>())
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString() << " is cut";
        auto *button = view->findChild<QToolButton *>(QString::fromLatin1(choice));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return list->popOver() == nullptr; }, 5s)) << "the popover stayed";
        const bool byName = QLatin1String(choice) == QLatin1String("btnAlphabetically");
        EXPECT_EQ(api::AppManager::shared().isAlphabaticalSortingEnabled.load(), byName);
        EXPECT_EQ(api::AppManager::shared().isPopularitySortingEnabled.load(), !byName);
    }
    // A click beside the sort view closes it too.
    QTest::mouseClick(sort, Qt::LeftButton);
    ASSERT_NE(list->popOver(), nullptr);
    QTest::mouseClick(list->popOver(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(spinUntil([&] { return list->popOver() == nullptr; }, 5s));
}

// The kit in the screens: the lower area's pages, the panel's styled views
// and the sort popover, in English and Polish, light and dark.
TEST_F(BindingsTest, KitScreenshots) {
    for (const char *language : {"en", "pl"}) {
        SCOPED_TRACE(language);
        i18n::LanguageManager::shared().apply(QString::fromLatin1(language));
        AppMainViewController *main = launchToDashboard();
        ASSERT_NE(main, nullptr);
        QWidget *window = main->window();
        dashboard::ConnectionBottomController *bottom =
            window->findChild<dashboard::DashboardScreen *>()->bottom();
        for (const bool dark : {false, true}) {
            ui::Palette::shared().setAppearance(dark ? ui::Appearance::Dark : ui::Appearance::Light);
            const QString suffix =
                QString::fromLatin1(language) + (dark ? QStringLiteral("-dark") : QString());
            main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Dashboard));
            ASSERT_TRUE(pageSettled(bottom, "dashboardFirst"));
            QTest::qWait(600); // the cross-fade to the dashboard ends
            save(window, QStringLiteral("kit-page-recommended-") + suffix);
            // A new attempt each time: a repeated id brings no cancel page.
            const QString attempt = dark ? QStringLiteral("3.5") : QStringLiteral("2.5");
            broadcastState(vpn::KyrelConnectionState::Connecting, attempt);
            ASSERT_TRUE(pageSettled(bottom, "dashboardCancel"));
            save(window, QStringLiteral("kit-page-cancel-") + suffix);
            broadcastState(vpn::KyrelConnectionState::Disconnected, attempt);
            ASSERT_TRUE(pageSettled(bottom, "dashboardFirst"));

            locations::CountriesViewController *list = showLocations(main);
            ASSERT_NE(list, nullptr);
            auto *sort = list->findChild<QToolButton *>(QStringLiteral("btnSort"));
            ASSERT_TRUE(spinUntil([&] { return sort->isEnabled(); }, 30s));
            QTest::qWait(600);
            QTest::mouseClick(sort, Qt::LeftButton);
            ASSERT_NE(list->popOver(), nullptr);
            save(window, QStringLiteral("kit-sort-popover-") + suffix);
            QTest::mouseClick(sort, Qt::LeftButton);
        }
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        application_.reset();
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// Pictures of what the bindings reach: the expired bar, the troubleshooting
// page reached from the bar, the preferences window and the menus, in English
// and Polish, light and dark.
TEST_F(BindingsTest, Screenshots) {
    QString expired = QString::fromLatin1(kProfile);
    expired.replace(QStringLiteral("\"status\":\"active\""), QStringLiteral("\"status\":\"expired\""));
    accounts_.setProfile(expired.toStdString());
    for (const char *language : {"en", "pl"}) {
        SCOPED_TRACE(language);
        i18n::LanguageManager::shared().apply(QString::fromLatin1(language));
        AppMainViewController *main = launchToDashboard(foundation::User::Status::Expired);
        ASSERT_NE(main, nullptr);
        QWidget *window = main->window();
        for (const bool dark : {false, true}) {
            ui::Palette::shared().setAppearance(dark ? ui::Appearance::Dark : ui::Appearance::Light);
            const QString suffix =
                QString::fromLatin1(language) + (dark ? QStringLiteral("-dark") : QString());
            main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Locations));
            main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Dashboard));
            ASSERT_NE(shownButton(main->notificationBar(), "primaryButton"), nullptr);
            QTest::qWait(600); // the cross-fade to the dashboard ends
            save(window, QStringLiteral("expired-bar-") + suffix);

            failWith(-408);
            QPushButton *troubleshoot = shownButton(main->notificationBar(), "primaryButton");
            ASSERT_NE(troubleshoot, nullptr);
            save(window, QStringLiteral("troubleshoot-bar-") + suffix);
            QTest::mouseClick(troubleshoot, Qt::LeftButton);
            ASSERT_NE(troubleshootingPage(window), nullptr);
            QTest::qWait(300); // the page's check answers
            save(window, QStringLiteral("troubleshoot-page-") + suffix);
            platform::NotificationCenter::defaultCenter().post(QStringLiteral("DismissTroubleshootForUTC"));

            failWith(5003);
            QPushButton *change = shownButton(main->notificationBar(), "primaryButton");
            ASSERT_NE(change, nullptr);
            QTest::mouseClick(change, Qt::LeftButton);
            auto *panes = main->findChild<settings::Preferences1ViewController *>();
            ASSERT_NE(panes, nullptr);
            ASSERT_TRUE(spinUntil([&] { return panes->isVisible() && panes->highlightedPane() == 1; }, 5s));
            QTest::qWait(600); // the cross-fade to the preferences ends
            // The pane is in sight, not below the settings.
            auto *scroll = panes->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
            auto *protocols = panes->findChild<settings::ProtocolsViewController *>();
            ASSERT_TRUE(scroll && protocols);
            EXPECT_LT(protocols->mapTo(scroll->viewport(), QPoint(0, 0)).y(), scroll->viewport()->height() / 2)
                << "the protocols pane is out of sight";
            save(window, QStringLiteral("preferences-protocols-") + suffix);
            panes->showPaneAt(0);
            save(window, QStringLiteral("preferences-general-") + suffix);
            main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Dashboard));
            platform::NotificationCenter::defaultCenter().post(QStringLiteral("HideNotification"));

            for (QMenu *menu : main->menuBar()->findChildren<QMenu *>()) {
                if (menu->objectName().isEmpty()) continue; // the bar's overflow menu
                menu->popup(window->mapToGlobal(QPoint(0, 0)));
                save(menu, QStringLiteral("menu-") + menu->objectName() + QLatin1Char('-') + suffix);
                menu->hide();
            }
            save(window, QStringLiteral("window-menu-bar-") + suffix);
            std::unique_ptr<QMenu> tray = main->statusMenu()->buildMenu();
            tray->popup(QPoint(0, 0));
            save(tray.get(), QStringLiteral("menu-tray-") + suffix);
            tray->hide();
        }
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        application_.reset();
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// The sidebar beside the dashboard, open as the app starts and closed to its
// rail by the menu button: the connected tile's texts show whole with the
// desktop's font and a city of usual length either way; with a larger font or
// a long name they end in "…" where they no longer fit (never a letter cut
// through, the whole text still their tooltip and accessible name). Nothing
// else in the lower row is cut. English and Polish, light and dark.
TEST_F(BindingsTest, TheConnectedTilesTextsShowWholeOrEndInAnEllipsisNeverCut) {
    const QFont desktopFont = QApplication::font();
    const struct {
        const char *language;
        bool dark, largerFont;
        const char *city;
    } cases[] = {
        {"en", false, false, "Berlin"},
        {"pl", false, false, "Berlin"},
        {"en", true, false, "Berlin"},
        {"pl", true, false, "Berlin"},
        {"pl", false, true, "Berlin"},
        {"en", true, true, "Berlin"},
        {"pl", false, false, "Frankfurt am Main"},
        {"en", true, false, "Frankfurt am Main"},
    };
    int attempt = 40;
    for (const char *code : {"en", "pl"}) {
        i18n::LanguageManager::shared().apply(QString::fromLatin1(code));
        AppMainViewController *main = launchToDashboard();
        ASSERT_NE(main, nullptr);
        QWidget *window = main->window();
        for (const auto &c : cases) {
            if (QLatin1String(c.language) != QLatin1String(code)) continue;
            const bool usual = !c.largerFont && QLatin1String(c.city) == QLatin1String("Berlin");
            const QString name =
                QString::fromLatin1(c.language) + (c.dark ? QStringLiteral("-dark") : QString()) +
                (c.largerFont ? QStringLiteral("-large") : QString()) +
                (QLatin1String(c.city) == QLatin1String("Berlin") ? QString() : QStringLiteral("-long"));
            SCOPED_TRACE(name.toStdString());
            ui::Palette::shared().setAppearance(c.dark ? ui::Appearance::Dark : ui::Appearance::Light);
            QFont font = desktopFont;
            if (c.largerFont) font.setPointSizeF(desktopFont.pointSizeF() * 1.4);
            QApplication::setFont(font);
            const auto city = inventory::Server::make(QStringLiteral("de-city"), inventory::ServerType::City,
                                                      QStringLiteral("DE"), QString::fromLatin1(c.city));
            const QString id = QStringLiteral("%1.5").arg(++attempt);
            // Over OpenVPN the row has its Pause control too.
            foundation::PreservedPreferences().setSelectedProtocol(foundation::VPNProtocol::UDP);
            broadcastConnected(city, id);
            auto *bottom = window->findChild<QWidget *>(QStringLiteral("bottomView"));
            auto *tile = window->findChild<QWidget *>(QStringLiteral("recommendedView"));
            auto *place = window->findChild<ui::ElidedLabel *>(QStringLiteral("recommendedName"));
            auto *heading = window->findChild<ui::ElidedLabel *>(QStringLiteral("lblConnectionDetails"));
            ASSERT_TRUE(bottom && tile && place && heading) << "no connected tile";
            const QString shownName = inventory::serverDisplayName(*city);
            ASSERT_TRUE(spinUntil([&] { return tile->isVisible() && place->text() == shownName; }, 10s))
                << place->text().toStdString();
            QTest::qWait(600); // the cross-fade and the lower area settle

            // Every text of the lower row inside the window, whole or, for
            // the tile's two, ending in the ellipsis.
            auto checkRow = [&](const char *state) {
                SCOPED_TRACE(state);
                for (QLabel *label : bottom->findChildren<QLabel *>()) {
                    if (!label->isVisible() || label->text().isEmpty()) continue;
                    SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
                    EXPECT_TRUE(
                        window->rect().contains(QRect(label->mapTo(window, QPoint(0, 0)), label->size())))
                        << "outside the window";
                    EXPECT_GE(label->height(), label->fontMetrics().height()) << "cut at the bottom";
                    auto *elided = qobject_cast<ui::ElidedLabel *>(label);
                    const QString shown = elided ? elided->shownText() : label->text();
                    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(shown))
                        << "cut through a letter";
                    if (shown != label->text()) {
                        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                        EXPECT_EQ(label->toolTip(), label->text());
                    }
                    if (elided) EXPECT_EQ(label->accessibleName(), label->text());
                    if (usual || !elided) EXPECT_EQ(shown, label->text()) << "not whole";
                }
            };
            ASSERT_TRUE(main->sideMenuOpen()) << "the app starts with its sidebar open";
            checkRow("sidebar open");
            save(window, QStringLiteral("tile-sidebar-open-") + name);
            main->menuClick();
            ASSERT_TRUE(spinUntil(
                [&] {
                    return !main->sideMenuOpen() &&
                           main->tabsController()->width() == TabsViewController::kCollapsedWidth;
                },
                5s))
                << "the sidebar did not close";
            QTest::qWait(100);
            checkRow("sidebar closed");
            save(window, QStringLiteral("tile-sidebar-closed-") + name);
            main->menuClick();
            ASSERT_TRUE(spinUntil([&] { return main->sideMenuOpen(); }, 5s));
            broadcastState(vpn::KyrelConnectionState::Disconnected, id);
        }
        application_.reset();
    }
    QApplication::setFont(desktopFont);
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// The connection's details in English and Polish, beside the sidebar and
// beside the locations panel: every button and link shows its whole text
// ("Ustawienia połączenia ›" was cut to "Ustawienia połącz…"); pictures in
// both looks.
TEST_F(BindingsTest, TheConnectionDetailsShowTheirButtonsWhole) {
    for (const char *code : {"en", "pl"}) {
        const QString language = QString::fromLatin1(code);
        i18n::LanguageManager::shared().apply(language);
        AppMainViewController *main = launchToDashboard();
        ASSERT_NE(main, nullptr);
        QWidget *window = main->window();
        const auto city = inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                  QStringLiteral("DE"), QStringLiteral("Berlin"));
        const QString id = language == QLatin1String("en") ? QStringLiteral("61.5") : QStringLiteral("62.5");
        broadcastConnected(city, id);
        auto *tile = window->findChild<QWidget *>(QStringLiteral("recommendedView"));
        ASSERT_TRUE(tile && spinUntil([&] { return tile->isVisible(); }, 10s));
        QTest::qWait(600);
        // The tile opens them over a connection the SDK reports; the lab's
        // tunnel here never comes up, so they are opened as the tile would.
        window->findChild<dashboard::DashboardScreen *>()->panel()->presenter().expandConnectionDetail();
        QPushButton *link = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] {
                link = window->findChild<QPushButton *>(QStringLiteral("showPreferencesScreen"));
                return link && link->isVisible();
            },
            10s))
            << "the details did not open";
        for (const bool sidebarOpen : {true, false}) {
            SCOPED_TRACE(language.toStdString() +
                         (sidebarOpen ? " beside the sidebar" : " beside the panel"));
            if (main->sideMenuOpen() != sidebarOpen) {
                main->menuClick();
                ASSERT_TRUE(spinUntil([&] { return main->sideMenuOpen() == sidebarOpen; }, 5s));
            }
            QTest::qWait(600); // the details follow their container's size
            QWidget *details = link->parentWidget();
            for (QPushButton *button : details->findChildren<QPushButton *>()) {
                if (!button->isVisible()) continue;
                SCOPED_TRACE(button->objectName().toStdString() + ": " + button->text().toStdString());
                EXPECT_GE(button->width(), button->sizeHint().width()) << "cut";
                EXPECT_TRUE(
                    window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())))
                    << "outside the window";
            }
            for (const bool dark : {false, true}) {
                ui::Palette::shared().setAppearance(dark ? ui::Appearance::Dark : ui::Appearance::Light);
                save(window, QStringLiteral("details-") +
                                 (sidebarOpen ? QStringLiteral("sidebar-") : QStringLiteral("panel-")) +
                                 language + (dark ? QStringLiteral("-dark") : QString()));
            }
            ui::Palette::shared().setAppearance(ui::Appearance::Light);
        }
        broadcastState(vpn::KyrelConnectionState::Disconnected, id);
        application_.reset();
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// The languages pane marks the language the app speaks, in English and in
// Polish: to the eye (the filled radio), to the keyboard (Tab reaches each
// choice) and to a screen reader (a checked radio button named after its
// language). Light and dark.
TEST_F(BindingsTest, TheLanguagesPaneMarksTheChosenLanguage) {
    for (const char *code : {"en", "pl"}) {
        const QString language = QString::fromLatin1(code);
        i18n::LanguageManager::shared().setCurrentLanguage(language);
        AppMainViewController *main = launchToDashboard();
        ASSERT_NE(main, nullptr);
        settings::Preferences1ViewController *panes = generalPane(main);
        ASSERT_NE(panes, nullptr);
        auto *paneButton = panes->findChild<QPushButton *>(QStringLiteral("btn_language"));
        ASSERT_NE(paneButton, nullptr);
        QTest::mouseClick(paneButton, Qt::LeftButton);
        settings::LanguagesViewController *pane = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] {
                for (auto *found : panes->findChildren<settings::LanguagesViewController *>())
                    if (found->isVisible()) pane = found;
                return pane != nullptr;
            },
            5s))
            << "no languages pane";
        QTest::qWait(400);
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(language.toStdString() + (dark ? " dark" : " light"));
            ui::Palette::shared().setAppearance(dark ? ui::Appearance::Dark : ui::Appearance::Light);
            const struct {
                const char *radio, *name;
                bool chosen;
            } rows[] = {{"radioEnglish", "English", language == QLatin1String("en")},
                        {"radioPolsih", "Polski", language == QLatin1String("pl")}};
            auto *scroll = panes->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
            ASSERT_NE(scroll, nullptr);
            for (const auto &row : rows) {
                SCOPED_TRACE(row.name);
                auto *radio = pane->findChild<QAbstractButton *>(QString::fromLatin1(row.radio));
                ASSERT_TRUE(radio && radio->isVisible());
                EXPECT_TRUE(scroll->viewport()->rect().contains(
                    QRect(radio->mapTo(scroll->viewport(), QPoint(0, 0)), radio->size())))
                    << "the choice is out of sight";
                EXPECT_EQ(radio->isChecked(), row.chosen) << "not marked as it is";
                EXPECT_TRUE(radio->focusPolicy() & Qt::TabFocus) << "no Tab stop";
                QAccessibleInterface *read = QAccessible::queryAccessibleInterface(radio);
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(read->role(), QAccessible::RadioButton);
                EXPECT_EQ(read->text(QAccessible::Name), QString::fromLatin1(row.name));
                EXPECT_EQ(bool(read->state().checked), row.chosen) << "a screen reader hears it otherwise";
            }
            save(main->window(),
                 QStringLiteral("languages-pane-") + language + (dark ? QStringLiteral("-dark") : QString()));
        }
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        application_.reset();
    }
    i18n::LanguageManager::shared().setCurrentLanguage(QStringLiteral("en"));
}

// The Locations tab's All / Favourites / Recent chips are stops of the Tab
// key, in order, and Space or Enter on one chooses it, as a click does; a
// screen reader hears each as a page tab, the chosen one selected.
TEST_F(BindingsTest, TheLocationChipsAreTabStopsThatActOnKeys) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    locations::CountriesViewController *list = showLocations(main);
    ASSERT_NE(list, nullptr);
    QWidget *window = main->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    auto *search = list->findChild<QLineEdit *>();
    ASSERT_NE(search, nullptr);
    // From the sidebar's Locations button, Tab by Tab through the window.
    main->tabsController()->buttonFor(MainTab::Locations)->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int press = 0; press < 40 && !reached.contains(QStringLiteral("recentTabView")); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QWidget *focused = QApplication::focusWidget()) reached << focused->objectName();
    }
    const qsizetype all = reached.indexOf(QStringLiteral("allTabView"));
    const qsizetype favourites = reached.indexOf(QStringLiteral("favoriteTabView"));
    const qsizetype recent = reached.indexOf(QStringLiteral("recentTabView"));
    EXPECT_TRUE(all >= 0 && favourites > all && recent > favourites)
        << reached.join(QLatin1Char(' ')).toStdString();
    for (const char *chip : {"favoriteTabView", "recentTabView", "allTabView"}) {
        SCOPED_TRACE(chip);
        auto *tab = list->findChild<ui::CustomTabView *>(QString::fromLatin1(chip));
        ASSERT_NE(tab, nullptr);
        tab->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tab, QLatin1String(chip) == QLatin1String("recentTabView") ? Qt::Key_Return
                                                                                   : Qt::Key_Space);
        EXPECT_TRUE(spinUntil([&] { return tab->isSelected(); }, 5s)) << "the key did not choose it";
        // A screen reader hears a selected page tab by its title.
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(tab);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::PageTab);
        EXPECT_FALSE(read->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(read->state().selected);
        QTest::qWait(100);
        save(window, QStringLiteral("chip-focused-") + QString::fromLatin1(chip));
    }
}

// Every dialog of the catalogue, on the main window in English and Polish:
// its title and message show whole (every line, every letter) and its title
// bar names the product as the main window's does.
TEST_F(BindingsTest, EveryDialogShowsItsTitleAndMessageWhole) {
    for (const char *code : {"en", "pl"}) {
        const QString language = QString::fromLatin1(code);
        i18n::LanguageManager::shared().apply(language);
        AppMainViewController *main = launchToDashboard();
        ASSERT_NE(main, nullptr);
        for (const ui::DialogDescription &dialog : ui::dialogCatalogue()) {
            SCOPED_TRACE(language.toStdString() + " " + dialog.identifier);
            ui::AlertRequest request;
            request.identifier = QString::fromLatin1(dialog.identifier);
            request.title = ui::dialogTitle(dialog);
            request.message = ui::dialogMessage(dialog);
            request.buttons = ui::dialogButtons(dialog);
            request.window = main->window();
            ui::AlertPresenter::shared()->present(request, {});
            QMessageBox *box = visibleDialog(dialog.identifier);
            ASSERT_NE(box, nullptr);
            QTest::qWait(20);
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
                SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().left(60).toStdString());
                if (label->wordWrap())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut";
                else
                    EXPECT_GE(label->width(), label->sizeHint().width()) << "cut";
                EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                    << "outside the dialog";
            }
            EXPECT_EQ(box->windowTitle(), QStringLiteral("VORLAN VPN"));
            box->reject();
            QTest::qWait(20);
        }
        application_.reset();
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// Clearing the preferences and switching "Hide from the task bar" on and off
// (each takes the main window out of the task bar and back) leave the window
// whole: the next connection's DNS bar shows and the window paints. Under
// X11 (this test's Xvfb) the task-bar switch once took any child of the
// window for its own helper and wrote into it.
TEST_F(BindingsTest, AfterClearingPreferencesAndTheTaskBarSwitchTheNextConnectionsBarShows) {
    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    TabsViewController *tabs = main->tabsController();
    settings::Preferences1ViewController *panes = generalPane(main);
    ASSERT_NE(panes, nullptr);
    const QString hideKey = QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock);
    auto defaults = platform::UserDefaults::standard();
    for (const bool on : {true, false, true, false}) {
        QPushButton *hide = shownIn(panes, "btn_HideDockIcon");
        ASSERT_NE(hide, nullptr) << "no task-bar switch";
        QTest::mouseClick(hide, Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return defaults->boolForKey(hideKey) == on; }, 5s)) << on;
        QTest::qWait(50);
        EXPECT_FALSE(main->window()->grab().isNull());
    }
    QTest::mouseClick(shownIn(panes, "btn_HideDockIcon"), Qt::LeftButton); // on, then cleared below
    // The question says all that goes, the locations kept for the user too.
    const QString said = clearPreferences(panes);
    ASSERT_FALSE(said.isEmpty()) << "no question before clearing";
    EXPECT_TRUE(said.contains(QStringLiteral("recent")) && said.contains(QStringLiteral("favourite")))
        << said.toStdString();
    EXPECT_TRUE(spinUntil([&] { return !defaults->boolForKey(hideKey); }, 5s)) << "the switch was not cleared";

    // The next connection, with DNS outside the tunnel: its bar shows.
    tabs->selectTab(tabs->buttonFor(MainTab::Dashboard));
    broadcastState(vpn::KyrelConnectionState::Connected, QStringLiteral("2.1"));
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(vpn::notifications::kDNSProtection),
                                                       false);
    NotificationBarController *bar = main->notificationBar();
    ASSERT_TRUE(spinUntil([&] { return !bar->barHidden() && bar->isVisible(); }, 5s)) << "no DNS bar";
    EXPECT_TRUE(bar->message().contains(foundation::localized("dns.not.protected.title")));
    QTest::qWait(100);
    EXPECT_FALSE(main->window()->grab().isNull());
    broadcastState(vpn::KyrelConnectionState::Disconnected, QStringLiteral("2.1"));
}

// A user who cleared the preferences is not connected at the next start:
// nothing from before the clearing (the launch and wake settings on, an
// attempt asked for and cancelled, a connection seen up that then dropped)
// makes that start dial. (The launch setting's own connect, once switched on
// again, is the start model's test: the SDK here reports its set-up once per
// process.)
TEST_F(BindingsTest, AfterClearingPreferencesTheNextStartConnectsNothing) {
    auto &center = platform::NotificationCenter::defaultCenter();
    int dials = 0;
    platform::ObserverToken watch =
        center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                           [&](const platform::Notification &) { ++dials; });
    // The SDK's manager once the app has made it.
    auto sdkManager = [] { return sdk::KyrelManager::sharedInstance(); };
    auto idle = [&] {
        return spinUntil([&] { return !sdk::isBusyStatus(sdkManager()->getCurrentVPNStatus()); }, 20s);
    };
    auto preferences = [] {
        return foundation::PreservedPreferences(platform::UserDefaults::standard(), foundation::User());
    };

    AppMainViewController *main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    preferences().setReconnectOnLaunch(true);
    preferences().setAutoConnectFromSleep(true);
    const auto server = inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                                QStringLiteral("DE"), QStringLiteral("Germany"));
    foundation::setEncodedServer(*platform::UserDefaults::standard(), server,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    std::unique_ptr<QMenu> tray = main->statusMenu()->buildMenu();
    tray->findChild<QAction *>(QStringLiteral("toggleConnect"))->trigger();
    ASSERT_EQ(dials, 1) << "the tray's Connect asked for nothing";
    sdkManager()->cancelVPN();
    ASSERT_TRUE(idle());
    broadcastState(vpn::KyrelConnectionState::Connected, QStringLiteral("8.5"));
    broadcastState(vpn::KyrelConnectionState::Disconnected, QStringLiteral("8.5"));
    ASSERT_TRUE(idle());

    settings::Preferences1ViewController *panes = generalPane(main);
    ASSERT_NE(panes, nullptr);
    ASSERT_FALSE(clearPreferences(panes).isEmpty()) << "no question before clearing";
    ASSERT_TRUE(spinUntil([&] { return !preferences().reconnectOnLaunch(); }, 5s)) << "nothing was cleared";
    QTest::qWait(200);
    ASSERT_TRUE(idle());
    application_.reset();

    // Whatever starts a tunnel (an asked-for connection, the launch's own
    // connect, a redial of a remembered one) takes it through the SDK.
    dials = 0;
    int attempts = 0;
    platform::ObserverToken states = center.addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (info && info->state == vpn::KyrelConnectionState::Connecting) ++attempts;
        });
    main = launchToDashboard();
    ASSERT_NE(main, nullptr);
    QTest::qWait(5000); // past the launch's own connect, which waits three seconds
    EXPECT_EQ(dials, 0) << "the start after clearing asked for a connection";
    EXPECT_EQ(attempts, 0) << "the start after clearing connects";
    EXPECT_TRUE(idle());
}

} // namespace
} // namespace vorlan::shell

int main(int argc, char **argv) {
    return vorlan::shell::test_support::appStackMain(argc, argv);
}
