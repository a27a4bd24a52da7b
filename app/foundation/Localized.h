#pragma once
// Localised texts by their dotted keys ("general.specificlocation.title"),
// from the "Localizable" table; a key without a translation reads as itself.
#include <QString>

namespace vorlan::foundation {

QString localized(const char *key);
// The localised text of `key`, or `fallback` (UTF-8) while the key has no translation.
QString localizedOr(const char *key, const char *fallback);

} // namespace vorlan::foundation
