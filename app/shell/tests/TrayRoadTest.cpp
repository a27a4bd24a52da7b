// The tray's popover, the recommended tile's star and the Locations tabs in
// the composed app, as root, in the lab, on an X server with a tray host:
// sign in, star the tile's location and find it under the Locations tab's
// Favourites (the kit's tab views), click the tray icon, connect with the
// popover's toggle and disconnect with it by keyboard. What the protocols
// need was read when the main window appeared, before any settings pane
// opened. Pictures go to screenshots/road-tray-*.png in the build folder.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/shell/StatusPopover.h"
#include "app/shell/tests/RoadSupport.h"
#include "app/ui/Buttons.h"

#include <QListView>
#include <QSystemTrayIcon>

namespace vorlan::shell::road {
namespace {

class TrayRoadTest : public RoadTest {
protected:
    // The whole screen: the popover is a window of its own beside the icon.
    void screenshotScreen(const QString &name) {
        QTest::qWait(300);
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/road-tray-") + name + QStringLiteral(".png");
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
    }

    // A left click on the icon as the tray host passes it on: on the icon's
    // own window where an XEmbed tray shows it, else the activation itself.
    void clickTrayIcon(StatusMenu &menu) {
        QSystemTrayIcon *tray = menu.trayIcon();
        const QRect icon = tray ? tray->geometry() : QRect();
        if (tray && icon.isValid() && !icon.isEmpty()) {
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->geometry() == icon) {
                    QTest::mouseClick(window, Qt::LeftButton, {}, window->rect().center());
                    return;
                }
        }
        menu.activated(QSystemTrayIcon::Trigger, QRect(QPoint(900, 0), QSize(24, 24)));
    }

    static QStringList favoriteIds() {
        QStringList ids;
        for (const auto &server : foundation::PreservedPreferences().favorites())
            if (server) ids << server->id();
        return ids;
    }
};

TEST_F(TrayRoadTest, PopoverToggleTileStarAndLocationTabs) {
    shotPrefix_ = QStringLiteral("tray-");
    MainWindowController *window = signIn();
    ASSERT_NE(window, nullptr);
    const QString disconnectedTitle = foundation::localized("title_disconnected");
    const QString connectedTitle = foundation::localized("title_connected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 10s));

    // The main window's appearance asked what the protocols need (no pane was opened).
    EXPECT_TRUE(spinUntil(
        [] {
            return foundation::AppPreferences().defaults()->contains(
                QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus));
        },
        20s))
        << "the readiness was not read when the main window appeared";

    // The tile's star: the recommended location becomes a favourite.
    QPushButton *star = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (star = visibleChild<QPushButton>(window, "recommendedFavorite")) != nullptr; },
                          20s))
        << "no star on the tile";
    ASSERT_TRUE(favoriteIds().isEmpty());
    QTest::mouseClick(star, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return favoriteIds().size() == 1; }, 5s)) << "the star stored nothing";
    EXPECT_TRUE(spinUntil([&] { return star->toolTip() == foundation::localized("connected.location.favorite.remove"); }));
    screenshot(QStringLiteral("tile-starred"));

    // The Locations tabs are the kit's tab views; Favourites lists the star's location.
    auto *locations = visibleChild<QPushButton>(window, "locationTab");
    ASSERT_NE(locations, nullptr);
    QTest::mouseClick(locations, Qt::LeftButton);
    ui::CustomTabView *favorites = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (favorites = visibleChild<ui::CustomTabView>(window, "favoriteTabView")) != nullptr; }, 10s));
    for (const char *tab : {"allTabView", "recentTabView"})
        EXPECT_NE(visibleChild<ui::CustomTabView>(window, tab), nullptr) << tab;
    auto *title = qobject_cast<QLabel *>(favorites->taggedChild(2));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().contains(QStringLiteral("(1)"))) << title->text().toStdString();
    QTest::mouseClick(favorites, Qt::LeftButton);
    EXPECT_TRUE(favorites->isSelected());
    QListView *list = visibleChild<QListView>(window, "tableView");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(spinUntil([&] { return list->model()->rowCount() == 1; }, 5s)) << list->model()->rowCount();
    screenshot(QStringLiteral("locations-favourites"));
    QTest::mouseClick(visibleChild<QPushButton>(window, "dashboardTab"), Qt::LeftButton);

    // The tray icon: a left click opens the popover beside it.
    auto *main = window->findChild<AppMainViewController *>();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->statusMenu(), nullptr);
    StatusMenu &menu = *main->statusMenu();
    EXPECT_NE(menu.trayIcon(), nullptr) << "no tray item although a tray host runs";
    clickTrayIcon(menu);
    ASSERT_NE(menu.popover(), nullptr);
    StatusPopover *popover = menu.popover();
    ASSERT_TRUE(spinUntil([&] { return popover->isVisible(); }, 5s)) << "the popover did not open";
    if (QSystemTrayIcon *tray = menu.trayIcon(); tray && tray->geometry().isValid()) {
        const QRect icon = tray->geometry();
        // Under the icon at the top edge, across from it (kept on the screen).
        EXPECT_GE(popover->geometry().top(), icon.bottom());
        EXPECT_LE(popover->geometry().left(), icon.center().x());
        EXPECT_GE(popover->geometry().right(), icon.center().x());
        EXPECT_TRUE(popover->screen()->geometry().contains(popover->geometry()));
    }
    EXPECT_EQ(textOf(popover, "lblStatus"), disconnectedTitle);
    EXPECT_FALSE(textOf(popover, "lblLocation").isEmpty()) << "the location the toggle dials";
    screenshotScreen(QStringLiteral("popover-disconnected"));

    // Its toggle connects (a smart connect to the recommended location).
    QPushButton *toggle = visibleChild<QPushButton>(popover, "toggleConnection");
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connectedTitle; }, 90s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString() << "\nstack: " << stack_.notes().toStdString();
    if (!popover->isVisible()) clickTrayIcon(menu); // another window took the pointer meanwhile
    ASSERT_TRUE(spinUntil([&] { return popover->isVisible() && textOf(popover, "lblStatus") == connectedTitle; }, 10s))
        << textOf(popover, "lblStatus").toStdString();
    EXPECT_EQ(toggle->text(), foundation::localized("status.menu.disconnect"));
    EXPECT_FALSE(pingThroughTheTunnel().isEmpty()) << "no lab server answered through the tunnel";
    screenshotScreen(QStringLiteral("popover-connected"));

    // And disconnects, by keyboard: the popover opens with the toggle focused.
    popover->hide();
    clickTrayIcon(menu);
    ASSERT_TRUE(spinUntil([&] { return popover->isVisible(); }, 5s));
    ASSERT_TRUE(spinUntil([&] { return toggle->hasFocus(); }, 5s)) << "the toggle has no focus";
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 30s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
    EXPECT_TRUE(spinUntil([&] { return textOf(popover, "lblStatus") == disconnectedTitle; }, 5s));
    // Escape closes it.
    QTest::keyClick(toggle, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !popover->isVisible(); }, 5s));

    // The star again: no longer a favourite.
    star = visibleChild<QPushButton>(window, "recommendedFavorite");
    ASSERT_NE(star, nullptr);
    star->setFocus();
    QTest::keyClick(star, Qt::Key_Space);
    EXPECT_TRUE(spinUntil([&] { return favoriteIds().isEmpty(); }, 5s));
}

} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    return vorlan::shell::runRoad(argc, argv, true);
}
