/*
 * Gives the update model three steps to run in order: move the downloads into a private folder,
 * compare the package's hash, verify its signature. Both checks read the file through
 * `sha256OfFile`, and a file that cannot be read counts as a failed check. The functions hold no
 * state between calls, so they can run on a worker thread.
 */
#include "app/settings/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vorlan::settings {

namespace {

constexpr qint64 kChunk = 1 << 20;

Error updateError(int code, const QString &message) {
    return Error{QStringLiteral("VORLANVPNUpdate"), code, message};
}

// Lower case is needed because `toHex()` writes lower case and the comparison is byte for byte. "
// AB12… " with 64 digits passes after trimming, while 63 digits or a "0x" prefix gives nothing.
std::optional<QByteArray> normalisedHash(const QString &text) {
    const QString hash = text.trimmed().toLower();
    if (hash.size() != 64) return std::nullopt;
    for (QChar c : hash)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    return hash.toLatin1();
}

} // namespace

std::optional<QByteArray> sha256OfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), kChunk);
        // A negative count is a read error and must not be taken for the end of the file, or the
        // digest of a partial file would be returned.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.constData(), size_t(n)) != 1) return std::nullopt;
    }
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        return std::nullopt;
    // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills 32 bytes and the
    // rest is cut off.
    digest.truncate(int(length));
    return digest;
}

bool packageHashMatches(const QString &path, const QString &expectedHash) {
    const auto expected = normalisedHash(expectedHash);
    if (!expected) return false;
    const auto digest = sha256OfFile(path);
    return digest && digest->toHex() == *expected;
}

bool packageSignatureIsTrusted(const QString &path, const QByteArray &signature,
                               const QByteArray &publicKeyPem) {
    QByteArray raw = signature;
    // Exactly 64 bytes are taken as the raw signature. Its base64 text is 88 characters, so the
    // two forms cannot be confused. Malformed base64 decodes to an empty array and fails the next
    // size test.
    if (raw.size() != 64)
        raw = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != 64) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // An empty or unreadable PEM leaves `key` null, and any key type but Ed25519 is refused, since
    // the call below relies on that scheme.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
    const auto digest = sha256OfFile(path);
    if (!digest) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest type is null because Ed25519 does its own hashing and OpenSSL accepts no other
    // choice for it.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The signed message is the 32 raw digest bytes, not their hex text. Only 1 means a match; 0
    // and negative values are both failures.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(raw.constData()),
                            size_t(raw.size()), reinterpret_cast<const unsigned char *>(digest->constData()),
                            size_t(digest->size())) == 1;
}

Result<QString> moveToPrivateFolder(const QStringList &files) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QFileInfo(base).isDir()) base = QDir::tempPath();
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/vorlan-update-XXXXXX"));
    // `mkdtemp` replaces the X characters inside `pattern` itself, so the folder's name is read
    // from it afterwards.
    if (!::mkdtemp(pattern.data())) // mode 0700: no other user can add or swap a file
        return updateError(1, QStringLiteral("cannot make a private folder in %1").arg(base));
    const QString folder = QFile::decodeName(pattern);
    for (const QString &file : files) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(file).fileName();
        // Copy and delete are tried when the rename fails, and both must succeed. Neither call
        // overwrites an existing target, so two inputs with the same file name end in this error.
        if (!QFile::rename(file, target) && !(QFile::copy(file, target) && QFile::remove(file)))
            return updateError(2, QStringLiteral("cannot move %1 into the private folder").arg(file));
    }
    return folder;
}

} // namespace vorlan::settings
