/*
 * Loads and saves the SDK's country records as one array under a single key of the user defaults,
 * which both functions take from the same helper.
 */
#include "app/inventory/KyrelCountryCoding.h"

#include "app/foundation/AppPreferences.h"

namespace vorlan::inventory {
namespace {

QString key() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kCountries);
}

} // namespace

QList<sdk::KyrelCountry> cachedSdkCountries(const platform::UserDefaults &defaults) {
    // A missing array reads as an empty list, so callers have no separate absent case to handle.
    return foundation::decodedArray<sdk::KyrelCountry>(defaults, key()).value_or(QList<sdk::KyrelCountry>{});
}

void setCachedSdkCountries(platform::UserDefaults &defaults, const QList<sdk::KyrelCountry> &countries) {
    foundation::setEncodedArray<sdk::KyrelCountry>(defaults, countries, key());
}

} // namespace vorlan::inventory
