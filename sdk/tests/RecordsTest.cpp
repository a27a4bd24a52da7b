// Inventory JSON, the profile built from it, and the traffic counter parser:
// everything here reads what the inventory service or the kernel sends.
#include "sdk/KyrelRecords.h"
#include "sdk/linux/engine/TrafficCounters.h"
#include "sdk/linux/inventory/InventoryClient.h"
#include "sdk/linux/inventory/PackedDataCenters.h"
#include "sdk/linux/openvpn/ProfileBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

const char *kCa = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nAbCd+/==\n-----END CERTIFICATE-----\n";

OpenVPNSettings withAuthority(const QString &name) {
    OpenVPNSettings settings;
    settings.caPem = kCa;
    settings.verifyX509Name = name;
    return settings;
}

KyrelCountry sampleCountry() {
    KyrelDatacenters dc;
    dc.dataCenterId = 7;
    dc.latency = 23;
    dc.ip = "198.19.0.1";
    dc.hostname = "de-ber-07.vorlan.net";
    dc.nasIdentifier = "nas-de-07";
    dc.endpoints = {{"UDP", 1194, std::nullopt, std::nullopt, {}, {}, {}, {}},
                    {"TCP", 443, KyrelScramble{"xormask", "k3y"}, std::nullopt, {}, {}, {}, {}}};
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

// The inventory's cities' data centres come back from the packed store as
// they were read: absent and empty texts apart, texts past one length byte,
// non-ASCII, ports shared, a city id listed twice.
TEST(KyrelRecordsJson, PackedDataCentresComeBackAsRead) {
    const KyrelDatacenters usual = sampleCountry().dataCenters->first();
    KyrelDatacenters bare;
    bare.dataCenterId = 8;
    bare.ip = QString(""); // empty, not absent
    KyrelDatacenters wide = usual;
    wide.dataCenterId = 9;
    wide.hostname = QString(200, u'h') + QStringLiteral(".vorlan.net");
    wide.nasIdentifier = QStringLiteral("nas-Łódź-") + QChar(0) + QStringLiteral("-x");
    KyrelDatacenters other = usual;
    other.dataCenterId = 10;
    other.endpoints = {
        {"WireGuard", 51820, std::nullopt, QStringLiteral("cHVi"), {QStringLiteral("10.0.0.0/8")}, {}, {}, {}}};
    struct City {
        qint64 id;
        QList<KyrelDatacenters> datacenters;
    };
    const City cities[] = {{42, {usual, bare}}, {7, {wide}}, {99, {}}, {42, {other}}};
    PackedDataCenters packed;
    for (const City &city : cities)
        ASSERT_TRUE(packed.add(city.id, city.datacenters));
    packed.finish();
    EXPECT_EQ(packed.size(), 4);
    const auto unmeasured = [](KyrelDatacenters dc) {
        dc.latency = 0;
        return dc;
    };
    EXPECT_EQ(packed.of(7), QList<KyrelDatacenters>{unmeasured(wide)});
    EXPECT_EQ(packed.of(42),
              (QList<KyrelDatacenters>{unmeasured(usual), unmeasured(bare), unmeasured(other)}))
        << "both cities of that id, in the order read";
    EXPECT_FALSE(packed.of(99)) << "a city without data centres";
    EXPECT_FALSE(packed.of(1));
    const auto some = packed.withIds({9, 10, 1234});
    ASSERT_EQ(some.size(), 2);
    EXPECT_EQ(some[0].hostname, wide.hostname);
    EXPECT_EQ(some[1].endpoints, other.endpoints);
    EXPECT_FALSE(packed.of(42)->at(1).hostname) << "absent stays absent";
    EXPECT_EQ(packed.of(42)->at(1).ip, QString(""));
    EXPECT_TRUE(packed.of(42)->at(0).endpoints.isSharedWith(packed.of(42)->at(0).endpoints))
        << "a list of ports is kept once";
}

// What the service listed comes back from the packed inventory: countries
// with cities, none or an empty list of them; each city with its data
// centres; the service's latency figures dropped.
TEST(KyrelRecordsJson, AnInventoryComesBackAsTheServiceListedIt) {
    KyrelCountry germany = sampleCountry();
    germany.dataCenters.reset();
    KyrelCity munich = germany.cities->first();
    munich.cityId = 43;
    munich.name = QStringLiteral("München");
    munich.data_centers->first().dataCenterId = 8;
    munich.latency = 17;
    germany.cities->append(munich);
    KyrelCountry noCities;
    noCities.country = QStringLiteral("FR");
    KyrelCountry emptyCities;
    emptyCities.country = QStringLiteral("PL");
    emptyCities.cities = QList<KyrelCity>{};
    const QList<KyrelCountry> listed{noCities, germany, emptyCities};
    QJsonArray countries;
    for (const KyrelCountry &country : listed)
        countries.append(toJson(country));
    const auto inventory = parseInventory(
        QJsonDocument(QJsonObject{{"openvpn", QJsonObject{{"ca", kCa}, {"verifyX509Name", "srv"}}},
                                  {"countries", countries}})
            .toJson());
    ASSERT_TRUE(inventory) << inventory.error().message.toStdString();

    QList<KyrelCountry> expected = listed;
    QList<QList<KyrelDatacenters>> datacenters;
    for (KyrelCity &city : *expected[1].cities) {
        city.latency = 0;
        for (KyrelDatacenters &dc : *city.data_centers)
            dc.latency = 0;
        datacenters.append(*city.data_centers);
        city.data_centers.reset(); // asked for by id
    }
    EXPECT_EQ(inventory.value().countriesWithCities(), expected);
    EXPECT_EQ(inventory.value().cities(), *expected[1].cities);
    for (qsizetype i = 0; i < datacenters.size(); ++i)
        EXPECT_EQ(inventory.value().dataCentersOf(expected[1].cities->at(i)), datacenters[i]) << i;
    EXPECT_FALSE(inventory.value().citiesOf(3));
}

TEST(KyrelRecordsJson, ACountrysDataCentresAreItsCitiesUnlessListed) {
    KyrelCountry country = sampleCountry();
    country.dataCenters.reset();
    const QJsonObject root{{"openvpn", QJsonObject{{"ca", kCa}, {"verifyX509Name", "srv"}}},
                           {"countries", QJsonArray{toJson(country)}},
                           {"dedicatedPorts", QJsonObject{{"udp", 1194}, {"TCP", 443}}}};
    const auto inventory = parseInventory(QJsonDocument(root).toJson());
    ASSERT_TRUE(inventory) << inventory.error().message.toStdString();
    ASSERT_EQ(inventory.value().countries.size(), 1);
    EXPECT_FALSE(inventory.value().countries[0].dataCenters) << "no second copy on the country";
    const auto ofCountry = [&](const KyrelCountry &record) {
        return inventory.value().dataCentersOf(record).value_or(QList<KyrelDatacenters>{}).size();
    };
    KyrelCountry named;
    named.country = QStringLiteral("de"); // as the application names it, in any case
    KyrelCountry unknown;
    unknown.country = QStringLiteral("XX");
    EXPECT_EQ(ofCountry(inventory.value().countries[0]), 1);
    EXPECT_EQ(ofCountry(named), 1);
    EXPECT_FALSE(inventory.value().dataCentersOf(unknown));
    KyrelCountry listing = sampleCountry();
    listing.dataCenters->append(listing.dataCenters->first());
    EXPECT_EQ(ofCountry(listing), 2) << "listed ones stand";
    EXPECT_EQ(inventory.value().cities().size(), 1);
    EXPECT_EQ(inventory.value().dedicatedPorts.value("UDP"), 1194);
    EXPECT_FALSE(parseInventory("<html>"));
    EXPECT_FALSE(parseInventory(R"({"countries":[{"country":1}]})"));
    EXPECT_FALSE(parseInventory(R"({"openvpn":{"tlsCrypt":7},"countries":[]})"));
    EXPECT_FALSE(parseInventory(R"({"openvpn":{"keyDirection":"1"},"countries":[]})"));
    EXPECT_FALSE(parseInventory(
        R"({"countries":[{"country":"DE","dataCenters":[{"dataCenterId":1,"openvpn":"x"}]}]})"));
}

TEST(ProfileBuilder, BuildsUdpAndTcpProfilesWithScrambleWhereTheServerUsesIt) {
    const KyrelDatacenters dc = sampleCountry().dataCenters->first();
    const OpenVPNSettings settings = withAuthority("vorlan-lab-server");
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

const char *kStaticKey = "-----BEGIN OpenVPN Static key V1-----\n0123456789abcdef0123456789abcdef\n"
                         "-----END OpenVPN Static key V1-----\n";
const char *kClientKey = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEG\n-----END PRIVATE KEY-----\n";

TEST(ProfileBuilder, TakesKeysCertificatesAndCiphersFromTheOperatorAndEachServer) {
    // The operator's block for every server; one server speaks tls-auth with a key of its own.
    const QJsonObject root{
        {"openvpn", QJsonObject{{"ca", kCa},
                                {"tlsCrypt", kStaticKey},
                                {"cert", kCa},
                                {"key", kClientKey},
                                {"cipher", "AES-256-GCM:CHACHA20-POLY1305"},
                                {"auth", "SHA256"},
                                {"tlsVersionMin", "1.2"},
                                {"tlsCipher", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
                                {"ipsecPsk", "operator-key"}}},
        {"countries", QJsonArray{QJsonObject{
                          {"country", "DE"},
                          {"dataCenters",
                           QJsonArray{QJsonObject{{"dataCenterId", 1}, {"ip", "198.19.0.1"}, {"latency", 12}},
                                      QJsonObject{{"dataCenterId", 2},
                                                  {"ip", "198.19.0.2"},
                                                  {"openvpn", QJsonObject{{"tlsAuth", kStaticKey},
                                                                          {"keyDirection", 1},
                                                                          {"ipsecPsk", "server-key"}}}}}}}}}};
    const auto inventory = parseInventory(QJsonDocument(root).toJson());
    ASSERT_TRUE(inventory) << inventory.error().message.toStdString();
    const QList<KyrelDatacenters> dcs = *inventory.value().countries[0].dataCenters;
    EXPECT_EQ(dcs[0].latency, 0) << "the service's figure is not ours";
    // The records (what the application caches) carry no keys.
    EXPECT_FALSE(toJson(dcs[1]).contains("openvpn"));
    EXPECT_EQ(inventory.value().serverOpenVPN.size(), 1);
    // IPSec's pre-shared key: the operator's, or a server's own over it.
    EXPECT_EQ(inventory.value().openvpnFor(dcs[0]).ipsecPsk, "operator-key");
    EXPECT_EQ(inventory.value().openvpnFor(dcs[1]).ipsecPsk, "server-key");

    const KyrelEndpoint udp{"UDP", 1194, std::nullopt, std::nullopt, {}, {}, {}, {}};
    const auto crypt = buildProfile(inventory.value().openvpnFor(dcs[0]), dcs[0], udp);
    ASSERT_TRUE(crypt) << crypt.error().message.toStdString();
    for (const char *part :
         {"data-ciphers AES-256-GCM:CHACHA20-POLY1305\n", "auth SHA256\n", "tls-version-min 1.2\n",
          "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384\n", "<tls-crypt>\n-----BEGIN OpenVPN",
          "</tls-crypt>\n", "<cert>\n-----BEGIN CERTIFICATE", "<key>\n-----BEGIN PRIVATE KEY"})
        EXPECT_TRUE(crypt.value().contains(part)) << part;
    EXPECT_FALSE(crypt.value().contains("tls-auth"));
    const auto auth = buildProfile(inventory.value().openvpnFor(dcs[1]), dcs[1], udp);
    ASSERT_TRUE(auth) << auth.error().message.toStdString();
    EXPECT_TRUE(auth.value().contains("<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\n"));
    EXPECT_TRUE(auth.value().contains("</tls-auth>\nkey-direction 1\n"));
    EXPECT_FALSE(auth.value().contains("tls-crypt"));
}

TEST(ProfileBuilder, RefusesValuesThatWouldAddLinesToTheProfile) {
    KyrelDatacenters dc = sampleCountry().dataCenters->first();
    const OpenVPNSettings good = withAuthority("srv");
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
        {"two control-channel keys",
         [](auto &, auto &, auto &s) {
             s.tlsCryptKey = kStaticKey;
             s.tlsAuthKey = kStaticKey;
         }},
        {"tls-crypt key closing the block",
         [](auto &, auto &, auto &s) { s.tlsCryptKey = QString(kStaticKey) + "</tls-crypt>\nup x\n"; }},
        {"tls-crypt key of another kind", [](auto &, auto &, auto &s) { s.tlsCryptKey = kCa; }},
        {"tls-crypt-v2 key not base64",
         [](auto &, auto &, auto &s) {
             s.tlsCryptV2Key = "-----BEGIN OpenVPN tls-crypt-v2 client key-----\nup x\n"
                               "-----END OpenVPN tls-crypt-v2 client key-----";
         }},
        {"key direction 2",
         [](auto &, auto &, auto &s) {
             s.tlsAuthKey = kStaticKey;
             s.keyDirection = 2;
         }},
        {"certificate without its key", [](auto &, auto &, auto &s) { s.certPem = kCa; }},
        {"key that is a certificate",
         [](auto &, auto &, auto &s) {
             s.certPem = kCa;
             s.keyPem = kCa;
         }},
        {"cipher with a blank", [](auto &, auto &, auto &s) { s.cipher = "AES-256-GCM up"; }},
        {"digest with a newline", [](auto &, auto &, auto &s) { s.auth = "SHA256\nup x"; }},
        {"TLS floor 1.4", [](auto &, auto &, auto &s) { s.tlsVersionMin = "1.4"; }},
        {"protocol", [](auto &, auto &e, auto &) { e.protocol = "IKEV"; }},
    };
    for (const Case &c : cases) {
        KyrelDatacenters d = dc;
        KyrelEndpoint e = dc.endpoints[1];
        OpenVPNSettings s = good;
        c.spoil(d, e, s);
        EXPECT_FALSE(buildProfile(s, d, e)) << c.what;
    }
    // A floor the control channel can never reach is refused with the reason, not left to openvpn.
    OpenVPNSettings tls13 = good;
    tls13.tlsVersionMin = "1.3";
    const auto refused = buildProfile(tls13, dc, dc.endpoints[1]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 5003);
    EXPECT_EQ(
        refused.error().message,
        "Unusable server entry: a TLS floor of 1.3, above the control channel's TLS 1.2 with AES-CBC cipher "
        "suites: no connection could be made");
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
