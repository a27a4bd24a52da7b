#pragma once
// The analytics client's value kinds: texts, numbers, Booleans, dates, URLs,
// null, and lists and text-keyed dictionaries of these.
#include <QJsonValue>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace vorlan::analytics {

using Properties = QVariantMap;

// A null property value (the client's null).
QVariant nullValue();

// True when `value` (and everything nested in it) is of a client value kind.
bool isClientValue(const QVariant &value);

// An optional holding a text becomes that text; an empty optional becomes null.
// Other values come back unchanged (nested lists and dictionaries included).
QVariant plainText(const QVariant &value);

// The properties the client accepts. A value of an unsupported kind is left out
// on its own (its key goes to `dropped`); the other properties stay.
Properties clientProperties(const QVariantMap &properties, QStringList *dropped = nullptr);

// The wire form of a client value. Dates are UTC "yyyy-MM-ddTHH:mm:ss" texts.
QJsonValue toJson(const QVariant &value);

// A short description for a value of no client kind.
QString describe(const QVariant &value);

} // namespace vorlan::analytics
