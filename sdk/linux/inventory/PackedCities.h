#pragma once
// The cities of an inventory's countries, packed as their data centres are
// (PackedDataCenters): a 112-byte record and a name string each, kept for as
// long as the SDK runs, cost more than the application's own row for the
// city. Records are made when asked for.
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/PackedTexts.h"

#include <QHash>
#include <QList>
#include <optional>
#include <vector>

namespace vorlan::sdk {

class PackedCities {
public:
    // The next country's cities (none: the country listed no cities), in the
    // order given, without their data centres and latency. False when the
    // store is full (over two thousand million cities or bytes of text).
    bool addCountry(const std::optional<QList<KyrelCity>> &cities);
    void finish(); // done adding: gives back spare room

    qsizetype countryCount() const { return qsizetype(countries_.size()); }
    // The cities of the country added `country`-th.
    std::optional<QList<KyrelCity>> citiesOf(qsizetype country) const;

private:
    struct City {
        qint64 id;
        quint32 name, country; // in texts_
    };
    struct Country {
        quint32 first, count;
        bool listed; // the country listed cities, perhaps none
    };
    std::vector<City> cities_;
    std::vector<Country> countries_;
    PackedTexts texts_;
    QHash<QString, quint32> codes_; // each country code once, while adding
};

} // namespace vorlan::sdk
