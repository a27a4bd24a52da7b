// Kill-switch rules nobody would lift: the start-up check, the termination
// (disconnect, lift, quit once, bounded) and a real SIGTERM reaching the loop.
#include "app/shell/KillSwitchRecovery.h"
#include "app/vpn/KyrelTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <csignal>
#include <gtest/gtest.h>

namespace vorlan::shell {
namespace {

// Records what the recovery code asks for, with plain fields steering the answers. The callbacks
// from make() capture this rig's address, so it must stay in place and outlive them, scheduled
// work included.
struct RecoveryRig {
    int status = sdk::StatusDisconnected;
    bool loaded = true;
    bool liftAnswers = true;
    int shown = 0, disconnects = 0, lifts = 0, quits = 0;
    // Work is stored with its delay instead of being timed, so a test can check the delay and run
    // the work without waiting.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    // Set only by a lift made while liftAnswers is false; calling it before that would throw
    // std::bad_function_call.
    std::function<void()> pendingLift;

    KillSwitchRecovery::Collaborators make() {
        KillSwitchRecovery::Collaborators c;
        c.vpnStatus = [this] { return status; };
        c.rulesLoaded = [this](std::function<void(bool)> done) { done(loaded); };
        c.showDialog = [this] { ++shown; };
        c.disconnect = [this] { ++disconnects; };
        c.liftRules = [this](std::function<void()> done) {
            ++lifts;
            // An answering helper calls done before liftRules returns, so the caller must cope
            // with completion inside its own call.
            if (liftAnswers)
                done();
            else
                pendingLift = done;
        };
        c.quit = [this] { ++quits; };
        c.scheduleOnMain = [this](std::chrono::milliseconds d, std::function<void()> w) {
            scheduled.emplace_back(d, std::move(w));
        };
        return c;
    }
    // Runs everything due regardless of its delay. The list is moved out first because work may
    // schedule more: appending to a vector being iterated could invalidate the loop, and new
    // entries wait for the next call.
    void fireScheduled() {
        auto due = std::move(scheduled);
        scheduled.clear();
        for (auto &[delay, work] : due)
            work();
    }
};

// The dialog needs both loaded rules and a status that is neither connected nor connecting. With
// rules loaded, StatusInvalid gives 1 and StatusConnecting gives 0.
TEST(KillSwitchRecoveryTest, AtStartRulesWithoutATunnelBringTheDialog) {
    struct Case {
        const char *name;
        bool loaded;
        int status;
        int shown;
    } cases[] = {
        {"rules, nothing up", true, sdk::StatusDisconnected, 1},
        {"rules, SDK not set up yet", true, sdk::StatusInvalid, 1},
        {"rules protecting a tunnel", true, sdk::StatusConnected, 0},
        {"rules for a dial under way", true, sdk::StatusConnecting, 0},
        {"no rules", false, sdk::StatusDisconnected, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.loaded = c.loaded;
        rig.status = c.status;
        KillSwitchRecovery::reconcileAtStart(rig.make());
        // Asked only after a tunnel coming up has had time to show.
        ASSERT_EQ(rig.scheduled.size(), 1u);
        EXPECT_EQ(rig.scheduled[0].first, KillSwitchRecovery::kStartCheckDelay);
        // The rig reports loaded rules immediately, so a zero here shows that nothing is decided
        // before the delayed check runs.
        EXPECT_EQ(rig.shown, 0);
        rig.fireScheduled();
        EXPECT_EQ(rig.shown, c.shown);
        EXPECT_EQ(rig.lifts, 0) << "only the user's answer lifts the rules";
    }
}

// A lift that failed twice (the helper died under it) brings the dialog.
TEST(KillSwitchRecoveryTest, AFailedLiftBringsTheDialog) {
    RecoveryRig rig;
    int liftFailedShown = 0;
    auto c = rig.make();
    // make() leaves this callback empty, so the test supplies its own counter.
    c.showLiftFailed = [&] { ++liftFailedShown; };
    {
        // The watch lasts as long as this object; the inner block exists to end it before the
        // second post.
        const auto watching = KillSwitchRecovery::watchFailedLifts(c);
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(vpn::notifications::kKillSwitchLiftFailed));
        QElapsedTimer timer;
        timer.start();
        // Pumping events lets a call queued for the main loop arrive; the five-second bound turns
        // a missing one into a failure, not a hang.
        while (liftFailedShown == 0 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(liftFailedShown, 1);
        EXPECT_EQ(rig.lifts, 0) << "only the user's answer lifts the rules";
    }
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kKillSwitchLiftFailed));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(liftFailedShown, 1) << "no dialog once the watch has ended";
}

TEST(KillSwitchRecoveryTest, TerminationDisconnectsLiftsAndQuitsOnce) {
    {
        SCOPED_TRACE("connected, helper answers");
        RecoveryRig rig;
        rig.status = sdk::StatusConnected;
        KillSwitchRecovery::terminate(rig.make());
        EXPECT_EQ(rig.disconnects, 1);
        EXPECT_EQ(rig.lifts, 1);
        EXPECT_EQ(rig.quits, 1);
        rig.fireScheduled(); // the deadline comes too late to quit again
        EXPECT_EQ(rig.quits, 1);
    }
    {
        SCOPED_TRACE("disconnected with rules, helper never answers");
        RecoveryRig rig;
        rig.liftAnswers = false;
        KillSwitchRecovery::terminate(rig.make());
        // The status is still the default StatusDisconnected, so there is no tunnel to take down,
        // yet the lift is requested all the same.
        EXPECT_EQ(rig.disconnects, 0);
        EXPECT_EQ(rig.lifts, 1);
        EXPECT_EQ(rig.quits, 0);
        // With the helper silent, this single deadline entry is the only way left to quit.
        ASSERT_EQ(rig.scheduled.size(), 1u);
        EXPECT_EQ(rig.scheduled[0].first, KillSwitchRecovery::kTerminateDeadline);
        rig.fireScheduled();
        EXPECT_EQ(rig.quits, 1);
        rig.pendingLift(); // a late answer
        EXPECT_EQ(rig.quits, 1);
    }
}

TEST(KillSwitchRecoveryTest, SigtermReachesTheMainLoop) {
    QObject owner;
    int handled = 0;
    // This must succeed before the raise: under the default action SIGTERM would end the whole
    // test program.
    ASSERT_TRUE(installTerminationHandler(&owner, [&] { ++handled; }));
    ASSERT_EQ(::raise(SIGTERM), 0); // caught: the process lives on
    QElapsedTimer clock;
    clock.start();
    // The callback is awaited through the event loop, not expected by the time raise returns.
    while (handled == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(handled, 1);
    ::signal(SIGTERM, SIG_DFL);
}

} // namespace
} // namespace vorlan::shell
