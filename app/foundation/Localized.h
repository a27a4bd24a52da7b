#pragma once
// Localised texts by their dotted keys ("general.specificlocation.title"),
// from the "Localizable" table; a key without a translation reads as itself.
#include <QString>

namespace vorlan::foundation {

QString localized(const char *key);

} // namespace vorlan::foundation
