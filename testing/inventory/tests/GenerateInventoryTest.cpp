// The generated inventory at the sizes the tests and benchmarks ask for.
#include "testing/inventory/InventoryServer.h"

#include <QJsonArray>
#include <QSet>
#include <gtest/gtest.h>

namespace vorlan::testing {
namespace {

TEST(GenerateInventory, HasAtLeastTheCitiesAskedForEachWithUniqueIdAndDataCentres) {
    const struct {
        int cities;
        int atLeast;
    } cases[] = {{0, 100}, {500, 500}, {10000, 10000}};
    // Filled by the first case, which asks for no extra cities, so that case must stay first: were
    // this still 0 at the 500 case, the exact-count check would run even if the real cities alone
    // outnumbered 500.
    int seedOnly = 0;
    for (const auto &c : cases) {
        InventoryOptions options;
        options.cities = c.cities;
        const QJsonArray countries = generateInventory(options).value(QStringLiteral("countries")).toArray();
        QSet<int> cityIds, dataCentreIds;
        int cities = 0;
        for (const QJsonValue &country : countries)
            for (const QJsonValue &city : country.toObject().value(QStringLiteral("cities")).toArray()) {
                ++cities;
                // A missing cityId reads as 0, so two cities without one share an entry and the
                // size check below fails.
                cityIds.insert(city.toObject().value(QStringLiteral("cityId")).toInt());
                const QJsonArray dcs = city.toObject().value(QStringLiteral("dataCenters")).toArray();
                EXPECT_FALSE(dcs.isEmpty()) << c.cities;
                for (const QJsonValue &dc : dcs) dataCentreIds.insert(dc.toObject().value(QStringLiteral("dataCenterId")).toInt());
            }
        if (c.cities == 0) seedOnly = cities;
        EXPECT_GE(cities, c.atLeast) << c.cities;
        // Exactly as many as asked once that is more than the real cities.
        if (c.cities > seedOnly) EXPECT_EQ(cities, c.cities);
        EXPECT_EQ(cityIds.size(), cities) << c.cities;
        // A floor only, since a city may hold several data centres: 500 cities need at least 500
        // distinct ids.
        EXPECT_GE(dataCentreIds.size(), cities) << c.cities;
    }
}

} // namespace
} // namespace vorlan::testing
