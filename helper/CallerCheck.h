#pragma once
// Accepts a caller only when its executable is signed by the same signer as
// the helper: an Ed25519 signature over kSignedPrefix followed by the SHA-256
// of the executable, kept beside it as "<executable>.sig", verified with the
// signer's public key that is installed with the helper. The signature is
// looked up through the caller's own root (/proc/PID/root: its mount
// namespace, its chroot) and only a regular file is read; nothing is opened
// in a way that could wait. The executable is read in chunks, its size and
// the time spent are bounded, so a caller cannot make the check take much
// memory or time. Nothing is cached between checks; safe to run on
// several threads at once.
#include "helper/PeerProcess.h"
#include "platform/Error.h"

#include <QString>
#include <sys/types.h>

namespace vorlan::helper {

// What the check saw of the caller besides its signature, read while the
// process was held: it decides whether the caller may change the machine's DNS.
struct CallerTraits {
    QString programName; // the executable's file name
    // Started in secure-execution mode (AT_SECURE: file capabilities or a
    // set-id program): the loader took no LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT.
    bool secureExecution = false;
    // In the helper's user namespace: capabilities mean there what they mean
    // here, and its user holds none over it.
    bool sameUserNamespace = false;
    // Its user may attach a debugger to it or write its memory: it is
    // dumpable (a program started with file capabilities is) and holds no
    // permitted capability its user lacks.
    bool openToItsUser = true;
};

class CallerCheck {
public:
    static constexpr const char *kErrorDomain = "CodesignCheck";
    // What is signed: this text, then the file's 32-byte SHA-256.
    static constexpr const char *kSignedPrefix = "vorlan-executable-sha256:";
    static constexpr qint64 kMaxExecutableSize = 256LL * 1024 * 1024;
    // Reading a caller's executable (256 MiB takes about a second) ends after this.
    static constexpr qint64 kMaxCheckMs = 15000;

    // `signerKeyPath`: PEM public key. `selfExecutable`: the helper's own
    // executable, normally /proc/self/exe.
    explicit CallerCheck(QString signerKeyPath, QString selfExecutable = QStringLiteral("/proc/self/exe"));

    // true: same signer; false: signed, but not by our signer; an error when
    // either side cannot be verified (unsigned, unreadable, exited, no key).
    // A caller that came over a connection must hold that connection itself,
    // made after its program started (close-on-exec); otherwise an error.
    // `traits`, when given, is filled in for a caller that was read.
    Result<bool> isValid(const PeerProcess &caller, CallerTraits *traits = nullptr) const;

    // Why a signed caller running as `uid` may not point the machine's DNS
    // anywhere; empty when it may: root, or the tunnel program started in
    // secure-execution mode and not open to its user (nothing of the user's
    // was loaded into it, and they cannot attach to it). Any signed program
    // an ordinary user runs without that can be made to send anything.
    static QString dnsRefusal(uid_t uid, const CallerTraits &traits);

private:
    QString signerKeyPath_;
    QString selfExecutable_;
};

} // namespace vorlan::helper
