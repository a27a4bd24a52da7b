/*
 * Turns the SDK's country records into nested location objects. needsCities tells whether a
 * separate city request is worth making, fillMissingCities merges its answer into the records, and
 * buildServers then makes one location per country with its cities inside. A record that cannot be
 * converted is logged and left out, so it does not cost the rest of the list.
 */
#include "app/inventory/InventoryBuilder.h"

namespace vorlan::inventory {

// An empty input gives false, so no city request follows an empty countries answer.
bool needsCities(const QList<sdk::KyrelCountry> &countries) {
    for (const sdk::KyrelCountry &country : countries)
        if (!country.cities || country.cities->isEmpty()) return true;
    return false;
}

void fillMissingCities(QList<sdk::KyrelCountry> &countries, const QList<sdk::KyrelCity> &cities) {
    if (cities.isEmpty()) return;
    const auto groups = groupCitiesByCountry(cities);
    for (sdk::KyrelCountry &country : countries) {
        // Cities are matched by country code alone, so a country without one cannot be filled.
        if (!country.country) continue;
        if (country.cities && !country.cities->isEmpty()) continue;
        const auto group = groups.constFind(*country.country);
        if (group != groups.constEnd() && !group->isEmpty()) country.cities = *group;
    }
}

QList<ServerPtr> buildServers(const QList<sdk::KyrelCountry> &countries, const QList<ServerPtr> &favorites,
                              const CountriesTable &table,
                              const std::function<void(const ServerPtr &)> &visit) {
    // Ids go into a set so that each country and city is checked by lookup instead of a walk
    // through the favourites.
    QSet<QString> favoriteIds;
    for (const ServerPtr &favorite : favorites)
        if (favorite) favoriteIds.insert(favorite->id());

    QList<ServerPtr> result;
    result.reserve(countries.size());
    for (const sdk::KyrelCountry &country : countries) {
        ServerPtr location = makeCountryServer(country, favoriteIds, table);
        if (!location) {
            qWarning("[KyrelDataFetcher] skipping a country without code or name (%s)",
                     qUtf8Printable(country.country.value_or(QStringLiteral("no code"))));
            continue;
        }
        // An absent city list leaves `servers` absent, while an empty one gives an empty
        // `servers`.
        if (country.cities) {
            QList<ServerPtr> cities;
            cities.reserve(country.cities->size());
            for (const sdk::KyrelCity &city : *country.cities) {
                ServerPtr cityLocation = makeCityServer(city, favoriteIds);
                if (!cityLocation) {
                    qWarning("[KyrelDataFetcher] skipping city %lld of %s: no name or country code",
                             static_cast<long long>(city.cityId), qUtf8Printable(location->id()));
                    continue;
                }
                // One copy of the code for a country and all its cities.
                if (cityLocation->code() == location->code()) cityLocation->setCode(location->code());
                if (visit) visit(cityLocation);
                cities.append(std::move(cityLocation));
            }
            location->servers = std::move(cities);
        }
        // Called before the move below, which leaves `location` null.
        if (visit) visit(location);
        result.append(std::move(location));
    }
    return result;
}

} // namespace vorlan::inventory
