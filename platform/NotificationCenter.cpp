#include "platform/NotificationCenter.h"

#include "platform/Dispatch.h"

#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace vorlan::platform {

namespace {

// How long a token's owner waits for a call running on another thread.
constexpr std::chrono::seconds kCallInFlightWait{2};

struct Observer {
    quint64 id = 0;
    QString name; // empty: every notification
    NotificationCenter::Handler handler;
    std::shared_ptr<DispatchQueue> queue;
    // Set when the token lets go; checked under `mutex` right before each call
    // so a removed observer is not started again.
    std::atomic<bool> removed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::thread::id> callers; // threads inside the handler now

    void call(const Notification &notification) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (removed) return;
            callers.push_back(self);
        }
        struct Leave {
            Observer &observer;
            std::thread::id self;
            ~Leave() {
                std::lock_guard lock(observer.mutex);
                observer.callers.erase(std::find(observer.callers.begin(), observer.callers.end(), self));
                observer.finished.notify_all();
            }
        } leave{*this, self};
        handler(notification);
    }

    // Handlers capture their owner, which goes right after its token: a call
    // running on another thread ends first. One running on this thread (the
    // handler let go of its own token) is not waited for; nor, after the
    // bound, one that is itself waiting for this thread.
    void remove() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        removed = true;
        const auto othersDone = [&] {
            return std::all_of(callers.begin(), callers.end(),
                               [&](std::thread::id id) { return id == self; });
        };
        if (!finished.wait_for(lock, kCallInFlightWait, othersDone))
            qWarning("[NotificationCenter] an observer of \"%s\" was removed while its handler still ran",
                     qUtf8Printable(name));
    }
};

} // namespace

struct NotificationCenterState {
    std::mutex mutex;
    quint64 nextId = 1;
    std::vector<std::shared_ptr<Observer>> observers; // in registration order

    void remove(quint64 id) {
        std::shared_ptr<Observer> gone;
        {
            std::lock_guard lock(mutex);
            for (auto it = observers.begin(); it != observers.end(); ++it) {
                if ((*it)->id != id) continue;
                gone = std::move(*it);
                observers.erase(it);
                break;
            }
        }
        if (gone) gone->remove();
        // `gone` (and the handler's captures) is released here, outside the lock,
        // unless a post still holds it.
    }
};

// --- token ---------------------------------------------------------------------------

ObserverToken::ObserverToken(std::weak_ptr<NotificationCenterState> state, quint64 id)
    : state_(std::move(state)), id_(id) {}

ObserverToken::ObserverToken(ObserverToken &&other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ObserverToken &ObserverToken::operator=(ObserverToken &&other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ObserverToken::~ObserverToken() {
    reset();
}

void ObserverToken::reset() {
    if (id_ == 0) return;
    if (auto state = state_.lock()) state->remove(id_);
    state_.reset();
    id_ = 0;
}

// --- center --------------------------------------------------------------------------

NotificationCenter::NotificationCenter() : state_(std::make_shared<NotificationCenterState>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter() {
    // Never destroyed: tokens and queued deliveries may outlive static destruction.
    static auto *center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(const QString &name, Handler handler,
                                              std::shared_ptr<DispatchQueue> queue) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->handler = std::move(handler);
    observer->queue = std::move(queue);
    std::lock_guard lock(state_->mutex);
    observer->id = state_->nextId++;
    state_->observers.push_back(observer);
    return ObserverToken(state_, observer->id);
}

void NotificationCenter::post(const QString &name, std::any object, QVariantMap userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification &notification) {
    // Handlers run without the lock, on a snapshot: they may add or remove
    // observers and post again. Observers added meanwhile miss this post.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto &observer : state_->observers)
            if (observer->name.isEmpty() || observer->name == notification.name) targets.push_back(observer);
    }
    std::shared_ptr<const Notification> shared; // one copy for every queued delivery
    for (const auto &observer : targets) {
        if (observer->removed) continue;
        if (!observer->queue) {
            observer->call(notification);
            continue;
        }
        if (!shared) shared = std::make_shared<const Notification>(notification);
        observer->queue->async([observer, shared] { observer->call(*shared); });
    }
}

} // namespace vorlan::platform
