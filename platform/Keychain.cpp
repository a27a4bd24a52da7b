// The keychain wrapper and its backends: the Secret Service through QtKeychain,
// and a memory store for tests.
#include "platform/Keychain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QEventLoop>
#include <QHash>
#include <QPair>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace vorlan::platform {
namespace {

// Guards the sharedBackend pointer, both when it is first filled and when it is replaced.
std::mutex sharedMutex;
std::shared_ptr<KeychainBackend> sharedBackend;

// Short text for log lines. Other leaves the switch and shares the generic text at the end.
QString codeName(KeychainError::Code code) {
    switch (code) {
    case KeychainError::Code::NotFound:
        return QStringLiteral("not found");
    case KeychainError::Code::NoBackend:
        return QStringLiteral("no secret service");
    case KeychainError::Code::AccessDenied:
        return QStringLiteral("access denied");
    case KeychainError::Code::Other:
        break;
    }
    return QStringLiteral("error");
}

// Keeps the same contract as the Secret Service backend: an absent item reads as NotFound, and
// removing one succeeds. Items vanish with the object.
class MemoryBackend final : public KeychainBackend {
public:
    KeychainResult<QString> read(const QString &service, const QString &account) override {
        std::lock_guard lock(mutex_);
        const auto found = items_.constFind(key(service, account));
        if (found == items_.constEnd())
            return {std::nullopt,
                    KeychainError{KeychainError::Code::NotFound, QStringLiteral("no such item")}};
        return {found.value(), std::nullopt};
    }

    KeychainResult<bool> write(const QString &service, const QString &account,
                               const QString &secret) override {
        std::lock_guard lock(mutex_);
        // Replaces the secret if the key already exists.
        items_.insert(key(service, account), secret);
        return {true, std::nullopt};
    }

    KeychainResult<bool> remove(const QString &service, const QString &account) override {
        std::lock_guard lock(mutex_);
        items_.remove(key(service, account));
        return {true, std::nullopt};
    }

private:
    // Maps an empty service to the default name of KeychainBackend::secretService, so an item
    // written with an empty service is also found under "VORLANVPN".
    static QPair<QString, QString> key(const QString &service, const QString &account) {
        return {service.isEmpty() ? QStringLiteral("VORLANVPN") : service, account};
    }

    std::mutex mutex_;
    QHash<QPair<QString, QString>, QString> items_;
};

// QtKeychain queues its jobs in one process-wide executor that is not safe to
// use from several threads. Every job therefore runs on this one thread, whose
// own event loop (and GLib main context, for libsecret) delivers the results;
// callers on any thread wait for it, one at a time.
class KeychainThread {
public:
    static KeychainThread &instance() {
        static KeychainThread thread;
        return thread;
    }

    void run(const std::function<void()> &task) {
        // Held until the task has returned. runJob spins a nested event loop on the keychain
        // thread, and without this lock a second caller's queued task would start inside that
        // loop, overlapping the first job.
        std::lock_guard lock(mutex_);
        if (QThread::currentThread() == thread_.get()) {
            task();
            return;
        }
        // Blocks until the task is done, which is why the backend's lambdas may capture the
        // caller's locals by reference.
        QMetaObject::invokeMethod(context_, task, Qt::BlockingQueuedConnection);
    }

private:
    KeychainThread() : thread_(std::make_unique<QThread>()), context_(new QObject) {
        thread_->setObjectName(QStringLiteral("keychain"));
        // Queued calls run on the thread their context object belongs to, so this move is what
        // brings tasks onto the keychain thread.
        context_->moveToThread(thread_.get());
        thread_->start();
    }

    // Runs during static destruction at process exit. The context object is deleted only once the
    // thread has ended. If it has not ended after five seconds, both are left to the exiting
    // process.
    ~KeychainThread() {
        thread_->quit();
        if (thread_->wait(QDeadlineTimer(std::chrono::seconds(5)))) {
            delete context_;
        } else {
            // A job is stuck in the secret service; destroying a running thread would abort the exit.
            (void)thread_.release();
        }
    }

    std::mutex mutex_;
    std::unique_ptr<QThread> thread_;
    QObject *context_;
};

// How long one call may wait for the secret service (an unlock prompt nobody answers, say).
constexpr std::chrono::seconds kJobTimeout(30);

// Tells whether a secret service is running or could be started on demand. An activatable name
// counts as present because the bus launches its owner on first use. An unanswered query counts as
// absent.
bool secretServiceOnBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value()) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

// Reduces QtKeychain's codes to the four the callers distinguish. For codes not listed, the bus is
// asked whether a service exists at all, which separates NoBackend from Other.
KeychainError mapJobError(QKeychain::Error error, const QString &message) {
    switch (error) {
    case QKeychain::EntryNotFound:
        return {KeychainError::Code::NotFound, message};
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return {KeychainError::Code::AccessDenied, message};
    case QKeychain::NoBackendAvailable:
        return {KeychainError::Code::NoBackend, message};
    default:
        // libsecret reports a missing bus or daemon as a plain D-Bus failure.
        if (!secretServiceOnBus())
            return {KeychainError::Code::NoBackend,
                    QStringLiteral("no Secret Service (org.freedesktop.secrets) on the session bus: %1")
                        .arg(message)};
        return {KeychainError::Code::Other, message};
    }
}

// Runs on the keychain thread. Returns no error when the job succeeded.
std::optional<KeychainError> runJob(QKeychain::Job *job) {
    // The job must outlive its finished signal, since its error and text are read afterwards.
    // Until a timeout, the caller's unique_ptr owns it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never store or read secrets in a plain-text file
    QEventLoop loop;
    // Both the finished job and the timer quit the same loop, so this flag tells an answer from a
    // timeout.
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // Bound to the loop, so a job that finishes early takes the pending timeout away with it when
    // runJob returns.
    QTimer::singleShot(kJobTimeout, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    if (!finished) {
        // The job still holds callbacks into itself; let it delete itself once it ends.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        // Also the signal to the caller: a job that comes back with autoDelete() set is no longer
        // the caller's to delete, and its unique_ptr has to release it.
        job->setAutoDelete(true);
        return KeychainError{KeychainError::Code::Other,
                             QStringLiteral("the secret service did not answer in time")};
    }
    if (job->error() == QKeychain::NoError) return std::nullopt;
    return mapJobError(job->error(), job->errorString());
}

// The three operations share one pattern: build the job on the keychain thread, wait in runJob,
// copy the outcome into the caller's result, and give up ownership if the job timed out. Either
// value or error ends up set.
class SecretServiceBackend final : public KeychainBackend {
public:
    explicit SecretServiceBackend(QString service) : service_(std::move(service)) {}

    KeychainResult<QString> read(const QString &service, const QString &account) override {
        KeychainResult<QString> result;
        KeychainThread::instance().run([&] {
            auto job = std::make_unique<QKeychain::ReadPasswordJob>(serviceName(service));
            job->setKey(account);
            result.error = runJob(job.get());
            if (!result.error) result.value = job->textData();
            if (job->autoDelete()) (void)job.release(); // timed out: deletes itself
        });
        return result;
    }

    KeychainResult<bool> write(const QString &service, const QString &account,
                               const QString &secret) override {
        KeychainResult<bool> result;
        KeychainThread::instance().run([&] {
            auto job = std::make_unique<QKeychain::WritePasswordJob>(serviceName(service));
            job->setKey(account);
            job->setTextData(secret);
            result.error = runJob(job.get());
            if (job->autoDelete()) (void)job.release();
            if (!result.error) result.value = true;
        });
        return result;
    }

    KeychainResult<bool> remove(const QString &service, const QString &account) override {
        KeychainResult<bool> result;
        KeychainThread::instance().run([&] {
            auto job = std::make_unique<QKeychain::DeletePasswordJob>(serviceName(service));
            job->setKey(account);
            result.error = runJob(job.get());
            if (job->autoDelete()) (void)job.release();
            // Deleting an absent item is no failure.
            if (result.error && result.error->code == KeychainError::Code::NotFound) result.error.reset();
            // Comes after the NotFound reset, so deleting an absent item ends with value true and
            // no error, and ok() holds.
            if (!result.error) result.value = true;
        });
        return result;
    }

private:
    QString serviceName(const QString &service) const { return service.isEmpty() ? service_ : service; }

    QString service_;
};

// The error Keychain reports when it was constructed with a null backend.
KeychainError missingBackend() {
    return KeychainError{KeychainError::Code::NoBackend, QStringLiteral("no keychain backend")};
}

} // namespace

// The default is created on first use, under the lock, so concurrent first callers get the same
// object. Creating it does not contact the bus; that waits for the first job.
std::shared_ptr<KeychainBackend> KeychainBackend::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedBackend) sharedBackend = secretService();
    return sharedBackend;
}

// Affects later calls to shared(). A Keychain that already exists keeps the backend it took at
// construction, so a test has to set its own before building the stores.
void KeychainBackend::setShared(std::shared_ptr<KeychainBackend> backend) {
    std::lock_guard lock(sharedMutex);
    sharedBackend = std::move(backend); // null: back to the Secret Service on next use
}

std::shared_ptr<KeychainBackend> KeychainBackend::secretService(const QString &service) {
    return std::make_shared<SecretServiceBackend>(service);
}

std::shared_ptr<KeychainBackend> KeychainBackend::inMemory() {
    return std::make_shared<MemoryBackend>();
}

Keychain::Keychain(QString keyPrefix, std::shared_ptr<KeychainBackend> backend)
    : prefix_(std::move(keyPrefix)), backend_(std::move(backend)) {}

// The account name under which the item is stored: prefix "vpn" and name "token" give "vpn.token".
// Changing the format would make items saved earlier unreachable.
QString Keychain::itemName(const QString &name) const {
    return prefix_ + QLatin1Char('.') + name;
}

KeychainResult<QString> Keychain::read(const QString &name) const {
    if (!backend_) return {std::nullopt, missingBackend()};
    // The empty service lets the backend choose its own name; set and remove pass the same, so all
    // three address one item.
    return backend_->read(QString(), itemName(name));
}

// Folds absent and failed into no value. A caller that must tell them apart, for example before
// overwriting an item, should use read.
std::optional<QString> Keychain::string(const QString &name) const {
    KeychainResult<QString> result = read(name);
    if (result.ok()) return result.value;
    // Absent is an ordinary answer; anything else is worth a line in the log.
    if (result.error->code != KeychainError::Code::NotFound)
        qWarning().noquote() << "keychain: reading" << itemName(name)
                             << "failed:" << codeName(result.error->code) << "-" << result.error->message;
    return std::nullopt;
}

bool Keychain::set(const QString &value, const QString &name) {
    // A null backend is turned into an ordinary error result, so it takes the same logging path as
    // a failed write. The log names the item and never includes the value.
    KeychainResult<bool> result = backend_ ? backend_->write(QString(), itemName(name), value)
                                           : KeychainResult<bool>{std::nullopt, missingBackend()};
    if (result.ok()) return true;
    qWarning().noquote() << "keychain: writing" << itemName(name) << "failed:" << codeName(result.error->code)
                         << "-" << result.error->message;
    return false;
}

// True also when the item was absent, as both backends treat that as success, so repeating a
// removal is harmless.
bool Keychain::remove(const QString &name) {
    KeychainResult<bool> result = backend_ ? backend_->remove(QString(), itemName(name))
                                           : KeychainResult<bool>{std::nullopt, missingBackend()};
    if (result.ok()) return true;
    qWarning().noquote() << "keychain: deleting" << itemName(name)
                         << "failed:" << codeName(result.error->code) << "-" << result.error->message;
    return false;
}

} // namespace vorlan::platform
