/*
 * Makes a key pair, signs files with it and writes out its public half, so that a test can set up
 * executables and the key that verifies them. The signature covers the file's bytes at that
 * moment, so copy or change an executable first and sign it last. Failures come back as false, and
 * a signature verifies only against the public key of the same signer.
 */
#include "Signing.h"

#include "helper/CallerCheck.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vorlan::helper::testing {

namespace {
constexpr const char *kSignedPrefix = CallerCheck::kSignedPrefix;
}

// Cannot report failure: key_ then stays null, and sign() and writePublicKey() return false.
TestSigner::TestSigner() {
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
}

TestSigner::~TestSigner() {
    EVP_PKEY_free(key_);
}

bool TestSigner::sign(const QString &file) const {
    QFile in(file);
    if (!key_ || !in.open(QIODevice::ReadOnly)) return false;
    unsigned char digest[32];
    const QByteArray bytes = in.readAll();
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, nullptr, EVP_sha256(), nullptr) != 1)
        return false;
    // The prefix is taken up to its terminating null, which is not signed.
    const QByteArray message = QByteArray(kSignedPrefix) + QByteArray(reinterpret_cast<const char *>(digest), 32);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof(signature);
    // No digest is named because Ed25519 hashes the message itself and signs it in a single call.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), message.size()) != 1)
        return false;
    QFile out(file + QStringLiteral(".sig"));
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(reinterpret_cast<const char *>(signature), static_cast<qint64>(length)) == 64;
}

bool TestSigner::writePublicKey(const QString &path) const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key_ || PEM_write_bio_PUBKEY(bio.get(), key_) != 1) return false;
    char *data = nullptr;
    // data points into the BIO's own memory, so bio must live until the write is done.
    const long length = BIO_get_mem_data(bio.get(), &data);
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(data, length) == length;
}

bool copyExecutable(const QString &source, const QString &target) {
    // QFile::copy refuses to overwrite an existing target.
    QFile::remove(target);
    if (!QFile::copy(source, target)) return false;
    return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
}

} // namespace vorlan::helper::testing
