#pragma once
// The HTTP client's errors and their mapping to the application's error values.
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace vorlan::api {

inline const QString kVorlanErrorDomain = QStringLiteral("VORLANVPNError");
inline const QString kUrlErrorDomain = QStringLiteral("URLError");
inline const QString kHttpClientErrorDomain = QStringLiteral("HTTPClient");

// Transport error codes (the platform URL-loading codes the texts are keyed by).
enum UrlErrorCode {
    Cancelled = -999,
    TimedOut = -1001,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    NotConnectedToInternet = -1009,
    SecureConnectionFailed = -1200,
    UnknownTransportError = -1,
};

// Codes of the client's own errors that have no transport error beneath.
enum HttpClientErrorCode {
    UnacceptableStatusCode = 9, // validation refused the HTTP status; the status is in the message
    ResponseSerializationFailed = 10,
    RequestCancelled = 11,
    RequestAdaptationFailed = 12, // the request was not sent: a header value it would carry is unsafe
};

// An error of the HTTP client: its own error and, for transport failures, the
// underlying transport error.
struct HttpClientError {
    Error error;
    std::optional<Error> underlying;
};

HttpClientError transportError(int urlCode, const QString &detail);
HttpClientError unacceptableStatus(int status);
HttpClientError responseSerializationFailed(const Error &cause);
// A cancelled transfer: the client's error over the transport's -999.
HttpClientError cancelledError();
// A request refused before it is sent; `reason` says which header and why.
HttpClientError requestAdaptationFailed(const QString &reason);
// The name of the first header whose value holds a control character (CR, LF,
// NUL, …: it would end the header and start another); empty when all are safe.
QByteArray unsafeHeader(const QList<QPair<QByteArray, QByteArray>> &headers);

Error innermostError(const HttpClientError &error);
QString networkErrorMessage(int code);
Error wrapNetworkError(const Error &error);
Error mapNetworkError(const HttpClientError &error);

} // namespace vorlan::api
