#pragma once
// One shared object that posts system-wide notifications by name and routes
// incoming ones to callbacks registered by name (at most one per name).
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>

namespace vorlan::tunnel {

class KyrelSDKTunnelDarwinNotificationManager {
public:
    using Callback = std::function<void(const std::optional<QVariantMap> &userInfo)>;

    // Where the names cross processes. None until set: the tunnel program
    // hands them to its client, which has the session bus (loading D-Bus at
    // every start cost the program milliseconds); sessionBus() is the bus.
    struct Center {
        std::function<bool(const QString &name)> post;
        std::function<quint64(const QString &name, std::function<void(const QString &name)>)> addObserver;
        std::function<void(quint64 id)> removeObserver;
    };
    static Center sessionBus();

    static KyrelSDKTunnelDarwinNotificationManager &shared();
    void setCenter(Center center) { center_ = std::move(center); }

    // Only the name crosses processes; a non-empty user info is written to the
    // log instead, so nothing it says is lost silently.
    void postNotification(const QString &name, const QVariantMap &userInfo);
    void startObserving(const QString &name, Callback callback);
    void stopObserving(const QString &name);

    // The trampoline the notify center calls.
    static void notificationCallback(KyrelSDKTunnelDarwinNotificationManager *observer, const QString &name,
                                     const QVariant &userInfo);

    KyrelSDKTunnelDarwinNotificationManager(const KyrelSDKTunnelDarwinNotificationManager &) = delete;
    KyrelSDKTunnelDarwinNotificationManager &
    operator=(const KyrelSDKTunnelDarwinNotificationManager &) = delete;

private:
    KyrelSDKTunnelDarwinNotificationManager() = default;
    std::map<QString, Callback> callbacks_;
    std::map<QString, quint64> registrations_;
    Center center_;
};

} // namespace vorlan::tunnel
