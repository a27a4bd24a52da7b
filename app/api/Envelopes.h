#pragma once
// Reply envelopes: the gateway's header/body envelope (ApiResponse) and the
// plain {"body": …} wrapper (HttpResponseModel), with the contract every reply
// model meets (the counterpart of EmptyObjectRepresentable): a strict decoder
// and the list of its own JSON keys.
#include "app/api/Json.h"
#include "platform/Error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <concepts>
#include <optional>

namespace vorlan::api {

template <class T>
concept ReplyModel = requires(const QJsonValue &json) {
    { T::decode(json) } -> std::same_as<Result<T>>;
    { T::codingKeys() } -> std::convertible_to<QStringList>;
};

// Models that can describe themselves for a log line (secrets masked).
template <class T>
concept Describable = requires(const T &value) {
    { value.description() } -> std::convertible_to<QString>;
};

template <class T>
concept JsonEncodable = requires(const T &value) {
    { value.toJson() } -> std::convertible_to<QJsonValue>;
};

template <class T> QString describe(const T &value) {
    if constexpr (Describable<T>) {
        return value.description();
    } else {
        return QStringLiteral("<reply>");
    }
}

// Lenient optional read of a body member: absent member → none; a member that
// is not an object → error; an object holding none of T's keys that does not
// decode → none; otherwise T or its decoding error.
template <ReplyModel T>
Result<std::optional<T>> decodeLenient(const QJsonObject &container, const QString &key) {
    using Out = Result<std::optional<T>>;
    if (!container.contains(key)) return Out(std::optional<T>());
    const QJsonValue value = container.value(key);
    if (!value.isObject()) return json::typeMismatch(key, QStringLiteral("an object"));
    const QJsonObject object = value.toObject();
    bool holdsOwnKey = false;
    for (const QString &own : QStringList(T::codingKeys())) {
        if (object.contains(own)) {
            holdsOwnKey = true;
            break;
        }
    }
    Result<T> decoded = T::decode(value);
    if (!decoded.ok()) {
        if (holdsOwnKey) return decoded.error();
        return Out(std::optional<T>());
    }
    return Out(std::optional<T>(std::move(decoded.value())));
}

struct ApiResponseHeader {
    qint64 responseCode = 0; // "response_code"
    QString message;         // "message"

    static Result<ApiResponseHeader> decode(const QJsonValue &json) {
        auto object = json::object(json, QStringLiteral("header"));
        if (!object.ok()) return object.error();
        ApiResponseHeader header;
        if (auto f = json::readInt64(object.value(), QStringLiteral("response_code"), header.responseCode))
            return *f;
        if (auto f = json::readString(object.value(), QStringLiteral("message"), header.message)) return *f;
        return header;
    }
};

// {"header": {"response_code", "message"}, "body": T?}; decoded only.
template <ReplyModel T> struct ApiResponse {
    ApiResponseHeader header;
    std::optional<T> body;

    static QStringList codingKeys() { return {QStringLiteral("header"), QStringLiteral("body")}; }

    static Result<ApiResponse> decode(const QJsonValue &json) {
        auto object = json::object(json, QStringLiteral("<top level>"));
        if (!object.ok()) return object.error();
        QJsonObject headerObject;
        if (auto f = json::readObject(object.value(), QStringLiteral("header"), headerObject)) return *f;
        auto header = ApiResponseHeader::decode(headerObject);
        if (!header.ok()) return header.error();
        auto body = decodeLenient<T>(object.value(), QStringLiteral("body"));
        if (!body.ok()) return body.error();
        return ApiResponse{header.value(), std::move(body.value())};
    }
};

// {"body": T}; decoded and encoded.
template <ReplyModel T> struct HttpResponseModel {
    T body;

    static QStringList codingKeys() { return {QStringLiteral("body")}; }

    static Result<HttpResponseModel> decode(const QJsonValue &json) {
        auto object = json::object(json, QStringLiteral("<top level>"));
        if (!object.ok()) return object.error();
        if (!object.value().contains(QStringLiteral("body")))
            return json::keyNotFound(QStringLiteral("body"));
        const QJsonValue value = object.value().value(QStringLiteral("body"));
        if (value.isNull()) return json::valueNotFound(QStringLiteral("body"));
        auto body = T::decode(value);
        if (!body.ok()) return body.error();
        return HttpResponseModel{std::move(body.value())};
    }

    QJsonValue toJson() const requires JsonEncodable<T> {
        return QJsonObject{{QStringLiteral("body"), body.toJson()}};
    }

    QString description() const { return QStringLiteral("HttpResponseModel(body: %1)").arg(describe(body)); }
};

} // namespace vorlan::api
