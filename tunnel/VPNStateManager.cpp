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
        onMainThread([delay, item = std::move(item)](MainQueueScheduler &self) mutable {
            if (!self.timer_) {
                self.timer_ = std::make_unique<QTimer>();
                self.timer_->setSingleShot(true);
                QObject::connect(self.timer_.get(), &QTimer::timeout, [&self] {
                    if (auto due = std::move(self.pending_)) due->perform();
                });
            }
            self.pending_ = std::move(item);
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
        if (!app || QThread::currentThread() == app->thread()) {
            work(*this);
            return;
        }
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

bool VPNStateManager::canPause() const {
    return !isPausedNow();
}
bool VPNStateManager::canResume() const {
    return isPausedNow();
}

void VPNStateManager::pauseVPN(double seconds, std::function<void()> completion) {
    std::shared_ptr<platform::WorkItem> task;
    stateQueue_->syncBarrier([&] {
        isPaused_ = true;
        if (autoResumeTask_) autoResumeTask_->cancel();
        std::weak_ptr<VPNStateManager> weakSelf = weak_from_this();
        autoResumeTask_ = platform::WorkItem::make([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            std::shared_ptr<VPNStateManagerDelegate> delegate;
            bool paused = false;
            self->stateQueue_->sync([&] {
                paused = self->isPaused_;
                delegate = self->delegate_.lock();
            });
            if (paused && delegate) delegate->didTriggerAutoResume();
        });
        task = autoResumeTask_;
    });

    TunnelNetworkSettings empty;
    empty.tunnelRemoteAddress = QStringLiteral("0.0.0.0");
    if (auto provider = tunnelProvider_.lock()) {
        provider->setTunnelNetworkSettings(empty, [](std::optional<Error> error) {
            if (error)
                qWarning().noquote() << "Failed to pause VPN:" << error->message;
            else
                qInfo().noquote() << "VPN paused successfully";
        });
    }

    const double ms = std::ceil(std::max(0.0, seconds) * 1000.0);
    scheduler_->schedule(std::chrono::milliseconds(qint64(ms)), task);
    completion();
}

void VPNStateManager::resumeVPN(std::function<void(std::optional<QString>)> completion) {
    stateQueue_->syncBarrier([&] {
        isPaused_ = false;
        if (autoResumeTask_) autoResumeTask_->cancel();
        autoResumeTask_.reset();
    });
    scheduler_->cancel();
    auto provider = tunnelProvider_.lock();
    if (!provider) return;
    provider->setTunnelNetworkSettings(
        provider->getStoredTunnelNetworkSettings(),
        [completion = std::move(completion)](std::optional<Error> error) {
            if (!error) {
                qInfo().noquote() << "VPN resumed successfully";
                if (completion) completion(std::nullopt);
                return;
            }
            const QString text = QStringLiteral("Failed to resume VPN with error: ") + error->message;
            qWarning().noquote() << text;
            if (completion) completion(text);
        });
}

} // namespace vorlan::tunnel
