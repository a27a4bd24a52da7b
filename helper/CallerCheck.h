#pragma once
// Accepts a caller only when its executable is signed by the same signer as
// the helper: an Ed25519 signature over the executable's bytes, kept beside
// it as "<executable>.sig", verified with the signer's public key that is
// installed with the helper. Nothing is cached between checks.
#include "helper/PeerProcess.h"
#include "platform/Error.h"

#include <QString>

namespace vorlan::helper {

class CallerCheck {
public:
    static constexpr const char *kErrorDomain = "CodesignCheck";

    // `signerKeyPath`: PEM public key. `selfExecutable`: the helper's own
    // executable, normally /proc/self/exe.
    explicit CallerCheck(QString signerKeyPath, QString selfExecutable = QStringLiteral("/proc/self/exe"));

    // true: same signer; false: signed, but not by our signer; an error when
    // either side cannot be verified (unsigned, unreadable, exited, no key).
    Result<bool> isValid(const PeerProcess &caller) const;

private:
    QString signerKeyPath_;
    QString selfExecutable_;
};

} // namespace vorlan::helper
