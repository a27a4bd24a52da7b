// Widget tests of the shell (offscreen).
#include "app/account/VORLANVPNService.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/shell/MainViewController.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/StatusIcons.h"
#include "app/shell/Screens.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/StatusPopover.h"
#include "app/shell/TabsSidebar.h"
#include "app/shell/tests/ShellFixture.h"
#include "app/support/SupportViewController.h"
#include "app/ui/ControllerRegistry.h"
#include "app/vpn/KyrelTypes.h"
#include "testing/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <thread>

namespace vorlan::shell {
namespace {

using test_support::FakeVpnControl;
using test_support::ShellTest;
using vorlan::testing::spinUntil;

// std::any keeps the exact type it is given, and receivers ask for that type: a MainTab and an int
// of the same value are different payloads. Handlers may run inside this call or on a later turn
// of the main loop, which is why some checks below wait and others don't.
void post(const char *name, std::any object = {}) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), std::move(object));
}

// Adds an alert recorder and a count of the tray menu's collaborators being made to the shell
// fixture.
class ShellWidgetsTest : public ShellTest {
protected:
    std::shared_ptr<ShellEnvironment> environment() {
        auto env = shellEnvironment(alerts);
        // The capture copies the fixture's callback before the assignment replaces it. Calling
        // env->menuCollaborators from inside the new one would call itself without end.
        env->menuCollaborators = [this, make = env->menuCollaborators] {
            ++menusMade;
            return make();
        };
        return env;
    }
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    int menusMade = 0;
};

TEST_F(ShellWidgetsTest, SplashSwapsToSignInAfterThreeSecondsOfTheTestClock) {
    registerShellControllers(environment());
    // Stands in for the clock: the splash's delay and work are stored, so the test can check the
    // three seconds without waiting for them.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    MainWindowController window;
    window.setContentViewController(std::make_unique<SplashViewController>(
        [&](std::chrono::milliseconds delay, std::function<void()> work) {
            timers.emplace_back(delay, std::move(work));
        }));
    window.show();
    EXPECT_EQ(window.contentViewController()->objectName(), QStringLiteral("splash"));
    EXPECT_EQ(window.size(), QSize(750, 500));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, std::chrono::milliseconds(3000));
    timers[0].second(); // the test clock reaches 3.0 s
    // The content is asked for again because running the work replaced the splash with another
    // controller.
    ASSERT_NE(window.contentViewController(), nullptr);
    EXPECT_EQ(window.contentViewController()->objectName(), QStringLiteral("LoginStoryboardID"));
    auto *routing = qobject_cast<InitialViewController *>(window.contentViewController());
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->currentWidget()->objectName(), QStringLiteral("signInScreen"));
    EXPECT_EQ(window.size(), QSize(750, 500));
}

TEST_F(ShellWidgetsTest, SplashStaysWhenNothingIsRegistered) {
    // The registry is shared by the process, and an earlier test may have registered the real
    // screen. A factory that gives null takes its place, so the splash finds nothing to swap to
    // and must stay.
    ui::ControllerRegistry::shared().registerController(QString::fromLatin1(kMainStoryboard),
                                                        QString::fromLatin1(kLoginStoryboardID),
                                                        [] { return nullptr; });
    std::function<void()> fire;
    MainWindowController window;
    window.setContentViewController(std::make_unique<SplashViewController>(
        [&](std::chrono::milliseconds, std::function<void()> work) { fire = std::move(work); }));
    fire();
    EXPECT_EQ(window.contentViewController()->objectName(), QStringLiteral("splash"));
}

// Walks one routing screen through its pages: 0 is sign-in, 1 the main window's content and 2 the
// update screen.
TEST_F(ShellWidgetsTest, RoutingScreenFollowsTheModel) {
    registerShellControllers(environment());
    auto made = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(kMainStoryboard),
                                                             QString::fromLatin1(kLoginStoryboardID));
    ASSERT_TRUE(made.ok());
    // The result still owns the screen; this pointer is good only while made lives.
    auto *routing = qobject_cast<InitialViewController *>(made.value().get());
    ASSERT_NE(routing, nullptr);
    routing->show();
    user->setLoggedIn(true); // before "ShowDashboard": sign-in stays
    QCoreApplication::processEvents();
    EXPECT_EQ(routing->currentIndex(), 0);
    // The dashboard needs this request as well as a signed-in user. Signing in alone left page 0
    // in place above.
    post(kShowDashboard, true);
    user->setLoggedIn(true);
    post(foundation::notifications::kLoggedInChanged, true);
    ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == 1; }));
    account::VersionCheckNotice notice;
    notice.silent = true;
    notice.version.version = QStringLiteral("3.0");
    post("VersionCheckApiResponded", notice);
    ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == 2; }));
    EXPECT_EQ(routing->currentWidget()->property("availableVersion").toString(), QStringLiteral("3.0"));
    EXPECT_TRUE(routing->currentWidget()->property("forceUpdate").toBool()); // a newer version is required
    post(foundation::notifications::kLoggedInChanged, false); // the update screen stays
    QCoreApplication::processEvents();
    EXPECT_EQ(routing->currentIndex(), 2);
    // The check follows with no turn of the event loop, so the return from the update page to page
    // 1 has to happen inside the post.
    post("RemindMeLaterClicked");
    EXPECT_EQ(routing->currentIndex(), 1);
}

// Follows a request for a tab from the sidebar, which marks its row, to the dashboard container,
// which changes the page. The page index equals the tab's number: 0 dashboard, 1 locations, 2
// notifications, 3 support, 4 profile, 5 refer a friend.
TEST_F(ShellWidgetsTest, SidebarSwitchesScreens) {
    AppMainViewController main({});
    main.resize(750, 500);
    main.show();
    auto *tabs = main.tabsController();
    auto *dashboard = main.dashboardController();
    std::vector<int> announced;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kOpenViewController), [&](const platform::Notification &n) {
            // A payload of another type gives a null pointer. It is recorded as -1, so an
            // announcement with the wrong type would fail the comparison below.
            const MainTab *tab = n.objectAs<MainTab>();
            announced.push_back(tab ? static_cast<int>(*tab) : -1);
        });
    post(kAppShowController, MainTab::Profile);
    EXPECT_TRUE(announced.empty()); // handled on a later turn of the main loop
    ASSERT_TRUE(spinUntil([&] { return dashboard->currentIndex() == 4; }));
    // Comparing the whole list also proves that one request leads to one announcement.
    EXPECT_EQ(announced, std::vector<int>{4});
    EXPECT_EQ(tabs->highlightedTag(), 4);
    EXPECT_EQ(tabs->currentlySelectedTab()->objectName(), QStringLiteral("profileTab"));
    EXPECT_TRUE(
        tabs->findChild<QPushButton *>(QStringLiteral("profileTab"))->property("highlighted").toBool());
    EXPECT_FALSE(
        tabs->findChild<QPushButton *>(QStringLiteral("dashboardTab"))->property("highlighted").toBool());

    post(kAppShowController, MainTab::ReferFriend);
    ASSERT_TRUE(spinUntil([&] { return dashboard->currentIndex() == 5; }));
    // The screen is shown although no row stands for it, so the highlight is cleared instead of
    // staying on the profile.
    EXPECT_EQ(tabs->highlightedTag(), -1); // no row of its own

    // The number 4 is the profile's, but it travels as an int and not as a MainTab. Were it
    // accepted, the container would leave page 5.
    post(kAppShowController, 4);              // not a tab
    post(kAppShowController, MainTab::About); // ignored by the sidebar
    // Requests are handled on a later turn, so the loop has to run for a while before "nothing
    // changed" means anything.
    QTest::qWait(50);
    EXPECT_EQ(dashboard->currentIndex(), 5);

    // The notifications list has its row: a request for it is no longer dropped.
    post(kAppShowController, MainTab::Notifications);
    ASSERT_TRUE(spinUntil([&] { return dashboard->currentIndex() == 2; }));
    EXPECT_EQ(tabs->highlightedTag(), 2);
    auto *notifications = tabs->findChild<QPushButton *>(QStringLiteral("notificationsTab"));
    ASSERT_NE(notifications, nullptr);
    EXPECT_TRUE(notifications->isVisible());
    EXPECT_TRUE(notifications->property("highlighted").toBool());

    QTest::mouseClick(tabs->findChild<QPushButton *>(QStringLiteral("locationTab")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return dashboard->currentIndex() == 1; }));
}

TEST_F(ShellWidgetsTest, TheSupportTabIsTheSupportScreen) {
    // Puts the real support screen into the shared registry before the main view is built, since
    // the view takes its pages from there.
    support::registerSupportScreens(ui::ControllerRegistry::shared());
    AppMainViewController main({}); // not shown: the tab's FAQ pane starts no web engine here
    QWidget *screen = main.dashboardController()->widget(static_cast<int>(MainTab::Support1));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->objectName(), QStringLiteral("supportScreen"));
    EXPECT_NE(qobject_cast<support::SupportViewController1 *>(screen), nullptr);
    // It fits beside the open sidebar without squeezing it.
    EXPECT_LE(screen->minimumSizeHint().width(), kContentWidth - TabsViewController::kOpenWidth);
    EXPECT_LE(screen->minimumSizeHint().height(), kContentHeight);
    // The other tests here show the Support tab; its FAQ would ask the web, so they get a plain screen.
    ui::ControllerRegistry::shared().registerController(QStringLiteral("Main"), QStringLiteral("supportScreen"),
                                                        [] { return std::make_unique<QWidget>(); });
}

TEST_F(ShellWidgetsTest, TheSidebarFootShowsTheVersionAndItsFeedbackButtonOpensSupport) {
    int tracked = 0;
    std::vector<QUrl> opened;
    // The click's two outside effects, tracking and opening an address, are passed in as
    // functions. The test can count them and no browser starts.
    MainViewController foot({[&] { ++tracked; }, [&](const QUrl &url) { opened.push_back(url); }},
                            QStringLiteral("1.0.0 (1)"));
    EXPECT_EQ(foot.property("versionString").toString(), QStringLiteral("1.0.0 (1)"));
    auto *button = foot.findChild<QPushButton *>(QStringLiteral("feedbackButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(tracked, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://www.vorlan.example/Home/Support"));

    // The sidebar carries it, with the bundle's version, and hides it on the rail.
    TabsViewController sidebar;
    auto *inSidebar = sidebar.findChild<MainViewController *>();
    ASSERT_NE(inSidebar, nullptr);
    EXPECT_FALSE(inSidebar->versionString().isEmpty());
    sidebar.show();
    EXPECT_TRUE(inSidebar->isVisible());
    sidebar.setCollapsed(true);
    // The foot has to be hidden as soon as the sidebar is told to collapse; there is no wait here
    // for the width to finish changing.
    EXPECT_FALSE(inSidebar->isVisible());
}

// Drives the sidebar by mouse, shortcut and focused button, then with clicks that arrive while it
// is still moving.
TEST_F(ShellWidgetsTest, SidebarClosesToARailAndOpensAgainByMouseAndKeyboard) {
    AppMainViewController main({});
    main.resize(750, 500);
    main.show();
    main.activateWindow();
    // Focus and the window's shortcut work only in an active window, so the keyboard part below
    // would fail for the wrong reason without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    auto *tabs = main.tabsController();
    auto *menu = tabs->findChild<QPushButton *>(QStringLiteral("menuTab"));
    auto *home = tabs->findChild<QPushButton *>(QStringLiteral("dashboardTab"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(main.sideMenuOpen());
    EXPECT_EQ(tabs->width(), TabsViewController::kOpenWidth);
    const int shown = main.dashboardController()->currentIndex();
    // Both this and open ask for the flag and the final width together, so neither can be true
    // while the width is on its way.
    const auto closed = [&] {
        return tabs->isCollapsed() && tabs->width() == TabsViewController::kCollapsedWidth;
    };
    const auto open = [&] {
        return main.sideMenuOpen() && !tabs->isCollapsed() && tabs->width() == TabsViewController::kOpenWidth;
    };
    // The button that closes the sidebar stays on the rail and opens it again.
    const auto checkClosed = [&] {
        EXPECT_TRUE(menu->isVisible());
        EXPECT_GT(menu->width(), 0);
        EXPECT_FALSE(home->isVisible());
        EXPECT_FALSE(main.sideMenuOpen());
    };

    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(spinUntil(closed)) << tabs->width();
    checkClosed();
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(spinUntil(open)) << tabs->width();
    EXPECT_TRUE(home->isVisible());

    // Keyboard: Ctrl+B anywhere in the window, Space on the focused button.
    QTest::keyClick(&main, Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil(closed)) << tabs->width();
    checkClosed();
    // Setting the focus by hand would work without this flag; the check makes sure a user can
    // reach the button with the Tab key.
    EXPECT_NE(menu->focusPolicy() & Qt::TabFocus, 0);
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Space);
    ASSERT_TRUE(spinUntil(open)) << tabs->width();

    // Clicks while the sidebar moves turn it round; it ends where the last
    // click sends it, whole, and the next click still works.
    for (const int clicks : {2, 3, 1}) {
        SCOPED_TRACE(clicks);
        const bool wasOpen = main.sideMenuOpen();
        // The 60 ms pause lets the sidebar start moving but not arrive, so the next click meets it
        // under way.
        for (int i = 0; i < clicks; ++i) {
            QTest::mouseClick(menu, Qt::LeftButton);
            QTest::qWait(60);
        }
        // An even number of clicks ends where it began, an odd number at the other side. The
        // sidebar is open before the loop: two clicks leave it open, three close it, and the last
        // single click starts from closed and opens it.
        const bool endsOpen = (clicks % 2 == 0) == wasOpen;
        // The two lambdas have different types, so the conditional needs both as std::function to
        // have one type.
        ASSERT_TRUE(spinUntil(endsOpen ? std::function<bool()>(open) : std::function<bool()>(closed)))
            << tabs->width();
        QTest::qWait(400); // no animation left to undo it
        // Asked a second time after the pause, because a late animation could still move a sidebar
        // that had already reached its goal.
        EXPECT_TRUE(endsOpen ? open() : closed()) << tabs->width();
        EXPECT_EQ(home->isVisible(), endsOpen);
        EXPECT_TRUE(menu->isVisible());
    }

    // The menu button has no screen of its own: what was shown stays.
    QTest::qWait(50);
    EXPECT_EQ(main.dashboardController()->currentIndex(), shown);
}

// A window's place is stored as "x,y" text under its autosave name. The windows here are separate
// objects over the same defaults, as separate runs of the program would be.
TEST_F(ShellWidgetsTest, MainWindowKeepsItsPositionAcrossRuns) {
    const QString key = QStringLiteral("VORLANVPNMainWindow");
    {
        // Named but not shown; its destruction must not write a position that would then be
        // restored as if the user had chosen it.
        MainWindowController never;
        never.setFrameAutosaveName(key, defaults);
    }
    EXPECT_FALSE(defaults->stringForKey(key)) << "a window never shown has no position to keep";
    {
        MainWindowController window;
        window.setFrameAutosaveName(key, defaults);
        window.move(123, 77);
        window.show();
        window.hide();
        // Hiding the window has to write the position at once, before the window is destroyed.
        EXPECT_EQ(defaults->stringForKey(key), QStringLiteral("123,77"));
        window.show();
        // Moved and then destroyed while visible, with no hide() from the test. The new position
        // has to replace "123,77" all the same.
        window.move(140, 90);
    } // the application ends with its window up
    MainWindowController next;
    next.setFrameAutosaveName(key, defaults);
    EXPECT_EQ(next.pos(), QPoint(140, 90));
    // A position on a screen that is gone is not restored.
    defaults->setString(key, QStringLiteral("-50000,-50000"));
    MainWindowController offScreen;
    offScreen.setFrameAutosaveName(key, defaults);
    // Only the lost position is ruled out; where the window goes instead is left open.
    EXPECT_NE(offScreen.pos(), QPoint(-50000, -50000));
}

TEST_F(ShellWidgetsTest, DashboardContainerObservesOnce) {
    AppMainViewController main({});
    main.show();
    auto *dashboard = main.dashboardController();
    // Showing the container and calling startObserving() again must not add observers. With one
    // more per round, a single request would be handled several times.
    for (int i = 0; i < 3; ++i) { // several appearances
        dashboard->hide();
        dashboard->show();
        dashboard->startObserving();
    }
    // The rounds above may have switched pages themselves, so the count is taken as a difference
    // from here.
    const int before = dashboard->switchCount();
    post(kOpenViewController, MainTab::Support1);
    QTest::qWait(50);
    // The page alone would hide a double observer, since switching to page 3 twice looks the same
    // as once. The count shows it.
    EXPECT_EQ(dashboard->switchCount() - before, 1);
    EXPECT_EQ(dashboard->currentIndex(), 3);
}

// The container makes its tray menu through the factory at its first appearance and keeps it when
// hidden. Sign-out drops the menu and the next sign-in makes another, so the count goes 1, then 2.
TEST_F(ShellWidgetsTest, ContainerOwnsOneStatusMenuUntilSignOut) {
    AppMainViewController main([this] {
        ++menusMade;
        StatusMenuModel::Collaborators c;
        c.vpn = vpn;
        return std::make_unique<StatusMenu>(std::make_unique<StatusMenuModel>(c));
    });
    main.show();
    main.hide();
    main.show();
    EXPECT_EQ(menusMade, 1);
    post(foundation::notifications::kLoggedInChanged, false);
    EXPECT_EQ(main.statusMenu(), nullptr);
    post(foundation::notifications::kLoggedInChanged, true);
    EXPECT_NE(main.statusMenu(), nullptr);
    EXPECT_EQ(menusMade, 2);

    // Leaves the dashboard first, so that a return to it can be seen.
    post(kAppShowController, MainTab::Profile);
    ASSERT_TRUE(spinUntil([&] { return main.dashboardController()->currentIndex() == 4; }));
    vpn::ConnectionInfo info;
    info.state = vpn::KyrelConnectionState::Connected;
    post(vpn::notifications::kVPNState, info);
    // Connected must not pull the user away from the profile; the pause gives a wrong switch time
    // to happen. Connecting, posted next, does bring the dashboard back.
    QTest::qWait(30);
    EXPECT_EQ(main.dashboardController()->currentIndex(), 4);
    info.state = vpn::KyrelConnectionState::Connecting;
    post(vpn::notifications::kVPNState, info);
    ASSERT_TRUE(spinUntil([&] { return main.dashboardController()->currentIndex() == 0; }));
}

// What the protocols need is asked for each time the main window appears,
// not only when the protocols pane shows.
TEST_F(ShellWidgetsTest, EachAppearanceOfTheMainWindowAsksForTheProtocolsReadiness) {
    int asked = 0;
    auto env = environment();
    env->checkReadiness = [&asked] { ++asked; };
    registerShellControllers(env);
    MainWindowController window;
    auto made = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(kMainStoryboard),
                                                             QString::fromLatin1(kLoginStoryboardID));
    ASSERT_TRUE(made.ok());
    auto *routing = qobject_cast<InitialViewController *>(made.value().get());
    ASSERT_NE(routing, nullptr);
    // The window takes ownership here. The screen itself is not copied, so routing stays valid for
    // as long as the window keeps it.
    window.setContentViewController(std::move(made.value()));
    // Chosen before the window is shown, so the first show of the window is also the first
    // appearance of the main content.
    routing->setCurrentIndex(1); // the main window's content
    window.show();
    ASSERT_TRUE(spinUntil([&] { return asked == 1; })) << asked;
    // One hide and show adds exactly one question: the total is 2 after the first round and 3
    // after the second.
    for (int round = 2; round <= 3; ++round) {
        window.hide(); // the close button, then the tray's "Open"
        window.show();
        EXPECT_TRUE(spinUntil([&] { return asked == round; })) << asked;
    }
}

// Where the popover goes beside the tray icon: under an icon at the top, over
// one at the bottom, centred on it and kept on the screen.
TEST(StatusPopoverPlacement, BesideTheIconAndOnTheScreen) {
    const QRect screen(0, 0, 1024, 640);
    const QSize size(280, 200);
    // Middle row: the icon's centre is (500 + 523) / 2 = 511, and half the width to its left is
    // 371; below the icon, 24 plus a gap of 6 gives 30. At the right, x stops at 1024 - 280 = 744.
    // At the bottom left, the centre gives 11 - 140 = -129, which becomes 0, and y is 616 - 6 -
    // 200 = 410. The pointer counts as a one-pixel icon: 3 + 1 + 6 = 10.
    const struct {
        const char *where;
        QRect icon;
        QRect expected;
    } rows[] = {
        {"top bar, middle", QRect(500, 0, 24, 24), QRect(371, 30, 280, 200)},
        {"top bar, right corner", QRect(1000, 0, 24, 24), QRect(744, 30, 280, 200)},
        {"bottom panel, left corner", QRect(0, 616, 24, 24), QRect(0, 410, 280, 200)},
        {"pointer only (no icon area)", QRect(QPoint(1023, 3), QSize(1, 1)), QRect(744, 10, 280, 200)},
    };
    for (const auto &row : rows)
        EXPECT_EQ(StatusPopover::placement(row.icon, size, screen), row.expected) << row.where;
}

// A left click opens the popover beside the icon with its content, focus on
// its first control; another closes it; other clicks leave it alone.
TEST_F(ShellWidgetsTest, ALeftClickOnTheTrayIconTogglesThePopover) {
    int made = 0;
    // Turns null if the button is destroyed with its content, so the focus check below can test it
    // before using it.
    QPointer<QPushButton> toggle;
    StatusMenuModel::Collaborators c;
    c.vpn = vpn;
    c.appDefaults = defaults;
    // The factory passes ownership of the content to its caller, and the button belongs to the
    // content as its child. Counting the calls shows whether the popover is rebuilt when opened
    // again.
    StatusMenu menu(std::make_unique<StatusMenuModel>(c), [&]() -> std::unique_ptr<QWidget> {
        ++made;
        auto content = std::make_unique<QWidget>();
        content->setFixedSize(280, 160);
        toggle = new QPushButton(QStringLiteral("toggle"), content.get());
        return content;
    });
    EXPECT_EQ(menu.popover(), nullptr) << "made when first opened";
    const QRect icon(600, 0, 24, 24);
    // Neither kind of click may even create the popover, which is stricter than leaving it hidden.
    menu.activated(QSystemTrayIcon::Context, icon);
    menu.activated(QSystemTrayIcon::MiddleClick, icon);
    EXPECT_EQ(menu.popover(), nullptr);

    menu.activated(QSystemTrayIcon::Trigger, icon);
    ASSERT_NE(menu.popover(), nullptr);
    StatusPopover *popover = menu.popover();
    ASSERT_TRUE(spinUntil([&] { return popover->isVisible(); }));
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    // Centres are whole pixels, so two widths of different parity can't be lined up closer than
    // one pixel.
    EXPECT_LE(std::abs(popover->geometry().center().x() - icon.center().x()), 1);
    EXPECT_GT(popover->geometry().top(), icon.bottom());
    EXPECT_TRUE(toggle && toggle->hasFocus()) << "the keyboard starts on the toggle";
    menu.activated(QSystemTrayIcon::Trigger, icon);
    EXPECT_FALSE(popover->isVisible());
    menu.activated(QSystemTrayIcon::Trigger, icon);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(made, 1) << "one popover, shown again";
    // Escape closes it, as a click beside it does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !popover->isVisible(); }));
}

// The location tab opens for one combination: a first sign-in, group 1 and no usable last
// connection. The other cases open the dashboard. The group is tracked on a first sign-in
// whichever tab opens, and not at all on a later one.
TEST_F(ShellWidgetsTest, FirstSignInOpensTheTabOfTheUsersTestGroup) {
    struct Case {
        const char *name;
        bool first;
        int group;
        bool usableLast;
        const char *tab;
        QStringList tracked;
    };
    const Case cases[] = {
        {"first, group B, nothing to reconnect", true, 1, false, "locationTab", {"GroupB"}},
        {"first, group B, a last connection", true, 1, true, "dashboardTab", {"GroupB"}},
        {"first, group A", true, 0, false, "dashboardTab", {"GroupA"}},
        {"a later sign-in", false, 1, false, "dashboardTab", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppMainViewController main({});
        QStringList tracked;
        SignInRouting routing;
        routing.isFirstLogin = [&] { return c.first; };
        routing.userTestGroup = [&] { return c.group; };
        routing.usableLastConnection = [&] { return c.usableLast; };
        routing.trackActivation = [&](const QString &type) { tracked << type; };
        main.setSignInRouting(routing);
        main.show();
        // Starts from the profile, so that ending on the dashboard proves a switch and not just
        // the tab that was there from the beginning.
        post(kAppShowController, MainTab::Profile);
        ASSERT_TRUE(spinUntil([&] { return main.dashboardController()->currentIndex() == 4; }));
        post(foundation::notifications::kLoggedInChanged, true);
        EXPECT_EQ(main.tabsController()->currentlySelectedTab()->objectName(), QString::fromLatin1(c.tab));
        EXPECT_EQ(tracked, c.tracked);
    }
    // The rule is checked once more as a plain function, with its arguments in the order first
    // sign-in, group, usable last connection.
    EXPECT_EQ(firstTabAfterSignIn(true, 1, false), MainTab::Locations);
    EXPECT_EQ(firstTabAfterSignIn(false, 1, false), MainTab::Dashboard);
}

// Keeps the notification's id beside the action, so a test can tell which record was answered.
struct BarDelegate : NotificationBarDelegate {
    std::vector<std::pair<NotificationBarAction, QString>> calls;
    void notificationBarAction(NotificationBarAction action, const NotificationBarNotification &n) override {
        calls.emplace_back(action, n.content.id);
    }
};

TEST_F(ShellWidgetsTest, NotificationBarShowsAndHides) {
    QWidget host;
    // The host owns the bar as its child and deletes it, so the test holds a reference and must
    // not delete it.
    NotificationBarController &bar = *new NotificationBarController(&host);
    host.show();
    EXPECT_TRUE(bar.barHidden());
    EXPECT_FALSE(bar.isVisible());
    auto delegate = std::make_shared<BarDelegate>();
    NotificationBarNotification record;
    record.content.id = QStringLiteral("MigrationNotification");
    record.content.title = QStringLiteral("Migration Complete");
    record.content.message = QStringLiteral("You can use the app now. Check your email for further details");
    record.content.primaryButtonTitle = QString();
    record.content.secondaryButtonTitle = QStringLiteral("Later");
    record.content.color = account::TopbarNotification::Color::Yellow;
    record.delegate = delegate;
    post("ShowNotification", record);
    EXPECT_FALSE(bar.barHidden());
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.message(),
              QStringLiteral("<b style=\"color:#432260\">Migration Complete</b> You can use the app now. "
                             "Check your email for further details"));
    EXPECT_FALSE(bar.findChild<QPushButton *>(QStringLiteral("primaryButton"))->isVisible()); // "" hides it
    EXPECT_TRUE(bar.findChild<QPushButton *>(QStringLiteral("secondaryButton"))->isVisible());
    EXPECT_EQ(bar.boxColor(), QColor::fromRgbF(0.1f, 0.94f, 0.8f));

    // With this flag the message follows the bold title directly, without the space between them.
    record.content.isFromExpire = true;
    post("ShowNotification", record);
    EXPECT_TRUE(bar.message().contains(QStringLiteral("</b>You can")));
    record.content.title.clear();
    post("ShowNotification", record);
    // Without a title the bold part disappears too, and only the message is left, escaped for
    // HTML.
    EXPECT_EQ(bar.message(), record.content.message.toHtmlEscaped());

    post("ShowNotification", QStringLiteral("not a record")); // ignored
    EXPECT_FALSE(bar.barHidden());

    // A second record replaces the one on show. The close button must then answer to the new
    // delegate and leave the first without a call.
    auto second = std::make_shared<BarDelegate>();
    record.content.id = QStringLiteral("Second");
    record.delegate = second;
    post("ShowNotification", record);
    QTest::mouseClick(bar.findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_TRUE(delegate->calls.empty());
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0].first, NotificationBarAction::close);
    EXPECT_TRUE(bar.barHidden());
    EXPECT_FALSE(bar.isVisible());
    // Closing hides the bar but keeps its record; kHideNotification is what clears it.
    EXPECT_TRUE(bar.notificationShowing().has_value()); // kept until the next show or hide
    post(kHideNotification);
    EXPECT_FALSE(bar.notificationShowing().has_value());

    // From another thread: applied on the main thread.
    std::thread poster([record] { post("ShowNotification", record); });
    // The post has returned by now, yet the bar is still hidden: the change waits for the main
    // loop, which has not turned since. Only the wait below lets it through.
    poster.join();
    EXPECT_TRUE(bar.barHidden());
    ASSERT_TRUE(spinUntil([&] { return !bar.barHidden(); }));
}

TEST_F(ShellWidgetsTest, APlainRecordHearsWhichButtonWasPressed) {
    QWidget host;
    NotificationBarController &bar = *new NotificationBarController(&host);
    host.show();
    std::vector<int> pressed;
    account::TopbarNotification record;
    record.id = QStringLiteral("UtcNotification");
    record.message = QStringLiteral("Cannot connect");
    record.primaryButtonTitle = QStringLiteral("Try Again");
    record.secondaryButtonTitle = QStringLiteral("Contact Support");
    // A record without a delegate gets its answer as a number: 0 for the primary button, 1 for the
    // secondary and 2 for close.
    record.answer = [&](int button) { pressed.push_back(button); };
    const char *const buttons[] = {"primaryButton", "secondaryButton", "closeButton"};
    for (const char *name : buttons) {
        // Posted again for each button, because the press before it has hidden the bar.
        post("ShowNotification", record);
        QTest::mouseClick(bar.findChild<QPushButton *>(QString::fromLatin1(name)), Qt::LeftButton);
        EXPECT_TRUE(bar.barHidden()) << name;
    }
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2}));
}

TEST_F(ShellWidgetsTest, TrayMenuFollowsTheStateNotification) {
    StatusMenuModel::Collaborators c;
    c.vpn = vpn;
    c.appDefaults = defaults;
    StatusMenu menu(std::make_unique<StatusMenuModel>(c));
    auto &model = menu.model();
    EXPECT_EQ(model.iconName(), QStringLiteral("StatusMenuDisconnected"));
    using S = vpn::KyrelConnectionState;
    // The rows run in order on one model, and the order matters: Pausing keeps the icon it finds,
    // so its row relies on Paused coming just before. UnableToConnect depends on the error code,
    // 5043 giving the connecting icon and 5003 the disconnected one.
    struct Case {
        S state;
        std::optional<int> errorCode;
        const char *icon;
    } cases[] = {
        {S::Connecting, {}, "StatusMenuConnecting"},
        {S::Connected, {}, "StatusMenuConnected"},
        {S::Paused, {}, "StatusMenuPaused"}, // no green shield while traffic leaves outside the tunnel
        {S::Pausing, {}, "StatusMenuPaused"}, // unchanged
        {S::Disconnecting, {}, "StatusMenuConnecting"},
        {S::UnableToConnect, 5043, "StatusMenuConnecting"},
        {S::UnableToConnect, 5003, "StatusMenuDisconnected"},
        {S::Redialing, {}, "StatusMenuConnecting"},
        {S::UnableToBrowse, {}, "StatusMenuConnected"},
        {S::Disconnected, {}, "StatusMenuDisconnected"},
    };
    for (const auto &k : cases) {
        vpn::ConnectionInfo info;
        info.state = k.state;
        if (k.errorCode) {
            AppError error;
            error.code = *k.errorCode;
            info.error = error;
        }
        post(vpn::notifications::kVPNState, info);
        // Checked straight after the post: on the main thread the model takes the state inside the
        // call.
        EXPECT_EQ(model.iconName(), QString::fromLatin1(k.icon)) << vpn::rawValue(k.state);
    }
    // From the SDK's thread: the icon changes on the main thread.
    std::thread sdk([] {
        vpn::ConnectionInfo info;
        info.state = S::Connected;
        post(vpn::notifications::kVPNState, info);
    });
    // The table ended on Disconnected, so the connected icon awaited next can only come from this
    // thread's report.
    sdk.join();
    ASSERT_TRUE(spinUntil([&] { return model.iconName() == QStringLiteral("StatusMenuConnected"); }));

    // The menu's first item follows the status at the time of the click.
    vpn->status = 1;
    // The status is read when the menu is built, so a menu built earlier would keep its old first
    // item. Status 1 offers connect and status 5 offers disconnect.
    auto built = menu.buildMenu();
    ASSERT_EQ(built->actions().size(), 3);
    EXPECT_EQ(built->actions()[0]->text(), QStringLiteral("status.menu.connect"));
    EXPECT_EQ(built->actions()[1]->shortcut(), QKeySequence(QStringLiteral("O")));
    vpn->status = 5;
    EXPECT_EQ(menu.buildMenu()->actions()[0]->text(), QStringLiteral("status.menu.disconnect"));
}

// The text is the product name, a line break and the state's title, followed by a dot and the
// location when one is known. The titles appear as their keys here.
TEST_F(ShellWidgetsTest, TrayToolTipSaysTheStateAndTheLocation) {
    StatusMenuModel::Collaborators c;
    c.vpn = vpn;
    c.appDefaults = defaults;
    StatusMenuModel model(c);
    using S = vpn::KyrelConnectionState;
    // Leaving out connectedTo reports a state without a location, which the later steps use to see
    // whether the model remembers the last one.
    const auto state = [](S s, std::optional<QString> connectedTo = {}) {
        vpn::ConnectionInfo info;
        info.state = s;
        info.connectedTo = std::move(connectedTo);
        post(vpn::notifications::kVPNState, info);
    };
    EXPECT_EQ(model.toolTip(), QStringLiteral("VORLAN VPN\ntitle_disconnected"));
    // Until the connection reports where it ended up, the tooltip names the requested server:
    // Germany while connecting, then Frankfurt once connected.
    post(vpn::notifications::kConnectionRequested,
         inventory::Server::make(QStringLiteral("de"), inventory::ServerType::Country, QStringLiteral("DE"),
                                 QStringLiteral("Germany")));
    state(S::Connecting);
    EXPECT_TRUE(spinUntil([&] {
        return model.toolTip() == QStringLiteral("VORLAN VPN\ntitle_connecting \u00b7 Germany");
    })) << model.toolTip().toStdString();
    state(S::Connected, QStringLiteral("Frankfurt"));
    EXPECT_EQ(model.toolTip(), QStringLiteral("VORLAN VPN\ntitle_connected \u00b7 Frankfurt"));
    // This report carries no location, so Frankfurt has to come from what the model kept.
    state(S::Paused);
    EXPECT_EQ(model.toolTip(), QStringLiteral("VORLAN VPN\ntitle_paused \u00b7 Frankfurt"));
    state(S::Connected);
    // A pause and its end come as broadcasts of their own: the tray says
    // paused, with its own icon, until the tunnel is back.
    post(vpn::notifications::kConnectionPaused);
    EXPECT_TRUE(spinUntil([&] {
        return model.toolTip() == QStringLiteral("VORLAN VPN\ntitle_paused \u00b7 Frankfurt");
    })) << model.toolTip().toStdString();
    EXPECT_EQ(model.iconName(), QString::fromLatin1(kIconPaused));
    post(vpn::notifications::kConnectionEstablished);
    EXPECT_TRUE(spinUntil([&] { return model.iconName() == QString::fromLatin1(kIconConnected); }));
    EXPECT_EQ(model.toolTip(), QStringLiteral("VORLAN VPN\ntitle_connected \u00b7 Frankfurt"));
    state(S::Disconnected);
    // The broadcast ends a pause and does not mean connected by itself. Acting on it here would
    // show a connected icon with no tunnel.
    post(vpn::notifications::kConnectionEstablished); // no pause to end: it stays disconnected
    QTest::qWait(50);
    EXPECT_EQ(model.iconName(), QString::fromLatin1(kIconDisconnected));
    // Disconnecting also forgets the location, so Frankfurt is gone from the text.
    EXPECT_EQ(model.toolTip(), QStringLiteral("VORLAN VPN\ntitle_disconnected"));
}

// (status, stored recommended server) -> what the first menu item does.
TEST_F(ShellWidgetsTest, TrayConnectToggle) {
    auto shortcut = inventory::Server::make(QStringLiteral("s"), inventory::ServerType::Shortcut, QString(),
                                            QStringLiteral("TV"));
    struct Case {
        const char *name;
        int status;
        bool stored;
        int cancels, disconnects, connects, fetches;
    } cases[] = {
        {"connecting cancels", 2, true, 1, 0, 0, 0},           {"connected disconnects", 3, true, 0, 1, 0, 0},
        {"pausing disconnects", 4, true, 0, 1, 0, 0},          {"paused disconnects", 5, true, 0, 1, 0, 0},
        {"idle without server fetches", 0, false, 0, 0, 0, 1}, {"idle dials a shortcut", 1, true, 0, 0, 1, 0},
    };
    for (const auto &k : cases) {
        // A new fake for each row starts its counts at zero. It must be in place before the
        // collaborators below copy the pointer.
        vpn = std::make_shared<FakeVpnControl>();
        vpn->status = k.status;
        // The defaults live through the whole loop, so a server stored by an earlier row would
        // otherwise make the "without server" row dial.
        defaults->remove(QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        if (k.stored)
            foundation::setEncodedServer(
                *defaults, shortcut, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        int cleared = 0, requested = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(vpn::notifications::kConnectionRequested),
            [&](const platform::Notification &) { ++requested; });
        StatusMenuModel::Collaborators c;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.clearLastVPNStateConnected = [&] { ++cleared; };
        StatusMenuModel model(c);
        model.toggleConnect();
        EXPECT_EQ(vpn->cancels, k.cancels) << k.name;
        EXPECT_EQ(vpn->disconnects, k.disconnects) << k.name;
        EXPECT_EQ(static_cast<int>(vpn->connects.size()), k.connects) << k.name;
        // Dialling announces the request exactly once; cancelling, disconnecting and fetching
        // announce nothing.
        EXPECT_EQ(requested, k.connects) << k.name;
        EXPECT_EQ(vpn->recommendedFetches, k.fetches) << k.name;
        // The remembered connected state is cleared when the user ends a connection, by cancel or
        // by disconnect, and kept when one is started.
        EXPECT_EQ(cleared, k.cancels + k.disconnects) << k.name;
        if (k.connects) {
            EXPECT_EQ(vpn->connects[0].connectVia, QStringLiteral("Shortcut"));
            EXPECT_EQ(vpn->connects[0].selectedInterfaceScreen, QStringLiteral("Topbar"));
            EXPECT_EQ(vpn->connects[0].connectionInitiatedBy, QStringLiteral("User"));
        }
    }
    // A refused gate ends the toggle.
    vpn = std::make_shared<FakeVpnControl>();
    StatusMenuModel::Collaborators c;
    c.vpn = vpn;
    c.appDefaults = defaults;
    // The new fake is idle and the last row left its shortcut in the defaults, so without this
    // refusal the toggle would dial.
    c.canConnect = [] { return false; };
    StatusMenuModel gated(c);
    gated.toggleConnect();
    EXPECT_TRUE(vpn->connects.empty());
    EXPECT_EQ(vpn->recommendedFetches, 0);
    // Quit brings the window forward first.
    std::vector<QString> calls;
    // Both callbacks are set before the model is made from c; the shared list records their order
    // as well as their calls.
    c.makeAppVisible = [&] { calls.push_back(QStringLiteral("open")); };
    c.quit = [&] { calls.push_back(QStringLiteral("quit")); };
    StatusMenuModel quitting(c);
    quitting.quitApp();
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("open"), QStringLiteral("quit")}));
}

} // namespace
} // namespace vorlan::shell

namespace vorlan::shell {
namespace {

// Covers a report that came before there was a screen to hear it. The new screen has to catch up
// as it is made, from the status saved at the report.
TEST_F(ShellWidgetsTest, RoutingScreenMadeAfterTheSdkReportStillActsOnIt) {
    // The status when the SDK reported (none: no report yet), and now.
    struct Case {
        const char *name;
        // Kept apart from the present status because the two can differ. In the last row the
        // report found 1 and the status is now 2: the location is fetched, and the connection
        // asked for in between is not dropped as a leftover.
        std::optional<int> statusAtReport;
        int status;
        int fetches, disconnects;
    } cases[] = {
        {"no report yet", std::nullopt, 1, 0, 0},
        {"reported, idle: recommended location fetched", 1, 1, 1, 0},
        {"reported, leftover connection dropped", 3, 3, 0, 1},
        // The kill-switch dialog's Try Again dialled before the screen was made.
        {"reported idle, a connection asked for since is kept", 1, 2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before the screen is made, since the environment's callbacks take the fixture's
        // vpn at that moment.
        vpn = std::make_shared<test_support::FakeVpnControl>();
        vpn->status = c.status;
        auto env = environment();
        env->sdkStatusWhenInitialized = [&c] { return c.statusAtReport; };
        registerShellControllers(env);
        auto made = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(kMainStoryboard),
                                                                 QString::fromLatin1(kLoginStoryboardID));
        ASSERT_TRUE(made.ok());
        // Making the screen is enough: it is not shown and no events are handled before these
        // checks.
        EXPECT_EQ(vpn->recommendedFetches, c.fetches);
        EXPECT_EQ(vpn->disconnects, c.disconnects);
    }
}

} // namespace
} // namespace vorlan::shell
