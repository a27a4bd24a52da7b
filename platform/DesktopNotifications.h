#pragma once
// Desktop notices through the session's notification service
// (org.freedesktop.Notifications over D-Bus). Each notice has a kind; a new
// notice of a kind replaces the one of that kind still on screen (the
// service's replaces_id), so a flapping connection leaves one notice, not a
// pile. Calls never block: the service's id arrives later, and a notice asked
// for while the previous one of its kind is still on its way waits for that
// id (only the newest waiting one is sent).
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace vorlan::platform {

// What the application asks of the desktop's notices; tests record it.
class NotificationSender {
public:
    virtual ~NotificationSender() = default;
    // Shows `body` under `title`, replacing the notice of `kind` still shown.
    virtual void deliver(const QString &kind, const QString &title, const QString &body) = 0;
};

class DesktopNotifications : public QObject, public NotificationSender {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";

    struct Options {
        QString appName = QStringLiteral("VORLANVPN");
        // The installed icon and desktop entry (packaging/vorlan-vpn.desktop), so
        // the desktop shows the app's icon and name with the notice.
        QString appIcon = QStringLiteral("vorlan-vpn");
        QString desktopEntry = QStringLiteral("vorlan-vpn"); // the "desktop-entry" hint; empty: none
        int expireTimeoutMs = -1;                            // -1: the service decides
    };

    // Lives on the thread that makes it; deliver() may be called from any thread.
    explicit DesktopNotifications(QDBusConnection bus, Options options, QObject *parent = nullptr);
    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr)
        : DesktopNotifications(std::move(bus), Options{}, parent) {}

    // Over the session bus, made on first use on the main thread.
    static DesktopNotifications &shared();

    void deliver(const QString &kind, const QString &title, const QString &body) override;

    // The service's id of the notice of `kind` on screen; 0 when none is known.
    quint32 currentId(const QString &kind) const;
    // Notices waiting for an answer of the service (tests wait for 0).
    int inFlight() const;

signals:
    // The user clicked the notice of `kind`.
    void activated(const QString &kind);
    // The service could not be reached or refused the notice.
    void deliveryFailed(const QString &kind, const QString &message);

private slots:
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    struct Notice {
        QString title;
        QString body;
    };
    struct Slot {
        quint32 id = 0;
        bool sending = false;
        std::optional<Notice> waiting;
    };
    void send(const QString &kind, const Notice &notice);
    QString kindOf(quint32 id) const;

    QDBusConnection bus_;
    Options options_;
    QHash<QString, Slot> slots_;
    bool warned_ = false;
};

} // namespace vorlan::platform
