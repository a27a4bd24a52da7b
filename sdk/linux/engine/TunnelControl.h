#pragma once
// The client's side of the tunnel program's control channel (tunnel/README.md):
// frames of a 4-byte big-endian length and one JSON object; typed provider
// configuration values. Our own copy: the SDK links nothing of tunnel/.
#include <QByteArray>
#include <QJsonObject>
#include <QVariantMap>
#include <optional>

namespace vorlan::sdk::tunnelcontrol {

inline constexpr quint32 kMaxFrameBytes = 1u << 20;

QByteArray encodeFrame(const QJsonObject &message);

class FrameDecoder {
public:
    enum class Status { Frame, NeedMore, Invalid };
    void feed(const QByteArray &bytes) { buffer_ += bytes; }
    Status next(QJsonObject *message);

private:
    QByteArray buffer_;
    bool broken_ = false;
};

// Text stays a string, data becomes {"$data": base64}, integers and booleans keep their kind.
QJsonObject providerConfigurationToJson(const QVariantMap &configuration);

} // namespace vorlan::sdk::tunnelcontrol
