/*
 * Decodes sign-in replies and writes them back as JSON or as descriptive text with masked tokens.
 * AuthenticationResponse::decode reads header and body first; if a 200 or 201 reply has no plain
 * access token, it looks for a sealed code in the same body and opens it with decryptAuthObject,
 * which yields the same AuthObject type. The key and IV come from a replaceable reader kept under
 * a mutex, or from the main bundle when none is set.
 */
#include "app/api/SignInModels.h"

#include "app/api/ApiLog.h"
#include "app/api/Crypto.h"
#include "app/api/Json.h"
#include "platform/Bundle.h"

#include <QMutex>

namespace vorlan::api {
namespace {

const QString kAt = QStringLiteral("oem-at");
const QString kRt = QStringLiteral("oem-rt");
const QString kType = QStringLiteral("oem-type");
const QString kAte = QStringLiteral("oem-ate");
const QString kRte = QStringLiteral("oem-rte");
const QString kCustomer = QStringLiteral("customer_id");

// Guards decryptionSource; the setter and getter below both hold it for their whole access.
QMutex sourceLock;
InfoValueReader decryptionSource;

// An absent value prints as nil without quotes, which keeps it distinct from an unmasked empty
// string, printed as a bare pair of quotes.
QString optionalText(const std::optional<QString> &value, bool mask) {
    if (!value) return QStringLiteral("nil");
    return QStringLiteral("\"%1\"").arg(mask ? maskToken(*value) : *value);
}
QString optionalInt(const std::optional<qint64> &value) {
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// An unset reader, a value that is not a QString and text that is not valid hex all give nothing,
// so the caller handles a missing and a malformed setting alike.
std::optional<QByteArray> hexSetting(const InfoValueReader &source, const QString &key) {
    if (!source) return std::nullopt;
    const QVariant value = source(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return bytesFromHex(value.toString());
}

// Accepts only the standard alphabet in whole groups of four: "abc" fails on length and "ab-_" on
// its characters. Empty text passes and gives an empty array.
std::optional<QByteArray> strictBase64(const QString &text) {
    const QByteArray ascii = text.toLatin1();
    // Characters outside Latin-1 are lost in toLatin1, so converting back and comparing detects
    // them.
    if (ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text) return std::nullopt;
    for (const char c : ascii) {
        // The padding sign is allowed at any position here; the decoder's abort option rejects a
        // misplaced one.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

} // namespace

Result<ResponseMessage> ResponseMessage::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("header"));
    if (!object.ok()) return object.error();
    ResponseMessage m;
    // The read helpers return an error only on failure, so decoding stops at the first field that
    // cannot be read.
    if (auto f = json::readInt64(object.value(), QStringLiteral("response_code"), m.code)) return *f;
    if (auto f = json::readString(object.value(), QStringLiteral("message"), m.message)) return *f;
    return m;
}

QJsonObject ResponseMessage::toJson() const {
    return QJsonObject{{QStringLiteral("response_code"), code}, {QStringLiteral("message"), message}};
}

QStringList AuthObject::codingKeys() {
    return {kAt, kRt, kType, kAte, kRte, kCustomer};
}

Result<AuthObject> AuthObject::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    AuthObject a;
    if (auto f = json::readString(o, kAt, a.accessToken)) return *f;
    if (auto f = json::readString(o, kRt, a.refreshToken)) return *f;
    if (auto f = json::readString(o, kType, a.tokenType)) return *f;
    if (auto f = json::readInt64(o, kAte, a.accessTokenExpiry)) return *f;
    if (auto f = json::readInt64(o, kRte, a.refreshTokenExpiry)) return *f;
    if (auto f = json::readString(o, kCustomer, a.customerId)) return *f;
    return a;
}

// Absent fields are left out instead of being written as null.
QJsonObject AuthObject::toJson() const {
    QJsonObject o;
    if (accessToken) o.insert(kAt, *accessToken);
    if (refreshToken) o.insert(kRt, *refreshToken);
    if (tokenType) o.insert(kType, *tokenType);
    if (accessTokenExpiry) o.insert(kAte, *accessTokenExpiry);
    if (refreshTokenExpiry) o.insert(kRte, *refreshTokenExpiry);
    if (customerId) o.insert(kCustomer, *customerId);
    return o;
}

QString AuthObject::description() const {
    // All six values go into one arg() call, so a percent sequence inside a value is not taken for
    // a placeholder.
    return QStringLiteral(
               "AuthObject(accessToken: %1, refreshToken: %2, tokenType: %3, accessTokenExpiry: %4, "
               "refreshTokenExpiry: %5, customerId: %6)")
        .arg(optionalText(accessToken, true), optionalText(refreshToken, true),
             optionalText(tokenType, false), optionalInt(accessTokenExpiry), optionalInt(refreshTokenExpiry),
             optionalText(customerId, false));
}

Result<AuthToken> AuthToken::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    AuthToken t;
    if (auto f = json::readString(object.value(), QStringLiteral("code"), t.code)) return *f;
    return t;
}

Result<AuthenticationResponse> AuthenticationResponse::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("<top level>"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    const QString headerKey = QStringLiteral("header");
    const QString bodyKey = QStringLiteral("body");
    // An absent key and a null value are reported as different errors, so both are tested before
    // the nested decoder runs.
    if (!o.contains(headerKey)) return json::keyNotFound(headerKey);
    if (o.value(headerKey).isNull()) return json::valueNotFound(headerKey);
    auto header = ResponseMessage::decode(o.value(headerKey));
    if (!header.ok()) return header.error();
    if (!o.contains(bodyKey)) return json::keyNotFound(bodyKey);
    if (o.value(bodyKey).isNull()) return json::valueNotFound(bodyKey);
    // This runs for sealed replies too, so a body that holds only "code" must get through
    // AuthObject::decode before the sealed path below can be reached.
    auto body = AuthObject::decode(o.value(bodyKey));
    if (!body.ok()) return body.error();

    AuthenticationResponse response{header.value(), body.value()};
    // A plain token wins, and the sealed code is then not looked at. Replies with other codes also
    // return here: a 403 without tokens comes back as decoded, so acceptSignInReply can report the
    // server's code and message instead of a decryption error.
    const bool plainToken = response.body.accessToken && !response.body.accessToken->isEmpty();
    const qint64 code = response.header.code;
    if (plainToken || (code != 200 && code != 201)) return response;

    auto sealed = AuthToken::decode(o.value(bodyKey));
    if (!sealed.ok()) return sealed.error();
    if (!sealed.value().code || sealed.value().code->isEmpty()) return response;
    auto opened = decryptAuthObject(*sealed.value().code);
    if (!opened.ok()) return opened.error();
    // The opened object replaces the whole body, so no field of the outer body survives; the
    // header stays as received.
    response.body = opened.value();
    return response;
}

QJsonObject AuthenticationResponse::toJson() const {
    return QJsonObject{{QStringLiteral("header"), header.toJson()}, {QStringLiteral("body"), body.toJson()}};
}

QString AuthenticationResponse::description() const {
    // The code is filled in first, then message and body together, so a "%3" in the server's
    // message is not replaced by the body.
    return QStringLiteral(
               "AuthenticationResponse(header: ResponseMessage(code: %1, message: \"%2\"), body: %3)")
        .arg(header.code)
        .arg(header.message, body.description());
}

Result<GenericReponseWithHeader> GenericReponseWithHeader::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("<top level>"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    if (!o.contains(QStringLiteral("header"))) return json::keyNotFound(QStringLiteral("header"));
    auto header = ResponseMessage::decode(o.value(QStringLiteral("header")));
    if (!header.ok()) return header.error();
    GenericReponseWithHeader g{header.value(), std::nullopt};
    // Here the body is plain text, not an object as in AuthenticationResponse.
    if (auto f = json::readString(o, QStringLiteral("body"), g.body)) return *f;
    return g;
}

QJsonObject GenericReponseWithHeader::toJson() const {
    QJsonObject o{{QStringLiteral("header"), header.toJson()}};
    if (body) o.insert(QStringLiteral("body"), *body);
    return o;
}

QString GenericReponseWithHeader::description() const {
    return QStringLiteral(
               "GenericReponseWithHeader(header: ResponseMessage(code: %1, message: \"%2\"), body: %3)")
        .arg(header.code)
        .arg(header.message, optionalText(body, false));
}

// Setting an empty reader brings back the main bundle as the source.
void setResponseDecryptionSource(InfoValueReader reader) {
    QMutexLocker lock(&sourceLock);
    decryptionSource = std::move(reader);
}

// Returns a copy, so the reader is later called without the lock held, and a replacement does not
// disturb a decryption already under way.
InfoValueReader responseDecryptionSource() {
    QMutexLocker lock(&sourceLock);
    if (decryptionSource) return decryptionSource;
    return [](const QString &key) { return platform::Bundle::main()->object(key); };
}

// Shared by a bad key, a bad IV and badly encoded sealed text. Failures in opening or parsing keep
// their own errors.
Error decryptionConfigurationError() {
    return Error{
        kAuthErrorDomain, -1,
        QStringLiteral("Unable to read the sign-in response. The response decryption configuration is "
                       "missing or invalid.")};
}

Result<AuthObject> decryptAuthObject(const QString &code) {
    return decryptAuthObject(code, responseDecryptionSource());
}

Result<AuthObject> decryptAuthObject(const QString &code, const InfoValueReader &source) {
    const auto key = hexSetting(source, kResponseDecryptionKey);
    // AES keys are 16, 24 or 32 bytes, which means 32, 48 or 64 hex digits in the setting.
    if (!key || (key->size() != 16 && key->size() != 24 && key->size() != 32))
        return decryptionConfigurationError();
    // The IV's length is not tested here; bytesFromHex only ensures at least one byte.
    const auto iv = hexSetting(source, kResponseDecryptionIV);
    if (!iv) return decryptionConfigurationError();
    const auto sealed = strictBase64(code);
    if (!sealed) return decryptionConfigurationError();
    auto plaintext = aesGcmOpen(*key, *iv, *sealed);
    if (!plaintext.ok()) return plaintext.error();
    // The plaintext is JSON with the same keys as a plain body, so the same decoder serves both
    // forms.
    auto parsed = json::parse(plaintext.value());
    if (!parsed.ok()) return parsed.error();
    return AuthObject::decode(parsed.value());
}

// Reads digit pairs in either letter case, with no prefix or separators. Empty text and an odd
// digit count are refused, and one bad character discards the whole result.
std::optional<QByteArray> bytesFromHex(const QString &text) {
    if (text.isEmpty() || text.size() % 2 != 0) return std::nullopt;
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (qsizetype j = i; j < i + 2; ++j) {
            const char16_t c = text.at(j).unicode();
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            // The first digit ends up as the high half: "1F" gives 1, then 1 * 16 + 15 = 31.
            value = value * 16 + digit;
        }
        // Two digits give at most 255, so the value fits in one byte; the cast keeps its bits even
        // where char is signed.
        out.append(static_cast<char>(value));
    }
    return out;
}

} // namespace vorlan::api
