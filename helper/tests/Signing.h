#pragma once
// Throw-away Ed25519 signers for tests: sign executables the way the
// install script does ("<file>.sig", raw 64-byte signature over the signed
// prefix and the file's SHA-256).
#include <QByteArray>
#include <QString>
#include <openssl/types.h>

namespace vorlan::helper::testing {

class TestSigner {
public:
    TestSigner(); // a fresh key pair
    ~TestSigner();
    TestSigner(const TestSigner &) = delete;
    TestSigner &operator=(const TestSigner &) = delete;

    bool sign(const QString &file) const;
    bool writePublicKey(const QString &path) const;

private:
    EVP_PKEY *key_ = nullptr;
};

// Copies `source` to `target` and makes it executable.
bool copyExecutable(const QString &source, const QString &target);

} // namespace vorlan::helper::testing
