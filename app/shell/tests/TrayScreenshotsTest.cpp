// Whole-screen pictures from an X server (Xvfb) with a system tray (trayer),
// so the tray icon is drawn as a user sees it: the splash, the sign-in tab
// and the main window, written to screenshots/ in the build folder. Skips
// when Xvfb or trayer is missing.
#include "app/account/TopbarNotification.h"
#include "app/account/UserAuthentication.h"
#include "app/foundation/NotificationNames.h"
#include "app/shell/Screens.h"
#include "app/shell/ShellControllers.h"
#include "testing/VirtualDisplay.h"
#include "app/shell/tests/ShellFixture.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

namespace {

QString skipReason;

} // namespace

namespace vorlan::shell {
namespace {

class TrayScreenshotsTest : public test_support::ShellTest {
protected:
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        ShellTest::SetUp();
    }
    QImage saveScreen(const QString &name) {
        QTest::qWait(150); // let the server draw
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_EQ(shot.size(), QSize(1024, 640)) << name.toStdString();
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        return shot;
    }
    std::shared_ptr<ShellEnvironment> environment() {
        return shellEnvironment(std::make_shared<ui::RecordingAlertPresenter>());
    }
};

// How many pixels of `area` differ from the colour at its top-left corner.
int pixelsUnlikeCorner(const QImage &image, const QRect &area) {
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty()) return 0;
    const QRgb corner = image.pixel(inside.topLeft());
    int unlike = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            unlike += image.pixel(x, y) != corner;
    return unlike;
}

TEST_F(TrayScreenshotsTest, SplashSignInAndMainWindowWithTheTrayIcon) {
    ASSERT_TRUE(vorlan::testing::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                           std::chrono::seconds(10)))
        << "the tray host never took the tray selection";
    registerShellControllers(environment());

    std::function<void()> handOver;
    MainWindowController window;
    window.setContentViewController(std::make_unique<SplashViewController>(
        [&](std::chrono::milliseconds, std::function<void()> work) { handOver = std::move(work); }));
    window.move(60, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    saveScreen(QStringLiteral("screen-splash"));

    ASSERT_TRUE(handOver);
    handOver();
    auto *routing = qobject_cast<InitialViewController *>(window.contentViewController());
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->currentIndex(), 0);
    saveScreen(QStringLiteral("screen-sign-in"));

    // Signing in routes to the main window, whose container makes the tray item.
    platform::NotificationCenter::defaultCenter().post(account::kShowDashboard, true);
    user->setLoggedIn(true);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return routing->currentIndex() == 1; }));
    auto *main = routing->findChild<AppMainViewController *>();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->statusMenu(), nullptr);
    QSystemTrayIcon *tray = main->statusMenu()->trayIcon();
    ASSERT_NE(tray, nullptr) << "no tray item although a tray host runs";
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] { return tray->geometry().isValid() && !tray->geometry().isEmpty(); }, std::chrono::seconds(10)))
        << "the tray host never embedded the icon";

    account::TopbarNotification notice;
    notice.title = QStringLiteral("Subscription expired.");
    notice.message = QStringLiteral("Renew to keep your connection private.");
    notice.primaryButtonTitle = QStringLiteral("Renew");
    notice.color = account::TopbarNotification::Color::Red;
    platform::NotificationCenter::defaultCenter().post(account::kShowNotification, notice);
    const QImage shot = saveScreen(QStringLiteral("screen-main-window"));
    // The icon is drawn in the tray, not an empty slot of the tray's colour.
    EXPECT_GT(pixelsUnlikeCorner(shot, tray->geometry()), 20)
        << "tray at " << tray->geometry().x() << "," << tray->geometry().y();
}

} // namespace
} // namespace vorlan::shell

int main(int argc, char **argv) {
    return vorlan::testing::runOnVirtualDisplay(argc, argv, true, skipReason);
}
