#pragma once
// The short-lived RSA-2048 key pair of one VPN password request. The server
// encrypts the password with RSA-OAEP (SHA-256) under the public half; the
// private half lives only in this process's memory, from generation until the
// reply has been handled (or logout), and never leaves it.
#include "platform/Error.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::account {

inline const QString kCryptoErrorDomain = QStringLiteral("VPNPasswordCryptoError");
inline const QString kTemporaryKeyTagPrefix = QStringLiteral("com.vorlan.vpn.password.ephemeral.");
inline const QString kSupportedPasswordAlgorithm = QStringLiteral("RSA-OAEP-256");

// Error codes (Error::code) in the domain above; the message is the user-facing text.
enum class VPNPasswordCryptoError {
    keyGenerationFailed,
    unsupportedAlgorithm,
    keyDeletionFailed,
    keyPairAlreadyExists,
    publicKeyUnavailable,
    publicKeyExportFailed,
    malformedBase64,
    invalidCiphertextLength,
    decryptionFailed,
    invalidUTF8,
    noTemporaryKeyPair,
};
QString message(VPNPasswordCryptoError error);
Error makeError(VPNPasswordCryptoError error);
bool isError(const Error &error, VPNPasswordCryptoError which);

class VPNPasswordCryptoService {
public:
    static VPNPasswordCryptoService &shared();
    VPNPasswordCryptoService();
    ~VPNPasswordCryptoService();
    VPNPasswordCryptoService(const VPNPasswordCryptoService &) = delete;
    VPNPasswordCryptoService &operator=(const VPNPasswordCryptoService &) = delete;

    // Every operation runs under the service's lock: one at a time, the caller waits.
    Status generateTemporaryKeyPair();
    Result<QString> publicKeyPEM();
    Result<QString> decryptPassword(const QString &ciphertextBase64, const QString &algorithm);
    Status deleteActiveKey();
    // Logout: forgets any key; never fails.
    void deleteTemporaryKey();

    bool hasActiveKey() const;
    std::optional<QString> activeTag() const;

private:
    struct Key;
    mutable std::mutex mutex_;
    std::unique_ptr<Key> key_; // present while one request is active
};

// Strict standard Base64 (no white space, padding only at the end).
std::optional<QByteArray> decodeStrictBase64(const QString &text);

} // namespace vorlan::account
