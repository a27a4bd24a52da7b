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

    static KyrelSDKTunnelDarwinNotificationManager &shared();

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
};

} // namespace vorlan::tunnel
