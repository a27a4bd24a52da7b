/*
 * Turns messages into length-prefixed frames and back, and converts the values inside them between
 * QVariant and JSON. FrameDecoder collects bytes as they come, in pieces of whatever size, and
 * next() takes one frame off the front per call, so a reader calls it until it says NeedMore. The
 * variant functions call themselves for nested maps and lists and mark binary data, which JSON has
 * no type for. Errors cross as a small object with two optional details.
 */
#include "tunnel/ControlProtocol.h"

#include "tunnel/OpenVPNClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <cmath>

namespace vorlan::tunnel::control {

QByteArray encodeFrame(const QJsonObject &message) {
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    // The length counts the body without these four bytes: a body of 300 bytes starts with 00 00
    // 01 2C.
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

FrameDecoder::Status FrameDecoder::next(QJsonObject *message, QString *error) {
    auto fail = [&](const QString &why) {
        // Stays set for good: after a bad frame there is no telling where the next one starts, so
        // later calls fail too, whatever is fed.
        broken_ = true;
        buffer_.clear();
        if (error) *error = why;
        return Status::Invalid;
    };
    if (broken_) return fail(QStringLiteral("stream already broken"));
    if (buffer_.size() < 4) return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    // Checked before the body is waited for, so a huge length is refused at once instead of
    // filling the buffer. A length of exactly kMaxFrameBytes still passes.
    if (length > kMaxFrameBytes) return fail(QStringLiteral("frame of %1 bytes is too long").arg(length));
    // The check above made sure of four bytes, so the unsigned subtraction cannot wrap. With 12
    // bytes buffered and a length of 10, 8 < 10 asks for more and leaves the buffer as it is.
    if (quint32(buffer_.size()) - 4 < length) return Status::NeedMore;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(buffer_.mid(4, int(length)), &parseError);
    // Removes this frame alone; bytes of the next one stay for the next call.
    buffer_.remove(0, int(length) + 4);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("frame is not a JSON object"));
    *message = document.object();
    return Status::Frame;
}

QJsonValue variantToJson(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        // Base64 is plain ASCII, so Latin-1 loses nothing. The one-key object is what
        // variantFromJson knows the data by.
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), variantToJson(it.value()));
        return object;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(variantToJson(item));
        return array;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

QVariant variantFromJson(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // An object with a second key, or with a "$data" that is not a string, is an ordinary map.
        // A real map whose single key is "$data" with a text value comes back as bytes, so that
        // key is reserved.
        if (object.size() == 1 && object.value(QStringLiteral("$data")).isString())
            return QByteArray::fromBase64(object.value(QStringLiteral("$data")).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), variantFromJson(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &item : value.toArray())
            list.append(variantFromJson(item));
        return list;
    }
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // The bound lies just below 2^53, up to which a double holds each integer exactly. So 3.0
        // becomes the integer 3, while 2.5 and 1e16 stay doubles.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15) return qint64(number);
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool();
    // Null and undefined become an invalid QVariant.
    default:
        return {};
    }
}

std::optional<QVariantMap> providerConfigurationFromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QVariant converted = variantFromJson(value);
    // An object can also convert to bytes, when it is just {"$data": …}; that is no configuration.
    if (converted.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return converted.toMap();
}

QJsonObject errorToJson(const ProviderError &error) {
    QJsonObject object{{QStringLiteral("domain"), error.error.domain},
                       {QStringLiteral("code"), error.error.code},
                       {QStringLiteral("message"), error.error.message}};
    // Of userInfo, just these two entries cross, each when it has the expected type; others are
    // left out without a word.
    const QVariant fatal = error.userInfo.value(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey));
    if (fatal.typeId() == QMetaType::Bool) object.insert(QStringLiteral("fatal"), fatal.toBool());
    const QVariant reason = error.userInfo.value(QString::fromLatin1(kOpenVPNAdapterErrorMessageKey));
    if (reason.typeId() == QMetaType::QString) object.insert(QStringLiteral("reason"), reason.toString());
    return object;
}

std::optional<ProviderError> errorFromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    // Missing or mistyped fields do not fail the conversion: they become empty text and code 0.
    // Only a value that is no object gives nullopt.
    const QJsonObject object = value.toObject();
    ProviderError error{Error{object.value(QStringLiteral("domain")).toString(),
                              object.value(QStringLiteral("code")).toInt(),
                              object.value(QStringLiteral("message")).toString()},
                        {}};
    if (object.value(QStringLiteral("fatal")).isBool())
        error.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey),
                              object.value(QStringLiteral("fatal")).toBool());
    if (object.value(QStringLiteral("reason")).isString())
        error.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorMessageKey),
                              object.value(QStringLiteral("reason")).toString());
    return error;
}

} // namespace vorlan::tunnel::control
