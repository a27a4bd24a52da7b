/*
 * Lets a test sign content and hand out the matching public key without keeping a key on disk.
 * Each Signer creates its own key pair when constructed, so a signature verifies only against the
 * PEM from the same object. The free function needs no key and gives the content's digest as hex.
 */
#pragma once
// A throw-away release key: signs a package's SHA-256 digest with Ed25519 as
// the release tooling does, and gives the public half as PEM.
#include <QByteArray>
#include <QString>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vorlan::settings::test_support {

struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free};
    QByteArray publicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char *data = nullptr;
        // `data` points into the BIO's own buffer, so the bytes are copied into the result before
        // `bio` frees it.
        const long n = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, int(n));
    }
    // Signs the SHA-256 digest of `content`.
    QByteArray sign(const QByteArray &content) const {
        QByteArray digest(32, '\0');
        unsigned int length = 0;
        EVP_Digest(content.constData(), size_t(content.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(), nullptr);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // No digest is named because Ed25519 hashes internally; the message it signs is the
        // 32-byte digest.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        // An Ed25519 signature is always 64 bytes.
        QByteArray signature(64, '\0');
        size_t size = 64;
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()));
        return signature;
    }
};

inline QString sha256Hex(const QByteArray &content) {
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_Digest(content.constData(), size_t(content.size()), reinterpret_cast<unsigned char *>(digest.data()),
               &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(digest.toHex());
}

} // namespace vorlan::settings::test_support
