#pragma once
// There are no system extensions on Linux. What the VPN needs instead is
// folded into the extension states the protocols pane shows: the
// tunnel program installed with its network capability, the kill-switch
// helper installed, and this program signed for the helper. The repair runs
// the missing steps through pkexec.
#include "app/foundation/AppPreferences.h"
#include "app/settings/ProtocolsModel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace vorlan::settings {

struct ProgramFacts {
    bool tunnelPresent = false;   // the tunnel program exists and may be run
    bool tunnelCapable = false;   // it carries cap_net_admin (or we run as root)
    bool helperInstalled = false; // the helper's socket unit is enabled
    bool programSigned = false;   // this program's signature is there (and verifies when the key is readable)
    bool wireGuardPresent = false; // wireguard-go, or the kernel's WireGuard with wg (the tunnel program uses either)
    bool operator==(const ProgramFacts &) const = default;
};

struct ProgramPaths {
    QString tunnelProgram;
    QString application; // this program
    QString signInstall = QStringLiteral("/usr/libexec/vorlan/sign-install.sh");
    QString signerKey = QStringLiteral("/etc/com.vorlan.vpn.mac.helpertool/signer.pub");
    static ProgramPaths standard();
};

struct ProgramOutcome {
    SystemExtensionStatus status = SystemExtensionStatus::NotInstalled;
    qint64 errorCode = 0;
    // WireGuard runs in the same tunnel program: its state is the OpenVPN one
    // where it can run (wireguard-go, or the kernel's with wg), NotInstalled where it cannot.
    SystemExtensionStatus wireGuardStatus = SystemExtensionStatus::NotInstalled;
    bool operator==(const ProgramOutcome &) const = default;
};

namespace ProgramErrors {
// The helper refuses this program: its signature is missing or does not verify.
inline constexpr qint64 kNotSigned = 1201;
} // namespace ProgramErrors

// Missing program or helper: NotInstalled; unsigned: Error (kNotSigned);
// no capability: UserApprovalRequired (every connection would ask for a
// password); else Installed. Never RebootRequired.
ProgramOutcome foldProgramFacts(const ProgramFacts &facts);

// Reads the facts from the system (the helper through the firewall manager).
ProgramFacts probeProgramFacts(const ProgramPaths &paths, std::function<bool()> helperInstalled = {});

// The privileged steps that mend `facts`, each an argv for pkexec (no shell).
// The helper's unit is enabled by the firewall manager itself, not listed here.
QList<QStringList> repairSteps(const ProgramFacts &facts, const ProgramPaths &paths);

// Stores the outcome as the OpenVPN and WireGuard states and their error
// codes (the OpenVPN one posts "ExtensionStatusChanged"). Without wireguard-go
// or the kernel's WireGuard, WireGuard reads NotInstalled, so the connect road shows its notice.
void storeProgramOutcome(foundation::AppPreferences &preferences, const ProgramOutcome &outcome);

// Reads the facts of this system off the GUI thread and stores their outcome
// on it (the protocols pane asks when it shows).
void refreshProgramStates();
// Whether either stored state is other than Installed (an absent key too):
// then each appearance of the main window reads the facts again, as the
// other platform asks again for an extension not recorded as active.
bool programStatesNeedReading(const platform::UserDefaults &defaults);
void refreshProgramStatesUnlessInstalled();

} // namespace vorlan::settings
