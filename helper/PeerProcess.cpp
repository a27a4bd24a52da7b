#include "helper/PeerProcess.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vorlan::helper {
namespace {

Error peerError(const QString &what, int err = errno) {
    return Error{PeerProcess::kErrorDomain, err,
                 QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)))};
}

int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The process id a pidfd refers to, or -1 when that process has gone.
pid_t pidOfPidfd(int pidfd) {
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(pidfd));
    if (!info.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("Pid:")) {
            bool ok = false;
            const int pid = line.mid(4).trimmed().toInt(&ok);
            return ok && pid > 0 ? pid : -1;
        }
    }
    return -1;
}

} // namespace

Result<PeerProcess> PeerProcess::fromSocket(int socketFd) {
    // The kernel's pidfd of the peer (Linux 6.5 and later) names exactly the
    // process that connected; older kernels give a process id only.
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return peerError(QStringLiteral("SO_PEERCRED"));
    int pidfd = -1;
    length = sizeof(pidfd);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        const pid_t pid = pidOfPidfd(pidfd);
        if (pid <= 0) {
            ::close(pidfd);
            return Error{kErrorDomain, ESRCH, QStringLiteral("the connecting process has exited")};
        }
        return PeerProcess(pid, pidfd, credentials.uid);
    }
    if (credentials.pid <= 0) return Error{kErrorDomain, ESRCH, QStringLiteral("no peer process")};
    auto peer = fromPid(credentials.pid);
    if (peer) peer.value().uid_ = credentials.uid;
    return peer;
}

Result<PeerProcess> PeerProcess::fromPid(pid_t pid) {
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) return peerError(QStringLiteral("pidfd_open"));
    struct stat st {};
    const uid_t uid = ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) == 0
                          ? st.st_uid
                          : static_cast<uid_t>(-1);
    PeerProcess peer(pid, pidfd, uid);
    if (!peer.isAlive()) return Error{kErrorDomain, ESRCH, QStringLiteral("the process has exited")};
    return peer;
}

PeerProcess::PeerProcess(PeerProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), uid_(other.uid_) {}

PeerProcess &PeerProcess::operator=(PeerProcess &&other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        uid_ = other.uid_;
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool PeerProcess::isAlive() const {
    if (pidfd_ < 0) return false;
    // A pidfd becomes readable when its process exits.
    struct pollfd entry {
        pidfd_, POLLIN, 0
    };
    const int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

} // namespace vorlan::helper
