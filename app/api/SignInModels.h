#pragma once
// Records of the identity service's token replies. The sign-in reply carries
// its token record either in the clear or AES-GCM sealed in "code".
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace vorlan::api {

inline const QString kAuthErrorDomain = QStringLiteral("VORLANVPNAuth");

struct ResponseMessage {
    qint64 code = 0; // "response_code"
    QString message; // "message"

    static QStringList codingKeys() { return {QStringLiteral("response_code"), QStringLiteral("message")}; }
    static Result<ResponseMessage> decode(const QJsonValue &json);
    QJsonObject toJson() const;
    bool operator==(const ResponseMessage &) const = default;
};

struct AuthObject {
    std::optional<QString> accessToken;       // "oem-at"
    std::optional<QString> refreshToken;      // "oem-rt"
    std::optional<QString> tokenType;         // "oem-type"
    std::optional<qint64> accessTokenExpiry;  // "oem-ate"
    std::optional<qint64> refreshTokenExpiry; // "oem-rte"
    std::optional<QString> customerId;        // "customer_id"

    static QStringList codingKeys();
    static Result<AuthObject> decode(const QJsonValue &json);
    QJsonObject toJson() const;  // present fields only
    QString description() const; // tokens masked
    bool operator==(const AuthObject &) const = default;
};

struct AuthToken {
    std::optional<QString> code; // "code": Base64 of ciphertext + 16-byte tag

    static QStringList codingKeys() { return {QStringLiteral("code")}; }
    static Result<AuthToken> decode(const QJsonValue &json);
};

struct AuthenticationResponse {
    ResponseMessage header; // "header"
    AuthObject body;        // "body"

    static QStringList codingKeys() { return {QStringLiteral("header"), QStringLiteral("body")}; }
    // Plain or sealed body; a sealed one is opened with the configured key and IV.
    static Result<AuthenticationResponse> decode(const QJsonValue &json);
    QJsonObject toJson() const;
    QString description() const;
};

struct GenericReponseWithHeader {
    ResponseMessage header;      // "header"
    std::optional<QString> body; // "body"

    static QStringList codingKeys() { return {QStringLiteral("header"), QStringLiteral("body")}; }
    static Result<GenericReponseWithHeader> decode(const QJsonValue &json);
    QJsonObject toJson() const;
    QString description() const;
};

// Where the decryption key and IV come from: a reader of the information-list
// values "Response Decryption Key" and "Response Decryption IV" (read on every
// decryption; a value that is not text counts as missing). By default the main
// bundle's Info.plist.
using InfoValueReader = std::function<QVariant(const QString &key)>;
void setResponseDecryptionSource(InfoValueReader reader);
InfoValueReader responseDecryptionSource();

inline const QString kResponseDecryptionKey = QStringLiteral("Response Decryption Key");
inline const QString kResponseDecryptionIV = QStringLiteral("Response Decryption IV");

// Opens the sealed token record.
Result<AuthObject> decryptAuthObject(const QString &code);
Result<AuthObject> decryptAuthObject(const QString &code, const InfoValueReader &source);
std::optional<QByteArray> bytesFromHex(const QString &text);
Error decryptionConfigurationError();

} // namespace vorlan::api
