#pragma once
// The SDK's country records in the user defaults ("AppPreference.countries"):
// a coded list (app/foundation/JsonCoding.h), one document per country in the
// SDK's own JSON form. The records travel in a wrapper of our own so this
// coder cannot collide with another folder's coder of the SDK type.
#include "app/foundation/JsonCoding.h"
#include "sdk/KyrelRecords.h"

#include <QList>

namespace vorlan::inventory {

struct CachedSdkCountry {
    sdk::KyrelCountry country;
};

// The cached SDK countries; empty when absent. Countries that fail to decode
// are skipped.
QList<sdk::KyrelCountry> cachedSdkCountries(const platform::UserDefaults &defaults);
void setCachedSdkCountries(platform::UserDefaults &defaults, const QList<sdk::KyrelCountry> &countries);

} // namespace vorlan::inventory

namespace vorlan::foundation {

template <> struct JsonCoder<inventory::CachedSdkCountry> {
    static QJsonValue toJson(const inventory::CachedSdkCountry &cached) {
        return sdk::toJson(cached.country);
    }
    static std::optional<inventory::CachedSdkCountry> fromJson(const QJsonValue &json) {
        auto country = sdk::countryFromJson(json);
        if (!country) return std::nullopt;
        return inventory::CachedSdkCountry{std::move(*country)};
    }
};

} // namespace vorlan::foundation
