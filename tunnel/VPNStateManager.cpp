/*
 * Pauses a tunnel by replacing its network settings with empty ones, and resumes it by applying
 * the remembered ones again. Both transitions set the paused flag first, then ask the provider to
 * apply settings, and correct the flag in the completion if that failed. The pending work item
 * ties the parts together: the scheduler performs it after the delay, resumeVPN cancels it, and a
 * failed pause uses it to tell whether it is still the current one. Completions and the item hold
 * weak pointers, so the manager must be owned by a shared_ptr.
 */
#include "tunnel/VPNStateManager.h"

#include "tunnel/TunnelProvider.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtDebug>
#include <cmath>

namespace vorlan::tunnel {

namespace {

// One timer on the main thread for the one pending automatic resume, so a
// cancelled resume (and its block) is freed at once rather than kept until
// its time would have come.
class MainQueueScheduler : public AutoResumeScheduler,
                           public std::enable_shared_from_this<MainQueueScheduler> {
public:
    void schedule(std::chrono::milliseconds delay, std::shared_ptr<platform::WorkItem> item) override {
        // The timer is created, started and stopped on the application's thread, since a QTimer
        // works only in the thread it belongs to.
        onMainThread([delay, item = std::move(item)](MainQueueScheduler &self) mutable {
            if (!self.timer_) {
                self.timer_ = std::make_unique<QTimer>();
                self.timer_->setSingleShot(true);
                QObject::connect(self.timer_.get(), &QTimer::timeout, [&self] {
                    // Moved out before it runs, so pending_ is already empty and the item may
                    // schedule or cancel without destroying itself midway.
                    if (auto due = std::move(self.pending_)) due->perform();
                });
            }
            self.pending_ = std::move(item);
            // Starting a timer that is already running begins its wait anew, so the replaced
            // item's delay has no effect on this one.
            self.timer_->start(delay);
        });
    }

    void cancel() override {
        onMainThread([](MainQueueScheduler &self) {
            if (self.timer_) self.timer_->stop();
            self.pending_.reset();
        });
    }

private:
    void onMainThread(std::function<void(MainQueueScheduler &)> work) {
        auto *app = QCoreApplication::instance();
        // On the main thread, or with no application, the work is done before the call returns;
        // from other threads it is queued.
        if (!app || QThread::currentThread() == app->thread()) {
            work(*this);
            return;
        }
        // Queued work must not outlive its target: if the scheduler is gone by then, lock() yields
        // null and the work is dropped.
        std::weak_ptr<MainQueueScheduler> weak = weak_from_this();
        QMetaObject::invokeMethod(
            app,
            [weak, work = std::move(work)] {
                if (auto self = weak.lock()) work(*self);
            },
            Qt::QueuedConnection);
    }

    std::unique_ptr<QTimer> timer_;
    std::shared_ptr<platform::WorkItem> pending_;
};

} // namespace

// Needs shared ownership: without it weak_from_this() is empty and work queued from other threads
// would be dropped. Each call gives a scheduler with a timer of its own.
std::shared_ptr<AutoResumeScheduler> AutoResumeScheduler::mainQueue() {
    return std::make_shared<MainQueueScheduler>();
}

VPNStateManager::VPNStateManager(std::weak_ptr<TunnelProvider> tunnelProvider,
                                 std::shared_ptr<AutoResumeScheduler> scheduler)
    : stateQueue_(platform::ConcurrentQueue::make(QStringLiteral("com.vpnmanager.stateQueue"))),
      tunnelProvider_(std::move(tunnelProvider)), scheduler_(std::move(scheduler)) {}

void VPNStateManager::setDelegate(std::weak_ptr<VPNStateManagerDelegate> delegate) {
    stateQueue_->syncBarrier([&] { delegate_ = std::move(delegate); });
}

bool VPNStateManager::isPausedNow() const {
    bool paused = false;
    stateQueue_->sync([&] { paused = isPaused_; });
    return paused;
}

// A snapshot for the caller; pauseVPN does not check it, and pausing again replaces the pending
// item.
bool VPNStateManager::canPause() const {
    return !isPausedNow();
}
bool VPNStateManager::canResume() const {
    return isPausedNow();
}

void VPNStateManager::pauseVPN(double seconds, std::function<void(std::optional<QString>)> completion) {
    std::shared_ptr<platform::WorkItem> task;
    stateQueue_->syncBarrier([&] {
        isPaused_ = true;
        if (autoResumeTask_) autoResumeTask_->cancel();
        // The manager owns the item, so a strong pointer in its block would form a cycle that
        // keeps both alive.
        std::weak_ptr<VPNStateManager> weakSelf = weak_from_this();
        autoResumeTask_ = platform::WorkItem::make([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            std::shared_ptr<VPNStateManagerDelegate> delegate;
            bool paused = false;
            // State and delegate are read together on the queue, but the delegate is called after
            // the block ends, so it can call resumeVPN, which needs a barrier on the same queue.
            self->stateQueue_->sync([&] {
                paused = self->isPaused_;
                delegate = self->delegate_.lock();
            });
            if (paused && delegate) delegate->didTriggerAutoResume();
        });
        // This pause's own handle on its item, compared in the completion with whatever is current
        // by then.
        task = autoResumeTask_;
    });

    auto provider = tunnelProvider_.lock();
    if (!provider) {
        completion(std::nullopt);
        return;
    }
    // Has neither addresses nor DNS, so it does not count as complete settings and leaves the
    // remembered ones in place for the resume.
    TunnelNetworkSettings empty;
    empty.tunnelRemoteAddress = QStringLiteral("0.0.0.0");
    std::weak_ptr<VPNStateManager> weakSelf = weak_from_this();
    std::weak_ptr<TunnelProvider> weakProvider = provider;
    // Rounded up to whole milliseconds, and never below zero: 1.5 s gives 1500, 0.0004 s gives 1,
    // -3 s gives 0.
    const auto delay = std::chrono::milliseconds(qint64(std::ceil(std::max(0.0, seconds) * 1000.0)));
    provider->setTunnelNetworkSettings(
        empty, [weakSelf, weakProvider, task, delay,
                completion = std::move(completion)](std::optional<Error> error) {
            auto self = weakSelf.lock();
            if (!error) {
                qInfo().noquote() << "VPN paused successfully";
                // Scheduled only now, so the delay counts from when the empty settings took hold
                // and a failed pause leaves no timer behind.
                if (self) self->scheduler_->schedule(delay, task);
                // Called without a check, unlike in resumeVPN: pauseVPN must be given a completion
                // that can be called.
                completion(std::nullopt);
                return;
            }
            const QString text = QStringLiteral("Failed to pause VPN: ") + error->message;
            qWarning().noquote() << text;
            // Not paused after all: the tunnel carries traffic again as before.
            if (self)
                self->stateQueue_->syncBarrier([&] {
                    // If a resume or another pause came in the meantime, the current item is a
                    // different one or none, and the flag belongs to that later call.
                    if (self->autoResumeTask_ == task) {
                        self->isPaused_ = false;
                        self->autoResumeTask_.reset();
                    }
                });
            task->cancel();
            if (auto provider = weakProvider.lock())
                provider->setTunnelNetworkSettings(provider->getStoredTunnelNetworkSettings(), nullptr);
            completion(text);
        });
}

void VPNStateManager::resumeVPN(std::function<void(std::optional<QString>)> completion) {
    stateQueue_->syncBarrier([&] {
        isPaused_ = false;
        // An item that has already begun to run is stopped by its own check instead: it finds
        // isPaused_ false and leaves the delegate alone.
        if (autoResumeTask_) autoResumeTask_->cancel();
        autoResumeTask_.reset();
    });
    scheduler_->cancel();
    auto provider = tunnelProvider_.lock();
    if (!provider) return;
    std::weak_ptr<VPNStateManager> weakSelf = weak_from_this();
    std::weak_ptr<TunnelProvider> weakProvider = provider;
    // The remembered settings exist only if installSettingsMemory() ran before the tunnel's
    // settings were applied; otherwise an absent value is passed on here.
    provider->setTunnelNetworkSettings(
        provider->getStoredTunnelNetworkSettings(),
        [weakSelf, weakProvider, completion = std::move(completion)](std::optional<Error> error) {
            if (!error) {
                qInfo().noquote() << "VPN resumed successfully";
                if (completion) completion(std::nullopt);
                return;
            }
            const QString text = QStringLiteral("Failed to resume VPN with error: ") + error->message;
            qWarning().noquote() << text;
            // Half-applied settings would let some traffic pass and some not:
            // withdraw them and stay paused, so the state says what holds.
            if (auto self = weakSelf.lock()) self->stateQueue_->syncBarrier([&] { self->isPaused_ = true; });
            if (auto provider = weakProvider.lock()) {
                TunnelNetworkSettings empty;
                empty.tunnelRemoteAddress = QStringLiteral("0.0.0.0");
                provider->setTunnelNetworkSettings(empty, nullptr);
            }
            if (completion) completion(text);
        });
}

} // namespace vorlan::tunnel
