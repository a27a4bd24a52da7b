// Which protocols and servers a request tries: automatic selection, explicit
// protocols with and without switching, exclusions, refusals, filters.
#include "sdk/linux/dialplan/DialPlan.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

KyrelProtocol p(const char *text) {
    return KyrelProtocol::withProtocol(text);
}

// Each case builds its properties and compares the whole list from protocolOrder, so order,
// omissions and repeats all count. The automatic list is UDP, TCP, WireGuard, IKEV; IPSEC appears
// only in the case that asks for it. A preferred protocol moves to the front and is not listed
// again further down.
TEST(DialPlan, ProtocolOrder) {
    struct Case {
        const char *what;
        std::function<KyrelProperties()> properties;
        QList<KyrelProtocol> excluded;
        QString lastSuccessful;
        QStringList expected;
    };
    const KyrelCountry de{QString("DE"), QString("Germany"), false, {}, {}, {}, 0};
    const Case cases[] = {
        {"automatic",
         [&] { return KyrelProperties::initWithCountry(de, std::nullopt); },
         {},
         "",
         {"UDP", "TCP", "WireGuard", "IKEV"}},
        {"automatic, TCP excluded by its protocol text",
         [&] { return KyrelProperties::initWithCountry(de, std::nullopt); },
         {p("TCP")},
         "",
         {"UDP", "WireGuard", "IKEV"}},
        {"a display title excludes nothing",
         [&] { return KyrelProperties::initWithCountry(de, std::nullopt); },
         {p("OpenVPN - TCP")},
         "",
         {"UDP", "TCP", "WireGuard", "IKEV"}},
        {"last successful first",
         [&] {
             auto props = KyrelProperties::initWithCountry(de, std::nullopt);
             // The flag goes together with the "WireGuard" text given below as last successful,
             // which moves from third place to first.
             props.setUseLastSuccessfulDialedProtocol(true);
             return props;
         },
         {},
         "WireGuard",
         {"WireGuard", "UDP", "TCP", "IKEV"}},
        {"explicit TCP, no fallback",
         [&] {
             auto props = KyrelProperties::initWithCountry(de, std::nullopt);
             // TCP fills all three slots yet is expected once. It is also on the excluded list of
             // this case, so an explicit choice outranks an exclusion; with switching off nothing
             // follows it.
             props.setProtocol(p("TCP"));
             props.setSecondaryProtocol(p("TCP"));
             props.setTertiaryProtocol(p("TCP"));
             props.setEnableProtocolSwitch(false);
             return props;
         },
         {p("TCP")},
         "",
         {"TCP"}},
        {"explicit IKEv2 with switching falls back to OpenVPN and WireGuard",
         [&] {
             auto props = KyrelProperties::initWithCountry(de, std::nullopt);
             // Lower-case "ikev" has to come out as "IKEV". The case leaves the switch flag alone,
             // so it rests on switching being on by default.
             props.setProtocol(p("ikev"));
             return props;
         },
         {},
         "",
         {"IKEV", "UDP", "TCP", "WireGuard"}},
        {"smart connect with IPSEC",
         [&] {
             return KyrelProperties::initWithProtocol(p("IPSEC"), {0, 7});
         },
         {},
         "",
         {"IPSEC", "UDP", "TCP", "WireGuard", "IKEV"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(protocolOrder(c.properties(), c.excluded, c.lastSuccessful), c.expected) << c.what;
}

// Two cities with two data centres each. The ids are 0 and 1 in Berlin, 10 and 11 in Munich, and
// the expectations of the tests below are built on these numbers.
Inventory inventory() {
    Inventory inv;
    KyrelCountry de;
    de.country = "DE";
    de.name = "Germany";
    QList<KyrelCity> cities;
    for (int c = 0; c < 2; ++c) {
        KyrelCity city;
        city.cityId = 100 + c;
        city.name = c == 0 ? "Berlin" : "Munich";
        city.country = "DE";
        QList<KyrelDatacenters> dcs;
        for (int d = 0; d < 2; ++d) {
            KyrelDatacenters dc;
            dc.dataCenterId = c * 10 + d;
            // Latency falls as the id rises: 50, 49, 40, 39. The best server, id 11, is therefore
            // the last one added, and a result left in insertion order would fail the test.
            dc.latency = 50 - (c * 10 + d);
            dc.ip = QString("10.0.%1.%2").arg(c).arg(d);
            // The name carries the id, so a filter on "nas-11" means data centre 11.
            dc.nasIdentifier = QString("nas-%1").arg(dc.dataCenterId);
            // Each data centre offers UDP and TCP and nothing else; the last check of the steps
            // test needs IKEV and IPSEC to be absent here.
            dc.endpoints = {{"UDP", 1194, std::nullopt, std::nullopt, {}, {}, {}, {}}, {"TCP", 443, std::nullopt, std::nullopt, {}, {}, {}, {}}};
            dcs << dc;
        }
        city.data_centers = dcs;
        cities << city;
    }
    de.cities = cities;
    inv.countries << de;
    inv.dedicatedPorts = {{"UDP", 1194}, {"TCP", 443}};
    return inv;
}

// The inventory above as the service would send it: read back, its cities and
// data centres are packed, and the figures are this machine's.
Inventory inventoryAsRead() {
    QJsonArray countries;
    for (const KyrelCountry &country : inventory().countries)
        countries.append(toJson(country));
    const auto read = parseInventory(
        QJsonDocument(QJsonObject{{"openvpn", QJsonObject{{"ca", "ca"}}},
                                  {"dedicatedPorts", QJsonObject{{"UDP", 1194}, {"TCP", 443}}},
                                  {"countries", countries}})
            .toJson());
    // A failed read gives an empty inventory, with which the caller's count of four servers cannot
    // be met, so the test fails there.
    return read ? read.value() : Inventory{};
}

// Runs the same expectations on the inventory as built and on the one read back from JSON, so both
// forms have to resolve alike.
TEST(DialPlan, TargetsAreOrderedByLatencyAndFiltered) {
    const std::function<qint64(const KyrelDatacenters &)> measured = [](const KyrelDatacenters &dc) {
        // For id 11 this gives 50 - 11 = 39, the latency in the fixture, so both runs share one
        // expected order. The run on the built inventory passes an empty function and is ordered
        // by the records' own latency.
        return 50 - dc.dataCenterId; // as the records above carry
    };
    const struct {
        const char *what;
        Inventory inv;
        std::function<qint64(const KyrelDatacenters &)> figure;
    } inventories[] = {{"put together", inventory(), {}}, {"read", inventoryAsRead(), measured}};
    for (const auto &each : inventories) {
        SCOPED_TRACE(each.what);
        const auto resolve = [&each](const KyrelProperties &properties, const std::optional<QString> &recommended) {
            return resolveTarget(properties, each.inv, recommended, each.figure);
        };
        KyrelCountry de;
        // Lower case on purpose: the inventory stores "DE", and the match has to ignore case.
        de.country = "de";
        auto country = resolve(KyrelProperties::initWithCountry(de, std::nullopt), std::nullopt);
        ASSERT_TRUE(country);
        // Two cities times two data centres: a country request gathers the servers of all its
        // cities.
        ASSERT_EQ(country.value().servers.size(), 4);
        EXPECT_EQ(country.value().servers.first().datacenter.dataCenterId, 11); // lowest latency
        EXPECT_EQ(country.value().servers.first().city->name, "Munich");

        KyrelCity munich;
        // The id alone picks the city; name and country stay unset.
        munich.cityId = 101;
        auto props = KyrelProperties::initWithCity(munich, std::nullopt);
        // Munich has data centres 10 and 11. Id 10 is the one expected to remain, so a filter made
        // with 1 removes the server it names; the remaining server keeps both endpoints.
        props.setServerFilters(QList<ServerFilter>{ServerFilter::initWithNasIdentifier("nas-11", 1)});
        auto city = resolve(props, std::nullopt);
        ASSERT_TRUE(city);
        ASSERT_EQ(city.value().servers.size(), 1);
        EXPECT_EQ(city.value().servers.first().datacenter.dataCenterId, 10);
        EXPECT_EQ(city.value().servers.first().datacenter.endpoints.size(), 2);
        EXPECT_TRUE(city.value().filtered);

        KyrelCountry unknown;
        unknown.country = "ZZ";
        auto none = resolve(KyrelProperties::initWithCountry(unknown, std::nullopt), std::nullopt);
        ASSERT_FALSE(none);
        // A country that is not in the inventory is an error with its own code, not a target
        // without servers.
        EXPECT_EQ(none.error().code, 5009);

        // Smart connect and an empty country take the recommended country.
        auto smart = resolve(KyrelProperties::initWithProtocol(p("IPSEC"), {0, 7}), QString("DE"));
        ASSERT_TRUE(smart);
        EXPECT_EQ(smart.value().servers.size(), 4);
        EXPECT_TRUE(resolve(KyrelProperties::initWithCountry(KyrelCountry{}, std::nullopt), QString("DE")));

        // The host is in no country of the inventory. UDP alone is named, yet two endpoints are
        // expected, as many as the fixture has dedicated ports.
        auto dedicated = resolve(
            KyrelProperties::initWithMultipleDedicatedHost(
                {KyrelMultipleDNS::initWithDedicatedHostName("203.0.113.9", "203.0.113.9", p("UDP"))}, p("UDP")),
            std::nullopt);
        ASSERT_TRUE(dedicated);
        EXPECT_EQ(dedicated.value().servers.first().datacenter.endpoints.size(), 2);
    }
}

// Checks the list dialSteps makes from protocols and servers: at most two servers for each
// protocol, a cap on dials over the whole list, and a single step carrying an error for a refused
// protocol.
TEST(DialPlan, StepsRefuseUndialableProtocolsThenTryTwoServersEach) {
    KyrelCountry de;
    de.country = "DE";
    auto target =
        resolveTarget(KyrelProperties::initWithCountry(de, std::nullopt), inventory(), std::nullopt);
    ASSERT_TRUE(target);
    // Every server also offers IPSec and IKEv2.
    for (DialTarget::Server &server : target.value().servers)
        server.datacenter.endpoints += {{"IPSEC", 500, std::nullopt, std::nullopt, {}, {}, {}, {}},
                                        {"IKEV", 500, std::nullopt, std::nullopt, {}, {}, {}, {}}};
    // Kept in a variable so that the test can check below that the refusal's message reaches the
    // step unchanged.
    const Error missing{"KyrelSDK", 5006, "IPSec runs on strongSwan, which is not installed"};
    // An error refuses the protocol and nullopt lets it through. Cases that pass an empty function
    // instead have no protocol refused by the machine.
    const ProtocolRefusal noStrongSwan = [&](const QString &protocol) -> std::optional<Error> {
        if (protocol == "IPSEC" || protocol == "IKEV") return missing;
        return std::nullopt;
    };
    struct Case {
        const char *name;
        QStringList protocols;
        ProtocolRefusal unavailable;
        int maxAttempts;
        QStringList expected; // protocol and port of each step, "!" for a refused one
    };
    // The cap counts dials, not steps. In the first case IPSEC and UDP use up all four, so TCP
    // gets none; in the second the two refusals cost nothing and four dials still follow, six
    // steps in all.
    const Case cases[] = {
        {"IPSec dialled on two servers like the others", {"IPSEC", "UDP", "TCP"}, {}, 4,
         {"IPSEC 500", "IPSEC 500", "UDP 1194", "UDP 1194"}},
        {"a protocol this machine cannot dial is one refused step, dialling nothing",
         {"IPSEC", "IKEV", "UDP", "TCP"}, noStrongSwan, 4,
         {"!IPSEC", "!IKEV", "UDP 1194", "UDP 1194", "TCP 443", "TCP 443"}},
        {"a protocol unknown here is refused", {"L2TP", "UDP"}, {}, 4, {"!L2TP", "UDP 1194", "UDP 1194"}},
        {"the most dials in all", {"UDP", "TCP"}, {}, 1, {"UDP 1194"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        // A refused step is shown by its protocol alone; the port is read just for steps that will
        // be dialled.
        for (const DialStep &step : dialSteps(c.protocols, target.value(), c.maxAttempts, c.unavailable))
            got << (step.refusal ? "!" + step.protocol : QString("%1 %2").arg(step.protocol).arg(step.endpoint.port));
        EXPECT_EQ(got, c.expected);
    }
    // Step 0 is the refused IKEV, steps 1 and 2 are the UDP dials, which must go to different data
    // centres: a second try at the same server would gain nothing.
    const auto steps = dialSteps({"IKEV", "UDP"}, target.value(), 4, noStrongSwan);
    ASSERT_TRUE(steps[0].refusal);
    EXPECT_EQ(steps[0].refusal->message, missing.message);
    EXPECT_NE(steps[1].server.datacenter.dataCenterId, steps[2].server.datacenter.dataCenterId);
    // No refusal function is passed here, so the 5006 for an unknown protocol comes from dialSteps
    // itself.
    EXPECT_EQ(dialSteps({"L2TP"}, target.value(), 4)[0].refusal->code, 5006);
    // IKEv2 is dialled where a server has its endpoint; the plain ones have none.
    auto plain = resolveTarget(KyrelProperties::initWithCountry(de, std::nullopt), inventory(), std::nullopt);
    // Needs a freshly resolved target, since the one above had IPSEC and IKEV endpoints added. A
    // known protocol that no server offers yields no step at all, unlike an unknown one, which
    // yields a refused step.
    EXPECT_TRUE(dialSteps({"IKEV", "IPSEC"}, plain.value(), 4).isEmpty());
}

} // namespace
} // namespace vorlan::sdk
