/*
 * Builds the HTTP client's error values and reduces them to application errors with a text for the
 * user. A builder fills the outer client error and, where there is a cause, puts it beneath.
 * mapNetworkError then takes the cause if present, else the outer error, keeps its code and
 * replaces domain and message.
 */
#include "app/api/NetworkErrors.h"

#include <algorithm>

namespace vorlan::api {

HttpClientError transportError(int urlCode, const QString &detail) {
    return HttpClientError{
        Error{kHttpClientErrorDomain, 13, QStringLiteral("Session task failed with error: ") + detail},
        Error{kUrlErrorDomain, urlCode, detail}};
}

// With nothing beneath, mapping this error yields the client's code 9; the HTTP status stands only
// in this message, which the mapping replaces.
HttpClientError unacceptableStatus(int status) {
    return HttpClientError{Error{kHttpClientErrorDomain, UnacceptableStatusCode,
                                 QStringLiteral("Response status code was unacceptable: %1.").arg(status)},
                           std::nullopt};
}

// The cause goes beneath, so its own code is what mapNetworkError passes on.
HttpClientError responseSerializationFailed(const Error &cause) {
    return HttpClientError{Error{kHttpClientErrorDomain, ResponseSerializationFailed,
                                 QStringLiteral("Response could not be serialized: ") + cause.message},
                           cause};
}

HttpClientError cancelledError() {
    return HttpClientError{
        Error{kHttpClientErrorDomain, RequestCancelled, QStringLiteral("Request explicitly cancelled.")},
        Error{kUrlErrorDomain, Cancelled, QStringLiteral("cancelled")}};
}

HttpClientError requestAdaptationFailed(const QString &reason) {
    return HttpClientError{
        Error{kHttpClientErrorDomain, RequestAdaptationFailed, QStringLiteral("Request adaption failed with error: ") + reason},
        std::nullopt};
}

QByteArray unsafeHeader(const QList<QPair<QByteArray, QByteArray>> &headers) {
    auto unsafe = [](const QByteArray &text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and count as below 0x20.
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0x7f;
        });
    };
    // Names are checked like values. A nameless header needs the placeholder, because an empty
    // result means that nothing was found.
    for (const auto &[name, value] : headers)
        if (unsafe(name) || unsafe(value)) return name.isEmpty() ? QByteArray("(unnamed)") : name;
    return {};
}

Error innermostError(const HttpClientError &error) {
    return error.underlying ? *error.underlying : error.error;
}

// The texts end in an open bracket that the return line closes around the code, so -1001 ends in
// "Please try again. (-1001)".
QString networkErrorMessage(int code) {
    QString literal;
    switch (code) {
    case NotConnectedToInternet:
        literal = QStringLiteral("The Internet connection appears to be offline. (");
        break;
    case TimedOut:
        literal = QStringLiteral("We were unable to complete your request. Please try again. (");
        break;
    default:
        literal = QStringLiteral("Something went wrong. Please try again later or contact support. (");
    }
    return literal + QString::number(code) + QStringLiteral(")");
}

Error wrapNetworkError(const Error &error) {
    return Error{kVorlanErrorDomain, error.code, networkErrorMessage(error.code)};
}

Error mapNetworkError(const HttpClientError &error) {
    return wrapNetworkError(innermostError(error));
}

} // namespace vorlan::api
