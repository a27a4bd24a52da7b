/*
 * Plays the part of a socket-activating service manager with one supervisor thread. listen() binds
 * the socket, prepares the argument and environment arrays and starts the thread. While no service
 * runs, the thread polls the socket; a waiting connection makes it fork the service, which it
 * later reaps before polling again, so one listening descriptor serves run after run. child_ is
 * shared with pid() under mutex_, while the flags and the start count are atomic. A successful
 * listen() works once per object, because the descriptor stays open until the destructor.
 */
#include "testing/vpnlab/SocketUnit.h"

#include <QFile>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlan::testing {

namespace {

using namespace std::chrono_literals;

Error unitError(const QString &message) {
    return Error{QStringLiteral("SocketUnit"), 1, message};
}

constexpr char kListenPid[] = "LISTEN_PID=";

} // namespace

Status SocketUnit::listen(const SocketUnitOptions &options) {
    if (listenFd_ >= 0 || options.argv.isEmpty()) return unitError(QStringLiteral("no command, or listening already"));
    socketPath_ = options.socketPath;
    const QByteArray socketName = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the closing zero: with its 108 bytes on Linux, the longest path
    // accepted here has 107.
    if (socketName.isEmpty() || socketName.size() >= int(sizeof(address.sun_path)))
        return unitError(QStringLiteral("the socket path does not fit: %1").arg(socketPath_));
    std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    // The unlink that follows clears a socket file left at this path, since bind refuses a name
    // that already exists.
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socketName.constData());
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return unitError(QStringLiteral("cannot bind %1: %2").arg(socketPath_, QString::fromLocal8Bit(std::strerror(errno))));
    if (::chown(socketName.constData(), options.socketUser, options.socketGroup) != 0 ||
        ::chmod(socketName.constData(), options.socketMode) != 0 || ::listen(listenFd_, 16) != 0)
        return unitError(QStringLiteral("cannot listen on %1").arg(socketPath_));
    if (!options.logPath.isEmpty()) {
        logFd_ = ::open(QFile::encodeName(options.logPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd_ < 0) return unitError(QStringLiteral("no log file %1").arg(options.logPath));
    }

    for (const QString &word : options.argv)
        argvStorage_.push_back(QFile::encodeName(word));
    // The pointers are taken in a second pass, when the storage vector no longer grows. The arrays
    // must then stay untouched, because each forked child reads them through argv_ and env_.
    for (QByteArray &word : argvStorage_)
        argv_.push_back(word.data());
    argv_.push_back(nullptr);
    for (const QString &entry : options.environment)
        envStorage_.push_back(entry.toUtf8());
    envStorage_.push_back(QByteArray("LISTEN_FDS=1"));
    // Filled in by the child with its own id.
    envStorage_.push_back(QByteArray(kListenPid) + QByteArray(24, '\0'));
    for (QByteArray &entry : envStorage_)
        env_.push_back(entry.data());
    env_.push_back(nullptr);
    supervisor_ = std::thread([this] { superviseLoop(); });
    return Ok{};
}

pid_t SocketUnit::startService() {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool die = startsDie_.load();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (die) {
            ::accept(listenFd_, nullptr, nullptr);
            ::_exit(137);
        }
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A signal mask survives exec, so one inherited from this thread could keep the SIGTERM of
        // endService() from reaching the service.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            if (logFd_ < 0) ::dup2(devNull, 2);
        }
        if (logFd_ >= 0) ::dup2(logFd_, 2);
        // The socket is opened close-on-exec. dup2 clears that flag on the copy, but does nothing
        // when both numbers are 3, so there the flag has to be cleared by hand.
        if (listenFd_ == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(listenFd_, 3);
        // env_ ends with LISTEN_PID and then the null pointer, so size - 2 is the entry to fill
        // in; the offset skips the 11 characters of the name and the equals sign.
        char *listenPid = env_[env_.size() - 2] + sizeof(kListenPid) - 1;
        char digits[24];
        int count = 0;
        // The digits come out last first: process 4710 is collected as 0174 and written back in
        // reverse by the next loop.
        for (pid_t self = ::getpid(); self > 0 && count < 23; self /= 10)
            digits[count++] = char('0' + self % 10);
        for (int i = 0; i < count; ++i)
            listenPid[i] = digits[count - 1 - i];
        listenPid[count] = '\0';
        ::execve(argv_[0], argv_.data(), env_.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    // Counts forks, so a start that dies at once or whose exec fails counts as well.
    if (pid > 0) ++starts_;
    return pid;
}

void SocketUnit::superviseLoop() {
    while (!stopping_.load()) {
        pid_t child;
        {
            std::lock_guard lock(mutex_);
            child = child_;
        }
        if (child > 0) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                std::lock_guard lock(mutex_);
                child_ = -1;
                // A service that cannot start would otherwise be restarted at once, again and again.
                std::this_thread::sleep_for(100ms);
            } else {
                std::this_thread::sleep_for(20ms);
            }
            // Back to the top without polling: while a service runs, new connections are for it to
            // accept.
            continue;
        }
        // Idle: start the service when a client knocks.
        pollfd waiting{listenFd_, POLLIN, 0};
        // The connection is not accepted here but stays in the backlog for the service to take
        // from descriptor 3. The 50 ms limit is how long a stop can go unnoticed in this call.
        if (::poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN) && !stopping_.load()) {
            const pid_t started = startService();
            std::lock_guard lock(mutex_);
            child_ = started;
        }
    }
    // Ended from this thread: the service dies with the thread that started it.
    endService();
}

void SocketUnit::endService() {
    // Held until the service is gone, so a pid() call made meanwhile waits and then returns 0.
    std::lock_guard lock(mutex_);
    if (child_ <= 0) return;
    ::kill(child_, SIGTERM);
    // 150 rounds of 20 ms give the service 3 s to quit by itself.
    for (int i = 0; i < 150; ++i) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
}

void SocketUnit::stop() {
    stopping_ = true;
    if (supervisor_.joinable()) supervisor_.join();
}

pid_t SocketUnit::pid() const {
    std::lock_guard lock(mutex_);
    return child_ > 0 ? child_ : 0;
}

SocketUnit::~SocketUnit() {
    // The thread must have been joined before the descriptors are closed, as it polls one and
    // hands both to the children.
    stop();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    if (logFd_ >= 0) ::close(logFd_);
}

} // namespace vorlan::testing
