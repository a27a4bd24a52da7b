// The waves: when they restart (a table of broadcast sequences, the SDK's
// status at start-up), broadcasts from other threads; the dashed arc: one
// drawing per request, its frames, and a pending march landing on the
// drawing that replaced its own.
#include "app/dashboard/StateAnimations.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;

// Runs the event loop until done() holds or ms have passed. done() is asked once more at the end,
// so a condition met in the last pass still counts; it must be free of side effects.
bool waitFor(const std::function<bool()> &done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct Broadcast {
    S state;
    std::optional<QString> id;
};

// apply() says whether a broadcast restarts the waves. Connecting restarts them when its id
// differs from the stored one: a, a, b gives true, false, true; no id while none is stored gives
// false; a, then none, gives true. Connected, Disconnected and UnableToConnect restart them in
// these rows, the five other states do not. lastState() moves only to Connecting or Connected
// here, so Connected survives a later Disconnected.
TEST(WavesPresenter, RestartsFollowTheStatesAndTheConnectingIds) {
    const QString a = QStringLiteral("787000000.1"), b = QStringLiteral("787000000.2");
    struct Case {
        const char *name;
        std::vector<Broadcast> broadcasts;
        std::vector<bool> restarts;
        S lastState;
    };
    const std::vector<Case> cases{
        {"connected", {{S::Connected, {}}}, {true}, S::Connected},
        {"connecting once per id",
         {{S::Connecting, a}, {S::Connecting, a}, {S::Connecting, b}},
         {true, false, true},
         S::Connecting},
        {"connecting without an id while none is stored", {{S::Connecting, {}}}, {false}, S::Connecting},
        {"an id, then none", {{S::Connecting, a}, {S::Connecting, {}}}, {true, true}, S::Connecting},
        {"ends of a connection",
         {{S::Disconnected, {}}, {S::UnableToConnect, {}}},
         {true, true},
         S::Disconnected},
        {"states that leave the waves alone",
         {{S::Redialing, {}},
          {S::Disconnecting, {}},
          {S::UnableToBrowse, {}},
          {S::Pausing, {}},
          {S::Paused, {}}},
         {false, false, false, false, false},
         S::Disconnected},
        {"the last state keeps Connected over a disconnection",
         {{S::Connected, {}}, {S::Disconnected, {}}},
         {true, true},
         S::Connected},
    };
    for (const Case &c : cases) {
        WavesPresenter presenter;
        std::vector<bool> restarts;
        for (const Broadcast &b : c.broadcasts)
            restarts.push_back(presenter.apply(b.state, b.id));
        EXPECT_EQ(restarts, c.restarts) << c.name;
        EXPECT_EQ(presenter.lastState(), c.lastState) << c.name;
    }
}

// Builds the controller around a private notification centre, in-memory preferences and a fake
// VPN. vpn is shared with the controller, so a status set after make() is the one it finds when it
// asks.
class WavesControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<DashboardWavesViewController> make() {
        return std::make_unique<DashboardWavesViewController>(
            DashboardWavesViewController::Collaborators{vpn, defaults, &center});
    }
    void post(S state, std::optional<QString> id = {}) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.connectionId = std::move(id);
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
    }
    platform::NotificationCenter center;
    std::shared_ptr<test_support::FakeVpn> vpn = std::make_shared<test_support::FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
};

TEST_F(WavesControllerTest, PlaysFromTheStartAndRestartsOnBroadcastsFromAnyThread) {
    auto waves = make();
    WaveAnimationView *view = waves->animationView();
    EXPECT_EQ(view->geometry(), QRect(-10, 25, 200, 200));
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(view->plays(), 1);
    EXPECT_TRUE(view->isPlaying());

    // Of these three only the first restarts the waves: the second repeats the id, and Paused does
    // not restart them. join() makes sure all are posted before the count is checked.
    std::thread([this] {
        post(S::Connecting, QStringLiteral("1"));
        post(S::Connecting, QStringLiteral("1"));
        post(S::Paused);
    }).join();
    EXPECT_EQ(view->plays(), 1) << "nothing before the GUI thread runs it";
    ASSERT_TRUE(waitFor([&] { return view->plays() == 2; }));
    // Play 2 may be reached while the other two broadcasts still wait; this lets them run, so the
    // next check would catch an extra restart.
    QApplication::processEvents();
    EXPECT_EQ(view->plays(), 2);
    EXPECT_EQ(waves->presenter().lastState(), S::Connecting);
    // Paused came last and sets the colour, although lastState() still says Connecting; a
    // Connecting broadcast gives ConnectingHalo instead, as the next one shows.
    EXPECT_EQ(view->colorName(), QStringLiteral("ThemeHalo")) << "the rings take the last state's colour";
    post(S::Connecting);
    EXPECT_EQ(view->colorName(), QStringLiteral("ConnectingHalo"));
    post(S::Connected);
    EXPECT_EQ(view->colorName(), QStringLiteral("ConnectedHalo"));

    // Leaves one broadcast queued, since no events run between join() and reset(). Running the
    // loop afterwards must not reach the destroyed controller.
    std::thread([this] { post(S::Connected); }).join();
    waves.reset(); // queued work goes with the controller
    QApplication::processEvents();
}

TEST_F(WavesControllerTest, TheSdksStatusAtStartUpIsAppliedWithTheOnGoingId) {
    const QString idKey = QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId);
    // Each row starts from Connecting with id 7 in both places. Status 2 finds the same id again
    // and restarts nothing; 3 restarts and moves lastState to Connected; 0, 1 and 42 restart but
    // keep the state; 4 and 5 do neither.
    struct Case {
        int status;
        bool restarts;
        S lastState;
    };
    // After a Connecting broadcast for id "7", which is also the stored on-going id.
    const std::vector<Case> cases{
        {0, true, S::Connecting},  {1, true, S::Connecting},  {2, false, S::Connecting},
        {3, true, S::Connected},   {4, false, S::Connecting}, {5, false, S::Connecting},
        {42, true, S::Connecting},
    };
    defaults->setString(idKey, QStringLiteral("7"));
    for (const Case &c : cases) {
        auto waves = make();
        post(S::Connecting, QStringLiteral("7"));
        const int before = waves->animationView()->plays();
        vpn->status = c.status;
        center.post(QString::fromLatin1(vpn::notifications::kSDKInitialized));
        EXPECT_EQ(waves->animationView()->plays() - before, c.restarts ? 1 : 0) << c.status;
        EXPECT_EQ(waves->presenter().lastState(), c.lastState) << c.status;
    }
    // A new on-going id while connecting restarts them.
    auto waves = make();
    post(S::Connecting, QStringLiteral("7"));
    // The waves still hold 7 while the preferences now say 8, so status 2, which restarted nothing
    // in the table, restarts them here.
    defaults->setString(idKey, QStringLiteral("8"));
    vpn->status = 2;
    const int before = waves->animationView()->plays();
    center.post(QString::fromLatin1(vpn::notifications::kSDKInitialized));
    EXPECT_EQ(waves->animationView()->plays(), before + 1);
}

TEST(WaveAnimationView, FramesMoveThroughTheLoop) {
    WaveAnimationView view;
    view.resize(200, 200);
    view.showFrame(WaveAnimationView::kLoopMs / 4);
    EXPECT_DOUBLE_EQ(view.phase(), 0.25);
    EXPECT_FALSE(view.isPlaying());
    const QImage quarter = view.grab().toImage();
    view.showFrame(WaveAnimationView::kLoopMs / 2);
    EXPECT_NE(view.grab().toImage(), quarter);
    view.play();
    EXPECT_TRUE(view.isPlaying());
    EXPECT_LT(view.phase(), 0.1);

    // Frames are drawn only while it is shown: a hidden dashboard costs no wake-ups.
    EXPECT_FALSE(view.isDrawing());
    view.show();
    EXPECT_TRUE(view.isDrawing());
    view.hide();
    EXPECT_FALSE(view.isDrawing());
    // Hiding stops the drawing but not the playing, so show() takes it up again without another
    // play().
    EXPECT_TRUE(view.isPlaying());
    view.show();
    EXPECT_TRUE(view.isDrawing());
}

TEST(BezierPathCurveView, StartsWithTheDefaultsAndDrawsOnlyOnRequest) {
    BezierPathCurveView view;
    EXPECT_EQ(view.startPoint, QPointF(0, 0));
    EXPECT_EQ(view.endPoint, QPointF(0, 0));
    EXPECT_EQ(view.color, QColor(Qt::black));
    EXPECT_EQ(view.duration, 2.0);
    EXPECT_EQ(view.altitude, 20.0);
    EXPECT_EQ(view.thickness, 3.0);
    EXPECT_EQ(view.dashPattern, (QList<double>{4.0, 4.0}));
    EXPECT_FALSE(view.isFromDashboard());

    view.resize(300, 120);
    view.startPoint = QPointF(20, 100);
    view.endPoint = QPointF(280, 100);
    view.grab();
    EXPECT_FALSE(view.shape()) << "no request, nothing drawn";

    // The flag is the request: the next paint, forced here by grab(), makes the drawing and clears
    // it.
    view.setIsFromDashboard(true);
    view.grab();
    EXPECT_FALSE(view.isFromDashboard()) << "one drawing per request";
    ASSERT_TRUE(view.shape());
    const auto first = *view.shape();
    EXPECT_EQ(first.request, 1);
    EXPECT_EQ(first.path.pointAtPercent(0), QPointF(20, 100));
    EXPECT_EQ(first.path.pointAtPercent(1), QPointF(280, 100));
    EXPECT_LT(first.path.pointAtPercent(0.5).y(), 100.0) << "the arc bulges upwards";
    // Element 1 is the curve's first control point: halfway between the ends, (20 + 280) / 2 =
    // 150, and altitude above them, 100 - 20 = 80, as y grows downwards.
    EXPECT_EQ(QPointF(first.path.elementAt(1)), QPointF(150, 80));

    view.grab(); // a redraw without a request keeps the drawing
    EXPECT_EQ(view.shape()->request, 1);

    // Frames: half-way the ease-in-ease-out curve is half drawn; then it marches.
    view.showFrame(1000);
    // duration is 2.0 seconds, so frame 1000 is at half the time, where a symmetric easing curve
    // is at half its value.
    EXPECT_NEAR(view.shape()->strokeEnd, 0.5, 0.01);
    EXPECT_FALSE(view.shape()->marching);
    view.showFrame(2000);
    EXPECT_DOUBLE_EQ(view.shape()->strokeEnd, 1.0);
    EXPECT_TRUE(view.shape()->marching);
    // The march starts at one full dash period, 4 + 4 = 8, and a second later, at frame 3000, has
    // run down to 4.
    EXPECT_DOUBLE_EQ(view.shape()->dashPhase, 8.0);
    view.showFrame(3000);
    EXPECT_DOUBLE_EQ(view.shape()->dashPhase, 4.0);
}

// A march is due one duration after its own request and is not withdrawn when a new drawing comes.
// With duration 1.0 the first is due at about 1000 ms; the second drawing is made after 500 ms, so
// it starts marching about 500 ms later, well before its own march would be due.
TEST(BezierPathCurveView, APendingMarchLandsOnTheDrawingThatReplacedItsOwn) {
    BezierPathCurveView view;
    view.resize(300, 120);
    view.startPoint = QPointF(20, 100);
    view.endPoint = QPointF(280, 100);
    view.duration = 1.0;
    view.setIsFromDashboard(true);
    view.grab();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(waitFor([&] { return view.shape()->strokeEnd > 0.0; }));
    while (sinceFirst.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    view.color = Qt::red;
    view.setIsFromDashboard(true);
    view.grab();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    EXPECT_EQ(view.shape()->request, 2);
    EXPECT_EQ(view.shape()->color, QColor(Qt::red));
    EXPECT_FALSE(view.shape()->marching);
    ASSERT_TRUE(waitFor([&] { return view.shape()->marching; }));
    // The first request's march came first, on the second drawing.
    EXPECT_LT(sinceSecond.elapsed(), 1000);
    EXPECT_EQ(view.shape()->request, 2);
    // Marching early does not cut the second stroke short; it still draws to its end.
    ASSERT_TRUE(waitFor([&] { return view.shape()->strokeEnd >= 1.0; }));
}

} // namespace
} // namespace vorlan::dashboard
