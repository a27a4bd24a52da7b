/*
 * Sets up a signed kill-switch helper behind a socket and takes it down again. Building goes in a
 * fixed order: copy the programs, note the signatures already there, sign, listen on the socket,
 * then point the firewall managers at it. Each step records what it changed in members, and the
 * destructor reads those members to undo as much as was done, so a build that stops halfway is
 * cleaned up by the same code. The queries run nft in the client namespace or ask the socket unit,
 * without going through the managers.
 */
#include "testing/vpnlab/LabHelper.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>

#ifndef VORLAN_LABHELPER_PROGRAM
#define VORLAN_LABHELPER_PROGRAM ""
#endif

namespace vorlan::testing {

namespace {

using namespace std::chrono_literals;

Error helperError(const QString &message) {
    return Error{QStringLiteral("LabHelper"), 1, message};
}

// Given a list of folders, Qt searches those instead of PATH, so nft and ip are found in the sbin
// folders even when the user's PATH leaves them out.
QString findTool(const char *name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

QString signScript() {
    return sourceDir() + QStringLiteral("/helper/sign-install.sh");
}

bool copyExecutable(const QString &source, const QString &target) {
    // QFile::copy refuses to overwrite, so an earlier target has to go first.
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
    // The object exists before build runs, so an early error return destroys it and undoes the
    // steps already taken.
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
        // The copy keeps just the file name: /a/tool and /b/tool would both become callers/tool,
        // so the programs listed need distinct file names.
        const QString copy = dir_.filePath(QStringLiteral("callers/") + QFileInfo(program).fileName());
        if (!copyExecutable(program, copy)) return helperError(QStringLiteral("cannot copy %1").arg(program));
        // Stored under the absolute path, the same form copyOf looks up.
        copies_.insert(QFileInfo(program).absoluteFilePath(), copy);
        toSign << copy;
    }
    // /proc/self/exe resolves to the running test program. Canonical paths turn links to one
    // program into the same string, so removeDuplicates leaves it to be noted and signed once.
    QStringList inPlace{QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()};
    for (const QString &program : options.callers)
        inPlace << QFileInfo(program).canonicalFilePath();
    inPlace.removeDuplicates();
    for (const QString &program : inPlace) {
        // canonicalFilePath is empty for a file that does not exist, which is how a wrong caller
        // path shows up here.
        if (program.isEmpty()) return helperError(QStringLiteral("a caller program does not exist"));
        // Noted before signing, so a failed run still puts back what it replaced.
        QFile existing(program + QStringLiteral(".sig"));
        // No value means no signature could be read here, and the destructor then just removes the
        // new one. An empty byte array is different: it stands for an existing empty file, which
        // is written back.
        signaturesMade_.insert(existing.fileName(), existing.open(QIODevice::ReadOnly)
                                                        ? std::optional<QByteArray>(existing.readAll())
                                                        : std::nullopt);
        toSign << program;
    }
    const QString keyDir = dir_.filePath(QStringLiteral("keys"));
    // One run signs the helper, the copies and the programs in place with one key folder; the
    // signer.pub in that folder is what the helper is given to check them with.
    const LabCommandResult signedRun =
        VpnLab::run(QStringList{QStringLiteral("/bin/sh"), signScript(), QStringLiteral("--key-dir"), keyDir} + toSign,
                    30s);
    if (!signedRun.ok())
        return helperError(QStringLiteral("signing failed: ") + QString::fromUtf8(signedRun.output));
    keyPath_ = keyDir + QStringLiteral("/signer.pub");

    anchorPath_ = dir_.filePath(QStringLiteral("etc/anchor"));
    logPath_ = dir_.filePath(QStringLiteral("helper.log"));
    socketPath_ = dir_.filePath(QStringLiteral("helper.sock"));

    // The program runs in the client namespace, started on demand from a socket as systemd's unit does.
    SocketUnitOptions unit;
    unit.socketPath = socketPath_;
    unit.logPath = logPath_;
    // ip netns exec enters the client namespace before the helper starts, so the nft rules it
    // loads belong to that namespace. With /bin/false as systemctl, a call to it fails instead of
    // reaching the machine's own units.
    unit.argv = QStringList{ip,
                            QStringLiteral("netns"),
                            QStringLiteral("exec"),
                            namespace_,
                            helperPath_,
                            QStringLiteral("--signer-key"),
                            keyPath_,
                            QStringLiteral("--anchor-file"),
                            anchorPath_,
                            QStringLiteral("--systemctl"),
                            QStringLiteral("/bin/false")};
    if (Status listening = unit_.listen(unit); !listening) return listening;
    // Set once the socket listens; before that no helper can have been started from it, and the
    // destructor skips deleting the table.
    listening_ = true;

    sdk::FirewallManagerSettings settings;
    settings.socketPath = socketPath_;
    settings.systemctlPath = QStringLiteral("/bin/false");
    settings.elevate = false;
    firewall_ = std::make_unique<sdk::FirewallManager>(settings);
    sdk::FirewallManager &shared = sdk::FirewallManager::shared();
    // Saved before the change, since a value here is also what tells the destructor to restore.
    // The shared manager keeps its other settings; just the socket path is replaced.
    sharedBefore_ = shared.settings();
    sdk::FirewallManagerSettings pointed = shared.settings();
    pointed.socketPath = socketPath_;
    shared.setSettings(pointed);
    return Ok{};
}

// The order matters: the shared manager is pointed away from the socket first, then the unit is
// stopped, and the table is deleted after that so no helper started from the socket can load it
// again. The temporary folder with the helper, copies, keys and log goes last, with the members.
LabHelper::~LabHelper() {
    if (sharedBefore_) sdk::FirewallManager::shared().setSettings(*sharedBefore_);
    unit_.stop();
    // Whatever the test left loaded goes with the fixture.
    if (listening_) runInNamespace({"nft", "delete", "table", "inet", kTable});
    firewall_.reset();
    for (auto it = signaturesMade_.cbegin(); it != signaturesMade_.cend(); ++it) {
        // Removed in both cases; a signature that was there before is then written anew with its
        // old bytes.
        QFile::remove(it.key());
        QFile earlier(it.key());
        if (it.value() && earlier.open(QIODevice::WriteOnly)) earlier.write(*it.value());
    }
}

LabCommandResult LabHelper::runInNamespace(const QStringList &argv) const {
    return VpnLab::run(QStringList{"ip", "netns", "exec", namespace_} + argv);
}

// Replaces a value the base environment may already have for the variable.
QProcessEnvironment LabHelper::environment(QProcessEnvironment base) const {
    base.insert(QString::fromLatin1(kSocketVariable), socketPath_);
    return base;
}

// Relative paths are made absolute first, so with /work as the current folder "tool" finds the
// copy of /work/tool. Links are not resolved, and a program that was not in copiedCallers gives an
// empty string.
QString LabHelper::copyOf(const QString &program) const {
    return copies_.value(QFileInfo(program).absoluteFilePath());
}

bool LabHelper::rulesLoaded() const {
    // nft fails when it is asked to list a table that does not exist, so the exit status alone
    // answers.
    return runInNamespace({"nft", "list", "table", "inet", kTable}).ok();
}

QByteArray LabHelper::listRules() const {
    const LabCommandResult listed = runInNamespace({"nft", "list", "table", "inet", kTable});
    return listed.ok() ? listed.output : QByteArray();
}

bool LabHelper::helperRunning() const {
    return unit_.pid() > 0;
}

pid_t LabHelper::helperPid() const {
    return unit_.pid();
}

QByteArray LabHelper::helperLog() const {
    QFile log(logPath_);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace vorlan::testing
