// The session bus as the manager's center; its own file, so a program that
// posts another way does not load D-Bus.
#include "platform/DarwinNotifyCenter.h"
#include "tunnel/KyrelSDKTunnelDarwinNotificationManager.h"

namespace vorlan::tunnel {

KyrelSDKTunnelDarwinNotificationManager::Center KyrelSDKTunnelDarwinNotificationManager::sessionBus() {
    return {[](const QString &name) { return platform::DarwinNotifyCenter::shared().post(name); },
            [](const QString &name, std::function<void(const QString &)> callback) {
                return platform::DarwinNotifyCenter::shared().addObserver(name, std::move(callback));
            },
            [](quint64 id) { platform::DarwinNotifyCenter::shared().removeObserver(id); }};
}

} // namespace vorlan::tunnel
