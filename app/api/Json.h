#pragma once
// Strict JSON reading for reply models: member names match exactly, a value of
// the wrong kind is an error, a missing or null optional member is absent.
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace vorlan::api::json {

inline const QString kDecodingErrorDomain = QStringLiteral("JSONDecoding");
// Codes as the platform's decoder reports them: corrupt data or a type
// mismatch, and a missing key or value.
constexpr int kCorruptCode = 4864;
constexpr int kNotFoundCode = 4865;

Error dataCorrupted(const QString &what);
Error typeMismatch(const QString &key, const QString &expected);
Error keyNotFound(const QString &key);
Error valueNotFound(const QString &key);

// Parses any JSON text (top-level fragments accepted).
Result<QJsonValue> parse(const QByteArray &bytes);
Result<QJsonObject> object(const QJsonValue &value, const QString &what);

using Failure = std::optional<Error>;

Failure readString(const QJsonObject &o, const QString &key, QString &out);
Failure readString(const QJsonObject &o, const QString &key, std::optional<QString> &out);
Failure readInt64(const QJsonObject &o, const QString &key, qint64 &out);
Failure readInt64(const QJsonObject &o, const QString &key, std::optional<qint64> &out);
Failure readBool(const QJsonObject &o, const QString &key, bool &out);
Failure readBool(const QJsonObject &o, const QString &key, std::optional<bool> &out);
Failure readObject(const QJsonObject &o, const QString &key, QJsonObject &out);

// An integral JSON number that fits in 64 bits.
std::optional<qint64> integerValue(const QJsonValue &value);

} // namespace vorlan::api::json
