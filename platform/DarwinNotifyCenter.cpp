/*
 * Sends and receives name-only notifications as D-Bus signals on the session bus. Posting is a
 * plain broadcast and needs no earlier setup. The first observer makes one bus subscription that
 * serves all later ones; each incoming signal reaches a receiver object, which hands the name to
 * the shared state, and that picks the matching callbacks. A mutex guards the observer table and
 * the subscription flag.
 */
#include "platform/DarwinNotifyCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QThread>
#include <map>
#include <mutex>

namespace vorlan::platform {

namespace {

class DarwinNotifyReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString &)> deliver;

public slots:
    void onNotification(const QString &name) {
        if (deliver) deliver(name);
    }
};

} // namespace

struct DarwinNotifyCenter::State {
    std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::pair<QString, Callback>> observers;
    DarwinNotifyReceiver *receiver = nullptr; // lives on the main thread for the process's life
    bool subscribed = false;

    void deliver(const QString &name) {
        // Matching callbacks are copied under the lock and called after it is released, so a
        // callback may add or remove observers without deadlocking. Removing one does not withdraw
        // a copy already taken for this delivery.
        std::vector<Callback> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto &[id, observer] : observers)
                if (observer.first == name) matching.push_back(observer.second);
        }
        for (const auto &callback : matching)
            callback(name);
    }
};

DarwinNotifyCenter::DarwinNotifyCenter() : state_(std::make_unique<State>()) {}
DarwinNotifyCenter::~DarwinNotifyCenter() = default;

DarwinNotifyCenter &DarwinNotifyCenter::shared() {
    static auto *center = new DarwinNotifyCenter; // never destroyed: observers may fire during exit
    return *center;
}

bool DarwinNotifyCenter::post(const QString &name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QString::fromLatin1(kMember));
    signal << name;
    // True means the message was queued for sending, not that anyone received it.
    return bus.send(signal);
}

quint64 DarwinNotifyCenter::addObserver(const QString &name, Callback callback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    std::lock_guard lock(state_->mutex);
    if (!state_->subscribed) {
        auto *receiver = new DarwinNotifyReceiver;
        // Moved before connecting, so that signals are handled on the main thread whichever thread
        // adds the first observer.
        if (auto *app = QCoreApplication::instance()) receiver->moveToThread(app->thread());
        // The raw pointer stays valid because the shared center is never destroyed.
        State *state = state_.get();
        receiver->deliver = [state](const QString &n) { state->deliver(n); };
        state_->subscribed =
            bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QString::fromLatin1(kMember), receiver, SLOT(onNotification(QString)));
        // The flag stays false on failure, so the next addObserver() tries to subscribe again.
        if (!state_->subscribed) {
            delete receiver;
            return 0;
        }
        state_->receiver = receiver;
    }
    // Ids start at 1, which keeps 0 free to mean failure.
    const quint64 id = state_->nextId++;
    state_->observers.emplace(id, std::make_pair(name, std::move(callback)));
    return id;
}

void DarwinNotifyCenter::removeObserver(quint64 id) {
    std::lock_guard lock(state_->mutex);
    // An unknown id, 0 included, changes nothing. The bus subscription stays even when the last
    // observer goes.
    state_->observers.erase(id);
}

} // namespace vorlan::platform

#include "DarwinNotifyCenter.moc"
