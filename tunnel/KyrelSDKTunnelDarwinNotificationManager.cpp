/*
 * Posts notifications by name through a replaceable center and hands incoming ones to the callback
 * stored for their name, keeping callbacks and center registrations in separate maps so that
 * either can change without the other.
 */
#include "tunnel/KyrelSDKTunnelDarwinNotificationManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace vorlan::tunnel {

KyrelSDKTunnelDarwinNotificationManager &KyrelSDKTunnelDarwinNotificationManager::shared() {
    // Never deleted, so callbacks that arrive while the program exits still find it.
    static auto *manager = new KyrelSDKTunnelDarwinNotificationManager;
    return *manager;
}

void KyrelSDKTunnelDarwinNotificationManager::postNotification(const QString &name,
                                                               const QVariantMap &userInfo) {
    if (!userInfo.isEmpty())
        qInfo().noquote() << "Darwin notification" << name << "with"
                          << QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(userInfo))
                                                   .toJson(QJsonDocument::Compact));
    if (!center_.post || !center_.post(name))
        qWarning().noquote() << "Darwin notification" << name << "not posted: nowhere to post it";
}

void KyrelSDKTunnelDarwinNotificationManager::startObserving(const QString &name, Callback callback) {
    callbacks_[name] = std::move(callback);
    // An existing registration is enough, because the callback is looked up by name on arrival.
    // Without a center the callback is only stored; another call after setCenter() registers it.
    if (registrations_.count(name)) return;
    if (!center_.addObserver) return;
    const quint64 id =
        center_.addObserver(name, [this](const QString &n) { notificationCallback(this, n, QVariant()); });
    // An id of 0 counts as not registered, so a later call tries again.
    if (id) registrations_[name] = id;
}

void KyrelSDKTunnelDarwinNotificationManager::stopObserving(const QString &name) {
    if (auto it = registrations_.find(name); it != registrations_.end()) {
        if (center_.removeObserver) center_.removeObserver(it->second);
        registrations_.erase(it);
    }
    callbacks_.erase(name);
}

void KyrelSDKTunnelDarwinNotificationManager::notificationCallback(
    KyrelSDKTunnelDarwinNotificationManager *observer, const QString &name, const QVariant &userInfo) {
    if (!observer || name.isEmpty()) return;
    auto it = observer->callbacks_.find(name);
    if (it == observer->callbacks_.end() || !it->second) return;
    // The center passes no user info, so its notifications reach the callback as nullopt.
    if (userInfo.typeId() == QMetaType::QVariantMap)
        it->second(userInfo.toMap());
    else
        it->second(std::nullopt);
}

} // namespace vorlan::tunnel
