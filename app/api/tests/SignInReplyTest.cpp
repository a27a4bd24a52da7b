// The sign-in reply in the clear and sealed with AES-GCM, and the records
// around it.
#include "app/api/Crypto.h"
#include "app/api/RequestFamily.h"
#include "app/api/ResponseHandling.h"
#include "app/api/SignInModels.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QJsonDocument>

using namespace vorlan::api;

namespace {

const QString kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const QString kIvHex = "a0a1a2a3a4a5a6a7a8a9aaab";

class SignInReplyTest : public vorlan::api::testing::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        useConfig(kKeyHex, kIvHex);
    }
    void TearDown() override {
        setResponseDecryptionSource({});
        ApiFixture::TearDown();
    }
    void useConfig(const QVariant &key, const QVariant &iv) {
        setResponseDecryptionSource([key, iv](const QString &name) {
            if (name == kResponseDecryptionKey) return key;
            if (name == kResponseDecryptionIV) return iv;
            return QVariant();
        });
    }
    static QString seal(const QByteArray &plaintext, const QString &keyHex = kKeyHex,
                        const QString &ivHex = kIvHex) {
        auto sealed = aesGcmSeal(*bytesFromHex(keyHex), *bytesFromHex(ivHex), plaintext);
        EXPECT_TRUE(sealed.ok());
        return QString::fromLatin1(sealed.value().toBase64());
    }
    static vorlan::Result<AuthenticationResponse> decode(const QByteArray &json) {
        auto parsed = json::parse(json);
        if (!parsed.ok()) return parsed.error();
        return AuthenticationResponse::decode(parsed.value());
    }
    static QByteArray reply(int code, const QJsonObject &body) {
        return QJsonDocument(QJsonObject{{"header", QJsonObject{{"response_code", code}, {"message", "OK"}}},
                                         {"body", body}})
            .toJson(QJsonDocument::Compact);
    }
};

const QByteArray kTokens = R"({"oem-at":"sealed-access","oem-rt":"sealed-refresh","oem-type":"Bearer",)"
                           R"("oem-ate":3600,"oem-rte":86400,"customer_id":"c-1"})";

TEST_F(SignInReplyTest, PlainReplyIsTakenAsItIs) {
    const auto r = decode(reply(200, {{"oem-at", "plain"}, {"code", seal(kTokens)}, {"oem-ate", 10}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().body.accessToken, "plain");
    EXPECT_EQ(r.value().body.accessTokenExpiry, 10);
    EXPECT_EQ(r.value().body.refreshToken, std::nullopt);
}

TEST_F(SignInReplyTest, SealedReplyOpensFor200And201AndEmptyToken) {
    for (int code : {200, 201}) {
        SCOPED_TRACE(code);
        const auto r = decode(reply(code, {{"oem-at", ""}, {"code", seal(kTokens)}}));
        ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
        EXPECT_EQ(r.value().body.accessToken, "sealed-access");
        EXPECT_EQ(r.value().body.refreshToken, "sealed-refresh");
        EXPECT_EQ(r.value().body.tokenType, "Bearer");
        EXPECT_EQ(r.value().body.refreshTokenExpiry, 86400);
        EXPECT_EQ(r.value().body.customerId, "c-1");
    }
}

TEST_F(SignInReplyTest, RepliesWithoutTokensDecodeEmpty) {
    for (const QJsonObject &body :
         {QJsonObject{{"code", ""}}, QJsonObject{{"code", QJsonValue::Null}}, QJsonObject{}}) {
        const auto r = decode(reply(200, body));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().body, AuthObject{});
    }
    // A refused sign-in is not opened…
    const auto refused = decode(reply(400, {{"code", seal(kTokens)}}));
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.value().body, AuthObject{});
    // …and the exchange turns it into an error, not an empty session.
    const auto accepted = acceptSignInReply(refused);
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(accepted.error().code, 400);
    EXPECT_TRUE(acceptSignInReply(decode(reply(201, {{"oem-at", "t"}}))).ok());
}

struct FailCase {
    const char *name;
    QVariant key;
    QVariant iv;
    std::function<QString()> code;
    QString domain;
    int errorCode;
};

TEST_F(SignInReplyTest, BadKeysTagsAndIvsFailClearly) {
    const QString good = seal(kTokens);
    auto flipped = [good](int fromEnd) {
        QByteArray raw = QByteArray::fromBase64(good.toLatin1());
        raw[raw.size() - fromEnd] = static_cast<char>(raw[raw.size() - fromEnd] ^ 0x01);
        return QString::fromLatin1(raw.toBase64());
    };
    const QString otherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const QString A = kAuthErrorDomain;
    const QString C = kCryptoErrorDomain;
    const FailCase cases[] = {
        {"key of 20 bytes", QString(40, '0'), kIvHex, [good] { return good; }, A, -1},
        {"key missing", QVariant(), kIvHex, [good] { return good; }, A, -1},
        {"key not text", QVariant(qint64(5)), kIvHex, [good] { return good; }, A, -1},
        {"key not hex", QString(64, 'g'), kIvHex, [good] { return good; }, A, -1},
        {"iv odd length", kKeyHex, "abc", [good] { return good; }, A, -1},
        {"iv missing", kKeyHex, QVariant(), [good] { return good; }, A, -1},
        {"code with a line break", kKeyHex, kIvHex, [good] { return good.left(8) + "\n" + good.mid(8); }, A,
         -1},
        {"code not base64", kKeyHex, kIvHex, [] { return QStringLiteral("!!!!"); }, A, -1},
        {"wrong key", otherKey, kIvHex, [good] { return good; }, C, AuthenticationFailure},
        {"wrong tag", kKeyHex, kIvHex, [flipped] { return flipped(1); }, C, AuthenticationFailure},
        {"changed ciphertext", kKeyHex, kIvHex, [flipped] { return flipped(20); }, C, AuthenticationFailure},
        {"short iv", kKeyHex, "a0a1a2a3a4a5a6a7", [good] { return good; }, C, IncorrectParameterSize},
        {"shorter than a tag", kKeyHex, kIvHex, [] { return QStringLiteral("AAAA"); }, C,
         IncorrectParameterSize},
        {"plaintext with a text expiry", kKeyHex, kIvHex,
         [] { return seal(R"({"oem-at":"a","oem-ate":"soon"})"); }, json::kDecodingErrorDomain,
         json::kCorruptCode},
        {"plaintext not json", kKeyHex, kIvHex, [] { return seal("not json"); }, json::kDecodingErrorDomain,
         json::kCorruptCode},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        useConfig(c.key, c.iv);
        const auto r = decode(reply(200, {{"code", c.code()}}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, c.domain);
        EXPECT_EQ(r.error().code, c.errorCode);
        if (c.domain == A)
            EXPECT_EQ(r.error().message, "Unable to read the sign-in response. The response decryption "
                                         "configuration is missing or invalid.");
    }
}

TEST_F(SignInReplyTest, ThroughTheReplyHandlerErrorsKeepTheirCode) {
    useConfig(QString(40, '0'), kIvHex);
    const RawReply raw{reply(200, {{"code", seal(kTokens)}}), 200, std::nullopt, 0.0};
    const auto r = handleResponse<AuthenticationResponse>(raw, Host::FusionAuth);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, kVorlanErrorDomain);
    EXPECT_EQ(r.error().code, -1);
}

TEST_F(SignInReplyTest, MalformedRepliesFail) {
    const QByteArray cases[] = {
        R"({"header":{"response_code":"200","message":"OK"},"body":{}})",
        R"({"header":{"response_code":200,"message":"OK"}})",
        R"({"header":{"response_code":200,"message":"OK"},"body":null})",
        R"({"body":{}})",
        R"({"header":{"response_code":200,"message":"OK"},"body":{"oem-ate":"x"}})",
        R"({"header":{"response_code":200,"message":"OK"},"body":{"oem-at":5}})",
    };
    for (const QByteArray &json : cases)
        EXPECT_FALSE(decode(json).ok()) << json.constData();
}

TEST_F(SignInReplyTest, DescriptionsMaskTokens) {
    AuthObject a;
    a.accessToken = "abcdefghijklmnop";
    a.refreshToken = "short";
    const QString text = AuthenticationResponse{{200, "OK"}, a}.description();
    EXPECT_TRUE(text.contains("...mnop"));
    EXPECT_FALSE(text.contains("abcde"));
    EXPECT_TRUE(text.contains("****"));
    EXPECT_FALSE(text.contains("abcdefghijklmnop"));
    EXPECT_FALSE(text.contains("short"));
}

TEST(GenericReply, BodyOptionalHeaderRequired) {
    const auto withBody = GenericReponseWithHeader::decode(
        json::parse(R"({"header":{"response_code":200,"message":"m"},"body":"b"})").value());
    ASSERT_TRUE(withBody.ok());
    EXPECT_EQ(withBody.value().body, "b");
    const auto noBody = GenericReponseWithHeader::decode(
        json::parse(R"({"header":{"response_code":200,"message":"m"}})").value());
    ASSERT_TRUE(noBody.ok());
    EXPECT_FALSE(noBody.value().body.has_value());
    EXPECT_FALSE(GenericReponseWithHeader::decode(json::parse(R"({"body":"x"})").value()).ok());
}

TEST(Hex, BytesFromHex) {
    EXPECT_EQ(bytesFromHex("00ffA0"), QByteArray::fromHex("00ffa0"));
    EXPECT_EQ(bytesFromHex(""), std::nullopt);
    EXPECT_EQ(bytesFromHex("abc"), std::nullopt);
    EXPECT_EQ(bytesFromHex("zz"), std::nullopt);
    EXPECT_EQ(bytesFromHex("+1"), std::nullopt);
}

} // namespace
