#pragma once
// Work queues (stand in for dispatch queues). The main queue runs on the Qt
// main event loop; serial queues run one block at a time on a thread of their
// own; concurrent queues run blocks in parallel, and a barrier block runs alone
// after the blocks before it and before the blocks after it.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlan::platform {

using Block = std::function<void()>;

// A block that can be cancelled before it starts.
class WorkItem {
public:
    explicit WorkItem(Block block);
    void cancel();
    bool isCancelled() const;
    void perform(); // runs the block unless cancelled
    static std::shared_ptr<WorkItem> make(Block block) { return std::make_shared<WorkItem>(std::move(block)); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    virtual void async(Block block) = 0;
    // Runs the block and waits for it. Calling sync on the queue one is running
    // on runs the block at once (no deadlock).
    virtual void sync(Block block) = 0;
    virtual void asyncAfter(std::chrono::milliseconds delay, Block block) = 0;
    void async(const std::shared_ptr<WorkItem> &item);
    void asyncAfter(std::chrono::milliseconds delay, const std::shared_ptr<WorkItem> &item);
    // True when called from a block running on this queue.
    virtual bool isCurrent() const = 0;
    virtual QString label() const = 0;

    // The Qt main event loop (a QCoreApplication must exist when blocks run).
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> serial(const QString &label);
    // A process-wide concurrent queue for background work.
    static std::shared_ptr<DispatchQueue> global();
};

class ConcurrentQueue : public DispatchQueue {
public:
    static std::shared_ptr<ConcurrentQueue> make(const QString &label, int maxThreads = 4);
    virtual void asyncBarrier(Block block) = 0;
    virtual void syncBarrier(Block block) = 0;
};

} // namespace vorlan::platform
