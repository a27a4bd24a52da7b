/*
 * Recognises session errors that a server declares inside a reply body, and builds the error for a
 * successful envelope that has no body.
 */
#include "app/api/ResponseHandling.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::api {

// handleResponse calls this before decoding by host. Text that is not JSON, or has no complete
// header, gives no error here and is left to the later steps.
std::optional<Error> serverDeclaredError(const QByteArray &body) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue header = doc.object().value(QStringLiteral("header"));
    if (!header.isObject()) return std::nullopt;
    const auto code = json::integerValue(header.toObject().value(QStringLiteral("response_code")));
    const QJsonValue message = header.toObject().value(QStringLiteral("message"));
    if (!code || !message.isString()) return std::nullopt;
    // Logged for other codes too, including 200, hence before the test.
    apiLog(QStringLiteral("Extracted API Error: ") + redactText(message.toString()));
    if (*code == 401 || *code == 10000 || *code == 409)
        return Error{kServerErrorDomain, static_cast<int>(*code), message.toString()};
    return std::nullopt;
}

Error missingBodyError() {
    return Error{
        kVorlanErrorDomain, -1,
        QStringLiteral("Unable to get response. response_code = 200 but the body is nil or empty OR Doesn't "
                       "have the expected response with exact type")};
}

} // namespace vorlan::api
