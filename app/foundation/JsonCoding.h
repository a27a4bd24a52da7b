#pragma once
// Structured values in the user defaults as JSON.
//
// A coded value is one byte value holding the compact JSON of the value (an
// absent value is the JSON null, which reads back as no value). A coded list is
// a list of byte values, one JSON document per element. Nothing here reports a
// failure: unreadable data reads as no value, unencodable data is not stored.
//
// A record type plugs in by specialising JsonCoder<T>:
//   static QJsonValue toJson(const T &);
//   static std::optional<T> fromJson(const QJsonValue &);
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

namespace vorlan::foundation {

template <class T> struct JsonCoder; // specialised per stored record type

namespace json {
// Compact JSON text of any JSON value (top-level scalars included); no value
// when the tree holds a non-finite number, which JSON cannot express.
std::optional<QByteArray> serialize(const QJsonValue &value);
// The one JSON value in `data`; no value when it is not exactly one valid document.
std::optional<QJsonValue> parse(const QByteArray &data);
inline const QByteArray kNull = QByteArrayLiteral("null");
} // namespace json

template <class T> std::optional<QByteArray> encodeJson(const T &value) {
    return json::serialize(JsonCoder<T>::toJson(value));
}

template <class T> std::optional<T> decodeJson(const QByteArray &data) {
    const auto value = json::parse(data);
    if (!value) return std::nullopt;
    return JsonCoder<T>::fromJson(*value);
}

// Reads the coded value under `key`: no value when absent, not a byte value,
// not decodable as T, or the JSON null.
template <class T> std::optional<T> decodedValue(const platform::UserDefaults &defaults, const QString &key) {
    const auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    return decodeJson<T>(*data);
}

// Stores `value` as a coded value (no value is stored as the JSON null). When
// encoding fails the key is removed.
template <class T>
void setEncodedValue(platform::UserDefaults &defaults, const std::optional<T> &value, const QString &key) {
    const std::optional<QByteArray> data =
        value ? encodeJson(*value) : std::optional<QByteArray>(json::kNull);
    if (data)
        defaults.setData(key, *data);
    else
        defaults.remove(key);
}

// Reads a coded list: no value when the key is absent or holds no list.
// Entries that are not byte values (legacy null placeholders included) or do
// not decode are skipped; the rest keep their order.
template <class T>
std::optional<QList<T>> decodedArray(const platform::UserDefaults &defaults, const QString &key) {
    const auto entries = defaults.arrayForKey(key);
    if (!entries) return std::nullopt;
    QList<T> out;
    for (const QVariant &entry : *entries) {
        if (entry.typeId() != QMetaType::QByteArray) continue;
        if (auto element = decodeJson<T>(entry.toByteArray())) out.append(std::move(*element));
    }
    return out;
}

// Stores a coded list; no list removes the key. An element that cannot be
// encoded is left out, so one bad element never costs the others.
template <class T>
void setEncodedArray(platform::UserDefaults &defaults, const std::optional<QList<T>> &list,
                     const QString &key) {
    if (!list) {
        defaults.remove(key);
        return;
    }
    QVariantList entries;
    entries.reserve(list->size());
    for (const T &element : *list)
        if (auto data = encodeJson(element)) entries.append(*data);
    defaults.setArray(key, entries);
}

} // namespace vorlan::foundation
