/*
 * Runs the tunnel program as a child process and talks to it in frames over a socket pair, whose
 * other end the child gets as fd 3. The waiting calls pump the channel: bytes go through the
 * decoder, log frames into the log list and other frames into a queue, from which they are taken
 * by type. Nothing reads in the background, so frames and output are collected when a waiting call
 * or the log getter runs. The free functions prepare what such a run needs: an installed copy with
 * its wrapper, private system files, DNS probes and start messages.
 */
#include "tunnel/tests/TunnelProcess.h"

#include "platform/KeyedArchive.h"
#include "tunnel/FileCapabilities.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel::testing {

TunnelProcess::~TunnelProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(2000);
    }
    if (fd_ >= 0) ::close(fd_);
}

bool TunnelProcess::start(const QString &ns, const QString &program, const QStringList &wrapper,
                          const QStringList &arguments) {
    int fds[2];
    // Both ends are close-on-exec, so other programs the test starts do not inherit them and hold
    // the channel open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    fd_ = fds[0];
    const int child = fds[1];
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp_.path());
    process_.setProcessEnvironment(env);
    // Runs in the child between fork and exec. dup2 makes a copy without the close-on-exec flag,
    // but dup2(3, 3) does nothing and would leave the flag set, so in that case it is cleared by
    // hand.
    process_.setChildProcessModifier([child] {
        // The channel becomes fd 3 of the program, the one fd it inherits.
        if (child == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(child, 3);
    });
    const QStringList command =
        wrapper + QStringList{program, QStringLiteral("--control-fd"), QStringLiteral("3")} + arguments;
    if (ns.isEmpty())
        process_.start(command.first(), command.mid(1));
    else
        process_.start(QStringLiteral("ip"),
                       QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns} + command);
    clock_.start();
    // Returns once the exec has succeeded or failed, after which the child's end is not needed
    // here. With this copy closed, the program's exit shows up as end of file on `fd_`.
    const bool started = process_.waitForStarted(3000);
    ::close(child);
    return started;
}

void TunnelProcess::closeChannel() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the descriptor twice. Later sends fail and poll ignores a
    // negative descriptor, so waitFor still ends at its deadline.
    fd_ = -1;
}

bool TunnelProcess::send(const QJsonObject &message) {
    const QByteArray frame = control::encodeFrame(message);
    // MSG_NOSIGNAL turns a write to a program that has gone into a false result instead of a
    // SIGPIPE that would end the test. A partial write also counts as failure.
    return ::send(fd_, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size();
}

void TunnelProcess::pump() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 is the closed channel and -1 mostly an empty one; either way what was read so far is
        // still decoded below.
        if (n <= 0) break;
        decoder_.feed(QByteArray(buffer, int(n)));
    }
    QJsonObject message;
    while (decoder_.next(&message) == control::FrameDecoder::Status::Frame) {
        if (message.value(QStringLiteral("type")).toString() == QLatin1String("log"))
            logs_ << QStringLiteral("[%1 ms] ").arg(clock_.elapsed()) +
                         message.value(QStringLiteral("line")).toString();
        else
            received_.push_back(message);
    }
    output_ += process_.readAll();
}

std::optional<QJsonObject> TunnelProcess::waitFor(const QString &type, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        pump();
        // Takes the oldest frame of the type and leaves the others queued. If "dns" arrives before
        // "startCompleted", a test can wait for the second first and still find the first
        // afterwards.
        for (auto it = received_.begin(); it != received_.end(); ++it)
            if (it->value(QStringLiteral("type")).toString() == type) {
                QJsonObject found = *it;
                received_.erase(it);
                return found;
            }
        // Checked after a pump and a search, so even a timeout of zero finds a frame that is
        // already there.
        if (deadline.hasExpired()) return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Wakes as the frame arrives: a fixed sleep would add to every time measured.
        pollfd readable{fd_, POLLIN, 0};
        ::poll(&readable, 1, int(std::min<qint64>(10, deadline.remainingTime())));
    }
}

std::optional<QString> TunnelProcess::appMessage(const QByteArray &json, std::chrono::milliseconds timeout) {
    const int id = nextId_++;
    send({{QStringLiteral("type"), QStringLiteral("appMessage")},
          {QStringLiteral("id"), id},
          {QStringLiteral("data"), QString::fromLatin1(json.toBase64())}});
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        const auto reply =
            waitFor(QStringLiteral("appMessageReply"), std::chrono::milliseconds(deadline.remainingTime()));
        if (!reply) break;
        // A reply with another id belongs to an earlier call that gave up waiting; it is dropped
        // and the wait goes on with the time left.
        if (reply->value(QStringLiteral("id")).toInt() == id)
            return QString::fromUtf8(
                QByteArray::fromBase64(reply->value(QStringLiteral("data")).toString().toLatin1()));
    }
    return std::nullopt;
}

std::optional<int> TunnelProcess::waitForExit(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Pumps between the short waits, so a program that writes much before it ends does not block
    // on a full channel.
    while (process_.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process_.waitForFinished(50);
        pump();
    }
    // Collects the last frames and output written just before the exit.
    pump();
    if (process_.state() != QProcess::NotRunning) return std::nullopt;
    // Three outcomes: empty while it still runs, the exit code after a normal end, and -1 after a
    // signal, as with SIGKILL.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString TunnelProcess::allLogs() {
    pump();
    return logs_.join(QLatin1Char('\n')) + QLatin1Char('\n') + QString::fromUtf8(output_);
}

InstalledTunnel makeInstalledTunnel(const QString &source, const QString &dir, const QStringList &environment,
                                    uid_t user) {
    // Returns an empty text on success, otherwise the command line followed by what it printed,
    // ready to be passed on as the error.
    auto run = [](const QStringList &argv) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(argv.first(), argv.mid(1));
        const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
        return ok ? QString() : argv.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromUtf8(process.readAll());
    };
    // Reachable and runnable by nobody, with a TMPDIR nobody may write.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                   QFile::ExeOther);
    const QString program = dir + QLatin1Char('/') + QLatin1String(kInstalledTunnelName);
    // QFile::copy does not overwrite, so `dir` must not already hold an installed copy.
    if (!QFile::copy(source, program)) return {{}, QStringLiteral("cannot copy the program")};
    if (QString failed = run({QStringLiteral("setcap"), QString::fromLatin1(kTunnelFileCapabilities), program}); !failed.isEmpty())
        return {{}, failed};
    const QString tmp = dir + QStringLiteral("/tmp");
    if (!QDir().mkpath(tmp) || ::chown(QFile::encodeName(tmp).constData(), user, user) != 0)
        return {{}, QStringLiteral("cannot make the user's TMPDIR")};
    const QString tun = dir + QStringLiteral("/tun");
    if (QString failed = run({QStringLiteral("mknod"), QStringLiteral("-m"), QStringLiteral("0666"), tun,
                              QStringLiteral("c"), QStringLiteral("10"), QStringLiteral("200")});
        !failed.isEmpty())
        return {{}, failed};
    // A single quote ends the quoted text, adds an escaped quote and starts it again: a'b becomes
    // 'a'\''b'. The leading space separates the arguments.
    auto quoted = [](const QString &text) {
        QByteArray bytes = QFile::encodeName(text);
        bytes.replace('\'', "'\\''");
        return " '" + bytes + "'";
    };
    // After `sh -c` the first argument is $0, so the tun node is $0, the TMPDIR $1 and the program
    // $2. The script saves the last two and shifts them away, which leaves just the `environment`
    // entries in "$@" for env. The mount comes before setpriv because the user it switches to may
    // not mount. The script's own arguments are not passed on, which is why it names --control-fd
    // 3 itself.
    QByteArray arguments = quoted(tun) + quoted(tmp) + quoted(program);
    for (const QString &entry : environment)
        arguments += quoted(entry);
    const QString wrapper = dir + QStringLiteral("/as-nobody.sh");
    QFile script(wrapper);
    if (!script.open(QIODevice::WriteOnly)) return {{}, QStringLiteral("cannot write the wrapper")};
    // env's later assignments win: `environment` may name TMPDIR itself.
    script.write("#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" /dev/net/tun && t=\"$1\" p=\"$2\" && "
                 "shift 2 && exec env TMPDIR=\"$t\" \"$@\" setpriv --reuid=" +
                 QByteArray::number(user) + " --regid=" + QByteArray::number(user) +
                 " --clear-groups \"$p\" --control-fd 3'" + arguments + "\n");
    // Closed before anyone runs it: Linux refuses to execute a file that is open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    return {wrapper, {}};
}

// The second "sh" becomes $0, so the three paths are $1 to $3, and `shift 3` leaves the command
// that follows in "$@". The final exec keeps the process id.
QStringList privateFilesWrapper(const QString &resolvConf, const QString &run, const QString &varLib) {
    return {
        "unshare",
        "-m",
        "sh",
        "-c",
        R"(mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /run && mount --bind "$3" /var/lib && shift 3 && exec "$@")",
        "sh",
        resolvConf,
        run,
        varLib};
}

void lookUpFrom(qint64 pid) {
    QProcess lookup;
    // Enters the mount namespace as well as the network one, so the lookup reads the resolv.conf
    // that the process sees.
    lookup.start(QStringLiteral("nsenter"),
                 {QStringLiteral("-t"), QString::number(pid), QStringLiteral("-m"), QStringLiteral("-n"),
                  QStringLiteral("getent"), QStringLiteral("hosts"),
                  QStringLiteral("leak-probe.vorlan.example")});
    lookup.waitForFinished(2500);
    // A lookup that is still waiting for an answer is ended here, so it sends no retries into a
    // later measurement.
    lookup.kill();
    lookup.waitForFinished(1000);
}

QStringList lookupsLeavingOutside(PacketCapture &outside, qint64 pid, qsizetype *seenBefore) {
    *seenBefore = outside.read(QStringLiteral("port 53")).size();
    lookUpFrom(pid);
    lookUpFrom(pid);
    outside.stop();
    // Skips the packets counted before the two lookups: with 2 seen before and 3 in the end, the
    // third alone is returned.
    return outside.read(QStringLiteral("port 53")).mid(*seenBefore);
}

QJsonObject startMessage(const QByteArray &profile, const QString &username, const QString &password,
                         int timeoutSeconds) {
    // "ovpn" is the key under which an OpenVPN profile travels.
    return startMessage(QStringLiteral("ovpn"), profile, username, password, timeoutSeconds);
}

QJsonObject startMessage(const QString &key, const QByteArray &profile, const QString &username,
                         const QString &password, int timeoutSeconds) {
    const auto archive = platform::KeyedArchive::archive(
        QVariantMap{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    const QVariantMap configuration{
        {key, profile},
        {QStringLiteral("AppGroup"), QStringLiteral("group.com.vorlan.vpn")},
        {QStringLiteral("credentials"), archive.ok() ? archive.value() : QByteArray()},
        {QStringLiteral("openvpnTimeout"), timeoutSeconds},
    };
    return {{QStringLiteral("type"), QStringLiteral("start")},
            {QStringLiteral("providerConfiguration"), control::variantToJson(configuration)}};
}

} // namespace vorlan::tunnel::testing
