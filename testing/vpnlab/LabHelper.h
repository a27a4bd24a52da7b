#pragma once
// The real kill-switch helper for a lab: a copy of the built helper program,
// signed together with its callers by the install step's script, started on
// demand for a socket of the fixture's own (as systemd's socket unit does)
// inside the lab's client namespace, so its rules land there. The SDK's
// firewall managers (a private one, and the process's shared one while the
// fixture lives) talk to it. On destruction the rules are deleted, the
// helper is stopped, and every file the fixture made is removed (signatures
// written beside callers go, or give way to the ones they replaced).
#include "platform/Error.h"
#include "sdk/firewall/FirewallManager.h"
#include "testing/vpnlab/SocketUnit.h"
#include "testing/vpnlab/VpnLab.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace vorlan::testing {

struct LabHelperOptions {
    // The helper program to copy and run; empty: the one this build made.
    QString helperProgram;
    // Programs that may call the helper, signed where they are ("<program>.sig"
    // beside each, removed again). This test program is always among them.
    QStringList callers;
    // Programs that may call it, copied into the fixture's folder first and
    // signed there (`copyOf` gives the copy): for a program other tests
    // running at the same time may sign with keys of their own.
    QStringList copiedCallers;
};

class LabHelper {
public:
    static constexpr const char *kTable = "vorlan_killswitch";
    // The environment variable that points the app's shared manager at a socket.
    static constexpr const char *kSocketVariable = "VORLAN_HELPER_SOCKET";

    // Why the fixture cannot run here (besides the lab's own reasons), or empty.
    static QString unavailableReason();

    // The lab must outlive the fixture.
    static Result<std::unique_ptr<LabHelper>> create(VpnLab &lab, const LabHelperOptions &options = {});
    // For a lab another process made (the local stack): its client namespace.
    static Result<std::unique_ptr<LabHelper>> create(const QString &clientNamespace,
                                                     const LabHelperOptions &options = {});
    ~LabHelper();
    LabHelper(const LabHelper &) = delete;
    LabHelper &operator=(const LabHelper &) = delete;

    QString socketPath() const { return socketPath_; }
    // The public key the helper checks its callers' signatures with.
    QString signerKeyPath() const { return keyPath_; }
    // A manager of the fixture's own, pointed at the helper (on this thread).
    sdk::FirewallManager &firewall() { return *firewall_; }
    // For a program started by a test: the shared manager's socket.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // The signed copy of a program given in `copiedCallers`.
    QString copyOf(const QString &program) const;

    // Whether our table is in the client namespace, asked of nft directly.
    bool rulesLoaded() const;
    // The loaded table as nft lists it (empty when none).
    QByteArray listRules() const;
    // How often the helper was started so far (it quits when idle).
    int starts() const { return unit_.starts(); }
    // While on, every helper started dies before it answers (a crash at
    // start, without racing a test's kill against a quick answer).
    void setStartsDie(bool on) { unit_.setStartsDie(on); }
    bool helperRunning() const;
    // The running helper's process, or 0.
    pid_t helperPid() const;
    // The helper's diagnostic output, all runs.
    QByteArray helperLog() const;

private:
    explicit LabHelper(QString clientNamespace) : namespace_(std::move(clientNamespace)) {}
    LabCommandResult runInNamespace(const QStringList &argv) const;
    Status build(const LabHelperOptions &options);

    QString namespace_;
    QTemporaryDir dir_;
    QString helperPath_, socketPath_, anchorPath_, keyPath_, logPath_;
    // Signatures written beside callers, with what was there before (none: removed at the end).
    QMap<QString, std::optional<QByteArray>> signaturesMade_;
    QMap<QString, QString> copies_;
    std::unique_ptr<sdk::FirewallManager> firewall_;
    std::optional<sdk::FirewallManagerSettings> sharedBefore_;
    // The socket unit's part: the socket, and the helper started from it.
    SocketUnit unit_;
    bool listening_ = false;
};

} // namespace vorlan::testing
