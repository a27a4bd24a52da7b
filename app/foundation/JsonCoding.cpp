/*
 * Converts between a single JSON value and its compact text. QJsonDocument holds only arrays and
 * objects at the top, so both directions put the value in a one-element array and take it out
 * again.
 */
#include "app/foundation/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace vorlan::foundation::json {
namespace {

// Walks the whole tree, because Qt would write a nested infinity or NaN as null and lose it
// silently.
bool isFinite(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue &element : value.toArray())
            if (!isFinite(element)) return false;
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!isFinite(it.value())) return false;
        return true;
    }
    default:
        return true;
    }
}

} // namespace

std::optional<QByteArray> serialize(const QJsonValue &value) {
    if (value.isUndefined() || !isFinite(value)) return std::nullopt;
    // Wrapping in an array lets QJsonDocument write scalars too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: "[5]" becomes "5".
    return wrapped.mid(1, wrapped.size() - 2);
}

std::optional<QJsonValue> parse(const QByteArray &data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + data + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray array = doc.array();
    // Empty data gives "[]" and "1,2" gives two elements; both are refused. The text "null" passes
    // as a JSON null.
    if (array.size() != 1) return std::nullopt;
    return array.first();
}

} // namespace vorlan::foundation::json
