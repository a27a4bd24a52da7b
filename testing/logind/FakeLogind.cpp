/*
 * Plays the login manager over D-Bus for code that takes sleep locks. publish() must succeed
 * before calls can arrive; target() gives a client the bus, name and path to use. A granted
 * Inhibit() leaves one pipe read end in readEnds_, which held() polls to learn whether the client
 * still has the lock.
 */
#include "testing/logind/FakeLogind.h"

#include <QDBusMessage>

#include <poll.h>
#include <unistd.h>

namespace vorlan::testing {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/login1");
int counter = 0;
} // namespace

// The process id and the counter keep names apart across processes and instances: the second
// object in process 4242 ends in p4242n2.
FakeLogind::FakeLogind()
    : serviceName_(QStringLiteral("org.vorlan.test.login1.p%1n%2").arg(::getpid()).arg(++counter)) {}

FakeLogind::~FakeLogind() {
    if (bus_) {
        bus_->unregisterService(serviceName_);
        bus_->unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(serviceName_);
    }
    for (int fd : readEnds_)
        ::close(fd);
}

bool FakeLogind::publish() {
    if (!QDBusConnection::sessionBus().isConnected()) return false;
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, serviceName_));
    return bus_->isConnected() && bus_->registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
           bus_->registerService(serviceName_);
}

platform::SleepInhibitor::Target FakeLogind::target() const {
    platform::SleepInhibitor::Target t;
    t.bus = QDBusConnection::sessionBus();
    t.service = serviceName_;
    t.path = kPath;
    return t;
}

void FakeLogind::announceSleep(bool start) {
    if (!bus_) return;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    bus_->send(signal);
}

bool FakeLogind::held(size_t index) const {
    // No event means a write end is still open; once the last one closes, poll() reports the
    // hang-up and read() returns 0. Refused calls add no read end, so after one refusal and one
    // grant, index 0 is the second call.
    pollfd p{readEnds_.at(index), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char byte;
    return ::read(readEnds_.at(index), &byte, 1) != 0;
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString &what, const QString &who, const QString &why,
                                            const QString &mode) {
    calls.push_back({what, who, why, mode});
    if (refuse) {
        // Once an error reply is sent, Qt ignores the slot's return value.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
        return QDBusUnixFileDescriptor();
    }
    int ends[2];
    if (::pipe(ends) != 0) return QDBusUnixFileDescriptor();
    readEnds_.push_back(ends[0]);
    // Left open, our own end would keep EOF from ever coming.
    QDBusUnixFileDescriptor handed(ends[1]); // a copy; ours closes now
    ::close(ends[1]);
    return handed;
}

} // namespace vorlan::testing
