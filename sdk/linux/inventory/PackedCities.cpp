/*
 * Keeps the cities of all countries in one flat vector, each country being a run in it, with names
 * and country codes as offsets into a shared text block. A country is known only by its position,
 * so the order of addCountry calls is what citiesOf is asked by.
 */
#include "sdk/linux/inventory/PackedCities.h"

namespace vorlan::sdk {

bool PackedCities::addCountry(const std::optional<QList<KyrelCity>> &cities) {
    const qsizetype count = cities ? cities->size() : 0;
    // Checked before anything is stored, so a refused country leaves the store as it was.
    if (!texts_.roomFor(qsizetype(cities_.size()), count)) return false;
    // The run starts where the vector ends now: after a country with 3 cities, one with 2 gets
    // first 3, count 2.
    countries_.push_back({quint32(cities_.size()), quint32(count), cities.has_value()});
    for (const KyrelCity &city : cities.value_or(QList<KyrelCity>{})) {
        quint32 code = 0;
        if (city.country) {
            const auto known = codes_.constFind(*city.country);
            // Offset 0 is not given to a present text, so a code of 0 marks a city without a
            // country.
            code = known != codes_.cend() ? *known : *codes_.insert(*city.country, texts_.put(city.country));
        }
        cities_.push_back({city.cityId, texts_.put(city.name), code});
    }
    return true;
}

void PackedCities::finish() {
    cities_.shrink_to_fit();
    countries_.shrink_to_fit();
    texts_.squeeze();
    codes_ = {};
}

std::optional<QList<KyrelCity>> PackedCities::citiesOf(qsizetype country) const {
    if (country < 0 || country >= countryCount()) return std::nullopt;
    const Country &packed = countries_[size_t(country)];
    if (!packed.listed) return std::nullopt;
    QList<KyrelCity> out;
    out.reserve(packed.count);
    // One string for each country code, as the records read from the service hold.
    QHash<quint32, QString> codes;
    for (quint32 i = packed.first; i < packed.first + packed.count; ++i) {
        const City &city = cities_[i];
        KyrelCity record;
        record.cityId = city.id;
        record.name = texts_.at(city.name);
        if (city.country) {
            auto code = codes.find(city.country);
            if (code == codes.end()) code = codes.insert(city.country, texts_.at(city.country).value_or(QString()));
            record.country = *code;
        }
        out.append(std::move(record));
    }
    return out;
}

} // namespace vorlan::sdk
