/*
 * Runs the link between a stored setting and a recording callback, on in-memory defaults. The link
 * gets a reader that looks the setting up afresh and a sink that notes each value it is told. The
 * test changes the setting, turns the GUI thread's event queue and compares the whole list of
 * calls so far, so a missing or misordered call shows. The list is shared under a mutex.
 */
#include "app/vpn/KillSwitchHelperLink.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlan::vpn {
namespace {

// The link follows the setting however it is written: on the GUI thread,
// from another thread, or by another user's preferences coming in.
class HelperLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = platform::UserDefaults::inMemory();
        link_ = std::make_unique<KillSwitchHelperLink>([this] { return preferences().enableIKS(); },
                                                       [this](bool keep) {
                                                           EXPECT_EQ(QThread::currentThread(),
                                                                     QCoreApplication::instance()->thread());
                                                           std::lock_guard lock(mutex_);
                                                           calls_.push_back(keep);
                                                       });
    }
    foundation::PreservedPreferences preferences() {
        return foundation::PreservedPreferences(defaults_, foundation::User(defaults_));
    }
    // Runs the GUI thread's queue until `count` calls came (bounded).
    std::vector<bool> callsAfter(size_t count) {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Taken only after processEvents returns: the sink locks the same non-recursive mutex
            // while events run, so holding it across that call would deadlock.
            std::lock_guard lock(mutex_);
            if (calls_.size() >= count) break;
        }
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<KillSwitchHelperLink> link_;
    std::mutex mutex_;
    std::vector<bool> calls_;
};

TEST_F(HelperLinkTest, FollowsTheSettingFromStartToEnd) {
    // The first call comes without a write: the link reports the value it starts with.
    EXPECT_EQ(callsAfter(1), (std::vector<bool>{false}));
    preferences().setEnableIKS(true);
    EXPECT_EQ(callsAfter(2), (std::vector<bool>{false, true}));
    // join() ends the write before the wait starts; the sink still checks that it is called on the
    // GUI thread.
    std::thread([this] { preferences().setEnableIKS(false); }).join();
    EXPECT_EQ(callsAfter(3), (std::vector<bool>{false, true, false}));

    // Another user's settings: read again when they come in.
    defaults_->setBool(foundation::PreservedPreferences::userKey(QStringLiteral("enableIKS")), true);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    EXPECT_EQ(callsAfter(4), (std::vector<bool>{false, true, false, true}));

    // Gone: nothing more reaches the firewall.
    link_.reset();
    preferences().setEnableIKS(false);
    // A fifth call must not come, so this waits out the whole 5000 ms and then finds the same
    // four.
    EXPECT_EQ(callsAfter(5).size(), 4u);
}

} // namespace
} // namespace vorlan::vpn
