#pragma once
// Turns one HTTP reply into the caller's two-case result: server-declared
// session errors first, then decoding by host role, else the mapped transport
// or HTTP error.
#include "app/api/ApiLog.h"
#include "app/api/Endpoint.h"
#include "app/api/Envelopes.h"
#include "app/api/NetworkErrors.h"

#include <QByteArray>
#include <optional>

namespace vorlan::api {

// What the HTTP client hands back for one request.
struct RawReply {
    std::optional<QByteArray> body;
    std::optional<int> httpStatus;
    std::optional<HttpClientError> error;
    std::optional<double> durationSeconds; // task interval, when measured
};

inline const QString kServerErrorDomain = QStringLiteral("Error");

// A body whose "header" carries a number "response_code" and a text "message"
// logs the message; codes 401, 10000 and 409 become an error of domain "Error".
std::optional<Error> serverDeclaredError(const QByteArray &body);

Error missingBodyError();

// A decoder's outcome: a result it yields, or an error it raises.
template <class T> struct Decoding {
    std::optional<Result<T>> yielded;
    std::optional<Error> raised;
    static Decoding yield(Result<T> result) { return Decoding{std::move(result), std::nullopt}; }
    static Decoding raise(Error error) { return Decoding{std::nullopt, std::move(error)}; }
};

template <ReplyModel T> Decoding<T> decodePlain(const QByteArray &bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed.ok()) return Decoding<T>::raise(parsed.error());
    auto value = T::decode(parsed.value());
    if (!value.ok()) return Decoding<T>::raise(value.error());
    return Decoding<T>::yield(Result<T>(std::move(value.value())));
}

template <ReplyModel T> Decoding<T> handleDialerGatewayResponse(const QByteArray &bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed.ok()) return Decoding<T>::raise(parsed.error());
    auto envelope = ApiResponse<T>::decode(parsed.value());
    if (!envelope.ok()) return Decoding<T>::raise(envelope.error());
    auto &response = envelope.value();
    if (response.header.responseCode == 200) {
        if (!response.body) return Decoding<T>::raise(missingBodyError());
        return Decoding<T>::yield(Result<T>(std::move(*response.body)));
    }
    return Decoding<T>::yield(
        Error{kVorlanErrorDomain, static_cast<int>(response.header.responseCode), response.header.message});
}

template <ReplyModel T> Decoding<T> handleFusionAuthRsponse(const QByteArray &bytes) {
    Decoding<T> decoded = decodePlain<T>(bytes);
    if (decoded.yielded)
        apiLog(QStringLiteral("handleFusionAuthRsponse(_:): ") + describe(decoded.yielded->value()));
    return decoded;
}

template <ReplyModel T> Decoding<T> decodeResponse(const QByteArray &bytes, Host host) {
    switch (host) {
    case Host::DialerGateway:
        return handleDialerGatewayResponse<T>(bytes);
    case Host::FusionAuth:
        return handleFusionAuthRsponse<T>(bytes);
    case Host::S3:
    case Host::RemoteConfiguration:
        break;
    }
    return decodePlain<T>(bytes);
}

template <ReplyModel T> Result<T> handleResponse(const RawReply &reply, Host host) {
    if (reply.body) {
        if (auto declared = serverDeclaredError(*reply.body)) return *declared;
    }
    const bool badRequest = reply.httpStatus && *reply.httpStatus == 400;
    if (reply.error && !badRequest) return mapNetworkError(*reply.error);

    Decoding<T> decoded = decodeResponse<T>(reply.body.value_or(QByteArray()), host);
    if (decoded.raised) return wrapNetworkError(*decoded.raised);
    Result<T> result = std::move(*decoded.yielded);
    // A 400 reply never counts as success, whatever its body decodes to.
    if (badRequest && result.ok())
        return mapNetworkError(reply.error ? *reply.error : unacceptableStatus(400));
    return result;
}

} // namespace vorlan::api
