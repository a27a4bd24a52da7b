// The feedback button and its panel: when the button shows, when the panel
// opens by itself, what each thumb records and when feedback counts as given,
// the follow-up dialogs, the lock after feedback and the animations' ends.
#include "app/dashboard/DashboardFeedbackPanel.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/AlertPresenter.h"
#include "app/vpn/ConnectionRecords.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QTimerEvent>
#include <QVariantAnimation>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;

// A known flat colour under the panel, so that comparing one pixel tells whether something has
// been drawn there.
const QColor kBackground(0x17, 0x9c, 0x6c);

// Turns the constants' plain C strings into the QString that stores and notifications take as
// keys.
QString key(const char *name) {
    return QString::fromLatin1(name);
}

// Holds a host window and stands at the far end of everything the panel sends out: events, likes,
// rating sheets, dialogs and notifications end up in its members. These are public because the
// tables' functions reach them through a FeedbackPanelTest reference, which the derived test
// classes could not do with protected ones.
class FeedbackPanelTest : public ::testing::Test {
public:
    void SetUp() override {
        // The presenter is shared by the whole process, so the earlier one is kept and put back in
        // TearDown.
        savedAlerts_ = ui::AlertPresenter::shared();
        ui::AlertPresenter::setShared(alerts);
        defaults->setString(key(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        host.resize(600, 400);
        QPalette green = host.palette();
        green.setColor(QPalette::Window, kBackground);
        host.setPalette(green);
        host.setAutoFillBackground(true);
        // Children count as visible only inside a shown window, and some tests check isVisible()
        // on the container.
        host.show();
        tokens.push_back(center.addObserver(key(kFeedbackRatingsShown),
                                            [this](const platform::Notification &) { ++shown; }));
        tokens.push_back(center.addObserver(key(kFeedbackRatingsGiven),
                                            [this](const platform::Notification &) { ++given; }));
    }
    void TearDown() override { ui::AlertPresenter::setShared(savedAlerts_); }

    // The functions capture the fixture, so a container made from this must not outlive it. Each
    // call gives a new copy, in which a test may replace single parts before passing it to make().
    FeedbackEnvironment environment() {
        FeedbackEnvironment e;
        e.model.defaults = defaults;
        e.model.track = [this](const QString &event, const QVariantMap &properties) {
            events.emplace_back(event, properties);
        };
        // Carries a state and an address but no connection id. The events take their server_ip
        // from here.
        e.model.connectionInfo = [] {
            vpn::ConnectionInfo info;
            info.state = S::Connected;
            info.connectedIp = QStringLiteral("198.51.100.4");
            return info;
        };
        e.model.recordFeedback = [this](const QString &nas, bool liked) { likes.emplace_back(nas, liked); };
        // Reads the member at each call, so ages counted from the sign-up date come out the same
        // on any day.
        e.model.now = [this] { return now; };
        e.vpn = vpn;
        e.center = &center;
        // No sheet appears. The window it would belong to is noted and its end is held back, so a
        // test ends the sheet by calling sheetEnded; a later sheet replaces the function kept
        // here.
        e.presentConnectionRating = [this](QWidget *window, std::function<void(int)> ended) {
            sheetWindows.push_back(window);
            sheetEnded = std::move(ended);
        };
        // Without animation a panel is fully open or closed as soon as the call returns; the tests
        // about growing and placing switch it on.
        e.animated = false;
        return e;
    }
    // The container is a child of the host but owned by the returned pointer, so it must go before
    // the host does. That holds for a local in a test body, because the fixture's members outlive
    // it.
    std::unique_ptr<FeedbackContainerController> make(FeedbackEnvironment e) {
        auto container = std::make_unique<FeedbackContainerController>(std::move(e), &host);
        // Close to the bottom right of the 600 by 400 host, which leaves the panel room above and
        // to the left.
        container->move(540, 340);
        return container;
    }
    std::unique_ptr<FeedbackContainerController> make() { return make(environment()); }

    // The facade writes a new on-going id at every connect.
    void connect(const QString &id) {
        // The id has to be stored before the broadcast: the handler compares it with the id of the
        // last feedback, and the old one would make a new connection look already answered.
        defaults->setString(key(foundation::AppPreferenceKeys::kOnGoingConnectionId), id);
        broadcast(S::Connected, id);
    }
    // The id is optional, since many rows care only about the state. It also runs the event loop,
    // because the container does its work in a later turn and not inside post().
    void broadcast(S state, std::optional<QString> id = std::nullopt) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.connectionId = std::move(id);
        center.post(key(vpn::notifications::kVPNState), info);
        QApplication::processEvents();
    }
    // Empty as long as no feedback has been stored, which differs from an id that is merely old.
    std::optional<QString> lastFeedbackId() const {
        return defaults->stringForKey(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
    }
    // Built anew over the same defaults at each call, so it sees what the container stored, and
    // the container sees what a test sets through it.
    foundation::PreservedPreferences preserved() const {
        return foundation::PreservedPreferences(defaults, foundation::User(defaults));
    }
    // Delivers the timer's own event at once, so timeout runs without the real wait. The check
    // comes first because a timer that is not running has no valid id to send.
    static void fire(QTimer &timer) {
        ASSERT_TRUE(timer.isActive());
        QTimerEvent event(timer.timerId());
        QCoreApplication::sendEvent(&timer, &event);
    }
    int eventCount(const char *name) const {
        return int(std::count_if(events.begin(), events.end(),
                                 [name](const auto &e) { return e.first == key(name); }));
    }

    QWidget host;
    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<test_support::FakeVpn> vpn = std::make_shared<test_support::FakeVpn>();
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    std::vector<std::pair<QString, QVariantMap>> events;
    std::vector<std::pair<QString, bool>> likes;
    std::vector<QWidget *> sheetWindows;
    std::function<void(int)> sheetEnded;
    int shown = 0, given = 0;
    // Declared after the counters and the centre and so destroyed before them, which means the
    // observers go before what they refer to.
    std::vector<platform::ObserverToken> tokens;
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

private:
    std::shared_ptr<ui::AlertPresenter> savedAlerts_;
};

TEST_F(FeedbackPanelTest, FeedbackIsAskedOncePerConnection) {
    auto container = make();
    EXPECT_TRUE(container->feedbackHidden()) << "hidden when made";

    // The first connection: the desired-outcome question opens by itself.
    connect(QStringLiteral("1.5"));
    EXPECT_FALSE(container->feedbackHidden());
    auto *panel = container->showingController();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->feedbackType(), FeedbackType::DO);
    EXPECT_EQ(panel->feedbackText(), QStringLiteral("connection.feedback.text.desired.outcome"));
    EXPECT_FALSE(panel->viewFeedback()->isHidden());
    EXPECT_TRUE(panel->viewFeedbackGreetings()->isHidden());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(eventCount("app_view_session_prompt"), 1);

    // A thumbs-up counts at once.
    panel->thumbsUp()->click();
    EXPECT_EQ(lastFeedbackId(), QStringLiteral("1.5"));
    EXPECT_TRUE(preserved().desiredOutcomeAchieved());
    EXPECT_EQ(given, 1);
    EXPECT_EQ(likes, (std::vector<std::pair<QString, bool>>{{QString(), true}}));
    EXPECT_FALSE(panel->viewFeedbackGreetings()->isHidden());
    EXPECT_TRUE(panel->viewFeedback()->isHidden());
    EXPECT_FALSE(panel->thumbsUp()->isEnabled() || panel->thumbsDown()->isEnabled())
        << "one answer per panel";
    // Ends the lock that the thumbs-up began. Its timeout is what closes the greeting and hides
    // the button.
    fire(*container->feedbackLock());
    EXPECT_FALSE(container->showingController());
    EXPECT_TRUE(container->feedbackHidden());

    // The same connection again: nothing pending, nothing shows.
    broadcast(S::Connected, QStringLiteral("1.5"));
    // Stored and last answered id are now both "1.5", so nothing is pending and the repeated
    // broadcast must not bring the button back.
    EXPECT_TRUE(container->feedbackHidden());
    EXPECT_FALSE(container->showingController());

    // A new connection asks the rating question, no longer by itself.
    connect(QStringLiteral("2.5"));
    // "2.5" differs from the answered "1.5", so the button returns; the stored outcome keeps the
    // panel from opening by itself.
    EXPECT_FALSE(container->feedbackHidden());
    EXPECT_FALSE(container->showingController());
    container->feedbackButton()->click();
    panel = container->showingController();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->feedbackText(), QStringLiteral("connection.feedback.text.rating"));

    // A thumbs-down counts only when the rating sheet ends, cancelled included.
    events.clear();
    panel->thumbsDown()->click();
    ASSERT_EQ(sheetWindows.size(), 1u);
    EXPECT_EQ(sheetWindows[0], &host);
    // While the sheet is open the connection still counts as unanswered, although the like and the
    // event are recorded already.
    EXPECT_EQ(lastFeedbackId(), QStringLiteral("1.5"));
    EXPECT_EQ(given, 1);
    EXPECT_EQ(likes.back(), (std::pair<QString, bool>{QString(), false}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, QStringLiteral("app_rate_session"));
    EXPECT_EQ(events[0].second.value(QStringLiteral("rating")), QStringLiteral("bad"));
    EXPECT_EQ(events[0].second.value(QStringLiteral("type")), QStringLiteral("rating"));
    EXPECT_EQ(events[0].second.value(QStringLiteral("server_ip")), QStringLiteral("198.51.100.4"));
    EXPECT_FALSE(container->feedbackHidden());

    sheetEnded(0);
    EXPECT_EQ(lastFeedbackId(), QStringLiteral("2.5"));
    EXPECT_EQ(given, 2);
    EXPECT_FALSE(panel->viewFeedbackGreetings()->isHidden());
    // The same function is called a second time to show that it does not count again.
    sheetEnded(1);
    EXPECT_EQ(given, 2) << "a sheet ends once";
}

TEST_F(FeedbackPanelTest, ButtonStateTable) {
    const struct Row {
        const char *what;
        // `pending` chooses the stored ids, `desiredOutcome` whether the panel may open by itself.
        bool pending, desiredOutcome;
        // What the fake answers when asked. The notification that the SDK has started carries no
        // state, so those rows turn on this value: 3 shows the button and 2 does not, with all
        // else equal.
        int sdkStatus;
        std::function<void(FeedbackPanelTest &)> event;
        // The expected result. `panelOpen` is true in one row only: connected, pending, and no
        // desired outcome yet.
        bool hidden, panelOpen;
    } rows[] = {
        {"SDK started, connected, pending", true, false, 3,
         [](FeedbackPanelTest &t) { t.center.post(key(vpn::notifications::kSDKInitialized)); }, false, false},
        {"SDK started, connected, nothing pending", false, false, 3,
         [](FeedbackPanelTest &t) { t.center.post(key(vpn::notifications::kSDKInitialized)); }, true, false},
        {"SDK started, connecting", true, false, 2,
         [](FeedbackPanelTest &t) { t.center.post(key(vpn::notifications::kSDKInitialized)); }, true, false},
        {"connected before the desired outcome", true, false, 3,
         [](FeedbackPanelTest &t) { t.broadcast(S::Connected); }, false, true},
        {"connected after the desired outcome", true, true, 3,
         [](FeedbackPanelTest &t) { t.broadcast(S::Connected); }, false, false},
        {"connected, feedback already given", false, false, 3,
         [](FeedbackPanelTest &t) { t.broadcast(S::Connected); }, true, false},
        {"connecting", true, false, 2, [](FeedbackPanelTest &t) { t.broadcast(S::Connecting); }, true, false},
        {"a state broadcast with another object", true, false, 3,
         [](FeedbackPanelTest &t) {
             // The right notification with a QString in place of a ConnectionInfo: it must be
             // ignored, even though its text names a state that would show the button.
             t.center.post(key(vpn::notifications::kVPNState), QStringLiteral("Connected"));
         },
         true, false},
    };
    for (const Row &row : rows) {
        // The ongoing id is "3.5" in every row. Against a last answered "2.5" it is pending;
        // against "3.5" it has been answered.
        defaults->setString(key(foundation::AppPreferenceKeys::kOnGoingConnectionId), QStringLiteral("3.5"));
        defaults->setString(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId),
                            row.pending ? std::optional<QString>(QStringLiteral("2.5"))
                                        : std::optional<QString>(QStringLiteral("3.5")));
        preserved().setDesiredOutcomeAchieved(row.desiredOutcome);
        vpn->status = row.sdkStatus;
        // Local to the row, so it is gone before the next one starts and two containers never
        // react to the same post.
        auto container = make();
        row.event(*this);
        // Rows that post directly need this turn of the event loop; broadcast() has already run
        // one.
        QApplication::processEvents();
        EXPECT_EQ(container->feedbackHidden(), row.hidden) << row.what;
        // The container as a whole must agree with its own flag, so no empty widget stays behind
        // when the button is hidden.
        EXPECT_EQ(container->isVisible(), !row.hidden) << row.what;
        EXPECT_EQ(container->showingController() != nullptr, row.panelOpen) << row.what;
    }
}

TEST_F(FeedbackPanelTest, WhatClosesThePanel) {
    const struct Row {
        const char *what;
        std::function<void(FeedbackPanelTest &)> event;
        // Two separate results: opening the details closes the panel but leaves the button, while
        // a disconnect takes both away.
        bool closed, hidden;
    } rows[] = {
        {"disconnected", [](FeedbackPanelTest &t) { t.broadcast(S::Disconnected); }, true, true},
        {"the details opened",
         [](FeedbackPanelTest &t) { t.center.post(key(kConnectionDetailOpen), std::any(true)); }, true,
         false},
        {"the details closed",
         [](FeedbackPanelTest &t) { t.center.post(key(kConnectionDetailOpen), std::any(false)); }, false,
         false},
        {"the details with a text",
         [](FeedbackPanelTest &t) { t.center.post(key(kConnectionDetailOpen), QStringLiteral("true")); },
         false, false},
        // A repeated broadcast of the same connection keeps an open panel open.
        {"connected again", [](FeedbackPanelTest &t) { t.broadcast(S::Connected, QStringLiteral("4.5")); },
         false, false},
        {"pausing", [](FeedbackPanelTest &t) { t.broadcast(S::Pausing); }, false, false},
    };
    for (const Row &row : rows) {
        // Undoes what a row may depend on. With no answered id and no desired outcome, the connect
        // below opens the panel by itself each time, although "4.5" is used again.
        defaults->remove(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
        preserved().setDesiredOutcomeAchieved(false);
        auto container = make();
        connect(QStringLiteral("4.5"));
        // A QPointer becomes null when its object is deleted, so the test can ask about the panel
        // after it may have gone.
        QPointer<DashboardFeedbackController> panel = container->showingController();
        ASSERT_TRUE(panel) << row.what;
        row.event(*this);
        QApplication::processEvents();
        // processEvents() leaves deleteLater() requests waiting when called from a test body, so
        // they are delivered by hand; otherwise a closed panel would still exist below.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(container->showingController() == nullptr, row.closed) << row.what;
        EXPECT_EQ(panel.isNull(), row.closed) << row.what << ": a closed panel goes away";
        EXPECT_EQ(container->feedbackHidden(), row.hidden) << row.what;
    }
}

TEST_F(FeedbackPanelTest, ClicksWaitForTheLockAfterFeedback) {
    auto container = make();
    // With the outcome stored, connecting shows only the button, so the first click opens the
    // panel rather than closing one that opened by itself.
    preserved().setDesiredOutcomeAchieved(true);
    connect(QStringLiteral("5.5"));
    container->feedbackButton()->click();
    ASSERT_TRUE(container->showingController());
    container->feedbackButton()->click();
    EXPECT_FALSE(container->showingController()) << "a second click closes";
    container->feedbackButton()->click();
    ASSERT_TRUE(container->showingController());

    container->showingController()->thumbsUp()->click();
    EXPECT_FALSE(container->shouldInteract());
    // Checks the length of the lock in milliseconds without waiting for it; fire() below stands
    // for its end.
    EXPECT_EQ(container->feedbackLock()->interval(), 3200);
    // Outside the lock this click would close the panel, as the second click did above.
    container->feedbackButton()->click();
    EXPECT_TRUE(container->showingController()) << "clicks in the lock do nothing";
    fire(*container->feedbackLock());
    EXPECT_TRUE(container->shouldInteract());
    EXPECT_FALSE(container->showingController());
    EXPECT_TRUE(container->feedbackHidden());
}

TEST_F(FeedbackPanelTest, APanelAfterFeedbackOnlyThanks) {
    // Equal ids mean that this connection has been answered already.
    defaults->setString(key(foundation::AppPreferenceKeys::kOnGoingConnectionId), QStringLiteral("6.5"));
    defaults->setString(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId), QStringLiteral("6.5"));
    auto container = make();
    // Opens the panel without the button, which is hidden in this state. Since no question is
    // asked, neither the notification nor the prompt event may go out.
    container->togglePanel();
    auto *panel = container->showingController();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->viewFeedback()->isHidden());
    EXPECT_FALSE(panel->viewFeedbackGreetings()->isHidden());
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(FeedbackPanelTest, FollowUpDialogsBySignUpAge) {
    // Store rating comes before referral, and each is offered only until it is done: at 40 days
    // the first row gets the rating, the second the referral and the third nothing. At 20 days no
    // dialog comes, even with both still open.
    const struct {
        int daysAgo;
        bool rated, referred;
        const char *dialog; // none: no dialog
    } rows[] = {
        {40, false, false, "showRateOnStore"},
        {40, true, false, "showReferAFriend"},
        {40, true, true, nullptr},
        {20, false, false, nullptr},
    };
    // The referral opens the invite page through the dialogs' environment, not a browser.
    const ui::AlertEnvironment saved = ui::AlertEnvironment::current();
    // A copy in which only openURL changes, so the dialogs keep their real pages.
    ui::AlertEnvironment recording = saved;
    QList<QUrl> opened;
    // Refers to the local list, so the saved environment is put back at the end of the test.
    // Returning true reports the page as opened.
    recording.openURL = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    ui::AlertEnvironment::setCurrent(recording);
    for (const auto &row : rows) {
        // Stored as text in year, month, day order, counted back from the fixture's fixed clock.
        foundation::User(defaults).setSignUpDate(now.date().addDays(-row.daysAgo).toString("yyyy-MM-dd"));
        preserved().setRatedOnStore(row.rated);
        preserved().setReferredAFriend(row.referred);
        // Without this the thumbs-up of the row before would leave "7.5" answered, and the panel
        // would show only its greeting.
        defaults->remove(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
        alerts->requests.clear();
        auto container = make();
        connect(QStringLiteral("7.5"));
        // In the first row connecting opens the panel by itself. The thumbs-up there stores the
        // desired outcome, so in later rows it has to be opened here.
        if (!container->showingController()) container->togglePanel();
        ASSERT_TRUE(container->showingController());
        container->showingController()->thumbsUp()->click();
        if (!row.dialog) {
            EXPECT_TRUE(alerts->requests.empty()) << row.daysAgo << row.rated << row.referred;
            continue;
        }
        ASSERT_EQ(alerts->requests.size(), 1u) << row.dialog;
        EXPECT_EQ(alerts->requests[0].request.identifier, key(row.dialog));
        // The answer lands in the user's stores and opens its page.
        const qsizetype openedBefore = opened.size();
        alerts->answerLast(ui::kAlertFirstButton);
        ASSERT_EQ(opened.size(), openedBefore + 1) << row.dialog;
        // Compares the text; two const char pointers would only be compared by address.
        if (QByteArray(row.dialog) == "showRateOnStore") {
            EXPECT_TRUE(preserved().ratedOnStore());
            // The query is cut from both sides, so only the page itself has to match.
            EXPECT_EQ(opened.last().adjusted(QUrl::RemoveQuery), recording.reviewPage.adjusted(QUrl::RemoveQuery));
        } else {
            EXPECT_TRUE(preserved().referredAFriend());
        }
    }
    ui::AlertEnvironment::setCurrent(saved);
}

TEST_F(FeedbackPanelTest, AThumbsDownWithoutASheetStoresNoFeedback) {
    auto e = environment();
    // With nothing to present there is no sheet whose end could store the feedback: the like and
    // the event are recorded, but the connection stays unanswered.
    e.presentConnectionRating = nullptr;
    auto container = make(std::move(e));
    connect(QStringLiteral("8.5"));
    ASSERT_TRUE(container->showingController());
    container->showingController()->thumbsDown()->click();
    EXPECT_EQ(likes.size(), 1u);
    EXPECT_EQ(eventCount("app_rate_session"), 1);
    EXPECT_FALSE(lastFeedbackId());
    EXPECT_EQ(given, 0);
}

TEST_F(FeedbackPanelTest, ASheetEndingAfterTheDisconnectStillCounts) {
    auto container = make();
    connect(QStringLiteral("9.5"));
    ASSERT_TRUE(container->showingController());
    container->showingController()->thumbsDown()->click();
    ASSERT_TRUE(sheetEnded);
    broadcast(S::Disconnected);
    // Really deletes the panel before the sheet ends, so the ending has to store the feedback
    // without it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheetEnded(1);
    EXPECT_EQ(lastFeedbackId(), QStringLiteral("9.5"));
    EXPECT_EQ(given, 1);
}

TEST_F(FeedbackPanelTest, ASheetEndingOnAnotherThreadFinishesOnTheGuiThread) {
    auto container = make();
    connect(QStringLiteral("9.7"));
    auto *panel = container->showingController();
    ASSERT_TRUE(panel);
    panel->thumbsDown()->click();
    ASSERT_TRUE(sheetEnded);
    std::thread sheet([this] { sheetEnded(0); });
    // Joining first proves that the callback has returned, so the zero below means that the work
    // was passed on to the GUI thread and not that the thread was slow.
    sheet.join();
    EXPECT_EQ(given, 0);
    QApplication::processEvents();
    EXPECT_EQ(lastFeedbackId(), QStringLiteral("9.7"));
    EXPECT_EQ(given, 1);
    EXPECT_FALSE(panel->viewFeedbackGreetings()->isHidden());
}

TEST_F(FeedbackPanelTest, BroadcastsFromOtherThreadsAreHandledOnTheGuiThread) {
    auto container = make();
    // Stored directly rather than through connect(), whose broadcast would post from this thread
    // and run the events at once.
    defaults->setString(key(foundation::AppPreferenceKeys::kOnGoingConnectionId), QStringLiteral("10.5"));
    std::thread sdk([this] {
        vpn::ConnectionInfo info;
        info.state = S::Connected;
        center.post(key(vpn::notifications::kVPNState), info);
    });
    sdk.join();
    // The post is over by now, yet nothing may have changed: widgets may be touched only on the
    // GUI thread, whose events have not run.
    EXPECT_TRUE(container->feedbackHidden()) << "nothing changes before the GUI thread runs";
    EXPECT_FALSE(container->showingController());
    QApplication::processEvents();
    EXPECT_FALSE(container->feedbackHidden());
    ASSERT_TRUE(container->showingController());
    // The panel must belong to the GUI thread, even though the broadcast that opened it came from
    // another.
    EXPECT_EQ(container->showingController()->thread(), QApplication::instance()->thread());
}

TEST_F(FeedbackPanelTest, ThePanelGrowsFromTheButtonAndShrinksAway) {
    auto e = environment();
    e.animated = true;
    auto container = make(std::move(e));
    connect(QStringLiteral("11.5"));
    QPointer<DashboardFeedbackController> panel = container->showingController();
    ASSERT_TRUE(panel);
    // Its bottom-right corner sits on the button's centre, under the button.
    EXPECT_LE(std::abs(panel->geometry().bottomRight().x() - container->geometry().center().x()), 1);
    EXPECT_LE(std::abs(panel->geometry().bottomRight().y() - container->geometry().center().y()), 1);
    // Jumps to the end of an animation, which finishes it and runs whatever follows, so no real
    // time passes.
    auto finish = [](QVariantAnimation *animation) {
        ASSERT_TRUE(animation);
        animation->setCurrentTime(animation->totalDuration());
    };
    ASSERT_TRUE(panel->animation());
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("feedbackCard"))->isHidden())
        << "a picture of the card grows while the card waits";
    // An early frame, to look at: the card drawn small in the corner.
    panel->animation()->setCurrentTime(panel->animation()->totalDuration() / 10);
    const QImage frame = host.grab().toImage();
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(frame.save(dir + QStringLiteral("/dashboard-feedback-opening.png")));
    const QPoint farCorner = panel->mapTo(&host, QPoint(2, 2));
    // A point 2 px inside the panel's top left. The card grows out of the bottom right, so a tenth
    // of the way in the host's colour must still show here.
    EXPECT_EQ(frame.pixelColor(farCorner), kBackground) << "nothing drawn yet far from the corner";
    const QPoint nearCorner = panel->mapTo(&host, QPoint(panel->width() - 20, panel->height() - 20));
    EXPECT_NE(frame.pixelColor(nearCorner), kBackground) << "the card near the corner";
    finish(panel->animation()); // the spring
    // Ending the spring starts the nudge as a new animation, so the panel is asked again rather
    // than the first pointer being used twice.
    finish(panel->animation()); // the nudge
    EXPECT_FALSE(panel->animation());
    EXPECT_FALSE(panel->findChild<QWidget *>(QStringLiteral("feedbackCard"))->isHidden());

    panel->thumbsUp()->click();
    ASSERT_TRUE(panel->animation()) << "the greeting grows";
    EXPECT_FALSE(panel->viewFeedbackGreetings()->isHidden());
    finish(panel->animation());

    // Called directly because the lock from the thumbs-up is still running, and a click on the
    // button would do nothing.
    container->togglePanel();
    ASSERT_TRUE(panel);
    // The container lets go of the panel at once, while the widget lives on until its closing
    // animation ends.
    EXPECT_FALSE(container->showingController()) << "no longer presented while it shrinks";
    finish(panel->animation());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());

    // Close to the top-left corner the panel stays inside its window.
    container->move(10, 10);
    container->togglePanel();
    ASSERT_TRUE(container->showingController());
    EXPECT_GE(container->showingController()->x(), 0);
    EXPECT_GE(container->showingController()->y(), 0);
}

// Where the panel goes among what it must leave uncovered: beside what it
// wanted when that is clear, the nearest clear place otherwise, the least
// covered place when nothing is clear, never out of its bounds.
TEST(FeedbackPanelPlace, TheNearestPlaceThatCoversNothing) {
    const QRect bounds(0, 0, 400, 200);
    const QSize size(100, 60);
    // `expected` follows from the gap of 6 passed below. The button starting at 330 puts the box
    // at 330 - 6 - 100 = 224, and the text at 140 puts it at 140 - 6 - 60 = 74. Past the right
    // edge it is held at 400 - 100 = 300.
    const struct {
        const char *what;
        QPoint preferred;
        QList<QRect> clear;
        QPoint expected;
        // The overlap in square pixels, gap included. In the last row the blocked band with its
        // gap runs from 44 to 156, and the box at 140 covers 16 rows of it, 100 wide. At the top
        // it would cover 16 rows too, but 140 is nearer to the wanted 90.
        qint64 covered;
    } cases[] = {
        {"nothing in the way", {250, 100}, {}, {250, 100}, 0},
        {"past the right edge: held inside", {350, 100}, {}, {300, 100}, 0},
        {"a button under it: just left of it", {250, 100}, {QRect(330, 90, 40, 40)}, {224, 100}, 0},
        {"a text under it: just above it", {150, 100}, {QRect(60, 140, 280, 20)}, {150, 74}, 0},
        {"hemmed in left and right: above both",
         {150, 120},
         {QRect(100, 120, 40, 60), QRect(250, 120, 40, 60)},
         {150, 54},
         0},
        {"no room anywhere: as little covered as can be",
         {150, 90},
         {QRect(0, 50, 400, 100)},
         {150, 140},
         qint64(100) * 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ClearPlace place = clearPlace(size, c.preferred, bounds, c.clear, 6);
        EXPECT_EQ(place.topLeft, c.expected);
        EXPECT_EQ(place.covered, c.covered);
        EXPECT_TRUE(bounds.contains(QRect(place.topLeft, size)));
    }
    // A box 500 wide cannot lie within 400, so the largest value stands for no place at all and
    // compares as worse than every real one.
    EXPECT_EQ(clearPlace(QSize(500, 60), {0, 0}, bounds, {}, 6).covered, std::numeric_limits<qint64>::max())
        << "bounds narrower than the box";
}

// Where the full panel has no clear room beside the button it takes a
// narrower form (the question on more lines) that has, and covers nothing
// it was told to leave clear.
TEST_F(FeedbackPanelTest, ANarrowerPanelWhereTheFullOneCoversAControl) {
    auto e = environment();
    e.animated = true;
    // Owned by the host alone, unlike the containers from make(), which also set their position.
    auto *container = new FeedbackContainerController(std::move(e), &host);
    container->move(550, 340);
    container->show();
    // A control as tall as the area leaves less than the full width beside it.
    const QRect control(300, 0, 50, 400);
    container->setKeepClear([control] { return QList<QRect>{control}; });
    // The area runs from 290 to 600 across. The control ends at 350, or 356 with the gap of 6,
    // which leaves 244 px on its right and only 10 px on its left.
    container->setPlacementArea([] { return QRect(290, 0, 310, 400); });
    container->togglePanel();
    auto *panel = container->showingController();
    ASSERT_TRUE(panel);
    EXPECT_LT(panel->width(), DashboardFeedbackController::fullWidth());
    const QSize size = panel->size();
    // The narrower form makes up for its width with more lines, so it has to be taller.
    EXPECT_GT(size.height(), 80);
    // Placed again while it opens (its card hidden behind the growing picture): the same.
    ASSERT_TRUE(panel->animation());
    // The card is hidden at this moment, so a size measured from what is visible would come out
    // differently; placing again must not change the panel.
    container->placePanel();
    EXPECT_EQ(panel->size(), size);
    const QRect placed = panel->geometry();
    // The control is widened by the same 6 px on each side, so touching the gap counts as covering
    // it.
    EXPECT_FALSE(placed.intersects(control.adjusted(-6, -6, 6, 6))) << "over the control";
    const QObjectList &stack = host.children();
    // Earlier among the siblings means painted beneath, so the button stays on top of the panel
    // and can still be clicked.
    EXPECT_LT(stack.indexOf(panel), stack.indexOf(container)) << "over its own button";
    EXPECT_TRUE(QRect(290, 0, 310, 400).contains(placed)) << "out of its area";
    // Its question still reads whole at that width.
    auto *question = panel->findChild<QLabel *>(QStringLiteral("feedbackText"));
    ASSERT_TRUE(question);
    // heightForWidth gives the height the wrapped text needs at this width; a lower label would
    // cut off its last line.
    EXPECT_GE(question->height(), question->heightForWidth(question->width()));
}

} // namespace
} // namespace vorlan::dashboard
