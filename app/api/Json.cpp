/*
 * Turns JSON bytes and object members into typed values and hands the first problem back as an
 * Error. The public readers pair one of two templates, for a required or an optional member, with
 * a small reader lambda that checks the kind of a single value. A Failure without a value means
 * success. The required and optional readers share their names, so the type of the out parameter
 * decides which rule applies.
 */
#include "app/api/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace vorlan::api::json {

Error dataCorrupted(const QString &what) {
    return Error{kDecodingErrorDomain, kCorruptCode,
                 QStringLiteral("The data couldn't be read: %1.").arg(what)};
}
Error typeMismatch(const QString &key, const QString &expected) {
    return Error{kDecodingErrorDomain, kCorruptCode,
                 QStringLiteral("Expected %1 for key \"%2\".").arg(expected, key)};
}
Error keyNotFound(const QString &key) {
    return Error{kDecodingErrorDomain, kNotFoundCode, QStringLiteral("No value for key \"%1\".").arg(key)};
}
Error valueNotFound(const QString &key) {
    return Error{kDecodingErrorDomain, kNotFoundCode, QStringLiteral("Null value for key \"%1\".").arg(key)};
}

Result<QJsonValue> parse(const QByteArray &bytes) {
    if (bytes.trimmed().isEmpty()) return dataCorrupted(QStringLiteral("the input is empty"));
    // Wrap so that top-level fragments parse too.
    QJsonParseError error{};
    // Takes a bare 5 as [5] and returns element 0. The size check below refuses text such as 1,2,
    // which is a valid array only because of the added brackets.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return dataCorrupted(QStringLiteral("it isn't valid JSON"));
    return doc.array().at(0);
}

Result<QJsonObject> object(const QJsonValue &value, const QString &what) {
    if (!value.isObject()) return typeMismatch(what, QStringLiteral("an object"));
    return value.toObject();
}

// Integers are taken from the variant, not through double, because a double is exact only up to
// 2^53: 9007199254740993 would lose its last digit. The double path serves spellings such as 3.0,
// which gives 3, while 3.5 gives none.
std::optional<qint64> integerValue(const QJsonValue &value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) return v.toLongLong();
    const double d = value.toDouble();
    // The bounds are -2^63, which fits, and 2^63, which is one past the largest qint64 and so
    // excluded. They must be tested before the cast, since converting a double out of range is
    // undefined.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<qint64>(d);
}

namespace {

// Missing and null are separate errors here. On failure the caller's out keeps its old value,
// because the readers check the kind before they assign.
template <class T, class Read>
Failure readRequired(const QJsonObject &o, const QString &key, T &out, Read read) {
    if (!o.contains(key)) return keyNotFound(key);
    const QJsonValue v = o.value(key);
    if (v.isNull()) return valueNotFound(key);
    return read(v, out);
}

// Clears out first, so no earlier value survives an absent member or a failure. A value of the
// wrong kind is still an error, not none.
template <class T, class Read>
Failure readOptional(const QJsonObject &o, const QString &key, std::optional<T> &out, Read read) {
    out.reset();
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    T value{};
    if (auto failure = read(v, value)) return failure;
    out = std::move(value);
    return std::nullopt;
}

auto stringReader(const QString &key) {
    return [key](const QJsonValue &v, QString &out) -> Failure {
        if (!v.isString()) return typeMismatch(key, QStringLiteral("a text"));
        out = v.toString();
        return std::nullopt;
    };
}
// Accepts 2 and 2.0 but refuses the text "2", as integerValue takes JSON numbers only.
auto intReader(const QString &key) {
    return [key](const QJsonValue &v, qint64 &out) -> Failure {
        const auto i = integerValue(v);
        if (!i) return typeMismatch(key, QStringLiteral("an integer"));
        out = *i;
        return std::nullopt;
    };
}
auto boolReader(const QString &key) {
    return [key](const QJsonValue &v, bool &out) -> Failure {
        if (!v.isBool()) return typeMismatch(key, QStringLiteral("a boolean"));
        out = v.toBool();
        return std::nullopt;
    };
}

} // namespace

Failure readString(const QJsonObject &o, const QString &key, QString &out) {
    return readRequired(o, key, out, stringReader(key));
}
Failure readString(const QJsonObject &o, const QString &key, std::optional<QString> &out) {
    return readOptional(o, key, out, stringReader(key));
}
Failure readInt64(const QJsonObject &o, const QString &key, qint64 &out) {
    return readRequired(o, key, out, intReader(key));
}
Failure readInt64(const QJsonObject &o, const QString &key, std::optional<qint64> &out) {
    return readOptional(o, key, out, intReader(key));
}
Failure readBool(const QJsonObject &o, const QString &key, bool &out) {
    return readRequired(o, key, out, boolReader(key));
}
Failure readBool(const QJsonObject &o, const QString &key, std::optional<bool> &out) {
    return readOptional(o, key, out, boolReader(key));
}
Failure readObject(const QJsonObject &o, const QString &key, QJsonObject &out) {
    return readRequired(o, key, out, [key](const QJsonValue &v, QJsonObject &obj) -> Failure {
        if (!v.isObject()) return typeMismatch(key, QStringLiteral("an object"));
        obj = v.toObject();
        return std::nullopt;
    });
}

} // namespace vorlan::api::json
