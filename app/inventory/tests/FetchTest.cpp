// The coalesced countries fetch against the scripted SDK.
#include "app/inventory/CityConnect.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/tests/FetcherFixture.h"

#include <thread>

namespace vorlan::inventory::testing {
namespace {

using foundation::AppPreferenceKeys::kRecommendedServer;

// Both countries offer IKEV and bring their city, so a fetch with untouched protocol settings
// keeps both and has no reason to ask for cities. Only DE offers UDP as well.
QList<sdk::KyrelCountry> twoCountries() {
    return {country("DE", "Germany", {"IKEV", "UDP"}, QList<sdk::KyrelCity>{city(42, "Berlin", "DE")}),
            country("FR", "France", {"IKEV"}, QList<sdk::KyrelCity>{city(7, "Paris", "FR")})};
}

class FetchTest : public FetcherTest {};

// The callers use three separate fetchers, so the running request must be shared between instances
// and not kept in each one.
TEST_F(FetchTest, ConcurrentCallersShareOneRequestAndAreAnsweredInOrderOnMain) {
    fake->countries = std::optional(twoCountries());
    auto second = makeFetcher(fake);
    auto third = makeFetcher(fake);

    std::vector<int> order;
    std::vector<QList<ServerPtr>> lists;
    std::vector<bool> onMain;
    // Holds how many completions had run when the broadcast came. It stays -1 if there is no
    // broadcast, and a value below 3 means the broadcast overtook a waiter.
    int loadedAfterCompletions = -1;
    auto loaded = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(notifications::kCountriesLoaded),
        [&](const platform::Notification &) { loadedAfterCompletions = int(order.size()); });
    auto completion = [&](int n) {
        return [&, n](const KyrelDataFetcher::FetchResult &result) {
            order.push_back(n);
            onMain.push_back(QThread::currentThread() == qApp->thread());
            // A failed assertion leaves only this lambda, not the test. The list is then missing,
            // and the size check further down stops the test before it indexes lists.
            ASSERT_TRUE(result.ok());
            lists.push_back(result.value());
        };
    };
    // Completions arrive on main, which does not run its event loop between these calls, so none
    // is answered before all three are waiting.
    fetcher->fetchCountries(completion(1));
    second->fetchCountries(completion(2));
    third->fetchCountries(completion(3));

    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return postsNamed("CountriesLoaded").size() == 1; }));
    // Gives a surplus completion or a second broadcast the chance to arrive, so that the counts
    // below would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->calls().count(QStringLiteral("getCountries")), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(loadedAfterCompletions, 3);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(idsOf(lists[0]), (QStringList{"DE", "FR"}));
    EXPECT_EQ(lists[0][0], lists[2][0]) << "every caller gets the same objects";
    const auto loadedPosts = postsNamed("CountriesLoaded");
    ASSERT_EQ(loadedPosts.size(), 1u);
    EXPECT_TRUE(loadedPosts[0].onMain);
    // The broadcast carries the very list the callers got, not one built again.
    EXPECT_EQ(std::any_cast<QList<ServerPtr>>(loadedPosts[0].object), lists[0]);
    // The timer belongs to the request and not to the caller: three callers start it once and
    // track one event.
    EXPECT_EQ(client->timed, std::vector<QString>{"app_location_load_time"});
    const auto tracked = client->named("app_location_load_time");
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].properties.value("type").toString(), "Country");
}

// Same sharing as above, but with the calls coming from eight threads at once, while the answers
// must still arrive on main.
TEST_F(FetchTest, CallersOnManyThreadsEachGetOneAnswerFromOneRequest) {
    fake->countries = std::optional(twoCountries());
    // The counters are atomic because a completion that wrongly ran off main would change them
    // while main is reading.
    std::atomic<int> answered{0};
    std::atomic<int> offMain{0};
    std::atomic<int> succeeded{0};
    std::vector<std::shared_ptr<KyrelDataFetcher>> fetchers;
    for (int i = 0; i < 8; ++i)
        fetchers.push_back(makeFetcher(fake));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            fetchers[size_t(i)]->fetchCountries([&](const KyrelDataFetcher::FetchResult &r) {
                if (QThread::currentThread() != qApp->thread()) ++offMain;
                if (r.ok()) ++succeeded;
                ++answered;
            });
        });
    // While main waits here it cannot run a completion, so all eight callers have registered
    // before the first is answered, and one request serves them.
    for (auto &t : threads)
        t.join();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return answered == 8; }));
    EXPECT_EQ(succeeded, 8);
    EXPECT_EQ(fake->calls().count(QStringLiteral("getCountries")), 1);
    EXPECT_EQ(offMain, 0);
}

// The running fetch must be closed before its waiters are answered. Otherwise the inner call would
// join a fetch that is already being handed out, and its completion might be missed; the count of
// 2 shows a request of its own.
TEST_F(FetchTest, ACallFromInsideACompletionStartsANewFetch) {
    fake->countries = std::optional(twoCountries());
    bool inner = false;
    fetcher->fetchCountries([&](const KyrelDataFetcher::FetchResult &) {
        fetcher->fetchCountries([&](const KyrelDataFetcher::FetchResult &r) { inner = r.ok(); });
    });
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return inner; }));
    EXPECT_EQ(fake->calls().count(QStringLiteral("getCountries")), 2);
}

// One getCities request covers all gaps, and its cities are dealt out by country code: DE gets 42
// and 43, FR gets 7. Italy came with Rome, so it keeps 1 alone and Milan is ignored.
TEST_F(FetchTest, CitiesAreAskedOnlyForCountriesWithoutThem) {
    // Without cities: absent list, empty list; with cities: kept as they are.
    fake->countries = std::optional(QList<sdk::KyrelCountry>{
        country("DE", "Germany", {"IKEV"}), country("FR", "France", {"IKEV"}, QList<sdk::KyrelCity>{}),
        country("IT", "Italy", {"IKEV"}, QList<sdk::KyrelCity>{city(1, "Rome", "IT")})});
    fake->cities = std::optional(QList<sdk::KyrelCity>{city(42, "Berlin", "DE"), city(43, "Munich", "DE"),
                                                       city(7, "Paris", "FR"), city(2, "Milan", "IT")});
    const auto result = fetch(fetcher);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(fake->calls().count(QStringLiteral("getCities")), 1);
    ASSERT_EQ(result.value().size(), 3);
    EXPECT_EQ(idsOf(*result.value()[0]->servers), (QStringList{"42", "43"}));
    EXPECT_EQ(idsOf(*result.value()[1]->servers), (QStringList{"7"}));
    EXPECT_EQ(idsOf(*result.value()[2]->servers), (QStringList{"1"}));
    EXPECT_EQ(result.value()[0]->servers->at(0)->code(), "DE");
    // The SDK records are cached after the gaps are filled, so a reader of the cache finds DE with
    // two cities although the SDK sent it with none.
    const auto cached = cachedSdkCountries(*defaults);
    ASSERT_EQ(cached.size(), 3);
    EXPECT_EQ(cached[0].cities->size(), 2) << "the cache holds the filled-in cities";

    fake->countries = std::optional(twoCountries());
    ASSERT_TRUE(fetch(fetcher).ok());
    // The count runs over the whole test, so an unchanged 1 means the second fetch did not ask.
    EXPECT_EQ(fake->calls().count(QStringLiteral("getCities")), 1) << "all countries had cities";
}

TEST_F(FetchTest, CountriesAreFilteredByTheUsersProtocol) {
    auto offered =
        QList<sdk::KyrelCountry>{country("DE", "Germany", {"IKEV", "WireGuard"}),
                                 country("FR", "France", {"wireguard"}), country("IT", "Italy", {"UDP"})};
    // Each country gets a city so that getCities is not needed. The id is the length of the code,
    // 2 for all three, which does no harm because only country ids are compared.
    for (auto &c : offered)
        c.cities = QList<sdk::KyrelCity>{city(c.country->size(), "x", *c.country)};
    fake->countries = std::optional(offered);

    preserved->setAutomaticProtocol(false);
    preserved->setSelectedProtocol(foundation::VPNProtocol::WireGuard);
    EXPECT_EQ(idsOf(fetch(fetcher).value()), QStringList{"DE"}) << "exact, case-sensitive";
    preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    EXPECT_EQ(idsOf(fetch(fetcher).value()), QStringList{"IT"});
    // UDP is still the selected protocol, but automatic mode overrides it: the result is DE, which
    // offers IKEV, and not IT.
    preserved->setAutomaticProtocol(true);
    EXPECT_EQ(idsOf(fetch(fetcher).value()), QStringList{"DE"}) << "automatic uses IKEV";
}

// One fetch brings together the table's flags, the user's favourites and the recommended server,
// and each of the three is checked on a country and a city where they differ.
TEST_F(FetchTest, BuiltListCarriesTableFlagsFavouritesAndTheRecommendedMark) {
    // FR's row leaves its last two values absent, and the built server must report them as false.
    table = {{"DE", LocalJsonCountry{80, true, true, true}}, {"FR", LocalJsonCountry{10, false, {}, {}}}};
    fake->countries = std::optional(twoCountries());
    auto favouriteCity = Server::make("42", ServerType::City, "DE", "Berlin");
    auto favouriteCountry = Server::make("FR", ServerType::Country, "FR", "France");
    // Neither favourite has a flag set, so a p2p flag found on them after the fetch came from the
    // table.
    preserved->setFavorites({favouriteCity, favouriteCountry});
    auto recommended = Server::make("42", ServerType::City, "DE", "Berlin");
    store(kRecommendedServer, recommended);
    clearPosts();

    const auto result = fetch(fetcher);
    ASSERT_TRUE(result.ok());
    const ServerPtr de = result.value()[0];
    const ServerPtr fr = result.value()[1];
    EXPECT_TRUE(de->p2p());
    EXPECT_EQ(de->priority(), 80);
    EXPECT_TRUE(de->isStreaming());
    EXPECT_TRUE(de->quantumResistant());
    EXPECT_FALSE(fr->isStreaming());
    EXPECT_FALSE(fr->quantumResistant());
    EXPECT_EQ(fr->priority(), 10);
    // A favourite city does not mark its country: 42 is a favourite and DE is not.
    EXPECT_FALSE(de->favorite());
    EXPECT_TRUE(fr->favorite());
    const ServerPtr berlin = de->servers->at(0);
    EXPECT_TRUE(berlin->favorite());
    EXPECT_FALSE(berlin->p2p()) << "cities keep their defaults";
    EXPECT_EQ(berlin->latency(), Server::kNoLatency);
    // The copy was stored without a mark, so the fetch itself wrote the mark through.
    EXPECT_TRUE(stored(kRecommendedServer)->favorite()) << "the recommended copy follows its city";
    EXPECT_EQ(postsNamed("KyrelRecommendedServerUpdated").size(), 1u);
    // The built list is cached under a key of the user, apart from the SDK records, which have a
    // key common to all accounts.
    EXPECT_EQ(idsOf(foundation::decodedArray<ServerPtr>(
                        *defaults, foundation::PreservedPreferences::userKey("countries"))
                        .value()),
              (QStringList{"DE", "FR"}));
    // The favourites got the table's flags back.
    EXPECT_TRUE(preserved->favorites()[0]->p2p());
    // Berlin among the favourites took p2p from DE's row although the same city in the built list
    // stays false. FR's row says false, so this one stays as it was.
    EXPECT_FALSE(preserved->favorites()[1]->p2p());
    EXPECT_FALSE(postsNamed("FavoritesUpdated").empty());
    EXPECT_TRUE(allPostsOnMain());
}

// An empty table means that nothing is known, not that all flags are false. The new list falls
// back to false and 0, but the favourite's own p2p must survive and no change is announced.
TEST_F(FetchTest, WithoutACountriesTableFavouritesKeepTheirFlags) {
    table = {};
    fake->countries = std::optional(twoCountries());
    auto favourite = Server::make("DE", ServerType::Country, "DE", "Germany");
    favourite->setP2p(true);
    preserved->setFavorites({favourite});
    const auto result = fetch(fetcher);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value()[0]->p2p());
    EXPECT_EQ(result.value()[0]->priority(), 0);
    EXPECT_TRUE(preserved->favorites()[0]->p2p());
    EXPECT_TRUE(postsNamed("FavoritesUpdated").empty());
}

// The first fetch fills both caches, so the failure has something to lose.
TEST_F(FetchTest, AnSdkErrorIsAFailureAndLeavesTheCachesAlone) {
    fake->countries = std::optional(twoCountries());
    ASSERT_TRUE(fetch(fetcher).ok());
    // Both caches are kept as raw stored values, so any rewrite during the failed fetch would
    // show, not just a missing key.
    const auto sdkCacheBefore =
        defaults->object(QString::fromLatin1(foundation::AppPreferenceKeys::kCountries));
    const auto userCacheBefore = defaults->object(foundation::PreservedPreferences::userKey("countries"));
    clearPosts();

    // The SDK's own code 5008 does not reach the caller, who gets the fetcher's error with code
    // 1000.
    fake->countries = Error{"KyrelSDK", 5008, "inventory unavailable"};
    const auto result = fetch(fetcher);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), KyrelDataFetcher::unavailableError());
    EXPECT_EQ(result.error().code, 1000);
    EXPECT_EQ(result.error().message, "Countries load unavailable");
    EXPECT_EQ(defaults->object(QString::fromLatin1(foundation::AppPreferenceKeys::kCountries)),
              sdkCacheBefore);
    EXPECT_EQ(defaults->object(foundation::PreservedPreferences::userKey("countries")), userCacheBefore);
    EXPECT_TRUE(postsNamed("CountriesLoaded").empty());
    // A city connect after the failed fetch still finds Berlin in Germany.
    auto berlin = cityForServer(*Server::make("42", ServerType::City, "DE", "Berlin"), *defaults);
    ASSERT_TRUE(berlin.ok());
    EXPECT_EQ(berlin.value().country, "DE");
}

// The SDK reports success but gives no list. That counts as an empty result and not as an error,
// yet observers are not told of a load.
TEST_F(FetchTest, AnAbsentListIsAnEmptySuccessWithoutBroadcast) {
    fake->countries = std::optional<QList<sdk::KyrelCountry>>{};
    const auto result = fetch(fetcher);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().isEmpty());
    // A broadcast still in the queue would arrive here, so its absence below means that none was
    // sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(postsNamed("CountriesLoaded").empty());
}

// The request belongs to the fetcher that started it. When that one is released, the waiter's
// completion fails too, though its own fetcher is still alive.
TEST_F(FetchTest, AReleasedFetcherFailsEveryWaiterAndStoresNothing) {
    fake->countries = std::optional(twoCountries());
    std::vector<KyrelDataFetcher::FetchResult> results;
    auto waiter = makeFetcher(fake);
    {
        // The starter goes away at the end of this block, before main has run its event loop, so
        // the fetch is still open at that moment.
        auto starter = makeFetcher(fake);
        starter->fetchCountries([&](const auto &r) { results.push_back(r); });
        waiter->fetchCountries([&](const auto &r) { results.push_back(r); });
    }
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return results.size() == 2; }));
    for (const auto &r : results) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, "KyrelDataFetcher");
        EXPECT_EQ(r.error().code, 1000);
    }
    EXPECT_FALSE(defaults->contains(foundation::PreservedPreferences::userKey("countries")));
}

TEST_F(FetchTest, ASilentSdkTimesOutAndItsLateAnswerIsDropped) {
    // The timeout is shared by all fetchers, so TearDown puts the default back. It has to stay
    // shorter than spinUntil's own limit, or the helper would give up before the fetch does.
    KyrelDataFetcher::setFetchTimeout(std::chrono::milliseconds(300));
    auto held = HeldKyrelManager::make();
    auto heldFetcher = makeFetcher(held);

    const auto first = fetch(heldFetcher);
    ASSERT_FALSE(first.ok()) << "the fetch ends instead of blocking every later one";
    EXPECT_EQ(first.error().code, 1000);
    EXPECT_EQ(held->countryRequests(), 1);

    std::optional<KyrelDataFetcher::FetchResult> second;
    heldFetcher->fetchCountries([&](const auto &r) { second = r; });
    // The request is already counted when fetchCountries returns, so the timed-out fetch no longer
    // holds later callers back.
    EXPECT_EQ(held->countryRequests(), 2) << "a new request, not a wait on the dead one";

    // Index 0 is the request that timed out. Its answer must neither fill the cache nor complete
    // the second caller, who waits for request 1.
    held->answerCountries(0, twoCountries()); // the late answer
    QCoreApplication::processEvents();
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(foundation::AppPreferenceKeys::kCountries)));
    EXPECT_FALSE(second.has_value());

    // The second fetch is under the same 300 ms, so this answer must follow without a long pause.
    held->answerCountries(1, twoCountries());
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(second->ok());
    EXPECT_EQ(idsOf(second->value()), (QStringList{"DE", "FR"}));
}

} // namespace
} // namespace vorlan::inventory::testing
