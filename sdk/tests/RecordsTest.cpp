// Inventory JSON, the profile built from it, and the traffic counter parser:
// everything here reads what the inventory service or the kernel sends.
#include "sdk/KyrelRecords.h"
#include "sdk/linux/InventoryClient.h"
#include "sdk/linux/ProfileBuilder.h"
#include "sdk/linux/TrafficCounters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

const char *kCa = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nAbCd+/==\n-----END CERTIFICATE-----\n";

KyrelCountry sampleCountry() {
    KyrelDatacenters dc;
    dc.dataCenterId = 7;
    dc.latency = 23;
    dc.ip = "198.19.0.1";
    dc.hostname = "de-ber-07.vorlan.net";
    dc.nasIdentifier = "nas-de-07";
    dc.endpoints = {{"UDP", 1194, std::nullopt, std::nullopt, {}}, {"TCP", 443, KyrelScramble{"xormask", "k3y"}, std::nullopt, {}}};
    KyrelCity city;
    city.cityId = 42;
    city.name = "Berlin";
    city.country = "DE";
    city.data_centers = QList<KyrelDatacenters>{dc};
    KyrelCountry country;
    country.country = "DE";
    country.name = "Germany";
    country.cities = QList<KyrelCity>{city};
    country.dataCenters = QList<KyrelDatacenters>{dc};
    country.protocols = QList<KyrelProtocol>{KyrelProtocol::withProtocol("UDP")};
    return country;
}

TEST(KyrelRecordsJson, CountryRoundTripsWithCitiesEndpointsAndScramble) {
    const KyrelCountry country = sampleCountry();
    const auto decoded = countryFromJson(toJson(country));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, country);
}

TEST(KyrelRecordsJson, MemberOfWrongKindFailsTheRecord) {
    struct Case {
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"country":"DE","name":"Germany"})", true},
        {R"({"country":7})", false},
        {R"({"country":"DE","cities":{"a":1}})", false},
        {R"({"country":"DE","cities":[{"cityId":"x"}]})", false},
        {R"({"country":"DE","dataCenters":[{"dataCenterId":1,"endpoints":[{"protocol":"UDP","port":70000}]}]})",
         false},
        {R"({"country":"DE","dataCenters":[{"dataCenterId":1,"endpoints":[{"protocol":"UDP","port":1194,"scramble":"yes"}]}]})",
         false},
        {R"({"country":"DE","isVirtual":"no"})", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(countryFromJson(QJsonDocument::fromJson(c.json).object()).has_value(), c.decodes) << c.json;
}

TEST(KyrelRecordsJson, InventoryFillsCountryDataCentresFromItsCities) {
    KyrelCountry country = sampleCountry();
    country.dataCenters.reset();
    const QJsonObject root{{"openvpn", QJsonObject{{"ca", kCa}, {"verifyX509Name", "srv"}}},
                           {"countries", QJsonArray{toJson(country)}},
                           {"dedicatedPorts", QJsonObject{{"udp", 1194}, {"TCP", 443}}}};
    const auto inventory = parseInventory(QJsonDocument(root).toJson());
    ASSERT_TRUE(inventory) << inventory.error().message.toStdString();
    ASSERT_EQ(inventory.value().countries.size(), 1);
    ASSERT_TRUE(inventory.value().countries[0].dataCenters);
    EXPECT_EQ(inventory.value().countries[0].dataCenters->size(), 1);
    EXPECT_EQ(inventory.value().cities().size(), 1);
    EXPECT_EQ(inventory.value().dedicatedPorts.value("UDP"), 1194);
    EXPECT_FALSE(parseInventory("<html>"));
    EXPECT_FALSE(parseInventory(R"({"countries":[{"country":1}]})"));
}

TEST(ProfileBuilder, BuildsUdpAndTcpProfilesWithScrambleWhereTheServerUsesIt) {
    const KyrelDatacenters dc = sampleCountry().dataCenters->first();
    const OpenVPNSettings settings{kCa, "vorlan-lab-server", QString()};
    const auto udp = buildProfile(settings, dc, dc.endpoints[0]);
    ASSERT_TRUE(udp);
    EXPECT_TRUE(udp.value().contains("proto udp\nremote 198.19.0.1 1194\n"));
    EXPECT_TRUE(udp.value().contains("verify-x509-name vorlan-lab-server name\n"));
    EXPECT_FALSE(udp.value().contains("scramble"));
    const auto tcp = buildProfile(settings, dc, dc.endpoints[1]);
    ASSERT_TRUE(tcp);
    EXPECT_TRUE(tcp.value().contains("proto tcp-client\nremote 198.19.0.1 443\n"));
    EXPECT_TRUE(tcp.value().contains("\nscramble xormask k3y\n"));
    EXPECT_TRUE(tcp.value().endsWith("-----END CERTIFICATE-----\n</ca>\n"));
}

TEST(ProfileBuilder, RefusesValuesThatWouldAddLinesToTheProfile) {
    KyrelDatacenters dc = sampleCountry().dataCenters->first();
    const OpenVPNSettings good{kCa, "srv", QString()};
    struct Case {
        const char *what;
        std::function<void(KyrelDatacenters &, KyrelEndpoint &, OpenVPNSettings &)> spoil;
    };
    const Case cases[] = {
        {"ip with a directive", [](auto &d, auto &, auto &) { d.ip = "1.2.3.4\nup /bin/sh"; }},
        {"host name as address", [](auto &d, auto &, auto &) { d.ip = "evil.example"; }},
        {"scramble key with newline",
         [](auto &, auto &e, auto &) {
             e.scramble = KyrelScramble{"xormask", "k\nup x"};
         }},
        {"unknown scramble method",
         [](auto &, auto &e, auto &) {
             e.scramble = KyrelScramble{"rot13", "k"};
         }},
        {"name with blank", [](auto &, auto &, auto &s) { s.verifyX509Name = "a b"; }},
        {"ca closing the block", [](auto &, auto &, auto &s) { s.caPem = QString(kCa) + "</ca>\nup x\n"; }},
        {"port 0", [](auto &, auto &e, auto &) { e.port = 0; }},
        {"protocol", [](auto &, auto &e, auto &) { e.protocol = "IKEV"; }},
    };
    for (const Case &c : cases) {
        KyrelDatacenters d = dc;
        KyrelEndpoint e = dc.endpoints[1];
        OpenVPNSettings s = good;
        c.spoil(d, e, s);
        EXPECT_FALSE(buildProfile(s, d, e)) << c.what;
    }
}

TEST(TrafficCounters, ReadsTheTunnelDeviceFromProcNetDev) {
    const QByteArray text = "Inter-|   Receive                                                |  Transmit\n"
                            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
                            "packets errs drop fifo colls carrier compressed\n"
                            "    lo:     100       1    0    0    0     0          0         0      100      "
                            " 1    0    0    0     0       0          0\n"
                            "  tun3:    5000      10    0    0    0     0          0         0     2500      "
                            " 9    0    0    0     0       0          0\n"
                            "vl1c0:   90000     100    0    0    0     0          0         0    80000      "
                            "99    0    0    0     0       0          0\n";
    EXPECT_EQ(parseNetDev(text, "tun3"), (TrafficCount{5000, 2500}));
    EXPECT_EQ(parseNetDev(text, ""), (TrafficCount{5000, 2500})); // the one tun device
    EXPECT_FALSE(parseNetDev(text, "tun9"));
    EXPECT_FALSE(parseNetDev(text + "  tun4: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n", ""));
}

} // namespace
} // namespace vorlan::sdk
