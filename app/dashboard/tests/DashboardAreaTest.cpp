// The dashboard area: the side panel beside the state tabs around the
// dashboard screen, the waves centred behind the Connect button without
// taking its clicks, its registration in place of the screen alone, and
// pictures of it connected, light and dark.
#include "app/dashboard/DashboardArea.h"
#include "app/dashboard/tests/DashboardWidgetFixture.h"
#include "app/foundation/Localized.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QTest>

namespace vorlan::dashboard {
namespace {

// Keeps only the body, the third string, of each notification, in the order of delivery; the other
// two are dropped and nothing is shown on screen.
class RecordingSender : public platform::NotificationSender {
public:
    void deliver(const QString &, const QString &, const QString &body) override { bodies << body; }
    QStringList bodies;
};

// Adds to the base fixture what the area needs beyond the screen. Panel, tabs and waves get the
// fixture's own defaults and notification centre, so what a test stores or broadcasts there is
// common to them all.
class DashboardAreaTest : public test_support::DashboardWidgetTest {
protected:
    // The palette is shared by the whole process, so a dark look left behind by the picture test
    // would carry over into the tests that run after it.
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        test_support::DashboardWidgetTest::TearDown();
    }
    // Makes a new set at each call, but over the same stores and sender. A caller may change its
    // copy before handing it on, as the picture test does with the panel's texts.
    DashboardArea::Parts parts() {
        DashboardArea::Parts p;
        p.tabs.preservedPreference = std::make_shared<foundation::PreservedPreferences>(defaults);
        p.tabs.notices = sender;
        // Texts come out as their own keys, so the checks do not depend on a language being
        // loaded.
        p.tabs.localized = [](const char *key) { return QString::fromLatin1(key); };
        p.tabs.center = &center;
        p.panel.kyrel = kyrel;
        // Copies the pointer made for the tabs above, so this has to follow that assignment; panel
        // and tabs then work on one preferences object.
        p.panel.preservedPreference = p.tabs.preservedPreference;
        p.panel.appDefaults = defaults;
        p.panel.localized = [](const char *key) { return QString::fromLatin1(key); };
        p.panel.center = &center;
        p.panelHooks.canConnect = [] { return true; };
        p.waves = {vpn, defaults, &center};
        // Returns the view together with the hook that would receive connection states. The view
        // has no parent when it is made, and its object name is how the test recognises it; the
        // hook ignores what it is given.
        p.troubleshoot = [] {
            auto *view = new QLabel(QStringLiteral("troubleshooting"));
            view->setObjectName(QStringLiteral("troubleshootView"));
            return std::pair<QWidget *, ConnectionStateViewController::TroubleshootHook>{
                view, [](const QVariantMap &, const std::optional<AppError> &) {}};
        };
        return p;
    }
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
};

TEST_F(DashboardAreaTest, PanelTabsAndWavesAroundTheDashboard) {
    storeRecommended();
    DashboardArea area(new DashboardScreen(environment()), parts());
    area.resize(980, 520);
    area.show();
    // The checks below read geometry and visibility, which mean little before the window is really
    // on screen, so the test stops here if it never is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    EXPECT_EQ(area.stateTabs()->tabView(StateTab::Connection)->objectName(),
              QStringLiteral("dashboardScreen"));
    EXPECT_EQ(area.stateTabs()->tabView(StateTab::Troubleshoot)->objectName(),
              QStringLiteral("troubleshootView"));
    // QRect::right() is the last column inside the rectangle: a panel 200 wide at 0 ends at 199
    // and the tabs may start at 200, so a strict comparison means no overlap.
    EXPECT_LT(area.leftPanel()->geometry().right(), area.stateTabs()->geometry().left());
    EXPECT_GT(area.leftPanel()->tableView()->model()->rowCount(), 0) << "the panel loads when shown";

    auto *button = area.findChild<QAbstractButton *>(QStringLiteral("buttonConnect"));
    ASSERT_TRUE(button && area.waves());
    WaveAnimationView *waves = area.waves()->animationView();
    // Button and waves have different parents, so both centres are taken into the area's
    // coordinates before they are compared. The 2 px allowed cover rounding: the centre of a width
    // of 100 is 49, not 50.
    const QPoint buttonCentre = button->mapTo(&area, button->rect().center());
    const QPoint wavesCentre = waves->mapTo(&area, waves->rect().center());
    EXPECT_LE((buttonCentre - wavesCentre).manhattanLength(), 2);
    // Behind the button's holder, among its siblings.
    const auto siblings = area.waves()->parentWidget()->children();
    // Qt paints siblings in the order of this list, later ones on top. Waves that were not a
    // sibling of the button's holder would fail too, since the holder would then be missing from
    // the list and give -1.
    EXPECT_LT(siblings.indexOf(area.waves()), siblings.indexOf(button->parentWidget()));

    // A click in the middle reaches the button through the waves: it connects.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(kyrel->calls.size(), 1u);
    // QTest hands the click to the button directly, so this hit test is what shows that nothing
    // lies over it. childAt gives the topmost widget at a point 2 px inside the left edge, passing
    // over widgets that are transparent for the mouse.
    EXPECT_EQ(area.childAt(area.mapFromGlobal(button->mapToGlobal(QPoint(2, button->height() / 2)))),
              static_cast<QWidget *>(button));

    // A resize keeps the waves on the button.
    area.resize(1100, 600);
    // Layouts settle through posted events, so they have to run before positions are read again.
    QApplication::processEvents();
    EXPECT_LE((button->mapTo(&area, button->rect().center()) - waves->mapTo(&area, waves->rect().center()))
                  .manhattanLength(),
              2);

    // The open details take the button's room: the waves go with it (they
    // would run behind the address and traffic), and come back with it.
    vpn->status = 3;
    // The status is set before the broadcast, so that code asking the fake while it handles the
    // broadcast finds both in agreement.
    broadcast(vpn::KyrelConnectionState::Connected, QStringLiteral("7.5"));
    auto *tile = area.findChild<QWidget *>(QStringLiteral("recommendedView"));
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(area.waves()->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    // Polls for up to three seconds instead of looking once, as the button need not be gone by the
    // time the click returns.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !button->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(area.waves()->isVisible()) << "waves without their button";
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return button->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(area.waves()->isVisible());
}

// In the main window (750 wide) the side panel shows beside the dashboard
// only while the tab sidebar is folded (44 px) rather than open (140 px).
TEST_F(DashboardAreaTest, TheSidePanelShowsOnlyWhereTheDashboardKeepsItsWidth) {
    storeRecommended();
    DashboardArea area(new DashboardScreen(environment()), parts());
    area.show();
    // The widths are 610, 706, 980 and 600. Their order matters as well: one area goes through all
    // of them, so the panel has to appear at 706 and disappear again at 600.
    const struct {
        int width;
        bool panel;
    } cases[] = {{750 - 140, false}, {750 - 44, true}, {980, true}, {600, false}};
    for (const auto &c : cases) {
        area.resize(c.width, 500);
        QApplication::processEvents();
        EXPECT_EQ(area.leftPanel()->isVisible(), c.panel) << c.width;
        if (c.panel) EXPECT_GE(area.stateTabs()->width(), DashboardArea::kDashboardMinimumWidth) << c.width;
    }
    // The loop ends at 600, where the panel is hidden; going back to 706 puts it into the picture.
    area.resize(750 - 44, 500);
    QApplication::processEvents();
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(area.grab().save(dir + QStringLiteral("/dashboard-area-sidebar-folded.png")));
}

TEST_F(DashboardAreaTest, TheRegistrationMakesTheAreaInPlaceOfTheScreen) {
    ui::ControllerRegistry registry;
    // The plain screen is registered first on purpose: the area registered after it must be what
    // the same storyboard and identifier give.
    registerDashboardScreens(registry, [this] { return environment(); });
    registerDashboardArea(
        registry, [this] { return environment(); }, [this] { return parts(); });
    auto made = registry.instantiate(QString::fromLatin1(kDashboardStoryboard),
                                     QString::fromLatin1(kDashboardIdentifier));
    ASSERT_TRUE(made.ok());
    // The result still owns the object, so this pointer is good only as long as `made` lives.
    auto *area = qobject_cast<DashboardArea *>(made.value().get());
    ASSERT_TRUE(area);
    EXPECT_TRUE(qobject_cast<DashboardScreen *>(area->stateTabs()->tabView(StateTab::Connection)));
}

TEST_F(DashboardAreaTest, PicturesConnectedLightAndDark) {
    storeRecommended();
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
    for (ui::Appearance look : {ui::Appearance::Light, ui::Appearance::Dark}) {
        ui::Palette::shared().setAppearance(look);
        auto env = environment();
        // Real texts replace the keys here, for the screen and below for the panel, because these
        // pictures are meant to be looked at.
        env.localized = [](const char *key) { return foundation::localized(key); };
        auto areaParts = parts();
        areaParts.panel.localized = env.localized;
        DashboardArea area(new DashboardScreen(env), areaParts);
        area.resize(980, 520);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
        vpn->status = 3;
        // 754 seconds is 12 minutes 34 seconds before the fixture's clock, so the start of the
        // connection does not depend on when the test runs.
        vpn->started = now.addSecs(-754);
        broadcast(vpn::KyrelConnectionState::Connected, QStringLiteral("787000000.5"));
        // Puts the waves on one fixed frame, a third of the way through their loop, so the picture
        // does not depend on how long the window took to appear.
        area.waves()->animationView()->showFrame(WaveAnimationView::kLoopMs / 3);
        QApplication::processEvents();
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString file = dir + QStringLiteral("/dashboard-area") +
                             (look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString()) +
                             QStringLiteral(".png");
        EXPECT_TRUE(area.grab().save(file)) << file.toStdString();
    }
}

} // namespace
} // namespace vorlan::dashboard
