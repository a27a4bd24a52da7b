// Measured latencies in the shown list and every stored copy.
#include "app/inventory/tests/FetcherFixture.h"

#include <thread>

namespace vorlan::inventory::testing {
namespace {

using foundation::AppPreferenceKeys::kLastConnection;
using foundation::AppPreferenceKeys::kRecommendedServer;

// Id, code and name are the same text, so a measured country can be matched to its server by code
// and the results can be checked by id.
ServerPtr countryServer(const QString &code) {
    return Server::make(code, ServerType::Country, code, code);
}
// The cities share one country and differ by id. The name built here, such as "City 42", is what
// the failure report is expected to carry.
ServerPtr cityServer(const QString &id) {
    return Server::make(id, ServerType::City, "DE", "City " + id);
}
sdk::KyrelCountry measuredCountry(const QString &code, qint64 latency) {
    sdk::KyrelCountry c;
    c.country = code;
    c.latency = latency;
    return c;
}
sdk::KyrelCity measuredCity(qint64 id, qint64 latency) {
    sdk::KyrelCity c;
    c.cityId = id;
    c.latency = latency;
    return c;
}

class PingResultsTest : public FetcherTest {
protected:
    // The result is read as soon as the call returns, so on the main thread the completion has to
    // run before that. The counter also checks that it runs exactly once.
    QList<ServerPtr> applyCountries(const std::optional<QList<sdk::KyrelCountry>> &records,
                                    const QList<ServerPtr> &servers, const ServerPtr &recommended = nullptr) {
        int calls = 0;
        QList<ServerPtr> result;
        fetcher->applyCountryPingResults(records, std::nullopt, servers, recommended, [&](const auto &r) {
            ++calls;
            result = r;
        });
        EXPECT_EQ(calls, 1);
        return result;
    }
    QList<ServerPtr> applyCities(const QList<sdk::KyrelCity> &records, const QList<ServerPtr> &servers,
                                 const ServerPtr &recommended = nullptr) {
        QList<ServerPtr> result;
        fetcher->applyCityPingResults(records, std::nullopt, servers, recommended,
                                      [&](const auto &r) { result = r; });
        return result;
    }
    // Reads the list stored under the user's own "countries" key. Nothing stored gives an empty
    // list, which the tests use to show that no list was written.
    QStringList storedCountries() {
        return idsOf(foundation::decodedArray<ServerPtr>(
                         *defaults, foundation::PreservedPreferences::userKey("countries"))
                         .value_or(QList<ServerPtr>{}));
    }
};

TEST_F(PingResultsTest, TheSdkOrderLeadsAndUnmeasuredLocationsStay) {
    const QList<ServerPtr> shown{countryServer("A"), countryServer("B"), countryServer("C"),
                                 countryServer("D")};
    // D gets a latency beforehand because it will have no record. That shows an unmeasured
    // location is kept with its old value and not reset.
    shown[3]->setLatency(90);
    // The records come in the order C, A, B, while the shown list is A, B, C, D. The result
    // follows the records and puts D, which has none, at the end.
    const auto result =
        applyCountries(QList<sdk::KyrelCountry>{measuredCountry("C", 10), measuredCountry("A", 20),
                                                measuredCountry("B", 30)},
                       shown);
    EXPECT_EQ(idsOf(result), (QStringList{"C", "A", "B", "D"}));
    EXPECT_EQ(result[0]->latency(), 10);
    EXPECT_EQ(result[3]->latency(), 90) << "D was not measured and keeps its latency";
    EXPECT_EQ(storedCountries(), (QStringList{"C", "A", "B", "D"}));
    // One pass is tracked as one event, however many countries it measured.
    const auto tracked = client->named("app_ping_time");
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].properties.value("type").toString(), "Country");
}

// No records means there is nothing to merge, so the given list is handed back and the stored one
// is not written.
TEST_F(PingResultsTest, WithoutAnSdkListTheLocationsComeBackUnchanged) {
    const QList<ServerPtr> shown{countryServer("A"), countryServer("B")};
    EXPECT_EQ(applyCountries(std::nullopt, shown), shown);
    EXPECT_TRUE(storedCountries().isEmpty());
}

TEST_F(PingResultsTest, AMeasuredCityUpdatesEveryStoredCopy) {
    // City 42 is created anew for each place that stores it. The copies are separate objects with
    // one id, so changing the shown one alone would leave the others with the old latency.
    preserved->setFavorites({cityServer("42")});
    preserved->setRecents({cityServer("7"), cityServer("42")});
    foundation::LastConnection connection{"List",           "City", "Location", "User",
                                          cityServer("42"), {},     false,      false};
    foundation::setEncodedLastConnection(*defaults, connection, QString::fromLatin1(kLastConnection));
    auto recommended = cityServer("42");
    // The setup above may have posted notifications itself. Clearing them makes the counts below
    // cover the ping results alone.
    clearPosts();

    const QList<ServerPtr> shown{cityServer("42"), cityServer("7")};
    const auto result = applyCities({measuredCity(42, 35), measuredCity(7, 50)}, shown, recommended);
    ASSERT_EQ(result.size(), 2);
    // The shown servers are changed in place, so the latency can be read from the list that was
    // passed in. City 42 also gains its favourite mark here, as it was created without one.
    EXPECT_EQ(shown[0]->latency(), 35);
    EXPECT_TRUE(shown[0]->favorite());
    EXPECT_FALSE(shown[1]->favorite());
    EXPECT_EQ(preserved->favorites()[0]->latency(), 35);
    // City 7 was stored first, so index 1 is city 42. The order of the recents is not changed by
    // the update.
    const auto recents = preserved->recents();
    EXPECT_EQ(recents[1]->latency(), 35) << "the favourite rewrote its recent";
    EXPECT_EQ(recents[0]->latency(), 50) << "a recent that is no favourite is updated by itself";
    EXPECT_EQ(stored(kRecommendedServer)->latency(), 35);
    EXPECT_EQ(app->lastConnection()->server->latency(), 35);
    // Several stored copies changed, yet listeners hear of the favourites once and of the
    // recommended server once.
    EXPECT_EQ(postsNamed("FavoritesUpdated").size(), 1u);
    EXPECT_EQ(postsNamed("KyrelRecommendedServerUpdated").size(), 1u);
    EXPECT_TRUE(storedCountries().isEmpty()) << "the city variant stores no list";
}

TEST_F(PingResultsTest, AFailedMeasurementKeepsTheLatencyAndIsReported) {
    fake->setStatusForTest(sdk::StatusConnected);
    auto shown = cityServer("42");
    shown->setLatency(80);
    // A latency of 0 counts as a failed measurement, so the 80 set above must survive it.
    auto record = measuredCity(42, 0);
    sdk::KyrelDatacenters seven, nine;
    // Data center 7 has no latency set and 9 has 12, so the failure report should list 7 alone.
    seven.dataCenterId = 7;
    nine.dataCenterId = 9;
    nine.latency = 12;
    record.data_centers = QList<sdk::KyrelDatacenters>{seven, nine};
    applyCities({record}, {shown});
    EXPECT_EQ(shown->latency(), 80);
    // The data centers are taken over from the record even though the city's own latency was
    // refused.
    ASSERT_TRUE(shown->dataCenters);
    EXPECT_EQ(shown->dataCenters->size(), 2);
    const auto failures = client->named("app_fail_ping");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].properties.value("location").toString(), "City 42");
    EXPECT_EQ(failures[0].properties.value("data_centers").toList(), QVariantList{"7"});
    EXPECT_EQ(failures[0].properties.value("connection_state").toString(), "Connected");
}

TEST_F(PingResultsTest, AnswersOnAnSdkThreadAreAppliedOnMain) {
    preserved->setFavorites({countryServer("A")});
    const QList<ServerPtr> shown{countryServer("A")};
    // The completion may run on another thread than the test expects, so both flags are atomic.
    // The done flag is set last, so once it is seen the other one holds its final value.
    std::atomic<bool> done{false};
    std::atomic<bool> completionOnMain{false};
    std::thread sdkThread([&] {
        fetcher->applyCountryPingResults(QList<sdk::KyrelCountry>{measuredCountry("A", 15)}, std::nullopt,
                                         shown, nullptr, [&](const auto &) {
                                             completionOnMain = QThread::currentThread() == qApp->thread();
                                             done = true;
                                         });
    });
    // The main thread is blocked here, so the call on the other thread must hand its work over and
    // return. If it waited for main, the join would not end. The handed-over work runs during the
    // wait that follows.
    sdkThread.join();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return done.load(); }));
    EXPECT_TRUE(completionOnMain);
    EXPECT_EQ(preserved->favorites()[0]->latency(), 15);
    EXPECT_FALSE(postsNamed("FavoritesUpdated").empty());
    EXPECT_TRUE(allPostsOnMain());
}

} // namespace
} // namespace vorlan::inventory::testing
