/*
 * Turns a Unix stream socket into a newConnection signal for each client it accepts. Binding a
 * path and adopting a listening descriptor both end in start(), which stores the descriptor and
 * lets the event loop call acceptAll() when clients wait. close() undoes either way in, and
 * ownedPath_ tells it whether a socket file has to go too.
 */
#include "helper/UnixListener.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

// The default for err is read at each call, so a caller that does other work after the failure
// passes the errno it saved.
Error listenError(const QString &what, int err = errno) {
    return Error{QStringLiteral("Helper"), err,
                 QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)))};
}

} // namespace

UnixListener::UnixListener() = default;

UnixListener::~UnixListener() {
    close();
}

Status UnixListener::listen(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict limit keeps one byte for the closing null: a sun_path of 108 bytes takes a path
    // of at most 107.
    if (encoded.isEmpty() || encoded.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return listenError(QStringLiteral("socket path"), ENAMETOOLONG);
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return listenError(QStringLiteral("socket"));
    // Created with mode 0666 from the start: no moment with another mode.
    const mode_t oldMask = ::umask(0111);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(oldMask);
    if (bound != 0) {
        ::close(fd);
        return listenError(QStringLiteral("bind"), bindError);
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(encoded.constData());
        return listenError(QStringLiteral("listen"), err);
    }
    // Set only once listening works; after adopt() it stays empty, and close() then leaves the
    // file alone.
    ownedPath_ = encoded;
    return start(fd);
}

Status UnixListener::adopt(int fd) {
    int listening = 0;
    socklen_t length = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return listenError(QStringLiteral("the passed descriptor is no listening socket"), ENOTSOCK);
    return start(fd);
}

Status UnixListener::start(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixListener::acceptAll);
    return Ok{};
}

void UnixListener::acceptAll() {
    // fd_ is read again each round, because a slot called by the signal may close the listener.
    while (fd_ >= 0) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return; // EAGAIN: nothing more waiting
        }
        emit newConnection(client);
    }
}

void UnixListener::close() {
    // The notifier goes first, so that it never watches a closed descriptor number.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!ownedPath_.isEmpty()) ::unlink(ownedPath_.constData());
    ownedPath_.clear();
}

} // namespace vorlan::helper
