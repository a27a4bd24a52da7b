/*
 * Shows notices through the session's notification service and keeps, for each kind, the id the
 * service gave it. A request first moves to the object's own thread, then is either sent at once
 * or parked in its kind's slot while an earlier call is unanswered. The reply stores the id, which
 * the next send passes back to replace the notice, and releases the parked one. Signals from the
 * service are matched to a kind by that same id.
 */
#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QThread>
#include <QVariantMap>
#include <utility>

namespace vorlan::platform {

namespace {
// The action a click on the notice's body invokes.
const QString kDefaultAction = QStringLiteral("default");
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, Options options, QObject *parent)
    : QObject(parent), bus_(std::move(bus)), options_(std::move(options)) {
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(quint32, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(quint32, quint32)));
}

DesktopNotifications &DesktopNotifications::shared() {
    // Never destroyed: observers may deliver during shutdown.
    static auto *instance = [] {
        // Made without a parent, because Qt does not move an object that has one to another
        // thread.
        auto *made = new DesktopNotifications(QDBusConnection::sessionBus());
        if (auto *app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *instance;
}

void DesktopNotifications::deliver(const QString &kind, const QString &title, const QString &body) {
    // Calls from other threads queue a copy of themselves, so the slot below is only touched on
    // the object's own thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, kind, title, body] { deliver(kind, title, body); }, Qt::QueuedConnection);
        return;
    }
    Slot &slot = slots_[kind];
    // Say A, B and C of one kind arrive quickly: A is sent, B is parked, and C overwrites B. When
    // A's reply brings id 7, C goes out replacing 7.
    if (slot.sending) {
        // The id to replace is still on its way; the newest notice waits for it.
        slot.waiting = Notice{title, body};
        return;
    }
    send(kind, Notice{title, body});
}

void DesktopNotifications::send(const QString &kind, const Notice &notice) {
    Slot &slot = slots_[kind];
    slot.sending = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!options_.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), options_.desktopEntry);
    // Order and integer types must match the Notify signature. An id of 0 asks for a new notice,
    // and the actions are a flat list of key and label pairs.
    call << options_.appName << slot.id << options_.appIcon << notice.title << notice.body
         << QStringList{kDefaultAction, notice.title} << hints << qint32(options_.expireTimeoutMs);

    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, kind](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<quint32> reply = *w;
        // Looked up again by kind rather than captured, because a reference into the hash may not
        // survive insertions made before the reply.
        Slot &slot = slots_[kind];
        slot.sending = false;
        if (reply.isError()) {
            // Said once: without a notification service every notice fails alike.
            if (!warned_)
                qWarning("[notifications] desktop notice not shown: %s",
                         qUtf8Printable(reply.error().message()));
            warned_ = true;
            emit deliveryFailed(kind, reply.error().message());
        } else {
            slot.id = reply.value();
        }
        // The parked notice is taken out before sending, so it goes out once. It is sent after a
        // failed call too.
        if (auto next = std::exchange(slot.waiting, std::nullopt)) send(kind, *next);
    });
}

quint32 DesktopNotifications::currentId(const QString &kind) const {
    // value() does not insert, so asking about an unknown kind leaves the table unchanged and
    // gives 0.
    return slots_.value(kind).id;
}

int DesktopNotifications::inFlight() const {
    int count = 0;
    // Counts kinds with an unanswered call; a parked notice adds nothing, so A sent with B parked
    // counts as 1.
    for (const Slot &slot : slots_)
        count += slot.sending ? 1 : 0;
    return count;
}

QString DesktopNotifications::kindOf(quint32 id) const {
    // Slots without a notice hold 0, so looking it up would match one of them by mistake.
    if (id == 0) return {};
    for (auto it = slots_.cbegin(); it != slots_.cend(); ++it)
        if (it->id == id) return it.key();
    return {};
}

void DesktopNotifications::onActionInvoked(quint32 id, const QString &actionKey) {
    const QString kind = kindOf(id);
    // Ids not held in a slot, such as those of other programs' notices, give an empty kind and are
    // ignored.
    if (!kind.isEmpty() && actionKey == kDefaultAction) emit activated(kind);
}

// The reason is unused: a notice that expired and one the user dismissed both clear the id.
void DesktopNotifications::onNotificationClosed(quint32 id, quint32) {
    // Gone from the screen: the next notice of its kind is a new one.
    const QString kind = kindOf(id);
    if (!kind.isEmpty()) slots_[kind].id = 0;
}

} // namespace vorlan::platform
