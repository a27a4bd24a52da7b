// The app's own windows over a main window on an X server with no
// compositor (Xvfb, the xcb platform), read back from the screen itself
// rather than from the widgets: what the X server shows, where a window
// drawn with transparency shows black.
#include "app/engagement/ConnectionRating.h"
#include "app/locations/FilterSheet.h"
#include "app/locations/SortPopovers.h"
#include "app/locations/ThemedCells.h"
#include "app/support/WebViews.h"
#include "app/ui/Alert.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/Palette.h"
#include "app/ui/PopupManager.h"
#include "app/ui/WidgetAlertPresenter.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace vorlan::shell {
namespace {

// Handed to the launcher in main and read in SetUp, where any text in it skips the test with that
// text as the message.
QString skipReason;
using namespace std::chrono_literals;

// The share of `area` the screen shows (near) black.
double blackShare(const QImage &screen, const QRect &area) {
    // Clipped first because pixel() needs coordinates inside the image. A window wholly off the
    // screen leaves an empty rectangle and counts as 0, not as a division by zero.
    const QRect inside = area & screen.rect();
    if (inside.isEmpty()) return 0;
    qint64 black = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence <= in both
    // loops.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(screen.pixel(x, y)) < 10) ++black;
    // Widened to 64 bits before the multiplication. A 100 by 50 area with 500 black pixels gives
    // 500 / 5000 = 0.1, which passes the 0.2 limit below.
    return double(black) / (qint64(inside.width()) * inside.height());
}

// Gives painting at least 300 ms, ten rounds of events and a 30 ms wait, to reach the X server
// before the grab. The picture is also saved, as uncomposited-menu-dark.png for "menu-dark", so a
// failure can be looked at.
QImage screenNow(const QString &name) {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
    // Window id 0 means the whole screen, so the pixels include whatever overlaps there.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    image.save(dir + QStringLiteral("/uncomposited-") + name + QStringLiteral(".png"));
    return image;
}

// The shown top-level window that is not `main`, or null (a window opened
// without being handed back, as an alert's).
QWidget *shownWindowBesides(const QWidget *main) {
    // Takes the first match, so the answer is clear only while one extra window is up;
    // checkEveryWindow closes each before opening the next.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != main && top->isVisible() && top->windowType() != Qt::Desktop) return top;
    return nullptr;
}

class UncompositedWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The presenter is shared by the whole process, so the earlier one is kept for TearDown to
        // put back.
        saved_ = ui::AlertPresenter::shared();
        ui::AlertPresenter::setShared(std::make_shared<ui::WidgetAlertPresenter>());
        main_.setObjectName(QStringLiteral("mainWindow"));
        main_.resize(750, 500);
        main_.move(0, 0);
        main_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
    }
    void TearDown() override {
        // main_ is left alone, being a member destroyed with the fixture.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != &main_ && top->isVisible()) top->close();
        QApplication::processEvents();
        // googletest runs TearDown even after SetUp skipped or failed, and then saved_ may still
        // be null.
        if (saved_) ui::AlertPresenter::setShared(saved_);
    }

    // Each way the app opens a window of its own over the main one; the
    // screen must show each drawn, never a black box.
    void checkEveryWindow(ui::Appearance look) {
        ui::Palette::shared().setAppearance(look);
        // Only the dark look gets a suffix, so the two tests do not overwrite each other's
        // pictures.
        const QString suffix = look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString();
        // Each open() returns the widget to look at, or null where the call that shows it hands
        // none back and the loop has to search for it.
        const struct {
            const char *name;
            std::function<QWidget *()> open;
        } windows[] = {
            {"alert",
             [] {
                 ui::Alert().showKillSwitchCannotChange(nullptr);
                 return nullptr;
             }},
            {"cancel-alert",
             [] {
                 ui::Alert().showCancelConnection(nullptr);
                 return nullptr;
             }},
            {"rating-sheet",
             [this] {
                 engagement::RatingEnvironment env;
                 const engagement::DislikeReasoner::Location location{
                     vorlan::testing::sourceDir() + QStringLiteral("/app/resources/DislikeReasons.json"),
                     data_.path()};
                 // Captured by value, since loadReasons may run after this lambda has returned and
                 // its local is gone.
                 env.loadReasons = [location] { return engagement::DislikeReasoner::reasons(location); };
                 return engagement::presentConnectionRating(&main_, env, [](int) {});
             }},
            {"filter-sheet",
             [this] {
                 auto *sheet = new locations::FilterViewController(&main_);
                 sheet->setAttribute(Qt::WA_DeleteOnClose);
                 // open() returns at once, where exec() would hold the test in a loop of its own.
                 sheet->open();
                 return sheet;
             }},
            {"sort-popup",
             [this] {
                 auto *popup = new locations::SortViewController(locations::themedCellResources(), &main_);
                 popup->setAttribute(Qt::WA_DeleteOnClose);
                 popup->adjustSize();
                 popup->move(main_.mapToGlobal(QPoint(400, 60)));
                 popup->show();
                 return popup;
             }},
            {"menu",
             [this] {
                 auto *menu = new QMenu(&main_);
                 menu->setAttribute(Qt::WA_DeleteOnClose);
                 menu->addAction(QStringLiteral("Connect"));
                 menu->addAction(QStringLiteral("Preferences…"));
                 menu->popup(main_.mapToGlobal(QPoint(300, 200)));
                 return menu;
             }},
            {"web-sheet",
             [this]() -> QWidget * {
                 const support::WebViews *web = support::webViews();
                 // Null here leaves no extra window to find, so the wait below ends in "nothing
                 // opened" instead of a null dereference.
                 if (!web) return nullptr;
                 QDialog *sheet = web->makeAddonDialog(
                     QUrl(QStringLiteral("data:text/html,<body style='background:white'>Add-on</body>")),
                     [](const QUrl &) { return true; }, &main_);
                 sheet->setAttribute(Qt::WA_DeleteOnClose);
                 sheet->open();
                 return sheet;
             }},
            {"in-window-popup",
             [] {
                 ui::PopupManager::shared().show(QStringLiteral("Turn off the Kill Switch?"),
                                                 QStringLiteral("Your traffic is blocked until you connect."),
                                                 QStringLiteral("Cancel"), QStringLiteral("Turn off"),
                                                 ui::PopupPalette{}, {}, {});
                 return ui::PopupManager::shared().popupView();
             }},
            {"tooltip",
             [this] {
                 QToolTip::showText(main_.mapToGlobal(QPoint(300, 300)), QStringLiteral("Thumbs up"), &main_);
                 return nullptr;
             }},
        };
        for (const auto &window : windows) {
            SCOPED_TRACE(window.name);
            QWidget *opened = window.open();
            QPointer<QWidget> shown; // a tip may end by itself

            // A failed assertion returns from this function, so the later windows of the table go
            // unchecked in that run.
            ASSERT_TRUE(vorlan::testing::spinUntil(
                [&] {
                    shown = opened && opened->isVisible() ? opened : shownWindowBesides(&main_);
                    // isVisible() can be true before the window is on the screen, so the mapped
                    // flag is awaited too. It is asked of window(), as a popup inside another
                    // window is not a top-level one.
                    return shown && shown->window()->testAttribute(Qt::WA_Mapped);
                },
                5s))
                << "nothing opened";
            // Measured before screenNow() runs events, because shown may be null afterwards.
            const QRect where(shown->mapToGlobal(QPoint(0, 0)), shown->size());
            const QImage screen = screenNow(QString::fromLatin1(window.name) + suffix);
            // Up to a fifth may be near black, which leaves room for text and outlines; an undrawn
            // window would be far above it. EXPECT lets the loop go on to the next window.
            EXPECT_LT(blackShare(screen, where), 0.2)
                << "a black box where the window is (" << where.x() << "," << where.y() << " "
                << where.width() << "x" << where.height() << ")";
            if (QToolTip::isVisible()) QToolTip::hideText();
            // A popup that is a child widget is not closed here but by dismiss() on the next line.
            if (shown && shown->isWindow()) shown->close();
            ui::PopupManager::shared().dismiss();
            // Lets the closing finish, so that the next search does not find this window again.
            QTest::qWait(50);
        }
    }

    QWidget main_;
    QTemporaryDir data_;
    std::shared_ptr<ui::AlertPresenter> saved_;
};

TEST_F(UncompositedWindowsTest, EveryWindowIsDrawnInTheLightLook) {
    checkEveryWindow(ui::Appearance::Light);
}

TEST_F(UncompositedWindowsTest, EveryWindowIsDrawnInTheDarkLook) {
    checkEveryWindow(ui::Appearance::Dark);
}

} // namespace
} // namespace vorlan::shell

// A main of its own, because Qt heeds this attribute only if it is set before the application
// object exists.
int main(int argc, char **argv) {
    // The web pages' shared OpenGL context, made with the application object as the program makes it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return vorlan::testing::runOnVirtualDisplay(argc, argv, false, vorlan::shell::skipReason);
}
