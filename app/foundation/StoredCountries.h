#pragma once
// The SDK's country record in the user defaults ("AppPreference.countries"):
// the SDK's own JSON form (sdk/README.md), plugged into the foundation's
// coded values and lists.
#include "app/foundation/JsonCoding.h"
#include "sdk/KyrelRecords.h"

namespace vorlan::foundation {
template <> struct JsonCoder<sdk::KyrelCountry> {
    static QJsonValue toJson(const sdk::KyrelCountry &country) { return sdk::toJson(country); }
    static std::optional<sdk::KyrelCountry> fromJson(const QJsonValue &json) {
        return sdk::countryFromJson(json);
    }
};
} // namespace vorlan::foundation
