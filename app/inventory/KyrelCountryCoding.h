#pragma once
// The SDK's country records cached in the user defaults ("AppPreference.countries"),
// through the foundation's coder of the SDK type.
#include "app/foundation/StoredCountries.h"

#include <QList>

namespace vorlan::inventory {

// The cached SDK countries; empty when absent. Countries that fail to decode
// are skipped.
QList<sdk::KyrelCountry> cachedSdkCountries(const platform::UserDefaults &defaults);
void setCachedSdkCountries(platform::UserDefaults &defaults, const QList<sdk::KyrelCountry> &countries);

} // namespace vorlan::inventory
