// The inhibitor lock against a stand-in for logind on the private session
// bus: the stand-in hands out the write end of a pipe, as logind does, and
// sees the lock end when every copy of that end is closed (EOF on the read end).
#include "platform/SleepInhibitor.h"
#include "testing/TestSupport.h"
#include "testing/logind/FakeLogind.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace vorlan::platform {
namespace {

using vorlan::testing::spinUntil;

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!logind.publish()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    }
    SleepInhibitor::Target target() const { return logind.target(); }
    // Takes and waits for the answer.
    Status take(SleepInhibitor &inhibitor) {
        std::optional<Status> answer;
        inhibitor.take([&](Status s) { answer = s; });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(Status(Error{QStringLiteral("test"), 0, QStringLiteral("no answer")}));
    }

    vorlan::testing::FakeLogind logind;
};

TEST_F(SleepInhibitorTest, OneLockHeldUntilReleasedAndTakenAgainAfterwards) {
    SleepInhibitor inhibitor(target());
    ASSERT_TRUE(take(inhibitor).ok());
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0].what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(logind.calls[0].mode, QStringLiteral("block"));
    EXPECT_EQ(logind.calls[0].why, QStringLiteral("Keeps the computer awake while the VPN is on"));
    EXPECT_TRUE(inhibitor.isHeld());
    EXPECT_TRUE(logind.held(0));

    // Taking again while held asks for nothing more: no second lock to leak.
    ASSERT_TRUE(take(inhibitor).ok());
    EXPECT_EQ(logind.calls.size(), 1u);

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_FALSE(logind.held(0));
    inhibitor.release(); // nothing held: nothing happens

    ASSERT_TRUE(take(inhibitor).ok());
    ASSERT_EQ(logind.calls.size(), 2u);
    EXPECT_TRUE(logind.held(1));
}

TEST_F(SleepInhibitorTest, TwoTakesBeforeTheAnswerMakeOneCallAndBothHearOfIt) {
    SleepInhibitor inhibitor(target());
    int answers = 0;
    inhibitor.take([&](Status s) { answers += s.ok(); });
    inhibitor.take([&](Status s) { answers += s.ok(); });
    EXPECT_TRUE(inhibitor.isPending());
    ASSERT_TRUE(spinUntil([&] { return answers == 2; }));
    EXPECT_EQ(logind.calls.size(), 1u);
    EXPECT_TRUE(logind.held(0));
}

TEST_F(SleepInhibitorTest, ReleasedBeforeTheAnswerArrivesTheLockIsDroppedOnArrival) {
    SleepInhibitor inhibitor(target());
    std::optional<Status> answer;
    inhibitor.take([&](Status s) { answer = s; });
    inhibitor.release();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->ok());
    EXPECT_FALSE(inhibitor.isHeld());
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_FALSE(logind.held(0));
}

TEST_F(SleepInhibitorTest, DestroyingTheInhibitorReleases) {
    {
        SleepInhibitor inhibitor(target());
        ASSERT_TRUE(take(inhibitor).ok());
        EXPECT_TRUE(logind.held(0));
    }
    EXPECT_FALSE(logind.held(0));
}

TEST_F(SleepInhibitorTest, FailuresAreReportedAndHoldNothing) {
    logind.refuse = true; // as logind answers a caller the policy refuses
    SleepInhibitor refused(target());
    EXPECT_FALSE(take(refused).ok());
    EXPECT_FALSE(refused.isHeld());

    SleepInhibitor::Target nobody = target();
    nobody.service += QStringLiteral(".absent");
    SleepInhibitor absent(nobody);
    const Status status = take(absent);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(absent.isHeld());
    EXPECT_FALSE(absent.isPending());

    SleepInhibitor::Target disconnected = target();
    disconnected.bus = QDBusConnection(QStringLiteral("never-connected"));
    SleepInhibitor offline(disconnected);
    EXPECT_FALSE(take(offline).ok());
}

} // namespace
} // namespace vorlan::platform
