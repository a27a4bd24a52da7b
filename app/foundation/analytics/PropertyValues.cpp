/*
 * Decides which QVariant kinds an analytics event may carry and turns them into JSON.
 * clientProperties() unwraps each value with plainText(), then keeps it if isClientValue() agrees;
 * toJson() later does the conversion. isClientValue() and toJson() have to know the same kinds:
 * one added to the first alone would be sent as the text made by describe().
 */
#include "app/foundation/analytics/PropertyValues.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <optional>

namespace vorlan::analytics {
namespace {

bool isNumberOrBool(const QMetaType &type) {
    switch (type.id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isNull(const QVariant &value) {
    // Covers both an empty QVariant and one holding nullptr, as made by nullValue(). A null
    // QString is not null here and is sent as empty text.
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

// Not a built-in kind with a constant id, so it is compared as a QMetaType rather than in a
// switch.
const QMetaType kOptionalText = QMetaType::fromType<std::optional<QString>>();

} // namespace

QVariant nullValue() {
    return QVariant::fromValue(nullptr);
}

bool isClientValue(const QVariant &value) {
    if (isNull(value)) return true;
    const QMetaType type = value.metaType();
    if (isNumberOrBool(type)) return true;
    switch (type.id()) {
    case QMetaType::QString:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const auto list = value.toList();
        // One unsupported item rejects the whole list, at whatever depth: a number beside a
        // QByteArray fails. An empty list passes.
        return std::all_of(list.begin(), list.end(), [](const QVariant &v) { return isClientValue(v); });
    }
    case QMetaType::QVariantMap: {
        const auto map = value.toMap();
        return std::all_of(map.begin(), map.end(), [](const QVariant &v) { return isClientValue(v); });
    }
    default:
        return false;
    }
}

// Replaces optional texts, also inside lists and maps: a list of optional "a" and an empty
// optional becomes "a" and null. This has to run before isClientValue(), which does not accept
// optionals.
QVariant plainText(const QVariant &value) {
    if (value.metaType() == kOptionalText) {
        const auto text = value.value<std::optional<QString>>();
        return text ? QVariant(*text) : nullValue();
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList out;
        for (const auto &item : value.toList())
            out.append(plainText(item));
        return out;
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap out;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), plainText(it.value()));
        return out;
    }
    return value;
}

Properties clientProperties(const QVariantMap &properties, QStringList *dropped) {
    Properties out;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QVariant value = plainText(it.value());
        if (isClientValue(value)) {
            out.insert(it.key(), value);
        } else if (dropped) {
            // Names the top-level key, even when the unsupported value sits deeper. Without a list
            // the property is left out silently.
            dropped->append(it.key());
        }
    }
    return out;
}

QJsonValue toJson(const QVariant &value) {
    if (isNull(value)) return QJsonValue(QJsonValue::Null);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        // Kept as an integer: 9007199254740993 would lose its last digit as a double.
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        // Converted to UTC and written without a zone or milliseconds: 12:30 at UTC+2 becomes
        // 10:30:00.
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const auto &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        // Reached by values that skipped isClientValue(), since MixpanelClient::track() converts
        // without checking.
        return describe(value);
    }
}

QString describe(const QVariant &value) {
    if (value.canConvert<QString>()) {
        const QString text = value.toString();
        if (!text.isEmpty()) return text;
    }
    // An empty QByteArray converts to empty text and so ends up as "<QByteArray>".
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName() ? value.typeName() : "unknown"));
}

} // namespace vorlan::analytics
