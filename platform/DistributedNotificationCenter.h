#pragma once
// Notifications between processes of one user session (stands in for the
// distributed notification center): a session-bus D-Bus signal
//   path /org/vorlan/DistributedNotifications,
//   interface org.vorlan.DistributedNotificationCenter, member Notification,
//   two string arguments: the name and the object text (empty for none).
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::platform {

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const QString &name, const QString &object)>;

    static constexpr const char *kPath = "/org/vorlan/DistributedNotifications";
    static constexpr const char *kInterface = "org.vorlan.DistributedNotificationCenter";
    static constexpr const char *kMember = "Notification";

    static DistributedNotificationCenter &shared();

    // False when there is no session bus to post on.
    bool post(const QString &name, const QString &object = {});

    // Callbacks run on the main thread. With `object`, only notifications
    // carrying that object text are delivered. Returns an id for
    // removeObserver; 0 when there is no session bus.
    quint64 addObserver(const QString &name, std::optional<QString> object, Callback callback);
    void removeObserver(quint64 id);

    DistributedNotificationCenter(const DistributedNotificationCenter &) = delete;
    DistributedNotificationCenter &operator=(const DistributedNotificationCenter &) = delete;

private:
    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vorlan::platform
