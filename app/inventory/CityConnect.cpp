/*
 * Turns a chosen server into an SDK city and starts connecting to it. The cached countries are
 * searched first; failing that, a city is built from the server itself, provided its id is a
 * decimal number.
 */
#include "app/inventory/CityConnect.h"

#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/inventory/SdkConversions.h"

namespace vorlan::inventory {

Result<sdk::KyrelCity> cityForServer(const Server &server, const platform::UserDefaults &defaults) {
    for (const sdk::KyrelCountry &country : cachedSdkCountries(defaults)) {
        if (!country.cities) continue;
        // Ids are compared as text, so city 42 matches only the server id "42".
        for (const sdk::KyrelCity &city : *country.cities)
            if (QString::number(city.cityId) == server.id()) return city;
    }
    const auto id = decimalId(server.id());
    if (!id)
        return Error{QString::fromLatin1(KyrelDataFetcher::kErrorDomain), kUnknownCityCode,
                     QStringLiteral("Unknown city \"%1\"").arg(server.id().left(40))};
    // Only id and name are known here; the other fields keep their defaults.
    sdk::KyrelCity city;
    city.cityId = *id;
    city.name = server.name();
    return city;
}

void connectToCity(CityConnecting &kyrel, const Server &server,
                   const foundation::LastConnection &lastConnection, bool failIfConnected,
                   CityConnecting::Completion completion, const platform::UserDefaults &defaults) {
    auto city = cityForServer(server, defaults);
    if (!city) {
        qWarning("[Kyrel] not connecting: %s", qUtf8Printable(city.error().message));
        // The error arrives before this function returns, and `kyrel` is never touched.
        if (completion) completion(city.error());
        return;
    }
    auto properties = kyrel.applyConnectionOptions(
        sdk::KyrelProperties::initWithCity(city.value(), std::nullopt), lastConnection);
    kyrel.connect(std::move(properties), CityConnecting::kConnectViaCity, lastConnection, failIfConnected,
                  std::move(completion));
}

} // namespace vorlan::inventory
