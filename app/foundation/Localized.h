#pragma once
// Localised texts by their dotted keys ("general.specificlocation.title"),
// from the "Localizable" table; a key without a translation reads as itself.
#include <QLocale>
#include <QString>

namespace vorlan::foundation {

// A date as the language writes it: English "Dec 17, 2026" (`monthFirst`, the
// given form), other languages day, month, year ("17 grudnia 2026").
QString localDateFormat(const QLocale &locale, const QString &monthFirst);

QString localized(const char *key);
// The localised text of `key`, or `fallback` (UTF-8) while the key has no translation.
QString localizedOr(const char *key, const char *fallback);

} // namespace vorlan::foundation
