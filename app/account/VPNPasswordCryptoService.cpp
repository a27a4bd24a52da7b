/*
 * Makes a temporary RSA key pair, exports its public half as PEM and decrypts one password sent
 * back under it. The calls go in that order: generateTemporaryKeyPair, publicKeyPEM,
 * decryptPassword, then deleteActiveKey, since a key left in place blocks the next generation. The
 * key is the only state, and the mutex guards it in each method that touches it. Failures come
 * back as errors in the service's own domain, and the OpenSSL error queue is emptied on the way
 * out so that old entries don't show up later.
 */
#include "app/account/VPNPasswordCryptoService.h"

#include "app/account/AccountLog.h"
#include "app/account/PublicKeyPem.h"

#include <QStringDecoder>
#include <QUuid>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace vorlan::account {

namespace {
const QString kTag = QStringLiteral("[VPNPasswordCrypto] ");
constexpr int kKeyBits = 2048;
constexpr int kNoErrorObjectStatus = -67671;

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Takes the oldest queued OpenSSL error and drops the rest; code 0 means that nothing was queued.
QString openSslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("unavailable");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}
} // namespace

// The tag only names the key in the log and in activeTag; no lookup goes through it.
struct VPNPasswordCryptoService::Key {
    PkeyPtr pkey;
    QString tag;
};

QString message(VPNPasswordCryptoError error) {
    using E = VPNPasswordCryptoError;
    // There is no default branch, so a compiler can warn about an enumerator without a text. The
    // return after the switch serves values outside the enumeration.
    switch (error) {
    case E::keyGenerationFailed:
        return QStringLiteral("Unable to create a temporary encryption key.");
    case E::unsupportedAlgorithm:
        return QStringLiteral("The server returned an unsupported encryption algorithm.");
    case E::keyDeletionFailed:
        return QStringLiteral("Unable to remove the temporary encryption key.");
    case E::keyPairAlreadyExists:
        return QStringLiteral("A VPN password request is already in progress.");
    case E::publicKeyUnavailable:
    case E::publicKeyExportFailed:
        return QStringLiteral("Unable to export the temporary public key.");
    case E::malformedBase64:
        return QStringLiteral("The encrypted password is not valid Base64.");
    case E::invalidCiphertextLength:
        return QStringLiteral("The encrypted password has an invalid length.");
    case E::decryptionFailed:
        return QStringLiteral("Unable to decrypt the VPN password.");
    case E::invalidUTF8:
        return QStringLiteral("The decrypted VPN password is not valid UTF-8.");
    case E::noTemporaryKeyPair:
        return QStringLiteral("There is no active VPN password request.");
    }
    return {};
}

// The code is the enumerator's position, from 0 for keyGenerationFailed to 10 for
// noTemporaryKeyPair, so inserting or reordering enumerators changes the codes.
Error makeError(VPNPasswordCryptoError error) {
    return Error{kCryptoErrorDomain, static_cast<int>(error), message(error)};
}

// The domain is compared too, because small codes like these can occur in other domains.
bool isError(const Error &error, VPNPasswordCryptoError which) {
    return error.domain == kCryptoErrorDomain && error.code == static_cast<int>(which);
}

VPNPasswordCryptoService &VPNPasswordCryptoService::shared() {
    static VPNPasswordCryptoService service; // thread-safe one-time initialisation
    return service;
}

// Constructor and destructor are defined here because Key is incomplete in the header, and
// unique_ptr needs the full type to destroy it.
VPNPasswordCryptoService::VPNPasswordCryptoService() = default;
VPNPasswordCryptoService::~VPNPasswordCryptoService() = default;

Status VPNPasswordCryptoService::generateTemporaryKeyPair() {
    accountLog(kTag + QStringLiteral("generateTemporaryKeyPair() called"));
    std::lock_guard lock(mutex_);
    // A second request is refused rather than given a new key, as replacing the first would make
    // the reply to the first request undecryptable.
    if (key_) return makeError(VPNPasswordCryptoError::keyPairAlreadyExists);

    const QString tag = kTemporaryKeyTagPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *raw = nullptr;
    // The checks run left to right and stop at the first failure, so a null context never reaches
    // the later calls.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &raw) <= 0 || raw == nullptr) {
        accountLog(kTag + QStringLiteral("RSA key generation failed. OSStatus: %1, error: %2")
                              .arg(kNoErrorObjectStatus)
                              .arg(openSslErrorText()));
        return makeError(VPNPasswordCryptoError::keyGenerationFailed);
    }
    key_ = std::make_unique<Key>(Key{PkeyPtr(raw), tag});
    accountLog(kTag + QStringLiteral("Generated temporary RSA key. Keychain tag: ") + tag);
    return Ok{};
}

Result<QString> VPNPasswordCryptoService::publicKeyPEM() {
    QString pem;
    {
        std::lock_guard lock(mutex_);
        if (!key_) return makeError(VPNPasswordCryptoError::noTemporaryKeyPair);
        // PKCS #1 RSAPublicKey of the public half.
        unsigned char *der = nullptr;
        // With der null, OpenSSL allocates the buffer itself. It is copied into pkcs1 and then has
        // to be released with OPENSSL_free.
        const int length = i2d_PublicKey(key_->pkey.get(), &der);
        if (length <= 0 || der == nullptr) {
            ERR_clear_error();
            return makeError(VPNPasswordCryptoError::publicKeyExportFailed);
        }
        const QByteArray pkcs1(reinterpret_cast<const char *>(der), length);
        OPENSSL_free(der);
        pem = pemPublicKey(subjectPublicKeyInfo(pkcs1));
    }
    accountLog(kTag + QStringLiteral("Generated public key PEM:\n") + pem);
    return pem;
}

std::optional<QByteArray> decodeStrictBase64(const QString &text) {
    const QByteArray bytes = text.toLatin1();
    // Base64 comes in groups of four: "QUI=" passes and gives "AB", while "QUI" and the empty text
    // are refused.
    if (text.size() != bytes.size() || bytes.isEmpty() || bytes.size() % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a "=" was seen, only more of them may follow: "QU=I" stops here at the I. "Q==="
        // gets through the loop and fails the padding limit after it.
        if (!alphabet || padding > 0) return std::nullopt;
    }
    if (padding > 2) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Leaves the key in place on success and on failure alike; removing it is up to the caller.
Result<QString> VPNPasswordCryptoService::decryptPassword(const QString &ciphertextBase64,
                                                          const QString &algorithm) {
    if (algorithm != kSupportedPasswordAlgorithm)
        return makeError(VPNPasswordCryptoError::unsupportedAlgorithm);
    std::lock_guard lock(mutex_);
    if (!key_) return makeError(VPNPasswordCryptoError::noTemporaryKeyPair);
    const auto ciphertext = decodeStrictBase64(ciphertextBase64);
    if (!ciphertext) return makeError(VPNPasswordCryptoError::malformedBase64);
    // An RSA ciphertext is as long as the modulus: 2048 bits make 256 bytes, which arrive as 344
    // Base64 characters.
    if (ciphertext->size() != EVP_PKEY_get_size(key_->pkey.get()))
        return makeError(VPNPasswordCryptoError::invalidCiphertextLength);

    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
    const auto *in = reinterpret_cast<const unsigned char *>(ciphertext->constData());
    size_t outLength = 0;
    // OAEP and its mask function each have their own digest, and both must match the sender's. The
    // last call, with no output buffer, only asks for an upper bound of the plaintext length.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &outLength, in, static_cast<size_t>(ciphertext->size())) <= 0) {
        ERR_clear_error();
        return makeError(VPNPasswordCryptoError::decryptionFailed);
    }
    QByteArray plain(static_cast<qsizetype>(outLength), Qt::Uninitialized);
    // This call sets outLength to the real length, which is shorter than the buffer: at most 256 -
    // 2 * 32 - 2 = 190 bytes. Hence the truncation below.
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &outLength, in,
                         static_cast<size_t>(ciphertext->size())) <= 0) {
        ERR_clear_error();
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return makeError(VPNPasswordCryptoError::decryptionFailed);
    }
    plain.truncate(static_cast<qsizetype>(outLength));
    // Stateless makes a multi-byte character cut off at the end an error instead of input held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object, and converting it to QString does the work. With auto here,
    // hasError would be asked too early and the bytes wiped before they were read.
    const QString text = decoder.decode(plain);
    const bool invalid = decoder.hasError();
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    if (invalid) return makeError(VPNPasswordCryptoError::invalidUTF8);
    return text;
}

Status VPNPasswordCryptoService::deleteActiveKey() {
    QString tag;
    {
        std::lock_guard lock(mutex_);
        // Having no key counts as success, so a repeated call does no harm.
        if (!key_) return Ok{};
        // Copied out because the tag goes away with the key and is logged after the lock is
        // released.
        tag = key_->tag;
        key_.reset(); // OpenSSL clears the private numbers as it frees them
    }
    accountLog(kTag + QStringLiteral("Deleted temporary RSA key. Keychain tag: ") + tag);
    return Ok{};
}

void VPNPasswordCryptoService::deleteTemporaryKey() {
    // Waits for a decryption in progress, so the key is not freed while in use.
    std::lock_guard lock(mutex_);
    key_.reset();
}

// The answer is a snapshot: another thread may add or remove the key as soon as the lock is
// released.
bool VPNPasswordCryptoService::hasActiveKey() const {
    std::lock_guard lock(mutex_);
    return key_ != nullptr;
}

std::optional<QString> VPNPasswordCryptoService::activeTag() const {
    std::lock_guard lock(mutex_);
    if (!key_) return std::nullopt;
    return key_->tag;
}

} // namespace vorlan::account
