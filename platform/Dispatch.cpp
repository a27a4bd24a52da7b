#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <queue>
#include <thread>
#include <vector>

namespace vorlan::platform {

namespace {

// The queues whose blocks the current thread is inside (innermost last). A sync
// block runs on the calling thread, so one thread can be inside several queues.
thread_local std::vector<const void *> currentQueues;

class CurrentScope {
public:
    explicit CurrentScope(const void *queue) { currentQueues.push_back(queue); }
    ~CurrentScope() { currentQueues.pop_back(); }
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;
};

bool isInside(const void *queue) {
    return std::find(currentQueues.begin(), currentQueues.end(), queue) != currentQueues.end();
}

// One thread for the delayed blocks of every non-main queue. Never destroyed:
// it holds only weak references to queues, so a timer firing during process
// exit finds its queue gone and does nothing.
class DelayScheduler {
public:
    using Clock = std::chrono::steady_clock;

    static DelayScheduler &instance() {
        static auto *scheduler = new DelayScheduler;
        return *scheduler;
    }

    void schedule(Clock::time_point at, Block fire) {
        {
            std::lock_guard lock(mutex_);
            items_.push(Item{at, nextSeq_++, std::move(fire)});
        }
        cv_.notify_one();
    }

private:
    struct Item {
        Clock::time_point at;
        quint64 seq; // keeps equal deadlines in submission order
        Block fire;
        bool operator>(const Item &other) const { return at != other.at ? at > other.at : seq > other.seq; }
    };

    DelayScheduler() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (items_.empty()) {
                cv_.wait(lock);
                continue;
            }
            if (Clock::now() < items_.top().at) {
                cv_.wait_until(lock, items_.top().at);
                continue;
            }
            Block fire = std::move(const_cast<Item &>(items_.top()).fire);
            items_.pop();
            lock.unlock();
            fire();
            fire = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> items_;
    quint64 nextSeq_ = 0;
};

void scheduleAfter(std::chrono::milliseconds delay, std::weak_ptr<DispatchQueue> queue, Block block) {
    DelayScheduler::instance().schedule(DelayScheduler::Clock::now() + delay,
                                        [queue = std::move(queue), block = std::move(block)]() mutable {
                                            if (auto strong = queue.lock()) strong->async(std::move(block));
                                        });
}

// Joins a worker, or lets it go when the last reference to its queue was
// dropped by a block running on that very worker.
void finish(std::thread &worker) {
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

// --- main queue ----------------------------------------------------------------------

class MainQueue final : public DispatchQueue {
public:
    void async(Block block) override {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            qWarning("Dispatch: no application object; block for the main queue dropped");
            return;
        }
        QMetaObject::invokeMethod(
            app, [this, block = std::move(block)] { run(block); }, Qt::QueuedConnection);
    }

    void sync(Block block) override {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            run(block);
            return;
        }
        QMetaObject::invokeMethod(
            app, [this, &block] { run(block); }, Qt::BlockingQueuedConnection);
    }

    void asyncAfter(std::chrono::milliseconds delay, Block block) override {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            qWarning("Dispatch: no application object; block for the main queue dropped");
            return;
        }
        // Timers belong to the thread that starts them: start it on the main thread.
        auto start = [this, delay, block = std::move(block)]() mutable {
            QTimer::singleShot(delay, QCoreApplication::instance(),
                               [this, block = std::move(block)] { run(block); });
        };
        if (QThread::currentThread() == app->thread())
            start();
        else
            QMetaObject::invokeMethod(app, std::move(start), Qt::QueuedConnection);
    }

    bool isCurrent() const override {
        QCoreApplication *app = QCoreApplication::instance();
        return app ? QThread::currentThread() == app->thread() : isInside(this);
    }

    QString label() const override { return QStringLiteral("main"); }

private:
    void run(const Block &block) {
        CurrentScope scope(this);
        block();
    }
};

// --- serial queues ---------------------------------------------------------------------

struct SerialCore {
    QString label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> pending;
    bool closing = false;
};

void runSerial(const std::shared_ptr<SerialCore> &core) {
    // The label names the thread in top, gdb and /proc (15 bytes at most).
    pthread_setname_np(pthread_self(), core->label.toUtf8().left(15).constData());
    std::unique_lock lock(core->mutex);
    for (;;) {
        core->cv.wait(lock, [&] { return core->closing || !core->pending.empty(); });
        if (core->closing) return;
        Block block = std::move(core->pending.front());
        core->pending.pop_front();
        lock.unlock();
        {
            CurrentScope scope(core.get());
            block();
        }
        block = nullptr; // captures are released outside the lock
        lock.lock();
    }
}

// Destroying the queue waits for the block that is running and drops the ones
// still waiting, so no block starts after its owner began to go away.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    // The worker starts with the first block: queues made at start that are
    // used later (or never) cost no thread until then.
    explicit SerialQueue(const QString &label) : core_(std::make_shared<SerialCore>()) {
        core_->label = label;
    }

    ~SerialQueue() override {
        std::deque<Block> dropped;
        std::thread worker;
        {
            std::lock_guard lock(core_->mutex);
            core_->closing = true;
            dropped.swap(core_->pending);
            worker.swap(worker_);
        }
        core_->cv.notify_all();
        dropped.clear(); // before waiting: a running block may wait on what they hold
        finish(worker);
    }

    void async(Block block) override {
        {
            std::lock_guard lock(core_->mutex);
            if (core_->closing) return;
            core_->pending.push_back(std::move(block));
            if (!worker_.joinable()) worker_ = std::thread([core = core_] { runSerial(core); });
        }
        core_->cv.notify_one();
    }

    // Like the other platform, the block runs on the caller's thread once every
    // earlier block is done; the worker waits meanwhile.
    void sync(Block block) override {
        if (isCurrent()) {
            block();
            return;
        }
        struct Handoff {
            std::mutex mutex;
            std::condition_variable cv;
            bool started = false;
            bool done = false;
        };
        auto handoff = std::make_shared<Handoff>();
        async([handoff] {
            std::unique_lock lock(handoff->mutex);
            handoff->started = true;
            handoff->cv.notify_all();
            handoff->cv.wait(lock, [&] { return handoff->done; });
        });
        {
            std::unique_lock lock(handoff->mutex);
            handoff->cv.wait(lock, [&] { return handoff->started; });
        }
        {
            CurrentScope scope(core_.get());
            block();
        }
        std::lock_guard lock(handoff->mutex);
        handoff->done = true;
        handoff->cv.notify_all();
    }

    void asyncAfter(std::chrono::milliseconds delay, Block block) override {
        scheduleAfter(delay, weak_from_this(), std::move(block));
    }

    bool isCurrent() const override { return isInside(core_.get()); }
    QString label() const override { return core_->label; }

private:
    std::shared_ptr<SerialCore> core_;
    std::thread worker_; // started by the first block, under core_->mutex
};

// --- concurrent queues --------------------------------------------------------------------

struct ConcurrentCore {
    struct Item {
        Block block;
        bool barrier = false;
        // Set for sync blocks: the worker grants the slot, the caller runs the block.
        std::shared_ptr<bool> granted;
    };

    QString label;
    int maxThreads = 1;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> pending;
    std::vector<std::thread> threads;
    int idle = 0;
    int running = 0;
    bool barrierRunning = false;
    bool closing = false;

    // Called with the mutex held.
    void take(Item &item) {
        if (item.barrier)
            barrierRunning = true;
        else
            ++running;
    }
    void release(bool barrier) {
        if (barrier)
            barrierRunning = false;
        else
            --running;
    }
};

void runConcurrent(const std::shared_ptr<ConcurrentCore> &core) {
    std::unique_lock lock(core->mutex);
    for (;;) {
        if (core->closing) return;
        // Blocks start in submission order; a barrier at the front waits for the
        // running ones and holds back everything after it.
        if (!core->pending.empty() && !core->barrierRunning &&
            (!core->pending.front().barrier || core->running == 0)) {
            ConcurrentCore::Item item = std::move(core->pending.front());
            core->pending.pop_front();
            core->take(item);
            if (item.granted) {
                *item.granted = true; // the sync caller runs it and releases the slot
                core->cv.notify_all();
                continue;
            }
            lock.unlock();
            {
                CurrentScope scope(core.get());
                item.block();
            }
            item.block = nullptr;
            lock.lock();
            core->release(item.barrier);
            core->cv.notify_all();
            continue;
        }
        ++core->idle;
        core->cv.wait(lock);
        --core->idle;
    }
}

class ConcurrentQueueImpl final : public ConcurrentQueue,
                                  public std::enable_shared_from_this<ConcurrentQueueImpl> {
public:
    ConcurrentQueueImpl(const QString &label, int maxThreads) : core_(std::make_shared<ConcurrentCore>()) {
        core_->label = label;
        core_->maxThreads = std::max(1, maxThreads);
    }

    // Same rule as serial queues: running blocks finish, waiting ones are dropped.
    ~ConcurrentQueueImpl() override {
        std::deque<ConcurrentCore::Item> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(core_->mutex);
            core_->closing = true;
            dropped.swap(core_->pending);
            threads.swap(core_->threads);
        }
        core_->cv.notify_all();
        dropped.clear(); // before waiting: a running block may wait on what they hold
        for (std::thread &thread : threads)
            finish(thread);
    }

    void async(Block block) override { enqueue({std::move(block), false, nullptr}); }
    void asyncBarrier(Block block) override { enqueue({std::move(block), true, nullptr}); }
    void sync(Block block) override { runHere(std::move(block), false); }
    void syncBarrier(Block block) override { runHere(std::move(block), true); }

    void asyncAfter(std::chrono::milliseconds delay, Block block) override {
        scheduleAfter(delay, weak_from_this(), std::move(block));
    }

    bool isCurrent() const override { return isInside(core_.get()); }
    QString label() const override { return core_->label; }

private:
    void enqueue(ConcurrentCore::Item item) {
        std::lock_guard lock(core_->mutex);
        if (core_->closing) return;
        core_->pending.push_back(std::move(item));
        // Enough workers for what waits, up to the limit; idle ones stay for later.
        if (qsizetype(core_->pending.size()) > core_->idle && int(core_->threads.size()) < core_->maxThreads)
            core_->threads.emplace_back([core = core_] { runConcurrent(core); });
        core_->cv.notify_all();
    }

    // Waits for its turn, then runs the block on the calling thread. From inside
    // a block of this queue it runs at once (a barrier then does not run alone:
    // waiting for ourselves would never end).
    void runHere(Block block, bool barrier) {
        if (isCurrent()) {
            block();
            return;
        }
        auto granted = std::make_shared<bool>(false);
        {
            // Nothing waits ahead and nothing running stands in the way: the
            // slot is ours at once, without a worker (a first sync made one).
            std::unique_lock lock(core_->mutex);
            if (core_->closing) return;
            if (core_->pending.empty() && !core_->barrierRunning && (!barrier || core_->running == 0)) {
                ConcurrentCore::Item item{Block(), barrier, granted};
                core_->take(item);
                *granted = true;
            }
        }
        if (!*granted) enqueue({Block(), barrier, granted});
        {
            std::unique_lock lock(core_->mutex);
            core_->cv.wait(lock, [&] { return *granted || core_->closing; });
            if (!*granted) return;
        }
        {
            CurrentScope scope(core_.get());
            block();
        }
        std::lock_guard lock(core_->mutex);
        core_->release(barrier);
        core_->cv.notify_all();
    }

    std::shared_ptr<ConcurrentCore> core_;
};

} // namespace

// --- work items --------------------------------------------------------------------------

struct WorkItem::State {
    std::atomic<bool> cancelled{false};
    Block block;
};

WorkItem::WorkItem(Block block) : state_(std::make_shared<State>()) {
    state_->block = std::move(block);
}

void WorkItem::cancel() {
    state_->cancelled = true;
}

bool WorkItem::isCancelled() const {
    return state_->cancelled;
}

void WorkItem::perform() {
    if (!state_->cancelled && state_->block) state_->block();
}

// --- factories -------------------------------------------------------------------------

void DispatchQueue::async(const std::shared_ptr<WorkItem> &item) {
    async([item] { item->perform(); });
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, const std::shared_ptr<WorkItem> &item) {
    asyncAfter(delay, [item] { item->perform(); });
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: other threads may still reach for it during exit.
    static const auto *queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const QString &label) {
    return std::make_shared<SerialQueue>(label);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    // Destroyed with the other statics at exit: running blocks finish, waiting ones are dropped.
    static const std::shared_ptr<ConcurrentQueue> queue =
        ConcurrentQueue::make(QStringLiteral("global"), std::max(4, QThread::idealThreadCount()));
    return queue;
}

std::shared_ptr<ConcurrentQueue> ConcurrentQueue::make(const QString &label, int maxThreads) {
    return std::make_shared<ConcurrentQueueImpl>(label, maxThreads);
}

} // namespace vorlan::platform
