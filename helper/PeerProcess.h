#pragma once
// A process on the other end of a socket, held by a pidfd so that its
// process id cannot be reused by another process while it is being checked.
#include "platform/Error.h"

#include <sys/types.h>

namespace vorlan::helper {

class PeerProcess {
public:
    static constexpr const char *kErrorDomain = "PeerProcess";

    // The peer of a connected Unix-domain socket, with the inode of the
    // socket on its end.
    static Result<PeerProcess> fromSocket(int socketFd);
    // Any process by id (the helper's tests); it has no connection.
    static Result<PeerProcess> fromPid(pid_t pid);

    PeerProcess(PeerProcess &&other) noexcept;
    PeerProcess &operator=(PeerProcess &&other) noexcept;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess();

    pid_t pid() const { return pid_; }
    // The user the process ran as when it connected (or, by id, when opened).
    uid_t uid() const { return uid_; }
    int pidfd() const { return pidfd_; }
    // The inode of the connection's client end; 0 for a process held by id.
    ino_t connectionInode() const { return connectionInode_; }
    // False once the process has exited.
    bool isAlive() const;

private:
    PeerProcess(pid_t pid, int pidfd, uid_t uid) : pid_(pid), pidfd_(pidfd), uid_(uid) {}
    pid_t pid_ = -1;
    int pidfd_ = -1;
    uid_t uid_ = static_cast<uid_t>(-1);
    ino_t connectionInode_ = 0;
};

} // namespace vorlan::helper
