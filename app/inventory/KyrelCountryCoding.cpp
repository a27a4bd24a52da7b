#include "app/inventory/KyrelCountryCoding.h"

#include "app/foundation/AppPreferences.h"

namespace vorlan::inventory {
namespace {

QString key() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kCountries);
}

} // namespace

QList<sdk::KyrelCountry> cachedSdkCountries(const platform::UserDefaults &defaults) {
    QList<sdk::KyrelCountry> out;
    for (CachedSdkCountry &cached :
         foundation::decodedArray<CachedSdkCountry>(defaults, key()).value_or(QList<CachedSdkCountry>{}))
        out.append(std::move(cached.country));
    return out;
}

void setCachedSdkCountries(platform::UserDefaults &defaults, const QList<sdk::KyrelCountry> &countries) {
    QList<CachedSdkCountry> wrapped;
    wrapped.reserve(countries.size());
    for (const sdk::KyrelCountry &country : countries)
        wrapped.append(CachedSdkCountry{country});
    foundation::setEncodedArray<CachedSdkCountry>(defaults, wrapped, key());
}

} // namespace vorlan::inventory
