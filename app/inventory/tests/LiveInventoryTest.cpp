// The whole road of a fetch for real: the Linux SDK stand-in asks the local
// inventory service over HTTPS (loopback, throw-away CA), and the fetcher
// filters by protocol and merges the bundle's countries table.
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/tests/FetcherFixture.h"
#include "platform/Bundle.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/inventory/InventoryServer.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace vorlan::inventory::testing {
namespace {

// Adds a real service, SDK and fetcher next to the fixture's scripted ones. Preferences, posts and
// stores are still those of the fixture, so its helpers work on the live results too.
class LiveInventoryTest : public FetcherTest {
protected:
    void SetUp() override {
        // Must come first, because makeFetcher needs the preferences and tracker built there. If
        // an assertion below fails, the test body is skipped but TearDown still runs, with some of
        // the pointers empty.
        FetcherTest::SetUp();
        ASSERT_TRUE(pkiDir_.isValid());
        const auto pki = vorlan::testing::makeTestPki(pkiDir_.path().toStdString());
        ASSERT_TRUE(pki);
        server_ = std::make_unique<vorlan::testing::InventoryServer>(vorlan::testing::InventoryOptions{});
        ASSERT_TRUE(server_->start(*pki));
        sdk::LinuxSdkSettings settings;
        settings.inventoryURL = server_->baseURL();
        // The SDK needs this certificate to accept the service, whose own was made by the
        // throw-away CA.
        settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
        settings.inventoryLifetime = std::chrono::seconds(0); // every fetch asks the service
        manager_ = sdk::LinuxKyrelManager::make(sdk::KyrelConfiguration{}, settings);
        live_ = makeFetcher(manager_);
        // makeFetcher installed a loader for the fixture's table, which is empty here; clearing it
        // brings the bundled one into use.
        live_->setCountriesTableLoader({}); // the bundle's own table
        // With automatic mode on, the protocols chosen in the tests would have no effect.
        preserved->setAutomaticProtocol(false);
    }
    void TearDown() override {
        // Releases the users before what they use: fetcher, SDK, then service. The base follows
        // last, so its stores outlive them.
        live_.reset();
        manager_.reset();
        server_.reset();
        FetcherTest::TearDown();
    }
    // Like fetch, but with 20 seconds to allow for a real connection.
    KyrelDataFetcher::FetchResult liveFetch() {
        std::optional<KyrelDataFetcher::FetchResult> result;
        live_->fetchCountries([&result](const KyrelDataFetcher::FetchResult &r) { result = r; });
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        return result.value_or(KyrelDataFetcher::FetchResult(Error{}));
    }

    QTemporaryDir pkiDir_;
    std::unique_ptr<vorlan::testing::InventoryServer> server_;
    std::shared_ptr<sdk::LinuxKyrelManager> manager_;
    std::shared_ptr<KyrelDataFetcher> live_;
};

TEST_F(LiveInventoryTest, TheFullInventoryLoadsFilteredAndMergedWithTheCountriesTable) {
    const QJsonArray served = server_->inventory().value("countries").toArray();
    // The expected numbers come from the service itself, so this minimum keeps the comparisons
    // from passing on an almost empty inventory.
    ASSERT_GE(served.size(), 30);
    int servedCities = 0;
    for (const auto &c : served)
        servedCities += c.toObject().value("cities").toArray().size();

    preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    const auto result = liveFetch();
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    const QList<ServerPtr> countries = result.value();
    ASSERT_EQ(countries.size(), served.size()) << "every served country offers UDP";
    int cities = 0;
    // A country without a list counts as 0, so a lost city list shows up as a smaller sum and not
    // as a crash.
    for (const auto &c : countries)
        cities += c->servers ? int(c->servers->size()) : 0;
    EXPECT_EQ(cities, servedCities);
    EXPECT_EQ(cachedSdkCountries(*defaults).size(), served.size());
    EXPECT_EQ(postsNamed("CountriesLoaded").size(), 1u);

    const CountriesTable table = loadCountriesTable(
        platform::Bundle::main()->resourcePath(QStringLiteral("countries"), QStringLiteral("json")));
    ASSERT_FALSE(table.isEmpty());
    int merged = 0;
    for (const ServerPtr &c : countries) {
        const auto row = table.constFind(c->code());
        // Countries without a row are passed over; the minimum after the loop makes sure that
        // enough were compared.
        if (row == table.constEnd()) continue;
        ++merged;
        EXPECT_EQ(c->p2p(), row->p2p) << c->code().toStdString();
        EXPECT_EQ(c->priority(), row->priority) << c->code().toStdString();
        EXPECT_EQ(c->isStreaming(), row->isStreaming.value_or(false)) << c->code().toStdString();
    }
    EXPECT_GE(merged, 20) << "most served countries have a row in the table";

    // A protocol the service does not offer leaves no country.
    preserved->setSelectedProtocol(foundation::VPNProtocol::WireGuard);
    // The filter may leave nothing, and that is still a success. Only a failing service counts as
    // an error.
    const auto wireGuard = liveFetch();
    ASSERT_TRUE(wireGuard.ok());
    EXPECT_TRUE(wireGuard.value().isEmpty());
}

TEST_F(LiveInventoryTest, AFailingServiceFailsTheFetchAndKeepsTheCache) {
    preserved->setSelectedProtocol(foundation::VPNProtocol::TCP);
    ASSERT_TRUE(liveFetch().ok());
    const auto cached = cachedSdkCountries(*defaults).size();
    // Without this check the comparison at the end could hold for two empty caches.
    ASSERT_GT(cached, 0);
    // This reaches the next fetch only because the inventory lifetime was set to zero, which makes
    // the SDK ask again.
    server_->failing = true;
    const auto failed = liveFetch();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, KyrelDataFetcher::kUnavailableCode);
    EXPECT_EQ(cachedSdkCountries(*defaults).size(), cached);
}

} // namespace
} // namespace vorlan::inventory::testing
