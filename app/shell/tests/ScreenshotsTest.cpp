// Renders the splash, the sign-in tab and the main window to PNG files in the
// build folder (screenshots/), for a look by eye.
#include "app/account/TopbarNotification.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/Screens.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/TabsSidebar.h"
#include "app/shell/tests/ShellFixture.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

namespace vorlan::shell {
namespace {

// Builds on the shell fixture, so the pictures show fresh in-memory stores instead of whatever the
// user's own settings hold.
class ScreenshotsTest : public test_support::ShellTest {
protected:
    // Pending events are handled before the grab so that layout and queued changes are in the
    // picture. The size check counts device pixels, so a screen that forces the window away from
    // 750 by 500 fails here. Both checks are expectations, not assertions: a failed picture is
    // reported and the later ones are still written.
    QString save(QWidget &widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        QApplication::processEvents();
        const QPixmap pixmap = widget.grab();
        EXPECT_EQ(pixmap.size(), QSize(750, 500)) << name.toStdString();
        EXPECT_TRUE(pixmap.save(path)) << path.toStdString();
        return path;
    }
};

TEST_F(ScreenshotsTest, RendersTheFirstScreens) {
    auto env = shellEnvironment(std::make_shared<ui::RecordingAlertPresenter>());
    registerShellControllers(env);

    // The splash gets a scheduler that keeps its work here instead of starting a timer. The splash
    // therefore stays up for its picture until handOver() runs the work and swaps in the sign-in
    // screen.
    std::function<void()> handOver;
    MainWindowController window;
    window.setContentViewController(std::make_unique<SplashViewController>(
        [&](std::chrono::milliseconds, std::function<void()> work) { handOver = std::move(work); }));
    window.show();
    save(window, QStringLiteral("splash"));

    handOver();
    save(window, QStringLiteral("sign-in"));

    auto *routing = qobject_cast<InitialViewController *>(window.contentViewController());
    ASSERT_NE(routing, nullptr);
    // Page 1 is chosen directly, which brings up the main window's content without a sign-in.
    routing->setCurrentIndex(1);
    auto *main = routing->findChild<AppMainViewController *>();
    ASSERT_NE(main, nullptr);
    account::TopbarNotification notice;
    notice.title = QStringLiteral("Subscription expired.");
    notice.message = QStringLiteral("Renew to keep your connection private.");
    notice.primaryButtonTitle = QStringLiteral("Renew");
    notice.color = account::TopbarNotification::Color::Red;
    platform::NotificationCenter::defaultCenter().post(account::kShowNotification, notice);
    QTest::qWait(50);
    save(window, QStringLiteral("main-window"));

    // The desktop turns dark while the window is up: everything on it follows.
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    // Gives the event loop time to deliver the repaints that the change of appearance asks for.
    QTest::qWait(50);
    save(window, QStringLiteral("main-window-dark"));
    // The palette is shared by the whole process, so light is put back for the tests that run
    // after this one.
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
}

// The main window in both languages with the sidebar open and closed.
TEST_F(ScreenshotsTest, MainWindowWithTheSidebarOpenAndClosed) {
    for (const char *language : {"en", "pl"}) {
        SCOPED_TRACE(language);
        // The language is applied before the window is built, so its texts are made in that
        // language from the start.
        i18n::LanguageManager::shared().apply(QString::fromLatin1(language));
        MainWindowController window;
        window.setContentViewController(std::make_unique<AppMainViewController>(nullptr));
        auto *main = qobject_cast<AppMainViewController *>(window.contentViewController());
        ASSERT_NE(main, nullptr);
        window.show();
        const QString suffix = QString::fromLatin1(language);
        save(window, QStringLiteral("main-window-sidebar-open-") + suffix);
        main->menuClick();
        // The click only asks for the change; the wait lets the sidebar report itself collapsed
        // before the picture. save() then also proves that the window keeps its size with the
        // sidebar closed.
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return main->tabsController()->isCollapsed(); }));
        save(window, QStringLiteral("main-window-sidebar-closed-") + suffix);
    }
    // The language manager is shared by the process too, so English is put back for later tests.
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace vorlan::shell
