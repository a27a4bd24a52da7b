#pragma once
// A process on the other end of a socket, held by a pidfd so that its
// process id cannot be reused by another process while it is being checked.
#include "platform/Error.h"

#include <sys/types.h>

namespace vorlan::helper {

class PeerProcess {
public:
    static constexpr const char *kErrorDomain = "PeerProcess";

    // The peer of a connected Unix-domain socket.
    static Result<PeerProcess> fromSocket(int socketFd);
    // Any process by id (the helper's tests).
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
    // False once the process has exited.
    bool isAlive() const;

private:
    PeerProcess(pid_t pid, int pidfd, uid_t uid) : pid_(pid), pidfd_(pidfd), uid_(uid) {}
    pid_t pid_ = -1;
    int pidfd_ = -1;
    uid_t uid_ = static_cast<uid_t>(-1);
};

} // namespace vorlan::helper
