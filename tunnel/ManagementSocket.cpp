/*
 * Carries bytes over an adopted non-blocking descriptor, driven by the event loop through two
 * notifiers or by hand through flush() and waitForReadyRead(). Arriving bytes gather in incoming_
 * until readAll() takes them; outgoing bytes wait in outgoing_ until the socket accepts them.
 * adopt() comes first: without a descriptor, writes are dropped and waits fail.
 */
#include "tunnel/ManagementSocket.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

ManagementSocket::ManagementSocket(QObject *parent) : QObject(parent) {}

ManagementSocket::~ManagementSocket() {
    abort();
}

bool ManagementSocket::adopt(int fd) {
    // An earlier connection ends here, even when the new descriptor is then refused. A refused one
    // stays the caller's to close; an accepted one is closed by this object.
    abort();
    const int flags = ::fcntl(fd, F_GETFL);
    if (fd < 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    fd_ = fd;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier runs only while bytes are
    // waiting; otherwise it would fire without pause.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { writePending(); });
    return true;
}

void ManagementSocket::write(const QByteArray &bytes) {
    if (fd_ < 0) return;
    outgoing_ += bytes;
    writePending();
}

void ManagementSocket::writePending() {
    while (fd_ >= 0 && !outgoing_.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a departed peer into an error instead of a SIGPIPE, which
        // would end the process.
        const ssize_t n = ::send(fd_, outgoing_.constData(), size_t(outgoing_.size()), MSG_NOSIGNAL);
        if (n > 0) {
            outgoing_.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            close(); // the peer is gone; the reading side tells
            emit disconnected();
            return;
        }
    }
    if (writeNotifier_) writeNotifier_->setEnabled(!outgoing_.isEmpty());
}

bool ManagementSocket::flush(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (fd_ >= 0 && !outgoing_.isEmpty() && !deadline.hasExpired()) {
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, int(deadline.remainingTime())) > 0) writePending();
    }
    return outgoing_.isEmpty();
}

QByteArray ManagementSocket::readAll() {
    return std::exchange(incoming_, QByteArray());
}

bool ManagementSocket::waitForReadyRead(int timeoutMs) {
    if (fd_ < 0) return false;
    writePending();
    pollfd readable{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&readable, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && readAvailable();
}

bool ManagementSocket::readAvailable() {
    bool arrived = false, ended = false;
    char chunk[16384];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            incoming_.append(chunk, n);
            arrived = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    // Data is announced before the end, so the last bytes can still be read. A handler may itself
    // abort the connection, hence the second look at fd_ before disconnected is sent.
    if (arrived) emit readyRead();
    if (ended && fd_ >= 0) {
        close();
        emit disconnected();
    }
    return arrived;
}

void ManagementSocket::abort() {
    outgoing_.clear();
    close();
}

void ManagementSocket::close() {
    // Possibly from a notifier's own signal: disabled now, deleted later.
    for (QSocketNotifier *notifier : {readNotifier_, writeNotifier_})
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    readNotifier_ = writeNotifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace vorlan::tunnel
