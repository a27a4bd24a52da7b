/*
 * Identifies the process at the other end of a connected Unix socket and keeps hold of it through
 * a pidfd. The socket route reads the peer's credentials, asks the kernel's socket diagnostics for
 * the inode of the client's end, and only then obtains the process, from the socket itself or else
 * by process id. Each object owns its pidfd, which moves hand over and destruction closes.
 * Failures are returned as errors with an errno value.
 */
#include "helper/PeerProcess.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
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

// The default argument reads errno at the call, so a caller that closes a descriptor first must
// save errno and pass it in.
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
            // For the line "Pid:\t1234", mid(4) leaves the tab and number, and trimming gives
            // 1234. The kernel writes -1 for a reaped process and 0 for one outside this PID
            // namespace; both become -1 here.
            const int pid = line.mid(4).trimmed().toInt(&ok);
            return ok && pid > 0 ? pid : -1;
        }
    }
    return -1;
}

// A socket diagnostics socket in the network namespace of `socketFd`: an
// accepted connection belongs to the client's namespace, and the kernel
// finds a socket by inode only within its own.
int diagSocketFor(int socketFd) {
    const auto open = [] { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); };
    const int theirs = ::ioctl(socketFd, SIOCGSKNS);
    // Without a descriptor for the socket's namespace, the query is made from the current one.
    if (theirs < 0) return open();
    struct stat theirInfo {}, ourInfo {};
    // Device and inode together identify a namespace. When they match, no switch is needed.
    if (::fstat(theirs, &theirInfo) == 0 && ::stat("/proc/thread-self/ns/net", &ourInfo) == 0 &&
        theirInfo.st_dev == ourInfo.st_dev && theirInfo.st_ino == ourInfo.st_ino) {
        ::close(theirs);
        return open();
    }
    // Only this thread enters it, and only for the socket's creation.
    const int ours = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int diag = -1;
    // A netlink socket stays in the namespace it was created in, so the thread can switch back at
    // once and still query the client's namespace through it.
    if (ours >= 0 && ::setns(theirs, CLONE_NEWNET) == 0) {
        diag = open();
        const int err = errno;
        if (::setns(ours, CLONE_NEWNET) != 0) std::abort(); // never serve from the client's namespace
        errno = err;
    }
    // The closes below may change errno, and the caller reports it when diag is -1.
    const int err = errno;
    if (ours >= 0) ::close(ours);
    ::close(theirs);
    errno = err;
    return diag;
}

// The inode of the socket at the other end of `socketFd`, as the kernel's
// socket diagnostics tell it (the client's end of an accepted connection).
Result<ino_t> peerSocketInode(int socketFd) {
    struct stat own {};
    // A socket's st_ino is the number that socket diagnostics knows it by.
    if (::fstat(socketFd, &own) != 0) return peerError(QStringLiteral("fstat"));
    const int diag = diagSocketFor(socketFd);
    if (diag < 0) return peerError(QStringLiteral("sock_diag socket"));
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_UNIX;
    // Any socket state matches, and the no-cookie values below make the kernel look the socket up
    // by inode alone. UDIAG_SHOW_PEER is what puts the peer's inode in the answer.
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = static_cast<__u32>(own.st_ino);
    message.request.udiag_show = UDIAG_SHOW_PEER;
    message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char answer[8192];
    ssize_t length = -1;
    if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        do length = ::recv(diag, answer, sizeof answer, 0);
        while (length < 0 && errno == EINTR);
    }
    const int err = errno;
    ::close(diag);
    if (length < 0) return peerError(QStringLiteral("sock_diag"), err);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(length);) {
        const auto *header = reinterpret_cast<const nlmsghdr *>(answer + offset);
        // The length field is checked against the bytes received before anything past the header
        // is read.
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size_t(length) - offset) break;
        // Messages start on 4-byte boundaries: one of 30 bytes moves the offset by 32.
        offset += NLMSG_ALIGN(header->nlmsg_len);
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
            // Netlink carries errors as negative errno values, so -2 becomes 2 (ENOENT). A zero is
            // a bare acknowledgement that describes no socket, and it also counts as not found.
            return peerError(QStringLiteral("sock_diag"), error->error ? -error->error : ENOENT);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < size_t(NLMSG_LENGTH(sizeof(unix_diag_msg))))
            continue;
        const auto *found = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
        if (found->udiag_ino != own.st_ino) continue;
        // What follows the fixed part is attributes. With a 16-byte header and a 16-byte
        // unix_diag_msg, a 40-byte message leaves 8: a 4-byte attribute header and a 4-byte inode.
        int attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
        for (auto *attribute = reinterpret_cast<const rtattr *>(found + 1); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(__u32)) {
                __u32 inode = 0;
                std::memcpy(&inode, RTA_DATA(attribute), sizeof inode);
                // A zero inode names no peer, so the search goes on and ends in ENOTCONN.
                if (inode != 0) return static_cast<ino_t>(inode);
            }
        }
    }
    return Error{PeerProcess::kErrorDomain, ENOTCONN, QStringLiteral("the connection has no client end")};
}

} // namespace

Result<PeerProcess> PeerProcess::fromSocket(int socketFd) {
    // The kernel's pidfd of the peer (Linux 6.5 and later) names exactly the
    // process that connected; older kernels give a process id only.
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return peerError(QStringLiteral("SO_PEERCRED"));
    // Before the process: a peer that has closed its end is refused here.
    auto clientEnd = peerSocketInode(socketFd);
    if (!clientEnd) return clientEnd.error();
    int pidfd = -1;
    length = sizeof(pidfd);
    // When the kernel does not know this option the call fails, and the process id from the
    // credentials is used below.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        const pid_t pid = pidOfPidfd(pidfd);
        // No PeerProcess owns the pidfd yet, so this path has to close it itself.
        if (pid <= 0) {
            ::close(pidfd);
            return Error{kErrorDomain, ESRCH, QStringLiteral("the connecting process has exited")};
        }
        PeerProcess peer(pid, pidfd, credentials.uid);
        peer.connectionInode_ = clientEnd.value();
        return peer;
    }
    if (credentials.pid <= 0) return Error{kErrorDomain, ESRCH, QStringLiteral("no peer process")};
    auto peer = fromPid(credentials.pid);
    if (peer) {
        // The user at connect time replaces the /proc owner that fromPid read, which may have
        // changed since.
        peer.value().uid_ = credentials.uid;
        peer.value().connectionInode_ = clientEnd.value();
    }
    return peer;
}

Result<PeerProcess> PeerProcess::fromPid(pid_t pid) {
    // The order matters: the pidfd is opened first, /proc is read next and liveness is tested
    // last. If the process is still alive then, its id was not reused in between, so the owner
    // read belongs to the same process.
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

// The source is left with pidfd -1, so its destructor closes nothing and its isAlive returns
// false.
PeerProcess::PeerProcess(PeerProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), uid_(other.uid_),
      connectionInode_(other.connectionInode_) {}

PeerProcess &PeerProcess::operator=(PeerProcess &&other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        uid_ = other.uid_;
        connectionInode_ = other.connectionInode_;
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
    // The zero timeout makes this a check without waiting. A result of 1 means the process exited,
    // and a failed poll (-1) also counts as not alive.
    const int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

} // namespace vorlan::helper
