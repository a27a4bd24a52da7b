/*
 * Serves one setting, the colour scheme, over D-Bus and can announce a change to it.
 * PortalSettings holds the value and the exported slots; PortalStandIn owns the connection, the
 * thread and the bus name. The test's thread writes the atomic fields while the slots read them in
 * the other thread. start() must succeed before settings() or change() is used, since both rely on
 * the object it creates, and stop() takes everything down again.
 */
#pragma once
// A stand-in for the desktop portal's Settings interface, registered under the
// portal's own name on the session bus and answering from a thread of its own
// (the notifier under test calls it synchronously from the main thread).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace vorlan::ui::testing {

// The class info names the interface callers address; without it Qt would make up a name from the
// class. QDBusContext lets a slot answer with an error.
class PortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> colorScheme{0};
    // Set to false, it makes ReadOne fail as an unknown method, so a caller can be tested on its
    // way back to Read.
    std::atomic<bool> hasReadOne{true};
    // Counts calls to both read methods, refused ones included.
    std::atomic<int> reads{0};

    static bool known(const QString &nameSpace, const QString &key) {
        return nameSpace == QLatin1String("org.freedesktop.appearance") &&
               key == QLatin1String("color-scheme");
    }

public slots:
    QDBusVariant ReadOne(const QString &nameSpace, const QString &key) {
        ++reads;
        if (!hasReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne here"));
            // Once an error reply has been sent, Qt does not send the returned value.
            return {};
        }
        if (!known(nameSpace, key)) return notFound();
        return QDBusVariant(uint(colorScheme));
    }
    // The older method wraps the value in one more variant.
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        ++reads;
        if (!known(nameSpace, key)) return notFound();
        // A scheme of 1 travels as a variant holding a variant holding 1.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(colorScheme))));
    }

private:
    QDBusVariant notFound() {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("no such setting"));
        return {};
    }
};

class PortalStandIn {
public:
    // Empty when registered; otherwise why not.
    QString start() {
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal-standin")));
        if (!bus_->isConnected()) return QStringLiteral("no session bus (run under scripts/with-session.sh)");
        // Has no parent, because an object with a parent cannot be moved to another thread; stop()
        // deletes it.
        settings_ = new PortalSettings;
        // Calls run in the thread the object lives in. On the main thread, a synchronous caller
        // there would be waiting for itself.
        settings_->moveToThread(&thread_);
        thread_.start();
        if (!bus_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), settings_,
                                  QDBusConnection::ExportAllSlots))
            return QStringLiteral("cannot export the stand-in object");
        // The name is taken after the object is exported, so whoever sees the name also finds the
        // object. A name already owned fails at once instead of queueing.
        const auto reply = bus_->interface()->registerService(
            QStringLiteral("org.freedesktop.portal.Desktop"), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return QStringLiteral("the portal's name is taken on this bus (a real desktop portal runs)");
        registered_ = true;
        return {};
    }
    // Can be called twice, or after a start() that failed halfway: the bus pointer ends the second
    // call, and the name is released only if it was obtained.
    void stop() {
        if (!bus_) return;
        if (registered_)
            bus_->interface()->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        // The thread has to end before the object is deleted, so that no slot is still running in
        // it.
        thread_.quit();
        thread_.wait();
        delete settings_;
        settings_ = nullptr;
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-standin"));
        registered_ = false;
    }
    ~PortalStandIn() { stop(); }

    PortalSettings &settings() { return *settings_; }
    // Stores the value and sends the portal's SettingChanged signal.
    void change(const QString &nameSpace, const QString &key, uint value) {
        // Stored before the signal goes out, so a listener that reads back on the signal gets the
        // new value. Other keys are announced but not stored.
        if (PortalSettings::known(nameSpace, key)) settings_->colorScheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        bus_->send(signal);
        // A round trip: the signal has left before the test goes on.
        bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

private:
    std::unique_ptr<QDBusConnection> bus_;
    PortalSettings *settings_ = nullptr;
    QThread thread_;
    bool registered_ = false;
};

} // namespace vorlan::ui::testing
