/*
 * Checks how posts reach observers: inline on the posting thread, or through a DispatchQueue given
 * at registration. Handlers record what they saw in locals captured by reference, and the tests
 * compare those records once delivery is known to be over. Registrations live in ObserverToken
 * objects, so a test holds its tokens in variables for as long as it expects calls. BlockedQueue
 * makes queued delivery deterministic by holding the queue until the test lets it run. The later
 * tests race posting, registering and removal across threads, using atomics and joins to decide
 * when a count may be read.
 */
#include "platform/NotificationCenter.h"

#include "platform/Dispatch.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using vorlan::platform::DispatchQueue;
using vorlan::platform::Notification;
using vorlan::platform::NotificationCenter;
using vorlan::platform::ObserverToken;

namespace {
const QString kA = QStringLiteral("StateChanged");
const QString kB = QStringLiteral("PreferencesRefreshed");

// Holds a serial queue busy until release(), so queued deliveries can be seen waiting.
struct BlockedQueue {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial(QStringLiteral("blocked"));
    // Declared after queue, so it is destroyed first: a test that leaves early without release()
    // abandons the promise, which also wakes the waiting job.
    std::promise<void> gate;
    // The first job parks the serial queue on the gate, so whatever is queued after it has to
    // wait. The future is shared because a shared_future can be copied along with the lambda,
    // while a plain future can only be moved.
    BlockedQueue() {
        auto opened = gate.get_future().share();
        queue->async([opened] { opened.wait(); });
    }
    // Call at most once, since a second set_value() throws. The empty sync() goes in behind the
    // deliveries already queued, so on return they have run or been dropped and the test can check
    // results at once.
    void release() {
        gate.set_value();
        queue->sync([] {});
    }
};
} // namespace

TEST(NotificationCenter, DeliversByNameInRegistrationOrderWithObjectAndUserInfo) {
    NotificationCenter center;
    QStringList calls;
    auto t1 = center.addObserver(kA, [&](const Notification &n) {
        calls << QStringLiteral("1:") + n.name;
        ASSERT_NE(n.objectAs<int>(), nullptr);
        EXPECT_EQ(*n.objectAs<int>(), 5);
        // Asking for a type other than the posted one gives null, not a conversion.
        EXPECT_EQ(n.objectAs<QString>(), nullptr);
        EXPECT_EQ(n.userInfo.value(QStringLiteral("k")), QVariant(QStringLiteral("v")));
    });
    // An empty name subscribes to every name. This observer sits between the two kA ones to show
    // that it takes its turn by registration order, not before or after the named ones.
    auto all = center.addObserver({}, [&](const Notification &n) { calls << QStringLiteral("*:") + n.name; });
    auto t2 = center.addObserver(kA, [&](const Notification &n) { calls << QStringLiteral("2:") + n.name; });
    auto other =
        center.addObserver(kB, [&](const Notification &n) { calls << QStringLiteral("B:") + n.name; });

    center.post(kA, 5, {{QStringLiteral("k"), QStringLiteral("v")}});
    EXPECT_EQ(calls, (QStringList{"1:" + kA, "*:" + kA, "2:" + kA}));
    calls.clear();
    center.post(kB);
    EXPECT_EQ(calls, (QStringList{"*:" + kB, "B:" + kB}));
}

TEST(NotificationCenter, TokenOwnsTheRegistration) {
    NotificationCenter center;
    int calls = 0;
    ObserverToken kept;
    {
        ObserverToken scoped = center.addObserver(kA, [&](const Notification &) { ++calls; });
        EXPECT_TRUE(scoped.isActive());
        kept = std::move(scoped);
        EXPECT_FALSE(scoped.isActive());
    } // the moved-from token removes nothing
    center.post(kA);
    EXPECT_EQ(calls, 1);

    // Assigning over an active token ends its kA registration. The kA post below therefore adds
    // nothing and the kB post adds 10, taking calls from 1 to 11.
    kept = center.addObserver(kB, [&](const Notification &) { calls += 10; }); // old one removed
    center.post(kA);
    center.post(kB);
    EXPECT_EQ(calls, 11);
    kept.reset();
    EXPECT_FALSE(kept.isActive());
    center.post(kB);
    EXPECT_EQ(calls, 11);
}

TEST(NotificationCenter, TokenOutlivingItsCenterIsHarmless) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver(kA, [](const Notification &) {});
    }
    // The center is already destroyed here, so reset() must cope without reaching into it.
    token.reset();
    EXPECT_FALSE(token.isActive());
}

TEST(NotificationCenter, ObserversMayChangeRegistrationsDuringAPost) {
    NotificationCenter center;
    QStringList calls;
    // Declared ahead of the handlers, which capture them by reference and change them in the
    // middle of a post.
    ObserverToken self, later, added;
    auto first = center.addObserver(kA, [&](const Notification &) {
        calls << QStringLiteral("first");
        later.reset(); // removes an observer not yet called in this post
        // Registers once only: in the second post the token is active, so the result is "first",
        // "added" with no further observer.
        if (!added.isActive())
            added = center.addObserver(kA, [&](const Notification &) { calls << QStringLiteral("added"); });
    });
    self = center.addObserver(kA, [&](const Notification &) {
        calls << QStringLiteral("self");
        self.reset(); // removes itself while running
    });
    later = center.addObserver(kA, [&](const Notification &) { calls << QStringLiteral("later"); });

    center.post(kA);
    EXPECT_EQ(calls, (QStringList{"first", "self"})); // added ones wait for the next post
    calls.clear();
    center.post(kA);
    EXPECT_EQ(calls, (QStringList{"first", "added"}));
}

TEST(NotificationCenter, ReentrantPostsAreDeliveredInline) {
    NotificationCenter center;
    QStringList calls;
    auto a = center.addObserver(kA, [&](const Notification &) {
        calls << QStringLiteral("a-begin");
        // The nested post runs b to its end before a continues. A non-recursive lock held by
        // post() around handlers would deadlock here.
        center.post(kB);
        calls << QStringLiteral("a-end");
    });
    auto b = center.addObserver(kB, [&](const Notification &) { calls << QStringLiteral("b"); });
    center.post(kA);
    EXPECT_EQ(calls, (QStringList{"a-begin", "b", "a-end"}));
}

TEST(NotificationCenter, QueuedObserversRunLaterOnTheirQueue) {
    NotificationCenter center;
    BlockedQueue blocked;
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{false};
    // Needs no atomic: it is read only after release() has waited for the queue to finish the
    // handler.
    QVariant seenInfo;
    auto token = center.addObserver(
        kA,
        [&](const Notification &n) {
            onQueue = blocked.queue->isCurrent();
            seenInfo = n.userInfo.value(QStringLiteral("x"));
            ++calls;
        },
        blocked.queue);
    center.post(kA, {}, {{QStringLiteral("x"), qint64(3)}});
    EXPECT_EQ(calls, 0); // the queue is still busy: post did not wait for it
    blocked.release();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(seenInfo, QVariant(qint64(3)));
}

TEST(NotificationCenter, QueuedDeliveryIsDroppedWhenTheTokenGoesFirst) {
    NotificationCenter center;
    BlockedQueue blocked;
    std::atomic<int> calls{0};
    auto token = center.addObserver(
        kA, [&](const Notification &) { ++calls; }, blocked.queue);
    center.post(kA);
    // The delivery is queued but has not started. reset() must not wait for it, because the queue
    // stays blocked until release() below.
    token.reset();
    blocked.release();
    // release() has drained the queue by now, so zero means the delivery was dropped and not
    // merely late.
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, MainQueueObserverRunsOnTheMainThread) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    auto token = center.addObserver(
        kA,
        [&](const Notification &) {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++calls;
        },
        DispatchQueue::main());
    // The main thread sits in join() while the post is made, so post() has to return without
    // waiting for the handler, which can run only afterwards.
    std::thread([&] { center.post(kA); }).join();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onMain);
}

TEST(NotificationCenter, ManyThreadsPostingAndRegisteringAtOnce) {
    NotificationCenter center;
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    std::atomic<int> steady{0};
    auto token = center.addObserver(kA, [&](const Notification &) { ++steady; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto t = center.addObserver({}, [](const Notification &) {});
            // Adds nested posts from the poster threads while the registrations themselves keep
            // changing.
            auto u = center.addObserver(kA, [&](const Notification &) { center.post(kB); });
        }
    });
    std::vector<std::thread> posters;
    for (int i = 0; i < kThreads; ++i)
        posters.emplace_back([&] {
            for (int p = 0; p < kPosts; ++p)
                center.post(kA);
        });
    for (auto &poster : posters)
        poster.join();
    // Set only after the posters are joined, so registrations keep churning throughout the
    // posting. The steady observer must still see 4 * 500 = 2000 calls, none lost or doubled.
    stop = true;
    churn.join();
    EXPECT_EQ(steady, kThreads * kPosts);
}

// After reset() returns on one thread, a poster on another thread starts no
// further call, and none that had begun is still running.
TEST(NotificationCenter, RemovedObserverIsNotStartedAgainFromOtherThreads) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<int> posts{0};
    auto counted = center.addObserver(kA, [&](const Notification &) { ++calls; });
    auto postCounter = center.addObserver(kB, [&](const Notification &) { ++posts; });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            center.post(kA);
            center.post(kB);
        }
    });
    // Lets deliveries get well under way, so that reset() lands amid active posting.
    while (calls < 100)
        std::this_thread::yield();
    counted.reset();
    const int atReset = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int postsAtReset = posts;
    // Proves the poster is still working after the reset. Its loop posts kA before each kB, so 100
    // more kB calls mean at least 99 kA posts that the removed observer could wrongly have
    // received.
    while (posts < postsAtReset + 100)
        std::this_thread::yield();
    stop = true;
    poster.join();
    EXPECT_EQ(calls, atReset);
}

// The owner a handler captured goes right after its token: reset() on one
// thread returns only once a call running on another has ended, also for a
// queued observer; a handler letting go of its own token does not wait for itself.
TEST(NotificationCenter, ResetWaitsForACallRunningOnAnotherThread) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "direct");
        NotificationCenter center;
        std::promise<void> started;
        std::atomic<bool> ended{false};
        auto worker = DispatchQueue::serial(QStringLiteral("observer"));
        auto token = center.addObserver(
            kA,
            [&](const Notification &) {
                // Works for a single call only, as a second set_value() would throw; hence the one
                // post per round.
                started.set_value();
                // Keeps the handler running long enough for reset() to overlap it. A reset() that
                // returned early would find ended still false.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ended = true;
            },
            queued ? worker : nullptr);
        std::thread poster([&] { center.post(kA); });
        // Without this wait, reset() could come before the handler starts, and the delivery would
        // be dropped instead of waited for.
        started.get_future().wait();
        token.reset();
        EXPECT_TRUE(ended) << "reset() returned while the handler still ran";
        poster.join();
        // Empties the worker queue before the locals captured by the handler go out of scope; in
        // the direct round it has nothing to wait for.
        worker->sync([] {});
    }

    NotificationCenter center;
    ObserverToken own;
    int calls = 0;
    own = center.addObserver(kA, [&](const Notification &) {
        ++calls;
        own.reset();
    });
    // If reset() waited for the very call it is made from, this join() would never return. Joining
    // also lets calls be a plain int, and the second post finds no observer, leaving it at 1.
    std::thread([&] { center.post(kA); }).join();
    center.post(kA);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(own.isActive());
}

TEST(NotificationCenter, DefaultCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default center outlives this test, so the token must end the registration at scope exit;
    // the handler refers to the local calls.
    auto token = NotificationCenter::defaultCenter().addObserver(kA, [&](const Notification &) { ++calls; });
    NotificationCenter::defaultCenter().post(kA);
    EXPECT_EQ(calls, 1);
}
