#pragma once
// Process-wide, name-keyed notifications (stands in for the process notification
// center). post() runs every matching observer synchronously on the caller's
// thread, unless the observer asked for a queue; then it is run there.
// Observers are removed when the token returned by addObserver is destroyed.
#include <QString>
#include <QVariantMap>
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlan::platform {

class DispatchQueue;

struct Notification {
    QString name;
    std::any object;      // empty when posted without object
    QVariantMap userInfo; // empty when posted without user information

    // Convenience: the object as T, or nullptr when empty or of another type.
    template <class T> const T *objectAs() const { return std::any_cast<T>(&object); }
};

class NotificationCenter;

// Owns one registration; destroying or reset()ting it removes the observer.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken &&) noexcept;
    ObserverToken &operator=(ObserverToken &&) noexcept;
    ObserverToken(const ObserverToken &) = delete;
    ObserverToken &operator=(const ObserverToken &) = delete;
    ~ObserverToken();
    void reset();
    bool isActive() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<struct NotificationCenterState> state, quint64 id);
    std::weak_ptr<struct NotificationCenterState> state_;
    quint64 id_ = 0;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // `name` empty observes every notification. With `queue`, the handler is
    // run asynchronously on that queue instead of the posting thread.
    [[nodiscard]] ObserverToken addObserver(const QString &name, Handler handler,
                                            std::shared_ptr<DispatchQueue> queue = nullptr);

    void post(const QString &name, std::any object = {}, QVariantMap userInfo = {});
    void post(const Notification &notification);

private:
    std::shared_ptr<struct NotificationCenterState> state_;
};

} // namespace vorlan::platform
