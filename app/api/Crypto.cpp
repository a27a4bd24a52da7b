/*
 * Hashing, message authentication and AES-GCM over OpenSSL's EVP and HMAC calls. The two hash
 * functions stand alone, one returning raw bytes and the other hex text. Open and seal mirror each
 * other: both run checkParameters before touching OpenSSL, pick the cipher by key length, and use
 * ciphertext followed by the tag as their shared layout. The nonce is not part of that layout, so
 * whoever opens the data must get it separately. Failures come back as Error values in the crypto
 * domain, except in hmacSha256Hex, which returns an empty string.
 */
#include "app/api/Crypto.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace vorlan::api {
namespace {

// Both directions use this size: seal appends this many bytes and open cuts them off the end, so
// changing it makes data sealed earlier impossible to open.
constexpr int kTagSize = 16;
constexpr int kMinNonceSize = 12;

Error cryptoError(int code, const QString &message) {
    return Error{kCryptoErrorDomain, code, message};
}

// Serves as both cipher choice and key-size check: a length without a case, such as 20, gives
// nullptr, which checkParameters turns into IncorrectKeySize. Open and seal call it again after
// that check, so there it cannot be null.
const EVP_CIPHER *gcmCipher(qsizetype keySize) {
    switch (keySize) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        return nullptr;
    }
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// No value means the parameters are acceptable. The key is tested first, so a wrong key and a
// short nonce together report the key. Nonces have only a lower limit here; longer ones are passed
// on with their real length.
std::optional<Error> checkParameters(const QByteArray &key, const QByteArray &iv) {
    if (!gcmCipher(key.size()))
        return cryptoError(IncorrectKeySize, QStringLiteral("The AES key has an incorrect size."));
    if (iv.size() < kMinNonceSize)
        return cryptoError(IncorrectParameterSize, QStringLiteral("The GCM nonce is shorter than 12 bytes."));
    return std::nullopt;
}

} // namespace

// The result is the 32 raw digest bytes, not hex; platformUUID relies on this when it takes the
// first 16.
QByteArray sha256(const QByteArray &data) {
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()),
           reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

QString hmacSha256Hex(const QByteArray &key, const QByteArray &message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const unsigned char *result = HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<size_t>(message.size()), digest, &length);
    // A SHA-256 HMAC is 32 bytes, giving 64 hex characters. Any other length counts as failure, so
    // a caller must treat an empty string as an error and not as a digest.
    if (!result || length != 32) return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

Result<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed) {
    if (auto error = checkParameters(key, iv)) return *error;
    if (sealed.size() < kTagSize)
        return cryptoError(IncorrectParameterSize,
                           QStringLiteral("The sealed data is shorter than its tag."));
    // The split relies on the length check above. Sealed data of 21 bytes gives 5 bytes of
    // ciphertext and 16 of tag; exactly 16 bytes is accepted and means an empty plaintext.
    const QByteArray ciphertext = sealed.left(sealed.size() - kTagSize);
    QByteArray tag = sealed.right(kTagSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return cryptoError(CipherFailure, QStringLiteral("The cipher could not be created."));
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *n = reinterpret_cast<const unsigned char *>(iv.constData());
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded, because OpenSSL must know the length before it reads the nonce.
    if (EVP_DecryptInit_ex(ctx.get(), gcmCipher(key.size()), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, n) != 1)
        return cryptoError(CipherFailure, QStringLiteral("The cipher rejected its parameters."));

    QByteArray plaintext(ciphertext.size() + kTagSize, '\0');
    int written = 0;
    // Empty ciphertext skips the update and leaves written at 0, but the tag is still checked
    // below.
    if (!ciphertext.isEmpty() &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plaintext.data()), &written,
                          reinterpret_cast<const unsigned char *>(ciphertext.constData()),
                          static_cast<int>(ciphertext.size())) != 1)
        return cryptoError(CipherFailure, QStringLiteral("Decryption failed."));
    // The expected tag has to be set before the final call, which is where it is compared.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return cryptoError(CipherFailure, QStringLiteral("The tag could not be set."));
    int tail = 0;
    // The bytes in plaintext are unauthenticated until this succeeds. On a mismatch the function
    // returns only the error, so no caller sees them.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plaintext.data()) + written,
                            &tail) != 1)
        return cryptoError(AuthenticationFailure, QStringLiteral("The authentication tag does not verify."));
    plaintext.resize(written + tail);
    return plaintext;
}

// The caller supplies the nonce and must not use the same one twice with one key, since GCM loses
// its protection then. Nothing here generates or remembers nonces.
Result<QByteArray> aesGcmSeal(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext) {
    if (auto error = checkParameters(key, iv)) return *error;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return cryptoError(CipherFailure, QStringLiteral("The cipher could not be created."));
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *n = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_EncryptInit_ex(ctx.get(), gcmCipher(key.size()), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, n) != 1)
        return cryptoError(CipherFailure, QStringLiteral("The cipher rejected its parameters."));
    // Room for the ciphertext, which is as long as the plaintext in GCM, plus the tag. A 5-byte
    // plaintext gets 21 bytes: ciphertext at 0 to 4 and the tag from 5.
    QByteArray out(plaintext.size() + kTagSize, '\0');
    int written = 0;
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(plaintext.constData()),
                          static_cast<int>(plaintext.size())) != 1)
        return cryptoError(CipherFailure, QStringLiteral("Encryption failed."));
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &tail) != 1)
        return cryptoError(CipherFailure, QStringLiteral("Encryption failed."));
    // The tag exists only after the final call, and it is written directly behind the ciphertext,
    // so written must include tail first.
    written += tail;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            reinterpret_cast<unsigned char *>(out.data()) + written) != 1)
        return cryptoError(CipherFailure, QStringLiteral("The tag could not be read."));
    out.resize(written + kTagSize);
    return out;
}

} // namespace vorlan::api
