/*
 * Exercises serial, concurrent, main and global queues and cancellable work items with real
 * threads. Many tests hold a block at a gate, a promise it waits on, to fix what is running and
 * what is pending when the call under test is made. A closing sync or empty barrier then waits for
 * earlier blocks before results are read; as blocks capture locals by reference, it also keeps
 * those locals alive long enough. The tests run on the main thread, so blocks on the main queue
 * need spinUntil to turn its loop.
 */
#include "platform/Dispatch.h"

#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using vorlan::platform::ConcurrentQueue;
using vorlan::platform::DispatchQueue;
using vorlan::platform::WorkItem;
using vorlan::testing::spinUntil;

namespace {

// Asks Qt and not the queue, so it can confirm independently where a main-queue block ran. Needs
// an existing QCoreApplication.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Signals when destroyed: shows that a block that held it was dropped (or ran and went away).
struct DropSignal {
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    struct Guard {
        std::shared_ptr<std::promise<void>> promise;
        ~Guard() { promise->set_value(); }
    };
    // Call it once per DropSignal: a second guard would set the same promise again and throw from
    // a destructor. Copies of a block share the guard, so the signal comes when the last copy is
    // gone.
    std::shared_ptr<Guard> guard() {
        auto guard = std::make_shared<Guard>();
        guard->promise = promise;
        return guard;
    }
};

// Start and end marks of blocks on a concurrent queue, in the order they happened.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Gives the position of the event's first entry, or -1 when it was never logged; positions
    // stand for time order.
    long at(const std::string &e) {
        std::lock_guard lock(mutex);
        auto it = std::find(events.begin(), events.end(), e);
        return it == events.end() ? -1 : long(it - events.begin());
    }
};

} // namespace

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::serial(QStringLiteral("order"));
    EXPECT_EQ(queue->label(), QStringLiteral("order"));
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue->async([&, i] {
            // The counter passes 1 if a second block enters before the first has left. The vector
            // needs no lock for the same reason: the queue runs one block at a time.
            if (++inside > 1) overlapped = true;
            seen.push_back(i);
            --inside;
        });
    bool current = true;
    queue->sync([&] { current = queue->isCurrent(); }); // waits for every block before it
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, SyncOnItselfAndNestedSyncDoNotDeadlock) {
    auto a = DispatchQueue::serial(QStringLiteral("a"));
    auto b = DispatchQueue::serial(QStringLiteral("b"));
    QStringList steps;
    std::promise<void> done;
    // The nested calls must leave the steps in the order a-inline, in-b, back-in-a. A sync that
    // queued its block behind the one now running on the same queue would never return.
    a->async([&] {
        a->sync([&] { steps << QStringLiteral("a-inline"); });
        b->sync([&] {
            steps << QStringLiteral("in-b");
            a->sync([&] { steps << QStringLiteral("back-in-a"); }); // a is waiting on b: must run inline
            // While a's block waits in b->sync, code running in b counts as being on both queues;
            // that is what lets the sync back to a run inline.
            EXPECT_TRUE(a->isCurrent());
            EXPECT_TRUE(b->isCurrent());
        });
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(steps, (QStringList{"a-inline", "in-b", "back-in-a"}));
}

TEST(SerialQueue, DestroyingWithPendingBlocksWaitsForTheRunningOneAndDropsTheRest) {
    auto queue = DispatchQueue::serial(QStringLiteral("dying"));
    std::promise<void> entered;
    DropSignal dropped;
    auto droppedFuture = dropped.promise->get_future();
    std::atomic<bool> firstFinished{false};
    std::atomic<int> laterRan{0};
    // Ends only when the guard held by the next block is destroyed, and that block cannot run
    // while this one occupies the queue. The destructor must therefore discard pending blocks
    // before it waits for the worker; the other way round, both would wait forever.
    queue->async([&] {
        entered.set_value();
        droppedFuture.wait(); // released by the destructor discarding the block below
        firstFinished = true;
    });
    queue->async([&, guard = dropped.guard()] { ++laterRan; });
    queue->async([&] { ++laterRan; });
    // Makes sure the first block is running and not merely pending, or the destructor would drop
    // it along with the others.
    entered.get_future().wait();
    queue.reset(); // runs the destructor here, on another thread than the worker
    EXPECT_TRUE(firstFinished);
    EXPECT_EQ(laterRan, 0);
}

TEST(SerialQueue, LastReferenceDroppedByItsOwnBlockIsSafe) {
    auto queue = DispatchQueue::serial(QStringLiteral("self-owned"));
    // A shared pointer to a shared pointer: the block holds the outer one and can let go of the
    // queue from inside, while the test gives up its own references.
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(queue);
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    DropSignal dropped;
    auto droppedFuture = dropped.promise->get_future();
    std::atomic<int> laterRan{0};
    queue->async([holder, gateFuture] {
        gateFuture.wait();
        // The destructor now runs on the worker, which cannot join itself, and must still discard
        // the block that is waiting.
        holder->reset(); // the queue is destroyed on its own worker
    });
    queue->async([&, guard = dropped.guard()] { ++laterRan; });
    // Both of the test's references go before the gate opens, so the reset inside the block is
    // sure to drop the last one.
    queue.reset();
    holder.reset();
    gate.set_value();
    ASSERT_EQ(droppedFuture.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(laterRan, 0);
}

// Threads of this process named by a queue label starting with `prefix`
// (other tests' workers come and go meanwhile).
int threadCount(const QString &prefix = QStringLiteral("idle.")) {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread may end between the listing and the open; its file then fails to open and it is
        // not counted.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).startsWith(prefix)) ++count;
    }
    return count;
}

TEST(SerialQueue, StartsItsThreadWithTheFirstBlockOnly) {
    const int before = threadCount();
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    for (int i = 0; i < 4; ++i)
        queues.push_back(DispatchQueue::serial(QStringLiteral("idle.%1").arg(i)));
    // Four queues exist by now, yet the count must not have moved.
    EXPECT_EQ(threadCount(), before) << "idle queues started threads";

    std::promise<std::thread::id> ran;
    queues[0]->async([&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
    // One more thread for four queues: the queue that was given a block has a worker, the other
    // three have none.
    EXPECT_EQ(threadCount(), before + 1);
    // Later blocks reuse it; sync on a queue without one yet still runs and waits.
    std::promise<void> again;
    queues[0]->async([&again] { again.set_value(); });
    again.get_future().get();
    int value = 0;
    queues[1]->sync([&value] { value = 1; });
    EXPECT_EQ(value, 1);
    queues.clear(); // idle queues and started ones alike go away cleanly
    // Polled because an ended thread can take a moment to disappear from /proc.
    EXPECT_TRUE(spinUntil([&] { return threadCount() == before; }));
}

// An idle queue's sync blocks run on the caller at once: no worker is started
// for them; a sync barrier behind a running block still waits for it.
TEST(ConcurrentQueue, SyncOnAnIdleQueueRunsOnTheCallerWithoutAThread) {
    auto queue = ConcurrentQueue::make(QStringLiteral("idle.concurrent"), 4);
    const int before = threadCount(QString()); // its workers go unnamed: every thread
    // Both kinds of sync take the same shortcut when nothing is running or waiting. The block
    // records its thread and the queue's own view, since isCurrent() must hold even on the
    // caller's thread.
    for (bool barrier : {false, true}) {
        std::thread::id ranOn;
        bool current = false;
        auto block = [&] {
            ranOn = std::this_thread::get_id();
            current = queue->isCurrent();
        };
        barrier ? queue->syncBarrier(block) : queue->sync(block);
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << barrier;
        EXPECT_TRUE(current) << barrier;
    }
    EXPECT_EQ(threadCount(QString()), before) << "an idle queue's sync started a worker";

    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> running{false}, done{false};
    queue->async([&] {
        running = true;
        released.wait();
        done = true;
    });
    // The barrier must be asked for while the block is running; on a queue still idle it would run
    // at once and prove nothing.
    ASSERT_TRUE(spinUntil([&] { return running.load(); }));
    // This thread will be stuck in syncBarrier, so another has to open the gate. The 50 ms give a
    // barrier that wrongly does not wait time to run first.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    bool doneFirst = false;
    // The flag is copied inside the barrier. Read after it returned, it could be true although the
    // two had overlapped.
    queue->syncBarrier([&] { doneFirst = done; });
    opener.join();
    EXPECT_TRUE(doneFirst) << "the barrier ran beside a running block";
}

TEST(ConcurrentQueue, RunsBlocksInParallelUpToItsThreadLimit) {
    auto queue = ConcurrentQueue::make(QStringLiteral("pool"), 2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::promise<void> bothIn;
    auto bothInFuture = bothIn.get_future().share();
    std::atomic<int> arrived{0};
    for (int i = 0; i < 20; ++i)
        queue->async([&] {
            const int now = ++inside;
            int seen = most;
            // Raises the maximum without a lock. A failed exchange reloads seen, so a block with
            // now = 1 stops as soon as another has stored 2.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Equality and not >=, because a promise may be set once; the third and later arrivals
            // pass by.
            if (++arrived == 2) bothIn.set_value();
            bothInFuture.wait_for(10s); // the first two only go on once both run at once
            --inside;
        });
    // An empty barrier runs after the blocks queued before it, so this waits for all 20.
    queue->syncBarrier([] {});
    // Without parallel running the first block would give up after 10 s, and the second arrival
    // would still set the promise; the exact maximum below is what tells the two cases apart.
    EXPECT_EQ(bothInFuture.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(most, 2);
}

TEST(ConcurrentQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
    for (bool syncBarrier : {false, true}) {
        auto queue = ConcurrentQueue::make(QStringLiteral("barrier"), 4);
        Log log;
        // Builds a block that logs its start and end. The name is copied because the argument is a
        // temporary; the log is used by reference and outlives the blocks thanks to the empty
        // barrier below.
        auto block = [&](const std::string &name) {
            return [&, name] {
                log.add("start " + name);
                // Offers the processor to other blocks between the two marks, so an overlap has a
                // chance to show in the log.
                std::this_thread::yield();
                log.add("end " + name);
            };
        };
        for (int i = 0; i < 8; ++i)
            queue->async(block("before" + std::to_string(i)));
        if (syncBarrier)
            queue->syncBarrier(block("barrier"));
        else
            queue->asyncBarrier(block("barrier"));
        for (int i = 0; i < 8; ++i)
            queue->async(block("after" + std::to_string(i)));
        queue->syncBarrier([] {});

        const long barrierStart = log.at("start barrier");
        const long barrierEnd = log.at("end barrier");
        ASSERT_GE(barrierStart, 0) << syncBarrier;
        // Adjacent marks mean nothing else started or ended during the barrier. The eight earlier
        // blocks log 16 events, positions 0 to 15, so the barrier takes 16 and 17 and later blocks
        // start from 18.
        EXPECT_EQ(barrierEnd, barrierStart + 1) << syncBarrier;
        for (int i = 0; i < 8; ++i) {
            EXPECT_LT(log.at("end before" + std::to_string(i)), barrierStart) << syncBarrier;
            EXPECT_GT(log.at("start after" + std::to_string(i)), barrierEnd) << syncBarrier;
        }
    }
}

TEST(ConcurrentQueue, SyncAndBarriersFromInsideTheQueueRunInline) {
    // With one thread, the outer block occupies the only worker. A nested sync that was queued
    // would find no thread, and a nested barrier would wait for the very block that called it.
    auto queue = ConcurrentQueue::make(QStringLiteral("inline"), 1);
    std::promise<QStringList> result;
    queue->async([&] {
        QStringList steps;
        queue->sync([&] { steps << QStringLiteral("sync"); });
        queue->syncBarrier([&] { steps << QStringLiteral("barrier"); });
        result.set_value(steps);
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (QStringList{"sync", "barrier"}));
}

TEST(ConcurrentQueue, DestroyingWithPendingBlocksDropsThem) {
    auto queue = ConcurrentQueue::make(QStringLiteral("dying"), 1);
    std::promise<void> entered;
    DropSignal dropped;
    auto droppedFuture = dropped.promise->get_future();
    std::atomic<int> laterRan{0};
    queue->async([&] {
        entered.set_value();
        droppedFuture.wait();
    });
    // The guard sits in a barrier, so the running block is released only if pending barriers are
    // discarded too. The plain block behind it must go the same way.
    queue->asyncBarrier([&, guard = dropped.guard()] { ++laterRan; });
    queue->async([&] { ++laterRan; });
    entered.get_future().wait();
    queue.reset();
    EXPECT_EQ(laterRan, 0);
}

TEST(WorkItem, CancelledBeforeStartNeverRuns) {
    auto queue = DispatchQueue::serial(QStringLiteral("items"));
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    // Keeps the queue busy so that both items are still pending when one is cancelled.
    queue->async([gateFuture] { gateFuture.wait(); });
    std::atomic<int> ran{0};
    auto cancelled = WorkItem::make([&] { ran += 1; });
    auto kept = WorkItem::make([&] { ran += 10; });
    queue->async(cancelled);
    queue->async(kept);
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_FALSE(kept->isCancelled());
    gate.set_value();
    queue->sync([] {});
    // The items add 1 and 10, so the sum tells which ran: 10 is the kept one alone, 11 would be
    // both and 1 the cancelled one.
    EXPECT_EQ(ran, 10);
}

TEST(WorkItem, CancelledDelayedItemNeverRuns) {
    auto queue = DispatchQueue::serial(QStringLiteral("delayed-items"));
    std::atomic<int> ran{0};
    auto item = WorkItem::make([&] { ran += 1; });
    queue->asyncAfter(20ms, item);
    // The item is already scheduled here, so cancelling has to reach a delay that is running.
    item->cancel();
    std::promise<void> later; // same delay, scheduled after: fires after the cancelled one
    queue->asyncAfter(20ms, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    // The promise is set inside the later block; this waits until that block has finished before
    // the counter is read.
    queue->sync([] {});
    EXPECT_EQ(ran, 0);
}

TEST(Dispatch, AsyncAfterWaitsAtLeastTheDelayOnEveryQueue) {
    const std::pair<const char *, std::shared_ptr<DispatchQueue>> queues[] = {
        {"main", DispatchQueue::main()},
        {"serial", DispatchQueue::serial(QStringLiteral("after"))},
        {"concurrent", ConcurrentQueue::make(QStringLiteral("after"))},
        {"global", DispatchQueue::global()},
    };
    for (const auto &[name, queue] : queues) {
        // Taken before scheduling, so the measured time covers the whole delay. The cast to
        // milliseconds rounds down: 29.9 ms would read as 29 and fail the check for 30.
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> fired{false};
        std::atomic<bool> onQueue{false};
        std::atomic<long long> waitedMs{0};
        // A raw pointer is captured, so the block does not keep its own queue alive.
        queue->asyncAfter(30ms, [&, queue = queue.get()] {
            waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
            onQueue = queue->isCurrent();
            // Set last: once the test sees it, the time and the queue check have been stored.
            fired = true;
        });
        ASSERT_TRUE(spinUntil([&] { return fired.load(); })) << name;
        EXPECT_GE(waitedMs, 30) << name;
        EXPECT_TRUE(onQueue) << name;
    }
}

TEST(Dispatch, AsyncAfterFromAWorkerThreadReachesTheMainQueue) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> fired{false};
    // The calling thread has no event loop and has ended before the main loop turns, so the delay
    // must not depend on it.
    std::thread([&] {
        DispatchQueue::main()->asyncAfter(1ms, [&] {
            onMain = onMainThread();
            fired = true;
        });
    }).join();
    ASSERT_TRUE(spinUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, RunsBlocksOnTheMainThreadInOrder) {
    auto main = DispatchQueue::main();
    EXPECT_TRUE(main->isCurrent());
    std::vector<int> seen;
    std::atomic<bool> allOnMain{true};
    std::atomic<bool> syncDone{false};
    std::thread worker([&] {
        EXPECT_FALSE(main->isCurrent());
        // Fifty blocks go in without waiting, then the sync block adds -1. The marker being last
        // among 51 entries shows that sync respects the order of earlier async blocks.
        for (int i = 0; i < 50; ++i)
            main->async([&, i] {
                if (!onMainThread()) allOnMain = false;
                seen.push_back(i);
            });
        main->sync([&] { // waits for the main loop to run it, after the blocks above
            if (!onMainThread()) allOnMain = false;
            seen.push_back(-1);
        });
        syncDone = true;
    });
    // The loop has to turn before join(): joining first would block the main thread that the
    // worker's sync is waiting for.
    ASSERT_TRUE(spinUntil([&] { return syncDone.load(); }));
    worker.join();
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(seen.back(), -1);
    EXPECT_TRUE(allOnMain);

    bool inline_ = false;
    main->sync([&] { inline_ = true; }); // on the main thread: runs at once
    EXPECT_TRUE(inline_);
}

TEST(Dispatch, GlobalQueueIsSharedAndRuns) {
    // Compares the pointers, so both calls must return the same queue object.
    EXPECT_EQ(DispatchQueue::global(), DispatchQueue::global());
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        DispatchQueue::global()->async([&] { ++ran; });
    // syncBarrier belongs to the concurrent type, hence the cast, which is unchecked and relies on
    // the global queue being one. The barrier must come before the counter is read and goes out of
    // scope.
    std::static_pointer_cast<ConcurrentQueue>(DispatchQueue::global())->syncBarrier([] {});
    EXPECT_EQ(ran, 10);
}
