// Latency as the SDK measures it, in the lab, as root: the SDK in the lab's
// client namespace, the OpenVPN server (near), a host behind a link 80 ms
// slower (far; this kernel has no netem, so a delay line of tun devices
// holds every packet towards it) and an address that answers nothing
// (silent). The inventory lists the far server first and carries made-up
// latency figures of its own; the lists get this machine's figures, the
// silent server shows as unreachable, and a dial picks the near server.
#include "sdk/linux/LinuxKyrelManager.h"
#include "sdk/linux/inventory/LatencyMeter.h"
#include "testing/TestSupport.h"
#include "testing/vpnlab/DelayedHost.h"
#include "testing/vpnlab/LabSdk.h"

#include <QVariantList>
#include <future>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

const QString kNear = QString::fromLatin1(testing::VpnLab::kServerWanAddress);
const QString kFar = QStringLiteral("198.19.0.20");
const QString kSilent = QStringLiteral("198.19.0.30");
constexpr qint64 kDelayMs = 80;

template <class T> std::optional<T> waitFor(std::future<T> &future, std::chrono::seconds timeout) {
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST(LatencyLab, ListsShowThisMachinesFiguresAndTheDialPicksTheNearServer) {
    if (const QString why = testing::VpnLab::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    testing::LabSdkOptions options;
    options.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
    options.sdkInClientNamespace = true;
    options.labAddresses = {kFar, kSilent, kNear};
    auto made = testing::LabSdk::create(options);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    testing::LabSdk &lab = *made.value();
    // The far host serves the servers' TCP port (443 in the lab's inventory), the one probed.
    auto far = testing::DelayedHost::create(lab.lab(), kFar, std::chrono::milliseconds(kDelayMs), 443);
    ASSERT_TRUE(far) << far.error().message.toStdString();
    ASSERT_TRUE(testing::silenceAddress(lab.lab(), kSilent));
    const auto manager = lab.manager();

    std::promise<QList<KyrelCountry>> listed;
    auto countriesFuture = listed.get_future();
    manager->getCountriesWithSuccess(
        [&](std::optional<QList<KyrelCountry>> c) { listed.set_value(c.value_or(QList<KyrelCountry>{})); },
        [&](Error) { listed.set_value({}); });
    const auto countries = waitFor(countriesFuture, std::chrono::seconds(10));
    ASSERT_TRUE(countries);
    KyrelCountry germany;
    for (const KyrelCountry &c : *countries)
        if (c.country == QStringLiteral("DE")) germany = c;
    ASSERT_TRUE(germany.cities && !germany.cities->isEmpty());

    // The cities' pass: every data centre's figure, each city's best.
    std::promise<QList<KyrelCity>> citiesMeasured;
    auto citiesFuture = citiesMeasured.get_future();
    manager->getOptimizedCities(*germany.cities,
                                [&](std::optional<QList<KyrelCity>> c, std::optional<Error>) {
                                    citiesMeasured.set_value(c.value_or(QList<KyrelCity>{}));
                                });
    const auto cities = waitFor(citiesFuture, std::chrono::seconds(15));
    ASSERT_TRUE(cities);
    ASSERT_EQ(cities->size(), germany.cities->size());
    QMap<QString, qint64> byAddress;
    for (const KyrelCity &city : *cities) {
        qint64 best = kUnreachableLatency;
        for (const KyrelDatacenters &dc : city.data_centers.value_or(QList<KyrelDatacenters>{})) {
            byAddress[dc.ip.value_or(QString())] = dc.latency;
            best = std::min(best, dc.latency);
        }
        EXPECT_EQ(city.latency, best) << city.name.value_or(QString()).toStdString();
    }
    std::fprintf(stderr, "[latency] near %lld ms, far %lld ms, silent %lld\n", byAddress.value(kNear),
                 byAddress.value(kFar), byAddress.value(kSilent));
    ASSERT_TRUE(byAddress.contains(kNear) && byAddress.contains(kFar) && byAddress.contains(kSilent));
    EXPECT_GE(byAddress[kNear], 1);
    EXPECT_LE(byAddress[kNear], 10);
    EXPECT_NEAR(double(byAddress[kFar]), double(kDelayMs), 10.0);
    EXPECT_EQ(byAddress[kSilent], kUnreachableLatency);
    // Fastest first; the unreachable ones last.
    for (qsizetype i = 1; i < cities->size(); ++i)
        EXPECT_LE((*cities)[i - 1].latency, (*cities)[i].latency);

    // The application's records name the city only: the inventory's data centres are measured.
    QList<KyrelCity> named;
    QMap<qint64, qint64> figureOf;
    for (const KyrelCity &city : *cities) {
        figureOf[city.cityId] = city.latency;
        KyrelCity bare;
        bare.cityId = city.cityId;
        bare.name = city.name;
        bare.country = city.country;
        named.append(bare);
    }
    std::promise<QList<KyrelCity>> namedMeasured;
    auto namedFuture = namedMeasured.get_future();
    manager->getOptimizedCities(named, [&](std::optional<QList<KyrelCity>> c, std::optional<Error>) {
        namedMeasured.set_value(c.value_or(QList<KyrelCity>{}));
    });
    const auto namedCities = waitFor(namedFuture, std::chrono::seconds(15));
    ASSERT_TRUE(namedCities && namedCities->size() == named.size());
    for (const KyrelCity &city : *namedCities)
        EXPECT_EQ(city.latency, figureOf.value(city.cityId)) << city.name.value_or(QString()).toStdString();

    // The countries' pass: Germany's figure is its nearest server's, from
    // the listed record and from one that names the country only.
    KyrelCountry namedGermany;
    namedGermany.country = germany.country;
    namedGermany.name = germany.name;
    std::promise<QList<KyrelCountry>> countriesMeasured;
    auto measuredFuture = countriesMeasured.get_future();
    manager->getOptimizedCountries({germany, namedGermany},
                                   [&](std::optional<QList<KyrelCountry>> c, std::optional<Error>) {
                                       countriesMeasured.set_value(c.value_or(QList<KyrelCountry>{}));
                                   });
    const auto measured = waitFor(measuredFuture, std::chrono::seconds(15));
    ASSERT_TRUE(measured && measured->size() == 2);
    for (const KyrelCountry &country : *measured)
        EXPECT_EQ(country.latency, byAddress[kNear]);

    // The dial: the inventory's first server is the far one; the near one is dialled.
    std::promise<KyrelConnectionDetails> connected;
    auto connectedFuture = connected.get_future();
    std::atomic<bool> once{false};
    manager->setStateDidChangedHandler([&](quint64 code) {
        if (code == StateConnected && !once.exchange(true))
            connected.set_value(manager->kyrelConnectionDetails().value_or(KyrelConnectionDetails{}));
    });
    auto properties = KyrelProperties::initWithCountry(germany, std::nullopt);
    properties.setProtocol(KyrelProtocol::withProtocol(QStringLiteral("UDP")));
    properties.setEnableProtocolSwitch(false);
    manager->connectWithProperties(properties, nullptr, nullptr);
    const auto details = waitFor(connectedFuture, std::chrono::seconds(30));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->serverIp, kNear);
    EXPECT_EQ(details->fastestServerFindingMethod, QStringLiteral("Latency"));
    const QVariantList servers =
        details->fastestServerFindingApiResponse.value_or(QVariantMap{})["body"].toMap()["servers"].toList();
    ASSERT_FALSE(servers.isEmpty());
    EXPECT_EQ(servers.first().toMap()["ip"].toString(), kNear);
    // Measured ones first, fastest first; none after an unreachable one.
    qint64 last = 0;
    bool unreachableSeen = false;
    for (const QVariant &server : servers) {
        const QVariant latency = server.toMap()["latency"];
        if (latency.toString() == QStringLiteral("unreachable")) {
            unreachableSeen = true;
            continue;
        }
        EXPECT_FALSE(unreachableSeen) << "a measured server after an unreachable one";
        EXPECT_GE(latency.toLongLong(), last);
        last = latency.toLongLong();
    }
    manager->setStateDidChangedHandler(nullptr);
    manager->disconnectVPN();
}

} // namespace
} // namespace vorlan::sdk
