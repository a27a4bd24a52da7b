#pragma once
// System-wide notifications identified by name alone (stands in for the Darwin
// notify center): a session-bus D-Bus signal
//   path /org/vorlan/DarwinNotify, interface org.vorlan.DarwinNotify,
//   member Notification, one string argument: the name.
// As with the original, nothing but the name crosses processes.
#include <QString>
#include <functional>
#include <memory>

namespace vorlan::platform {

class DarwinNotifyCenter {
public:
    using Callback = std::function<void(const QString &name)>;

    static constexpr const char *kPath = "/org/vorlan/DarwinNotify";
    static constexpr const char *kInterface = "org.vorlan.DarwinNotify";
    static constexpr const char *kMember = "Notification";

    static DarwinNotifyCenter &shared();

    // Delivered immediately to every observer on the bus; false when there is
    // no session bus to post on.
    bool post(const QString &name);

    // Callbacks run on the main thread. Returns an id for removeObserver; 0
    // when there is no session bus.
    quint64 addObserver(const QString &name, Callback callback);
    void removeObserver(quint64 id);

    DarwinNotifyCenter(const DarwinNotifyCenter &) = delete;
    DarwinNotifyCenter &operator=(const DarwinNotifyCenter &) = delete;

private:
    DarwinNotifyCenter();
    ~DarwinNotifyCenter();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vorlan::platform
