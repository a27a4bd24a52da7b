// SDK records <-> locations, the protocol filter and the list helpers.
#include "app/inventory/InventoryBuilder.h"
#include "app/inventory/SdkConversions.h"

#include <gtest/gtest.h>

namespace vorlan::inventory {
namespace {

sdk::KyrelCountry offering(const QString &code, std::optional<QStringList> protocols) {
    sdk::KyrelCountry c;
    c.country = code;
    c.name = code;
    if (protocols) {
        QList<sdk::KyrelProtocol> list;
        for (const auto &p : *protocols) {
            sdk::KyrelProtocol protocol;
            if (p != "<none>") protocol.name = p;
            list << protocol;
        }
        c.protocols = list;
    }
    return c;
}

// The default name makes a city usable where a test cares only about ids and countries; pass
// nullopt to get one without a name.
sdk::KyrelCity city(qint64 id, std::optional<QString> country, std::optional<QString> name = "x") {
    sdk::KyrelCity c;
    c.cityId = id;
    c.country = std::move(country);
    c.name = std::move(name);
    return c;
}

// Reduces countries to their codes so that content and order are compared at once; "?" marks a
// missing code.
QStringList codes(const QList<sdk::KyrelCountry> &countries) {
    QStringList out;
    for (const auto &c : countries)
        out << c.country.value_or("?");
    return out;
}

QStringList ids(const QList<ServerPtr> &servers) {
    QStringList out;
    for (const auto &s : servers)
        out << s->id();
    return out;
}

// When the first argument is true, the chosen protocol is ignored: WireGuard then gives IKEV.
// Otherwise the text follows the choice, and the spelling matters because filterCountries compares
// it exactly.
TEST(ConversionsTest, ProtocolTextFollowsTheUsersChoice) {
    using foundation::VPNProtocol;
    EXPECT_EQ(protocolText(true, VPNProtocol::WireGuard), "IKEV");
    EXPECT_EQ(protocolText(false, VPNProtocol::IPSec), "IPSEC");
    EXPECT_EQ(protocolText(false, VPNProtocol::IKEv2), "IKEV");
    EXPECT_EQ(protocolText(false, VPNProtocol::TCP), "TCP");
    EXPECT_EQ(protocolText(false, VPNProtocol::UDP), "UDP");
    EXPECT_EQ(protocolText(false, VPNProtocol::WireGuard), "WireGuard");
}

// A and F are kept, in input order. C has no list, D an empty one, and E differs only in letter
// case. In F a nameless protocol comes before TCP, so the search must step over it instead of
// giving up.
TEST(ConversionsTest, FilterKeepsCountriesOfferingTheExactProtocolInOrder) {
    const QList<sdk::KyrelCountry> input{offering("A", QStringList{"IKEV", "TCP"}),
                                         offering("B", QStringList{"IKEV"}),
                                         offering("C", std::nullopt),
                                         offering("D", QStringList{}),
                                         offering("E", QStringList{"tcp"}),
                                         offering("F", QStringList{"<none>", "TCP"})};
    EXPECT_EQ(codes(filterCountries(input, "TCP")), (QStringList{"A", "F"}));
    EXPECT_EQ(input.size(), 6) << "the input is not changed";
}

TEST(ConversionsTest, CountryServerTakesTheTableRowOrItsDefaults) {
    // The DE row sets priority 70, p2p and quantum resistance, and leaves the streaming flag
    // absent.
    CountriesTable table{{"DE", LocalJsonCountry{70, true, true, std::nullopt}}};
    auto de = offering("DE", QStringList{"IKEV"});
    de.isVirtual = true;
    sdk::KyrelDatacenters center;
    center.dataCenterId = 3;
    center.latency = 9;
    center.ip = "10.0.0.1";
    de.dataCenters = QList<sdk::KyrelDatacenters>{center};
    // Type, code and name all differ from the country, so only the id can make this favourite
    // match.
    auto favourite = Server::make("DE", ServerType::City, "XX", "whatever");
    const ServerPtr server = makeCountryServer(de, QList<ServerPtr>{favourite}, table);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->id(), "DE");
    EXPECT_EQ(server->code(), "DE");
    EXPECT_EQ(server->type(), ServerType::Country);
    EXPECT_TRUE(server->favorite()) << "any favourite with the same id";
    EXPECT_TRUE(server->isVirtual());
    EXPECT_TRUE(server->p2p());
    EXPECT_EQ(server->priority(), 70);
    EXPECT_TRUE(server->quantumResistant());
    EXPECT_FALSE(server->isStreaming()) << "absent counts as false";
    // The record above does carry a data centre, so this checks that it is dropped and not merely
    // that none was given.
    EXPECT_FALSE(server->dataCenters) << "the SDK keeps them; a location holds no copy";
    EXPECT_TRUE(server->host.isEmpty());
    EXPECT_FALSE(server->servers);

    // FR has no row in the table, so its flags and priority fall back to false and 0 and the
    // location is still built.
    const ServerPtr fr = makeCountryServer(offering("FR", QStringList{"IKEV"}), QList<ServerPtr>{}, table);
    EXPECT_FALSE(fr->p2p());
    EXPECT_EQ(fr->priority(), 0);
    EXPECT_FALSE(fr->dataCenters);

    // Without a name no location can be made, and the result is a null pointer that callers must
    // check.
    auto nameless = offering("IT", QStringList{"IKEV"});
    nameless.name.reset();
    EXPECT_FALSE(makeCountryServer(nameless, QList<ServerPtr>{}, table));
}

// "Berlin" is not a decimal id, so that location is left out, while the other two keep their
// order. The negative id -5 is valid and comes through unchanged.
TEST(ConversionsTest, LocationsConvertBackToSdkRecords) {
    auto berlin = Server::make("42", ServerType::City, "DE", "Berlin");
    berlin->dataCenters = QList<DataCenter>{{7, 0, "10.0.0.7", "dc7"}};
    auto bare = Server::make("-5", ServerType::City, "FR", "Minus");
    auto bad = Server::make("Berlin", ServerType::City, "DE", "Not a city id");
    const auto cities = sdkCities({berlin, bad, bare});
    ASSERT_EQ(cities.size(), 2);
    EXPECT_EQ(cities[0].cityId, 42);
    EXPECT_EQ(cities[0].name, "Berlin");
    EXPECT_EQ(cities[0].country, "DE");
    ASSERT_TRUE(cities[0].data_centers);
    EXPECT_EQ(cities[0].data_centers->at(0).dataCenterId, 7);
    EXPECT_EQ(cities[0].data_centers->at(0).hostname, "dc7");
    EXPECT_EQ(cities[1].cityId, -5);
    // Here the location has no data centre list at all, and the SDK record must show the same.
    EXPECT_FALSE(cities[1].data_centers) << "absent, not empty";

    auto de = Server::make("DE", ServerType::Country, "DE", "Germany");
    de->setIsVirtual(true);
    const auto countries = sdkCountries({de});
    ASSERT_EQ(countries.size(), 1);
    EXPECT_EQ(countries[0].country, "DE");
    EXPECT_TRUE(countries[0].isVirtual);
    // A country converted back carries its code and virtual flag, but no data centres, cities or
    // protocols, because none were set on the location.
    EXPECT_FALSE(countries[0].dataCenters);
    EXPECT_FALSE(countries[0].cities);
    EXPECT_FALSE(countries[0].protocols);
}

// A sign and leading zeros are accepted, so "007" gives 7. Spaces, trailing letters and a lone
// sign are refused, and so are digits outside ASCII such as the Arabic ones. The 20-digit number
// is refused because the largest qint64 is 9223372036854775807, which has 19 digits.
TEST(ConversionsTest, DecimalIds) {
    const std::vector<std::pair<QString, std::optional<qint64>>> cases{{"42", 42},
                                                                       {"+7", 7},
                                                                       {"-3", -3},
                                                                       {"007", 7},
                                                                       {"", std::nullopt},
                                                                       {"-", std::nullopt},
                                                                       {"4 2", std::nullopt},
                                                                       {" 42", std::nullopt},
                                                                       {"٤٢", std::nullopt},
                                                                       {"99999999999999999999", std::nullopt},
                                                                       {"12a", std::nullopt}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(decimalId(text), expected) << text.toStdString();
}

TEST(ConversionsTest, GroupingAndRemovingById) {
    const auto groups =
        groupCitiesByCountry({city(1, "DE"), city(2, "FR"), city(3, std::nullopt), city(4, "DE")});
    EXPECT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.value("DE").size(), 2);
    EXPECT_EQ(groups.value("DE").at(1).cityId, 4);
    // City 3 has no country and is collected under the empty key instead of being lost.
    EXPECT_EQ(groups.value("").size(), 1);

    auto a = Server::make("A", ServerType::Country, "A", "A");
    QList<ServerPtr> list{a, Server::make("B", ServerType::Country, "B", "B"),
                          Server::make("A", ServerType::City, "X", "A'"),
                          Server::make("C", ServerType::Country, "C", "C")};
    // The match is by id alone, so the city "A" goes too although its type, code and name differ
    // from those of the country.
    removeAllWithIdOf(list, *a);
    EXPECT_EQ(ids(list), (QStringList{"B", "C"}));
}

// DE has no city list and FR an empty one; both count as missing and are filled. DE receives
// cities 1 and 3 in their given order.
TEST(ConversionsTest, MissingCitiesAreFilledInFromTheirCountryGroup) {
    QList<sdk::KyrelCountry> countries{offering("DE", QStringList{"IKEV"}),
                                       offering("FR", QStringList{"IKEV"}),
                                       offering("IT", QStringList{"IKEV"})};
    countries[1].cities = QList<sdk::KyrelCity>{};
    countries[2].cities = QList<sdk::KyrelCity>{city(9, "IT")};
    EXPECT_TRUE(needsCities(countries));
    fillMissingCities(countries, {city(1, "DE"), city(2, "FR"), city(3, "DE"), city(4, "IT")});
    EXPECT_EQ(countries[0].cities->size(), 2);
    EXPECT_EQ(countries[0].cities->at(1).cityId, 3);
    EXPECT_EQ(countries[1].cities->size(), 1);
    // IT already holds city 9, so city 4 from the group is not added.
    EXPECT_EQ(countries[2].cities->size(), 1) << "a country with cities keeps them";
    // Once every country has cities, the check turns false, so a caller can use it to decide
    // whether a fill is still needed.
    EXPECT_FALSE(needsCities(countries));
}

TEST(ConversionsTest, BuildingSkipsRecordsThatCannotBeLocations) {
    auto de = offering("DE", QStringList{"IKEV"});
    // City 43 has no name and city 44 no country, so 42 is the only one that can become a
    // location.
    de.cities =
        QList<sdk::KyrelCity>{city(42, "DE", "Berlin"), city(43, "DE", std::nullopt), city(44, std::nullopt)};
    auto nameless = offering("XX", QStringList{"IKEV"});
    nameless.name.reset();
    auto fr = offering("FR", QStringList{"IKEV"});
    fr.cities = QList<sdk::KyrelCity>{};
    QStringList visited;
    const auto built =
        buildServers({de, nameless, fr}, {}, {}, [&](const ServerPtr &s) { visited << s->id(); });
    EXPECT_EQ(ids(built), (QStringList{"DE", "FR"}));
    // A bad city is dropped on its own and its country stays in the result; the nameless country
    // XX is dropped whole.
    EXPECT_EQ(ids(*built[0]->servers), QStringList{"42"});
    EXPECT_EQ(built[0]->servers->at(0)->code(), "DE");
    ASSERT_TRUE(built[1]->servers) << "an empty SDK list gives an empty list";
    EXPECT_TRUE(built[1]->servers->isEmpty());
    // The callback runs once for each location built and not for skipped records. A city is
    // reported before its country, so the cities are already known when the country arrives.
    EXPECT_EQ(visited, (QStringList{"42", "DE", "FR"})) << "cities before their country";
}

} // namespace
} // namespace vorlan::inventory
