#pragma once
// The few primitives the API client needs, over OpenSSL 3.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace vorlan::api {

inline const QString kCryptoErrorDomain = QStringLiteral("Cryptography");
enum CryptoErrorCode {
    IncorrectKeySize = 1,
    IncorrectParameterSize = 2,
    AuthenticationFailure = 3,
    CipherFailure = 4
};

QByteArray sha256(const QByteArray &data);
// Lowercase hex HMAC-SHA256; empty on failure.
QString hmacSha256Hex(const QByteArray &key, const QByteArray &message);

// AES-GCM open: `sealed` is ciphertext followed by the 16-byte tag; no AAD.
// Keys of 16, 24 or 32 bytes; nonces of at least 12 bytes.
Result<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed);
// The inverse, for tests and the local test server.
Result<QByteArray> aesGcmSeal(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext);

} // namespace vorlan::api
