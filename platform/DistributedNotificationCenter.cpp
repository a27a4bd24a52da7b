/*
 * Carries named notifications over the session bus, sending with post and receiving through one
 * shared signal subscription. The first addObserver makes that subscription and later ones reuse
 * it. An arriving signal reaches the receiver object, which passes it to State::deliver, and that
 * calls the observers whose name and optional object filter match. State's mutex guards the
 * observer table and the subscribed flag, because observers may be added or removed on one thread
 * while a signal arrives on another.
 */
#include "platform/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QThread>
#include <map>
#include <mutex>
#include <vector>

namespace vorlan::platform {

namespace {

class DistributedNotificationReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString &, const QString &)> deliver;

public slots:
    void onNotification(const QString &name, const QString &object) {
        if (deliver) deliver(name, object);
    }
};

struct Observer {
    QString name;
    std::optional<QString> object;
    DistributedNotificationCenter::Callback callback;
};

} // namespace

struct DistributedNotificationCenter::State {
    std::mutex mutex;
    // Starts at 1 because addObserver returns 0 for failure.
    quint64 nextId = 1;
    std::map<quint64, Observer> observers;
    bool subscribed = false;

    void deliver(const QString &name, const QString &object) {
        // Callbacks are copied under the lock and called after it is released, so a callback may
        // itself add or remove observers without deadlocking. One removed meanwhile can still get
        // this last notification.
        std::vector<Callback> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto &[id, observer] : observers)
                if (observer.name == name && (!observer.object || *observer.object == object))
                    matching.push_back(observer.callback);
        }
        for (const auto &callback : matching)
            callback(name, object);
    }
};

DistributedNotificationCenter::DistributedNotificationCenter() : state_(std::make_unique<State>()) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter &DistributedNotificationCenter::shared() {
    static auto *center =
        new DistributedNotificationCenter; // never destroyed: observers may fire during exit
    return *center;
}

bool DistributedNotificationCenter::post(const QString &name, const QString &object) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QString::fromLatin1(kMember));
    signal << name << object;
    // True means the message was queued for sending, not that another process received it.
    return bus.send(signal);
}

quint64 DistributedNotificationCenter::addObserver(const QString &name, std::optional<QString> object,
                                                   Callback callback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    std::lock_guard lock(state_->mutex);
    // The lock is held through the whole subscription, so two first callers cannot both connect
    // and have notifications delivered twice. After a failure the flag stays false and the next
    // call tries again.
    if (!state_->subscribed) {
        auto *receiver = new DistributedNotificationReceiver; // lives for the process
        if (auto *app = QCoreApplication::instance()) receiver->moveToThread(app->thread());
        State *state = state_.get();
        receiver->deliver = [state](const QString &n, const QString &o) { state->deliver(n, o); };
        state_->subscribed =
            bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QString::fromLatin1(kMember), receiver, SLOT(onNotification(QString, QString)));
        if (!state_->subscribed) {
            delete receiver;
            return 0;
        }
    }
    const quint64 id = state_->nextId++;
    state_->observers.emplace(id, Observer{name, std::move(object), std::move(callback)});
    return id;
}

void DistributedNotificationCenter::removeObserver(quint64 id) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(id);
}

} // namespace vorlan::platform

#include "DistributedNotificationCenter.moc"
