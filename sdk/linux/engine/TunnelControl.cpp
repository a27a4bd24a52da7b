/*
 * Converts between JSON objects and the length-prefixed frames of the control channel, and turns
 * typed configuration values into JSON. Received bytes pile up in the decoder, which hands out one
 * object per call until it needs more; after one bad frame it stays invalid, since the next
 * frame's start can no longer be trusted.
 */
#include "sdk/linux/engine/TunnelControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

namespace vorlan::sdk::tunnelcontrol {

QByteArray encodeFrame(const QJsonObject &message) {
    // The length counts the body alone: {"type":"stop"} is 15 bytes, so the frame is 19.
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
}

FrameDecoder::Status FrameDecoder::next(QJsonObject *message) {
    if (broken_) return Status::Invalid;
    if (buffer_.size() < 4) return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    if (length > kMaxFrameBytes) {
        broken_ = true;
        return Status::Invalid;
    }
    // The cap checked above also keeps 4 + length from overflowing. A partial frame stays in the
    // buffer untouched.
    if (quint32(buffer_.size()) < 4 + length) return Status::NeedMore;
    const QByteArray body = buffer_.mid(4, int(length));
    buffer_.remove(0, int(4 + length));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        broken_ = true;
        return Status::Invalid;
    }
    *message = document.object();
    return Status::Frame;
}

namespace {
QJsonValue toJson(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return qint64(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    default:
        // Other types, a string list for instance, become null while their key stays.
        return QJsonValue();
    }
}
} // namespace

QJsonObject providerConfigurationToJson(const QVariantMap &configuration) {
    return toJson(configuration).toObject();
}

} // namespace vorlan::sdk::tunnelcontrol
