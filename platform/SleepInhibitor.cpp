/*
 * Holds a systemd-logind inhibitor lock for as long as it keeps the file descriptor that came with
 * the answer. The request is asynchronous: callers that arrive while it is under way wait in a
 * list and get the same result. A release during that time cannot recall the request, so it is
 * noted and applied when the answer comes.
 */
#include "platform/SleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>

namespace vorlan::platform {

namespace {
Error inhibitError(int code, const QString &message) {
    return Error{QStringLiteral("SleepInhibitor"), code, message};
}
} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : SleepInhibitor(Target{}, parent) {}

SleepInhibitor::SleepInhibitor(Target target, QObject *parent)
    : QObject(parent), target_(std::move(target)) {}

SleepInhibitor::~SleepInhibitor() {
    release();
}

SleepInhibitor &SleepInhibitor::shared() {
    // Never destroyed, so the destructor does not release its lock; unless released earlier, it
    // lasts until the process ends.
    static auto *inhibitor = new SleepInhibitor;
    return *inhibitor;
}

void SleepInhibitor::take(std::function<void(Status)> done) {
    // Taking again cancels a release noted during a pending request, so the lock on its way is
    // kept.
    releaseWanted_ = false;
    // Already held: the callback runs before this call returns, as it also does when the bus is
    // not connected.
    if (fd_) {
        if (done) done(Ok{});
        return;
    }
    if (done) waiting_.push_back(std::move(done));
    if (pending_) return;
    if (!target_.bus.isConnected()) {
        answered(inhibitError(1, QStringLiteral("no D-Bus connection to %1").arg(target_.service)),
                 std::nullopt);
        return;
    }
    pending_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(target_.service, target_.path, target_.interface,
                                                       QStringLiteral("Inhibit"));
    call << QString::fromLatin1(kWhat) << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy)
         << QStringLiteral("block");
    // The watcher is a child of this object and goes with it, so the handler cannot run on a
    // destroyed inhibitor.
    auto *watcher = new QDBusPendingCallWatcher(target_.bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            answered(inhibitError(2, reply.error().name() + QStringLiteral(": ") + reply.error().message()),
                     std::nullopt);
            return;
        }
        const QDBusUnixFileDescriptor fd = reply.value();
        if (!fd.isValid()) {
            answered(inhibitError(3, QStringLiteral("the inhibitor lock came without a file descriptor")),
                     std::nullopt);
            return;
        }
        answered(Ok{}, fd);
    });
}

// Every request ends here, whether it succeeded, failed or was never sent. Without a descriptor
// the original error is passed on, even if a release was wanted.
void SleepInhibitor::answered(Status status, std::optional<QDBusUnixFileDescriptor> fd) {
    pending_ = false;
    if (fd && releaseWanted_) {
        // Released while the answer was on its way: the lock goes at once.
        fd.reset();
        status = inhibitError(4, QStringLiteral("released before the lock arrived"));
    }
    releaseWanted_ = false;
    fd_ = std::move(fd);
    if (!status) qWarning().noquote() << "[SleepInhibitor]" << status.error().message;
    // The list is emptied before the callbacks run, so one that calls take again joins a new list
    // instead of changing the one being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto &done : waiting)
        done(status);
}

void SleepInhibitor::release() {
    if (pending_) releaseWanted_ = true;
    // Closing our copy of the descriptor ends the lock.
    fd_.reset();
}

} // namespace vorlan::platform
