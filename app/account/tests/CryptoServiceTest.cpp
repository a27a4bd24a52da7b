// The temporary RSA key: the exported public key's exact form, decryption of
// what the server seals with it, and every refusal with its message.
#include "app/account/AccountLog.h"
#include "app/account/PublicKeyPem.h"
#include "app/account/VPNPasswordCryptoService.h"
#include "testing/accountserver/PasswordSealing.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace vorlan::account;
using vorlan::testing::base64Decode;
using vorlan::testing::base64Encode;
using vorlan::testing::sealPassword;

namespace {

// Takes a temporary RSA key through its life: generate, export as PEM, seal a password with that
// PEM, decrypt the result, delete the key. Two further tests check the DER and PEM helpers on
// plain bytes, without a key. The fixture gives a test its own service and gathers the account log
// lines, so a test can look for a message or for leaked plaintext. A key must be generated before
// pem() is called, which otherwise records a failure and returns an empty string.
class CryptoServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAccountLogSink([this](const QString &line) { logs.append(line); });
    }
    void TearDown() override {
        service.deleteTemporaryKey();
        // The sink captures this fixture, so it is removed before the fixture is destroyed; a
        // later log line would otherwise write into a dead list.
        setAccountLogSink({});
    }
    std::string pem() {
        auto text = service.publicKeyPEM();
        EXPECT_TRUE(text.ok());
        return text.ok() ? text.value().toStdString() : std::string();
    }
    VPNPasswordCryptoService service;
    QStringList logs;
};

TEST(PublicKeyPemTest, DerLengthsUseTheShortestForm) {
    EXPECT_EQ(derLength(0), QByteArray::fromHex("00"));
    EXPECT_EQ(derLength(127), QByteArray::fromHex("7f"));
    // Up to 127 the length is its own byte. From 128 on, the first byte is 0x80 plus the number of
    // length bytes that follow, high byte first: 290 is 0x0122, two bytes, so 82 01 22.
    EXPECT_EQ(derLength(128), QByteArray::fromHex("8180"));
    EXPECT_EQ(derLength(255), QByteArray::fromHex("81ff"));
    EXPECT_EQ(derLength(256), QByteArray::fromHex("820100"));
    EXPECT_EQ(derLength(290), QByteArray::fromHex("820122"));
    EXPECT_EQ(derLength(65536), QByteArray::fromHex("83010000"));
}

TEST(PublicKeyPemTest, WrapsPkcs1IntoSubjectPublicKeyInfo) {
    // A tiny made-up PKCS #1 body shows the byte layout exactly.
    const QByteArray spki = subjectPublicKeyInfo(QByteArray::fromHex("3006020101020103"));
    // The outer length 1a is 26: 15 bytes of algorithm identifier plus 11 of bit string. The bit
    // string's own length is 9, the 8 body bytes and a leading 00 for no unused bits.
    EXPECT_EQ(spki.toHex(), QByteArray("301a300d06092a864886f70d010101050003090030060201010201"
                                       "03"));
    // 48 bytes encode to exactly 64 characters, the edge where a wrapping loop could add an empty
    // line before the end marker.
    EXPECT_EQ(pemPublicKey(QByteArray(48, 'A')),
              "-----BEGIN PUBLIC KEY-----\n"
              "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n"
              "-----END PUBLIC KEY-----");
}

TEST_F(CryptoServiceTest, PublicKeyIsA2048BitSpkiPemOfSevenLines) {
    ASSERT_TRUE(service.generateTemporaryKeyPair().ok());
    const QString text = QString::fromStdString(pem());
    const QStringList lines = text.split('\n');
    // 294 DER bytes make 392 Base64 characters, which is six lines of 64 and one of 8; the two
    // marker lines bring it to nine.
    ASSERT_EQ(lines.size(), 9) << text.toStdString();
    EXPECT_EQ(lines.first(), "-----BEGIN PUBLIC KEY-----");
    EXPECT_EQ(lines.last(), "-----END PUBLIC KEY-----");
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(lines[i].size(), 64) << i;
    EXPECT_EQ(lines[7].size(), 8);
    EXPECT_FALSE(text.endsWith('\n'));

    const QByteArray der = QByteArray::fromBase64(lines.mid(1, 7).join(QString()).toLatin1());
    ASSERT_EQ(der.size(), 294);
    // The header holds the length of what follows it: 294 minus these 4 bytes is 290, or 0x0122.
    EXPECT_EQ(der.left(4).toHex(), "30820122");
    EXPECT_EQ(der.mid(4, 15).toHex(), "300d06092a864886f70d0101010500");

    // OpenSSL reads it as an RSA-2048 key and writes the very same SubjectPublicKeyInfo.
    const std::string pemText = text.toStdString();
    // The BIO reads from pemText's memory without copying it, so the string has to outlive the
    // BIO.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemText.data(), int(pemText.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    // With a null pointer, i2d_PUBKEY allocates the buffer itself and the caller must release it
    // with OPENSSL_free.
    unsigned char *reference = nullptr;
    const int length = i2d_PUBKEY(key.get(), &reference);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(reference), length), der);
    OPENSSL_free(reference);
}

TEST_F(CryptoServiceTest, DecryptsWhatTheServerSealedAndKeepsTheKeyUntilDeleted) {
    ASSERT_TRUE(service.generateTemporaryKeyPair().ok());
    const auto tag = service.activeTag();
    ASSERT_TRUE(tag && tag->startsWith(kTemporaryKeyTagPrefix));
    const auto sealed = sealPassword(pem(), "p\xC3\xA4ss w0rd");
    ASSERT_TRUE(sealed);
    auto plain = service.decryptPassword(QString::fromStdString(*sealed), "RSA-OAEP-256");
    ASSERT_TRUE(plain.ok()) << plain.error().message.toStdString();
    EXPECT_EQ(plain.value(), QString::fromUtf8("p\xC3\xA4ss w0rd"));
    // Decrypting does not use up the key; it stays until it is deleted explicitly.
    EXPECT_TRUE(service.hasActiveKey());

    ASSERT_TRUE(service.deleteActiveKey().ok());
    EXPECT_FALSE(service.hasActiveKey());
    EXPECT_TRUE(logs.contains("[VPNPasswordCrypto] Deleted temporary RSA key. Keychain tag: " + *tag));
    // A reply after the key is gone (for example after logout) cannot be read.
    auto late = service.decryptPassword(QString::fromStdString(*sealed), "RSA-OAEP-256");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, "There is no active VPN password request.");
    // Looks for the start of the password in the lines logged so far, so neither success nor
    // failure may write it to the log.
    for (const QString &line : logs)
        EXPECT_FALSE(line.contains(QString::fromUtf8("p\xC3\xA4ss"))) << line.toStdString();
}

TEST_F(CryptoServiceTest, RefusesBadRepliesWithTheirMessages) {
    ASSERT_TRUE(service.generateTemporaryKeyPair().ok());
    const std::string good = *sealPassword(pem(), "secret");
    std::string tampered = *base64Decode(good);
    // Flipping one bit keeps the length at 256 bytes, so the reply passes the Base64 and length
    // checks and fails only in decryption.
    tampered[100] ^= 0x40;
    // The bytes are encoded again after the cut, so the Base64 is valid and only the length, 255,
    // is wrong.
    const std::string shortCipher = base64Encode(base64Decode(good)->substr(1));
    const std::string longCipher = base64Encode(*base64Decode(good) + "x");
    // A lenient decoder would skip the line break and accept this text; the service has to refuse
    // it.
    const std::string withBreak = good.substr(0, 64) + "\n" + good.substr(64);

    struct Case {
        const char *name;
        std::string ciphertext;
        QString algorithm;
        VPNPasswordCryptoError error;
        QString message;
    } cases[] = {
        {"other algorithm", good, "RSA-OAEP", VPNPasswordCryptoError::unsupportedAlgorithm,
         "The server returned an unsupported encryption algorithm."},
        {"algorithm case", good, "rsa-oaep-256", VPNPasswordCryptoError::unsupportedAlgorithm,
         "The server returned an unsupported encryption algorithm."},
        {"line break", withBreak, "RSA-OAEP-256", VPNPasswordCryptoError::malformedBase64,
         "The encrypted password is not valid Base64."},
        {"not base64", "!!!!", "RSA-OAEP-256", VPNPasswordCryptoError::malformedBase64,
         "The encrypted password is not valid Base64."},
        {"255 bytes", shortCipher, "RSA-OAEP-256", VPNPasswordCryptoError::invalidCiphertextLength,
         "The encrypted password has an invalid length."},
        {"257 bytes", longCipher, "RSA-OAEP-256", VPNPasswordCryptoError::invalidCiphertextLength,
         "The encrypted password has an invalid length."},
        {"tampered", base64Encode(tampered), "RSA-OAEP-256", VPNPasswordCryptoError::decryptionFailed,
         "Unable to decrypt the VPN password."},
    };
    // One key serves all the cases, and pem() is used again after the loop, so a refused reply
    // must leave the key in place. If it were lost, the next case would report a missing key
    // instead of its own error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = service.decryptPassword(QString::fromStdString(c.ciphertext), c.algorithm);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isError(result.error(), c.error));
        EXPECT_EQ(result.error().message, c.message);
    }
    // Not UTF-8 once decrypted.
    auto binary =
        service.decryptPassword(QString::fromStdString(*sealPassword(pem(), "\xff\xfe")), "RSA-OAEP-256");
    // The byte 0xff never occurs in UTF-8, so decryption succeeds and the refusal comes from the
    // text check after it.
    ASSERT_FALSE(binary.ok());
    EXPECT_EQ(binary.error().message, "The decrypted VPN password is not valid UTF-8.");
}

TEST_F(CryptoServiceTest, OneRequestAtATime) {
    // "AAAA" is valid Base64 for three bytes, a wrong length as well, yet the missing key is the
    // error reported.
    auto noKey = service.decryptPassword("AAAA", "RSA-OAEP-256");
    EXPECT_TRUE(isError(noKey.error(), VPNPasswordCryptoError::noTemporaryKeyPair));
    EXPECT_TRUE(isError(service.publicKeyPEM().error(), VPNPasswordCryptoError::noTemporaryKeyPair));
    EXPECT_TRUE(service.deleteActiveKey().ok()); // nothing to delete is fine

    ASSERT_TRUE(service.generateTemporaryKeyPair().ok());
    const auto first = service.activeTag();
    const auto second = service.generateTemporaryKeyPair();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, "A VPN password request is already in progress.");
    // The refused second call must not replace the first key, because a reply still on its way can
    // only be opened with that one.
    EXPECT_EQ(service.activeTag(), first);

    service.deleteTemporaryKey(); // logout
    EXPECT_FALSE(service.hasActiveKey());
    EXPECT_TRUE(service.generateTemporaryKeyPair().ok());
    EXPECT_NE(service.activeTag(), first);
}

} // namespace
