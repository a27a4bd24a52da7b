#include "testing/vpnlab/LabHelper.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef VORLAN_LABHELPER_PROGRAM
#define VORLAN_LABHELPER_PROGRAM ""
#endif

namespace vorlan::testing {

namespace {

using namespace std::chrono_literals;

Error helperError(const QString &message) {
    return Error{QStringLiteral("LabHelper"), 1, message};
}

QString findTool(const char *name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

QString signScript() {
    return sourceDir() + QStringLiteral("/helper/sign-install.sh");
}

bool copyExecutable(const QString &source, const QString &target) {
    QFile::remove(target);
    return QFile::copy(source, target) &&
           QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther);
}

} // namespace

QString LabHelper::unavailableReason() {
    if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) return why;
    if (!QFileInfo(QStringLiteral(VORLAN_LABHELPER_PROGRAM)).isExecutable())
        return QStringLiteral("the helper program was not built");
    if (!QFileInfo::exists(signScript())) return QStringLiteral("no install signing script in the source tree");
    return {};
}

Result<std::unique_ptr<LabHelper>> LabHelper::create(VpnLab &lab, const LabHelperOptions &options) {
    return create(lab.clientNamespace(), options);
}

Result<std::unique_ptr<LabHelper>> LabHelper::create(const QString &clientNamespace,
                                                     const LabHelperOptions &options) {
    if (clientNamespace.isEmpty()) return helperError(QStringLiteral("no namespace"));
    std::unique_ptr<LabHelper> made(new LabHelper(clientNamespace));
    if (Status built = made->build(options); !built) return built.error(); // the destructor cleans up
    return made;
}

Status LabHelper::build(const LabHelperOptions &options) {
    if (!dir_.isValid()) return helperError(QStringLiteral("no temporary folder"));
    const QString nft = findTool("nft");
    const QString ip = findTool("ip");
    if (nft.isEmpty() || ip.isEmpty()) return helperError(QStringLiteral("nft or ip is not installed"));

    // The helper's own executable must verify with the signer's key too.
    const QString helperProgram =
        options.helperProgram.isEmpty() ? QStringLiteral(VORLAN_LABHELPER_PROGRAM) : options.helperProgram;
    helperPath_ = dir_.filePath(QStringLiteral("com.vorlan.vpn.mac.helpertool"));
    if (!copyExecutable(helperProgram, helperPath_))
        return helperError(QStringLiteral("cannot copy the helper program %1").arg(helperProgram));
    QStringList toSign{helperPath_};
    for (const QString &program : options.copiedCallers) {
        QDir().mkpath(dir_.filePath(QStringLiteral("callers")));
        const QString copy = dir_.filePath(QStringLiteral("callers/") + QFileInfo(program).fileName());
        if (!copyExecutable(program, copy)) return helperError(QStringLiteral("cannot copy %1").arg(program));
        copies_.insert(QFileInfo(program).absoluteFilePath(), copy);
        toSign << copy;
    }
    QStringList inPlace{QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()};
    for (const QString &program : options.callers)
        inPlace << QFileInfo(program).canonicalFilePath();
    inPlace.removeDuplicates();
    for (const QString &program : inPlace) {
        if (program.isEmpty()) return helperError(QStringLiteral("a caller program does not exist"));
        // Noted before signing, so a failed run still puts back what it replaced.
        QFile existing(program + QStringLiteral(".sig"));
        signaturesMade_.insert(existing.fileName(), existing.open(QIODevice::ReadOnly)
                                                        ? std::optional<QByteArray>(existing.readAll())
                                                        : std::nullopt);
        toSign << program;
    }
    const QString keyDir = dir_.filePath(QStringLiteral("keys"));
    const LabCommandResult signedRun =
        VpnLab::run(QStringList{QStringLiteral("/bin/sh"), signScript(), QStringLiteral("--key-dir"), keyDir} + toSign,
                    30s);
    if (!signedRun.ok())
        return helperError(QStringLiteral("signing failed: ") + QString::fromUtf8(signedRun.output));
    keyPath_ = keyDir + QStringLiteral("/signer.pub");

    anchorPath_ = dir_.filePath(QStringLiteral("etc/anchor"));
    logPath_ = dir_.filePath(QStringLiteral("helper.log"));
    socketPath_ = dir_.filePath(QStringLiteral("helper.sock"));

    // The socket unit's part: a listening socket that outlives each helper run.
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socketPath_);
    if (listenFd_ < 0 || socketName.size() >= int(sizeof(address.sun_path)))
        return helperError(QStringLiteral("no socket"));
    std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::chmod(socketName.constData(), 0666) != 0 || ::listen(listenFd_, 16) != 0)
        return helperError(QStringLiteral("cannot listen on %1").arg(socketPath_));
    logFd_ = ::open(QFile::encodeName(logPath_).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd_ < 0) return helperError(QStringLiteral("no log file"));

    // The program runs in the client namespace; a shell between sets the
    // activation variables for its own process id, as systemd does.
    const QStringList argv{ip,
                           QStringLiteral("netns"),
                           QStringLiteral("exec"),
                           namespace_,
                           QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\" \"$@\""),
                           helperPath_,
                           QStringLiteral("--signer-key"),
                           keyPath_,
                           QStringLiteral("--anchor-file"),
                           anchorPath_,
                           QStringLiteral("--systemctl"),
                           QStringLiteral("/bin/false")};
    for (const QString &word : argv)
        argvStorage_.push_back(QFile::encodeName(word));
    for (QByteArray &word : argvStorage_)
        argv_.push_back(word.data());
    argv_.push_back(nullptr);
    supervisor_ = std::thread([this] { superviseLoop(); });

    sdk::FirewallManagerSettings settings;
    settings.socketPath = socketPath_;
    settings.systemctlPath = QStringLiteral("/bin/false");
    settings.elevate = false;
    firewall_ = std::make_unique<sdk::FirewallManager>(settings);
    sdk::FirewallManager &shared = sdk::FirewallManager::shared();
    sharedBefore_ = shared.settings();
    sdk::FirewallManagerSettings pointed = shared.settings();
    pointed.socketPath = socketPath_;
    shared.setSettings(pointed);
    return Ok{};
}

pid_t LabHelper::startHelper() {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool die = startsDie_.load();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (die) {
            // Takes the waiting caller's connection down with it.
            ::accept(listenFd_, nullptr, nullptr);
            ::_exit(137);
        }
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
        }
        ::dup2(logFd_, 2);
        if (listenFd_ == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(listenFd_, 3);
        ::execv(argv_[0], argv_.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    if (pid > 0) ++starts_;
    return pid;
}

void LabHelper::superviseLoop() {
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
                // A helper that cannot start would otherwise be restarted at once, again and again.
                std::this_thread::sleep_for(100ms);
            } else {
                std::this_thread::sleep_for(20ms);
            }
            continue;
        }
        // Idle: start the helper when a client knocks, as the socket unit does.
        pollfd waiting{listenFd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN) && !stopping_.load()) {
            const pid_t started = startHelper();
            std::lock_guard lock(mutex_);
            child_ = started;
        }
    }
}

void LabHelper::stopHelper() {
    std::lock_guard lock(mutex_);
    if (child_ <= 0) return;
    ::kill(child_, SIGTERM);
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

LabHelper::~LabHelper() {
    if (sharedBefore_) sdk::FirewallManager::shared().setSettings(*sharedBefore_);
    stopping_ = true;
    if (supervisor_.joinable()) supervisor_.join();
    stopHelper();
    // Whatever the test left loaded goes with the fixture.
    if (!argv_.empty()) runInNamespace({"nft", "delete", "table", "inet", kTable});
    if (listenFd_ >= 0) ::close(listenFd_);
    if (logFd_ >= 0) ::close(logFd_);
    firewall_.reset();
    for (auto it = signaturesMade_.cbegin(); it != signaturesMade_.cend(); ++it) {
        QFile::remove(it.key());
        QFile earlier(it.key());
        if (it.value() && earlier.open(QIODevice::WriteOnly)) earlier.write(*it.value());
    }
}

LabCommandResult LabHelper::runInNamespace(const QStringList &argv) const {
    return VpnLab::run(QStringList{"ip", "netns", "exec", namespace_} + argv);
}

QProcessEnvironment LabHelper::environment(QProcessEnvironment base) const {
    base.insert(QString::fromLatin1(kSocketVariable), socketPath_);
    return base;
}

QString LabHelper::copyOf(const QString &program) const {
    return copies_.value(QFileInfo(program).absoluteFilePath());
}

bool LabHelper::rulesLoaded() const {
    return runInNamespace({"nft", "list", "table", "inet", kTable}).ok();
}

QByteArray LabHelper::listRules() const {
    const LabCommandResult listed = runInNamespace({"nft", "list", "table", "inet", kTable});
    return listed.ok() ? listed.output : QByteArray();
}

bool LabHelper::helperRunning() const {
    std::lock_guard lock(mutex_);
    return child_ > 0;
}

pid_t LabHelper::helperPid() const {
    std::lock_guard lock(mutex_);
    return child_ > 0 ? child_ : 0;
}

QByteArray LabHelper::helperLog() const {
    QFile log(logPath_);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace vorlan::testing
