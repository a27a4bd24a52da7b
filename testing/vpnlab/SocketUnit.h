#pragma once
// What systemd does for a socket-activated service: a listening Unix socket
// that outlives each run of the service, and the service started when a
// client knocks, with the socket as descriptor 3 and LISTEN_PID/LISTEN_FDS
// set for its own process id, in a clean environment. The service may quit
// when idle; the next client starts it again. Every wait is bounded.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vorlan::testing {

struct SocketUnitOptions {
    QString socketPath;
    mode_t socketMode = 0666;
    uid_t socketUser = 0;
    gid_t socketGroup = 0;
    // The service's command; each program in it must exec the next in its
    // place (ip netns exec, unshare without --fork, chroot, setpriv), so the
    // service keeps the process id LISTEN_PID names.
    QStringList argv;
    // Its whole environment besides LISTEN_PID and LISTEN_FDS.
    QStringList environment{QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
    // Where its standard error goes (appended).
    QString logPath;
};

class SocketUnit {
public:
    SocketUnit() = default;
    ~SocketUnit(); // stops the service and closes (and removes) the socket
    SocketUnit(const SocketUnit &) = delete;
    SocketUnit &operator=(const SocketUnit &) = delete;

    Status listen(const SocketUnitOptions &options);

    // How often the service was started so far.
    int starts() const { return starts_.load(); }
    // While on, every start dies before it answers, taking the waiting
    // caller's connection down with it (a crash at start).
    void setStartsDie(bool on) { startsDie_ = on; }
    // The running service's process, or 0.
    pid_t pid() const;
    // Stops starting the service and ends it (SIGTERM, then SIGKILL after 3 s).
    void stop();

private:
    void superviseLoop();
    pid_t startService();
    void endService();

    QString socketPath_;
    int listenFd_ = -1;
    int logFd_ = -1;
    // Prepared before the supervisor starts: fork and exec take only these.
    std::vector<QByteArray> argvStorage_, envStorage_;
    std::vector<char *> argv_, env_;
    std::thread supervisor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> starts_{0};
    std::atomic<bool> startsDie_{false};
    mutable std::mutex mutex_;
    pid_t child_ = -1;
};

} // namespace vorlan::testing
