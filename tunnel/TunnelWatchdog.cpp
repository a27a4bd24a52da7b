#include "tunnel/TunnelWatchdog.h"

#include "tunnel/ControlProtocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {

// What the program said last: "A addr…" armed, "D" disarmed, one line each.
struct Told {
    bool armed = false;
    QStringList pass;
};

// Reads the program's lines until it is gone (its end closes).
Told listen(int program) {
    Told told;
    QByteArray pending;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(program, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return told;
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QStringList words = QString::fromLatin1(pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.value(0) == QLatin1String("A")) {
                told.armed = true;
                told.pass = words.mid(1);
            } else if (words.value(0) == QLatin1String("D")) {
                told = {};
            }
        }
    }
}

// The client's word on a dead program's block: true to undo it, false when
// the next tunnel took it over.
bool undoWhenTheClientSays(int control) {
    control::FrameDecoder decoder;
    char buffer[4096];
    for (;;) {
        pollfd readable{control, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        const ssize_t n = ::recv(control, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return true; // the client is gone
        decoder.feed(QByteArray(buffer, int(n)));
        QJsonObject message;
        for (;;) {
            const auto status = decoder.next(&message);
            if (status == control::FrameDecoder::Status::NeedMore) break;
            if (status == control::FrameDecoder::Status::Invalid) return true;
            const QString type = message.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("handOver")) return false;
            if (type == QLatin1String("release") || type == QLatin1String("stop")) return true;
        }
    }
}

[[noreturn]] void watch(int program, int control, const std::function<TunnelWatchdog::Actions()> &actions) {
    ::prctl(PR_SET_NAME, "vorlan-guard", 0, 0, 0);
    // The client's pipes (the program's output) must see their end with the program.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0)
        for (const int fd : {0, 1, 2})
            ::dup2(null, fd);
    // A terminal's end or ^C reaches the program, which stops cleanly.
    for (const int signal : {SIGINT, SIGHUP, SIGPIPE})
        ::signal(signal, SIG_IGN);
    const Told told = listen(program);
    ::close(program);
    if (!told.armed) ::_exit(0);
    const TunnelWatchdog::Actions act = actions();
    if (!told.pass.isEmpty() && act.letThrough) act.letThrough(told.pass);
    if (undoWhenTheClientSays(control) && act.undo) act.undo();
    ::_exit(0);
}

} // namespace

bool TunnelWatchdog::start(int controlFd, std::function<Actions()> actions) {
    // A socket, not a pipe: a watchdog that is gone costs the program no SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (pid == 0) {
        ::close(ends[1]);
        watch(ends[0], controlFd, actions);
    }
    ::close(ends[0]);
    link_ = ends[1];
    return true;
}

void TunnelWatchdog::arm(const QStringList &pass) {
    QByteArray line = "A";
    for (const QString &address : pass) // address literals only: one word each
        if (!address.isEmpty() && std::all_of(address.cbegin(), address.cend(), [](QChar c) {
                return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ||
                       c == QLatin1Char('.') || c == QLatin1Char(':');
            }))
            line += ' ' + address.toLatin1();
    tell(line + '\n');
}

void TunnelWatchdog::disarm() {
    tell("D\n");
}

void TunnelWatchdog::tell(const QByteArray &line) {
    if (link_ < 0) return;
    [[maybe_unused]] const ssize_t sent = ::send(link_, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
}

} // namespace vorlan::tunnel
