#pragma once
// Pause and resume of a running tunnel. Two states, transitions only here:
//   running --pauseVPN--> paused   (empty settings applied, auto-resume scheduled)
//   paused  --resumeVPN--> running (auto-resume cancelled, remembered settings re-applied)
//   paused  --auto-resume fires--> the delegate is asked to resume
// A transition whose settings cannot be applied does not happen: a failed
// pause puts the remembered settings back and stays running, a failed resume
// withdraws what it applied and stays paused (without an automatic resume).
// The paused flag and the pending auto-resume live on a concurrent queue:
// reads are plain blocks, changes are barrier blocks.
#include "platform/Dispatch.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::tunnel {

class TunnelProvider;

class VPNStateManagerDelegate {
public:
    virtual ~VPNStateManagerDelegate() = default;
    virtual void didTriggerAutoResume() = 0;
};

// Where the automatic resume waits; the main queue in production, a manual
// clock in tests. There is at most one: a new schedule replaces the last, and
// cancel() lets it go at once (not when it would have fired).
class AutoResumeScheduler {
public:
    virtual ~AutoResumeScheduler() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::shared_ptr<platform::WorkItem> item) = 0;
    virtual void cancel() {}
    static std::shared_ptr<AutoResumeScheduler> mainQueue();
};

class VPNStateManager : public std::enable_shared_from_this<VPNStateManager> {
public:
    VPNStateManager(std::weak_ptr<TunnelProvider> tunnelProvider,
                    std::shared_ptr<AutoResumeScheduler> scheduler);

    void setDelegate(std::weak_ptr<VPNStateManagerDelegate> delegate);
    bool canPause() const;
    bool canResume() const;

    // Withdraws the tunnel's settings and schedules the automatic resume after
    // `seconds`; `completion` runs once the withdrawal is applied, with an
    // error text when it failed (the tunnel then stays running).
    void pauseVPN(double seconds, std::function<void(std::optional<QString>)> completion);
    // Re-applies the remembered settings; the completion gets an error text on
    // failure (the tunnel then stays paused). Never called when the provider is gone.
    void resumeVPN(std::function<void(std::optional<QString>)> completion);

private:
    bool isPausedNow() const;

    std::shared_ptr<platform::WorkItem> autoResumeTask_;
    bool isPaused_ = false;
    std::shared_ptr<platform::ConcurrentQueue> stateQueue_;
    std::weak_ptr<VPNStateManagerDelegate> delegate_;
    std::weak_ptr<TunnelProvider> tunnelProvider_;
    std::shared_ptr<AutoResumeScheduler> scheduler_;
};

} // namespace vorlan::tunnel
