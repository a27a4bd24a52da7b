// Whole-screen pictures from an X server (Xvfb) with a system tray (trayer),
// so the tray icon is drawn as a user sees it: the splash, the sign-in tab,
// the main window and the popover a click on the icon opens beside it,
// written to screenshots/ in the build folder. Skips when Xvfb or trayer is
// missing.
#include "app/account/TopbarNotification.h"
#include "app/account/UserAuthentication.h"
#include "app/foundation/NotificationNames.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/StatusMenuController.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/shell/Screens.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/StatusPopover.h"
#include "app/ui/Palette.h"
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
        auto env = shellEnvironment(std::make_shared<ui::RecordingAlertPresenter>());
        // The popover's content over the dashboard's collaborators, the VPN idle.
        env->popoverContent = [this]() -> std::unique_ptr<QWidget> {
            dashboard::DashboardEnvironment e;
            e.vpn = std::make_shared<IdleVpn>();
            e.appDefaults = defaults;
            e.localized = [](const char *key) { return foundation::localized(key); };
            return dashboard::makeStatusMenuController(e);
        };
        foundation::setEncodedServer(*defaults,
                                     inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                                             QStringLiteral("DE"), QStringLiteral("Germany")),
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        return env;
    }
    struct IdleVpn : dashboard::DashboardVpn {
        int currentStatus() const override { return 1; }
        void disconnect() override {}
        void cancel() override {}
        void reconnectWithoutConnectivityCheck() override {}
        std::optional<QDateTime> connectedTime() const override { return std::nullopt; }
        void pause(int, std::function<void(std::optional<Error>)>) override {}
        void resume(std::function<void(std::optional<Error>)>) override {}
    };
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

    // A left click on the icon (its own window in the tray): the popover
    // opens under it, in English and Polish, light and dark.
    QWidget *iconWindow = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->geometry() == tray->geometry()) iconWindow = w;
    ASSERT_NE(iconWindow, nullptr) << "no window of ours where the tray shows the icon";
    for (const char *language : {"en", "pl"}) {
        i18n::LanguageManager::shared().apply(QString::fromLatin1(language));
        for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            QTest::mouseClick(iconWindow, Qt::LeftButton, {}, iconWindow->rect().center());
            StatusPopover *popover = main->statusMenu()->popover();
            ASSERT_NE(popover, nullptr);
            ASSERT_TRUE(vorlan::testing::spinUntil([&] { return popover->isVisible(); }));
            EXPECT_GE(popover->geometry().top(), tray->geometry().bottom());
            EXPECT_GE(popover->geometry().right(), tray->geometry().left());
            const QImage withPopover = saveScreen(QStringLiteral("screen-tray-popover-") + QString::fromLatin1(language) +
                                                  (look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString()));
            // Drawn on the screen, not a black or empty window.
            EXPECT_GT(pixelsUnlikeCorner(withPopover, popover->geometry().adjusted(8, 8, -8, -8)), 200);
            popover->hide();
        }
    }
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace vorlan::shell

int main(int argc, char **argv) {
    return vorlan::testing::runOnVirtualDisplay(argc, argv, true, skipReason);
}
