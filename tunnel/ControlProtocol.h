#pragma once
// Frames of the control channel between the tunnel program and its client:
// a 4-byte big-endian length, then that many bytes of one UTF-8 JSON object.
// tunnel/README.md lists the messages.
#include "tunnel/ProviderError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantMap>
#include <optional>

namespace vorlan::tunnel::control {

inline constexpr quint32 kMaxFrameBytes = 1u << 20;

QByteArray encodeFrame(const QJsonObject &message);

class FrameDecoder {
public:
    enum class Status { Frame, NeedMore, Invalid };
    void feed(const QByteArray &bytes) { buffer_ += bytes; }
    // Takes the next complete frame. Invalid (too long, not a JSON object)
    // leaves the decoder unusable: the peer is not speaking the protocol.
    Status next(QJsonObject *message, QString *error = nullptr);

private:
    QByteArray buffer_;
    bool broken_ = false;
};

// Typed values of a provider configuration in JSON: text is a string, data is
// {"$data": "<base64>"}, a number with no fraction is an integer, others are
// doubles, booleans stay booleans; objects and arrays nest.
QJsonValue variantToJson(const QVariant &value);
QVariant variantFromJson(const QJsonValue &value);
std::optional<QVariantMap> providerConfigurationFromJson(const QJsonValue &value);

QJsonObject errorToJson(const ProviderError &error);
std::optional<ProviderError> errorFromJson(const QJsonValue &value);

} // namespace vorlan::tunnel::control
