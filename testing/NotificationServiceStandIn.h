#pragma once
// A stand-in for the desktop's notification service: registered under
// "org.freedesktop.Notifications" on the (private, scripts/with-session.sh)
// session bus, answering from a thread of its own, recording every Notify
// call and handing out ids the way a real service does (a replaced notice
// keeps its id, a new one gets the next). It can close a notice and report a
// click, as a real service does when the user acts.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace vorlan::testing {

struct NotifyCall {
    QString appName;
    quint32 replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    qint32 expireTimeout = 0;
    quint32 answeredId = 0;
};

class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<NotifyCall> calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

public slots:
    quint32 Notify(const QString &appName, quint32 replacesId, const QString &appIcon, const QString &summary,
                   const QString &body, const QStringList &actions, const QVariantMap &hints,
                   qint32 expireTimeout) {
        QMutexLocker lock(&mutex_);
        const quint32 id = replacesId != 0 && open_.contains(replacesId) ? replacesId : ++lastId_;
        if (!open_.contains(id)) open_.append(id);
        calls_.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
        vendor = QStringLiteral("vorlan-tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }
    void CloseNotification(quint32 id) {
        QMutexLocker lock(&mutex_);
        open_.removeAll(id);
    }

public:
    // The service's own forgetting of a closed notice (the signal goes out separately).
    void forget(quint32 id) {
        QMutexLocker lock(&mutex_);
        open_.removeAll(id);
    }

private:
    mutable QMutex mutex_;
    std::vector<NotifyCall> calls_;
    QList<quint32> open_;
    quint32 lastId_ = 0;
};

class NotificationServiceStandIn {
public:
    // Empty when registered; otherwise why not.
    QString start() {
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("notifications-standin")));
        if (!bus_->isConnected()) return QStringLiteral("no session bus (run under scripts/with-session.sh)");
        service_ = new NotificationService;
        service_->moveToThread(&thread_);
        thread_.start();
        if (!bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), service_,
                                  QDBusConnection::ExportAllSlots))
            return QStringLiteral("cannot export the stand-in object");
        const auto reply = bus_->interface()->registerService(QStringLiteral("org.freedesktop.Notifications"),
                                                              QDBusConnectionInterface::DontQueueService,
                                                              QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return QStringLiteral("the notification service's name is taken on this bus (a real one runs)");
        registered_ = true;
        return {};
    }
    void stop() {
        if (!bus_) return;
        if (registered_)
            bus_->interface()->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        thread_.quit();
        thread_.wait();
        delete service_;
        service_ = nullptr;
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications-standin"));
        registered_ = false;
    }
    ~NotificationServiceStandIn() { stop(); }

    std::vector<NotifyCall> calls() const { return service_ ? service_->calls() : std::vector<NotifyCall>{}; }

    // As when the user dismisses the notice: forgotten, "NotificationClosed" sent (reason 2).
    void close(quint32 id) {
        service_->forget(id);
        emitSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(2u)});
    }
    // As when the user clicks the notice: "ActionInvoked" with the action's key.
    void click(quint32 id, const QString &action = QStringLiteral("default")) {
        emitSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), action});
    }

private:
    void emitSignal(const QString &name, const QVariantList &arguments) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        bus_->send(signal);
        // A round trip: the signal has left before the test goes on.
        bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    std::unique_ptr<QDBusConnection> bus_;
    NotificationService *service_ = nullptr;
    QThread thread_;
    bool registered_ = false;
};

} // namespace vorlan::testing
