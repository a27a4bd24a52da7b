/*
 * Encrypts a password for the holder of an RSA key and turns bytes into base64 and back, all
 * through OpenSSL. sealPassword() parses the PEM key, encrypts with OAEP and returns the result
 * through base64Encode(). Failures to decode or encrypt come back as no value, and the OpenSSL
 * objects are freed on each path by their unique_ptr.
 */
#include "testing/accountserver/PasswordSealing.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace vorlan::testing {

std::string base64Encode(const std::string &bytes) {
    // Every three bytes, or part of three, become four characters, and EVP_EncodeBlock adds a
    // terminating NUL: 5 bytes need 8 + 1. The resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(const std::string &text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so each trailing = takes one off: "YQ=="
    // decodes to 3 and is cut to 1.
    size_t length = static_cast<size_t>(n);
    if (!text.empty() && text.back() == '=') --length;
    if (text.size() > 1 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

std::optional<std::string> sealPassword(const std::string &publicKeyPem, const std::string &password) {
    // The BIO reads the caller's text in place without copying it, which is fine as it lives no
    // longer than this call.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
    if (!bio) return std::nullopt;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(password.data());
    // The padding can only be set after the init call. The last call, with no output buffer, just
    // asks for the size needed, 256 bytes for a 2048-bit key.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, password.size()) <= 0)
        return std::nullopt;
    std::string out(length, '\0');
    // A password too long for the key fails here: OAEP with SHA-256 takes 66 bytes, leaving 190 of
    // 256.
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, in,
                         password.size()) <= 0)
        return std::nullopt;
    out.resize(length);
    return base64Encode(out);
}

} // namespace vorlan::testing
