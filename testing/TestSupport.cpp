/*
 * Helpers for tests that depend on the running system: waiting with the Qt event loop alive,
 * reading /proc, running this same program as a helper process, and finding out whether network
 * namespaces work. The two helper-process functions are the two ends of one protocol: the parent
 * waits for a tagged line, and the child lives until its standard input closes. Set-up problems
 * come back as text, an empty string meaning success, so a test can use them as its skip or
 * failure message.
 */
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlan::testing {

bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        // Asked once more after the deadline, so a condition that came true during the last round
        // of events still counts.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QString sourceDir() { return qEnvironmentVariable("VORLAN_SOURCE_DIR", QStringLiteral(VORLAN_SOURCE_DIR_DEFAULT)); }
QString buildDir() { return qEnvironmentVariable("VORLAN_BUILD_DIR", QStringLiteral(VORLAN_BUILD_DIR_DEFAULT)); }

// Reads one number from a file of "Name: value" lines: "VmRSS:  1234 kB" gives 1234, without the
// unit. The colon is part of the match, so a name does not match a longer one that begins with it.
// -1 means no file or no such line.
long procField(const QString &file, const char *name) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}

// Takes a copy, so the caller's order stays as it was. Needs at least one value; an even count
// gives the mean of the middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

QList<QByteArray> procStatFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    // The command name stands in brackets and may itself hold spaces and brackets, so the split
    // starts after the last one: "7 (a) b) S 1" gives "S", "1". Index 0 is therefore the state,
    // not the pid.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return {};
    return text.mid(close + 2).trimmed().split(' ');
}

bool processRunning(qint64 pid) {
    const QList<QByteArray> fields = procStatFields(pid);
    // A zombie still has its stat entry until its parent waits for it, but counts as ended here.
    return !fields.isEmpty() && fields.first() != "Z";
}

QList<QByteArray> startHelperProcess(QProcess &helper, const QStringList &arguments, const QByteArray &tag) {
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QCoreApplication::applicationFilePath(), arguments);
    QDeadlineTimer deadline(std::chrono::minutes(2));
    // Ends on a full line, on the helper's exit or after two minutes; whichever it was, the tag
    // check below decides, and an empty list means the helper did not report.
    while (!helper.canReadLine() && helper.state() != QProcess::NotRunning && !deadline.hasExpired())
        helper.waitForReadyRead(1000);
    QList<QByteArray> fields = helper.readLine().trimmed().split(' ');
    if (fields.value(0) != tag) return {};
    fields.removeFirst();
    return fields;
}

int runUntilInputCloses() {
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char buffer[256];
        // Input is read and thrown away; 0 is the end of input, which also comes when the parent
        // dies, so a helper does not outlive its test.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

namespace {

// Runs `ip ARGS`; empty on success, else what it said.
QString ip(const QString &program, const QStringList &args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) return QStringLiteral("cannot start ip");
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("ip %1 timed out").arg(args.join(QLatin1Char(' ')));
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return {};
    return QStringLiteral("ip %1: %2")
        .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll()).trimmed());
}

QString probeNamespaces() {
    const QString prefix = QStringLiteral("needs root and working network namespaces: ");
    if (::geteuid() != 0) return prefix + QStringLiteral("not root (run the tests as root to include it)");
    const QString program =
        QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (program.isEmpty()) return prefix + QStringLiteral("ip is not installed (Debian package iproute2)");
    // The process id keeps the names of test programs running at the same time apart.
    const QString a = QStringLiteral("vprobe%1a").arg(::getpid());
    const QString b = QStringLiteral("vprobe%1b").arg(::getpid());
    QString failed;
    QStringList made;
    for (const QString &ns : {a, b}) {
        if (failed.isEmpty()) failed = ip(program, {QStringLiteral("netns"), QStringLiteral("add"), ns});
        // Only namespaces created here are listed for deletion, so one that already had the name
        // is left alone. After a first failure the remaining steps are skipped, but the deletion
        // still runs.
        if (failed.isEmpty()) made << ns;
    }
    const QList<QStringList> steps = {
        {"-n", a, "link", "add", a + "v", "type", "veth", "peer", "name", b + "v", "netns", b},
        {"-n", a, "link", "set", "lo", "up"},
        {"-n", a, "tuntap", "add", "dev", a + "t", "mode", "tun"},
    };
    for (const QStringList &step : steps)
        if (failed.isEmpty()) failed = ip(program, step);
    for (const QString &ns : made)
        ip(program, {QStringLiteral("netns"), QStringLiteral("del"), ns});
    return failed.isEmpty() ? QString() : prefix + failed;
}

} // namespace

QString namespaceSkipReason() {
    static std::once_flag once;
    static QString reason;
    std::call_once(once, [] { reason = probeNamespaces(); });
    return reason;
}

// The body runs in a forked child with its own mount namespace, so only its returned text reaches
// the caller; changes it makes to captured variables are lost.
QString inSmallTmpfs(qint64 bytes, const std::function<QString(const QString &dir)> &body) {
    char folder[] = "/tmp/vorlan-tmpfs-XXXXXX";
    if (!::mkdtemp(folder)) return QStringLiteral("set-up: no temporary folder");
    int out[2];
    if (::pipe(out) != 0) return QStringLiteral("set-up: no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        QByteArray said;
        const QByteArray options = "size=" + QByteArray::number(bytes);
        // The order matters: mounts are made private before the tmpfs is mounted, or it could
        // propagate to the system's own namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder, "tmpfs", 0, options.constData()) != 0)
            said = "set-up: cannot mount a tmpfs in a mount namespace of our own";
        else
            said = body(QString::fromLocal8Bit(folder)).toUtf8();
        if (::write(out[1], said.constData(), size_t(said.size())) < 0) _exit(2);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        ::rmdir(folder);
        return QStringLiteral("set-up: cannot fork");
    }
    QByteArray said;
    char chunk[4096];
    // Read to the end before waiting: a child with more text than the pipe holds would block in
    // write, and waitpid would never return.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        said.append(chunk, n);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::rmdir(folder); // the tmpfs went with the child's namespace
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child ended abnormally (status %1): %2").arg(status).arg(QString::fromUtf8(said));
    return QString::fromUtf8(said);
}

} // namespace vorlan::testing
