#pragma once
// The pure steps of the inventory fetch: which countries still need their
// cities, filling them in from a separate city answer, and building the
// location list. No stores, no notifications; any thread.
#include "app/inventory/SdkConversions.h"

#include <functional>

namespace vorlan::inventory {

// True when at least one country has an absent or empty city list.
bool needsCities(const QList<sdk::KyrelCountry> &countries);

// Gives each country with a code and an absent or empty city list the cities
// of its code, in the order they came. Countries that have cities keep them.
void fillMissingCities(QList<sdk::KyrelCountry> &countries, const QList<sdk::KyrelCity> &cities);

// Country locations in SDK order, each with its cities in `servers` (absent
// when the SDK gave no city list). Favourite marks come from `favorites`, the
// flags and priority from `table`. `visit` sees every city, then its country
// (the recommended mark). Records that lack a code or name are skipped.
QList<ServerPtr> buildServers(const QList<sdk::KyrelCountry> &countries, const QList<ServerPtr> &favorites,
                              const CountriesTable &table,
                              const std::function<void(const ServerPtr &)> &visit = {});

} // namespace vorlan::inventory
