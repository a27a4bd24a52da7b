// Favourites, recents and the recommended mark: every stored copy follows.
#include "app/inventory/tests/FetcherFixture.h"

#include <thread>

namespace vorlan::inventory::testing {
namespace {

using foundation::AppPreferenceKeys::kLastConnection;
using foundation::AppPreferenceKeys::kRecommendedServer;
using foundation::AppPreferenceKeys::kServerToAddInRecent;

// Each call builds a new object with the same id, so a test can hold two separate Berlins that
// differ in latency or mark.
ServerPtr berlin() {
    return Server::make("42", ServerType::City, "DE", "Berlin");
}
// The id also serves as country code and name, which lets idsOf alone tell these locations apart.
ServerPtr location(const QString &id) {
    return Server::make(id, ServerType::Country, id, id);
}

class FavoritesTest : public FetcherTest {
protected:
    // Every single copy holds Berlin; the recents hold it between two others.
    void storeCopiesOfBerlin() {
        // Each place gets its own Berlin object, so a mark that shows up in all four was written
        // to each of them and not shared through one pointer.
        store(kRecommendedServer, berlin());
        store(kServerToAddInRecent, berlin());
        preserved->setRecents({location("FR"), berlin(), location("IT")});
        foundation::LastConnection connection{"List", "City", "Location", "User", berlin(), {}, false, false};
        foundation::setEncodedLastConnection(*defaults, connection, QString::fromLatin1(kLastConnection));
        // Drops what was posted so far, so the counts in the tests start at the fetcher's own
        // change.
        clearPosts();
    }
    // Reads the marks back from the stores at each call, in the order recommended,
    // to-add-in-recent, recents, last connection. Call it only after storeCopiesOfBerlin: index 1
    // of the recents is Berlin only because that method put it between FR and IT, and none of the
    // four copies is checked for null.
    std::vector<bool> copyMarks() {
        return {stored(kRecommendedServer)->favorite(), stored(kServerToAddInRecent)->favorite(),
                preserved->recents()[1]->favorite(), app->lastConnection()->server->favorite()};
    }
};

// Follows one city through adding and removing. The object passed in is marked as well as the
// stored copies, and although four copies change, each notification goes out once.
TEST_F(FavoritesTest, AddingAndRemovingMarksEveryStoredCopy) {
    storeCopiesOfBerlin();
    auto city = berlin();
    fetcher->addFavorite(city, KyrelDataFetcher::FavoriteVia::Recent);

    EXPECT_TRUE(city->favorite());
    EXPECT_EQ(idsOf(preserved->favorites()), QStringList{"42"});
    EXPECT_EQ(copyMarks(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(idsOf(preserved->recents()), (QStringList{"FR", "42", "IT"})) << "same place";
    EXPECT_EQ(postsNamed("KyrelRecommendedServerUpdated").size(), 1u);
    EXPECT_EQ(postsNamed("RecentsUpdated").size(), 1u);
    auto favourites = postsNamed("FavoritesUpdated");
    ASSERT_EQ(favourites.size(), 1u);
    // The reference points into favourites, so it must not be read after that vector is assigned
    // again for the removal. The cast throws if the payload is of another type, and the size check
    // above keeps the index in range.
    const auto &update = std::any_cast<const notifications::FavoritesUpdate &>(favourites[0].object);
    EXPECT_TRUE(update.added);
    EXPECT_EQ(update.object, city);
    EXPECT_EQ(idsOf(update.list), QStringList{"42"});
    const auto tracked = client->named("app_mark_favorite");
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].properties,
              (analytics::Properties{{"name", "Berlin"}, {"type", "City"}, {"via", "Recent"}}));

    // From here the notification counts cover the removal alone. The analytics client is not
    // cleared with them, so its count of 1 at the end is still the event of the adding.
    clearPosts();
    fetcher->removeFavorite(city);
    EXPECT_FALSE(city->favorite());
    EXPECT_TRUE(preserved->favorites().isEmpty());
    EXPECT_EQ(copyMarks(), (std::vector<bool>{false, false, false, false}));
    favourites = postsNamed("FavoritesUpdated");
    ASSERT_EQ(favourites.size(), 1u);
    const auto &removal = std::any_cast<const notifications::FavoritesUpdate &>(favourites[0].object);
    EXPECT_FALSE(removal.added);
    EXPECT_TRUE(removal.list.isEmpty());
    EXPECT_EQ(client->named("app_mark_favorite").size(), 1u) << "no event on removal";
    EXPECT_TRUE(allPostsOnMain());
}

// FR matches only the first recent. Its copy there takes the mark, while Berlin's four copies stay
// false and no update of the recommended server is posted.
TEST_F(FavoritesTest, AnotherLocationLeavesTheCopiesAlone) {
    storeCopiesOfBerlin();
    fetcher->addFavorite(location("FR"), KyrelDataFetcher::FavoriteVia::Location);
    EXPECT_EQ(copyMarks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(preserved->recents()[0]->favorite()) << "the FR recent is replaced by the favourite";
    EXPECT_TRUE(postsNamed("KyrelRecommendedServerUpdated").empty());
}

// A favourite is recognised by its location, not by its pointer. Adding 42 a second time with
// latency 12 leaves the list at FR, 42 and only renews the values in the second place.
TEST_F(FavoritesTest, FavouritesHoldNoDuplicates) {
    auto first = berlin();
    fetcher->addFavorite(location("FR"), KyrelDataFetcher::FavoriteVia::Location);
    fetcher->addFavorite(first, KyrelDataFetcher::FavoriteVia::Location);
    auto again = berlin();
    again->setLatency(12);
    fetcher->addFavorite(again, KyrelDataFetcher::FavoriteVia::Location);
    const auto favourites = preserved->favorites();
    EXPECT_EQ(idsOf(favourites), (QStringList{"FR", "42"})) << "refreshed in place";
    EXPECT_EQ(favourites[1]->latency(), 12);

    // A list stored with repeats (by an older release) loses them on the next change.
    preserved->setFavorites({berlin(), location("FR"), berlin()});
    // The stored 42, FR, 42 becomes 42, FR: the first occurrence keeps its place and the later one
    // goes.
    fetcher->updateFavorite(again);
    EXPECT_EQ(idsOf(preserved->favorites()), (QStringList{"42", "FR"}));
    // The Berlin passed here is none of the stored objects, so the removal cannot depend on
    // pointer equality.
    fetcher->removeFavorite(berlin());
    EXPECT_EQ(idsOf(preserved->favorites()), QStringList{"FR"});
}

// An update must not add a favourite. Berlin is only a recent here, so the argument's latency of 5
// reaches neither list and nothing is posted.
TEST_F(FavoritesTest, UpdatingALocationThatIsNoFavouriteChangesNothing) {
    preserved->setRecents({berlin()});
    clearPosts();
    auto changed = berlin();
    changed->setLatency(5);
    fetcher->updateFavorite(changed);
    EXPECT_TRUE(preserved->favorites().isEmpty());
    EXPECT_EQ(preserved->recents()[0]->latency(), Server::kNoLatency);
    EXPECT_TRUE(posts.empty());
}

TEST_F(FavoritesTest, UpdatingAFavouriteAlsoReplacesItsRecent) {
    preserved->setFavorites({berlin()});
    preserved->setRecents({location("FR"), berlin()});
    // The stored recent has no latency and no mark of its own, so the 35 and the mark read back
    // from it can only come from this object.
    auto changed = berlin();
    changed->setLatency(35);
    changed->setFavorite(true);
    fetcher->updateFavorite(changed);
    EXPECT_EQ(preserved->favorites()[0]->latency(), 35);
    EXPECT_EQ(preserved->recents()[1]->latency(), 35);
    EXPECT_TRUE(preserved->recents()[1]->favorite());
}

// The list is newest first, without repeats and at most three long. A, B, C plus D gives D, A, B
// and drops C; plus B it moves B to the front and drops nothing; a stored A, A, B plus A shrinks
// to A, B.
TEST_F(FavoritesTest, RecentsKeepTheNewestThree) {
    struct Case {
        QStringList before;
        QString added;
        QStringList after;
    };
    const std::vector<Case> cases{
        {{"A", "B", "C"}, "D", {"D", "A", "B"}},
        {{"A", "B", "C"}, "B", {"B", "A", "C"}},
        {{}, "D", {"D"}},
        {{"A", "A", "B"}, "A", {"A", "B"}},
    };
    for (const auto &c : cases) {
        QList<ServerPtr> before;
        for (const auto &id : c.before)
            before << location(id);
        // Replaces the whole list, so no case depends on the one before it.
        preserved->setRecents(before);
        fetcher->addToRecents(location(c.added));
        EXPECT_EQ(idsOf(preserved->recents()), c.after)
            << c.before.join(",").toStdString() << " + " << c.added.toStdString();
    }
}

// The first location gives its values to the second only when both are the same place. FR against
// Berlin stores nothing, which the missing key shows because the store starts empty in each test.
TEST_F(FavoritesTest, MarkRecommendedCopiesTheMarksOfTheSameLocation) {
    auto recommended = berlin();
    auto measured = berlin();
    measured->setLatency(20);
    measured->setFavorite(true);
    measured->setP2p(true);
    fetcher->markRecommended(location("FR"), recommended);
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(kRecommendedServer)));
    fetcher->markRecommended(measured, recommended);
    const auto copy = stored(kRecommendedServer);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->latency(), 20);
    EXPECT_TRUE(copy->favorite());
    EXPECT_TRUE(copy->p2p());
    // One post in total, so the call with FR posted nothing either.
    EXPECT_EQ(postsNamed("KyrelRecommendedServerUpdated").size(), 1u);
}

// The fetcher and the preferences stay the same objects throughout; only the stored user name
// changes. Lists and marks must therefore be looked up for the current account at each use.
TEST_F(FavoritesTest, EachVpnAccountKeepsItsOwnLists) {
    fetcher->addFavorite(location("FR"), KyrelDataFetcher::FavoriteVia::Location);
    fetcher->addToRecents(location("FR"));

    signIn("bob");
    EXPECT_TRUE(preserved->favorites().isEmpty());
    EXPECT_TRUE(preserved->recents().isEmpty());
    fetcher->addFavorite(berlin(), KyrelDataFetcher::FavoriteVia::Location);
    fetcher->addToRecents(berlin());
    // The city has id 42 like bob's favourite Berlin, but another name and country. It still comes
    // out marked, so those two play no part in matching a city.
    fake->countries = std::optional(QList<sdk::KyrelCountry>{
        country("FR", "France", {"IKEV"}, QList<sdk::KyrelCity>{city(42, "Paris?", "FR")})});
    const auto forBob = fetch(fetcher);
    ASSERT_TRUE(forBob.ok());
    EXPECT_FALSE(forBob.value()[0]->favorite()) << "FR is alice's favourite, not bob's";
    EXPECT_TRUE(forBob.value()[0]->servers->at(0)->favorite());

    signIn("alice");
    EXPECT_EQ(idsOf(preserved->favorites()), QStringList{"FR"});
    EXPECT_EQ(idsOf(preserved->recents()), QStringList{"FR"});
    // The SDK gives the same answer as before, yet the marks turn round: the country is marked and
    // the city is not, because alice's favourites apply now.
    const auto forAlice = fetch(fetcher);
    EXPECT_TRUE(forAlice.value()[0]->favorite());
    EXPECT_FALSE(forAlice.value()[0]->servers->at(0)->favorite());
    signIn("bob");
    EXPECT_EQ(idsOf(preserved->favorites()), QStringList{"42"});
}

// Checks that concurrent changes to the lists do not overwrite one another. Eight threads and main
// add ten favourites each, with ids such as 3-7 and main-4 that never repeat, so 90 must remain.
TEST_F(FavoritesTest, ChangesFromManyThreadsAreAllKeptAndAnnouncedOnMain) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const QString id = QStringLiteral("%1-%2").arg(t).arg(i);
                fetcher->addFavorite(location(id), KyrelDataFetcher::FavoriteVia::Location);
                fetcher->addToRecents(location(id));
            }
        });
    // Main adds its own ten while the workers may still be running, which is why the totals use
    // kThreads + 1.
    for (int i = 0; i < kEach; ++i)
        fetcher->addFavorite(location(QStringLiteral("main-%1").arg(i)),
                             KyrelDataFetcher::FavoriteVia::Location);
    // Main does not run its event loop during the joins, so a fetcher call that waited for main
    // would hang here.
    for (auto &t : threads)
        t.join();
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] { return preserved->favorites().size() == (kThreads + 1) * kEach; }, std::chrono::seconds(10)))
        << preserved->favorites().size();
    // The list can be complete before its last notifications are delivered, so main handles what
    // is still queued before they are counted.
    QCoreApplication::processEvents();
    QSet<QString> ids;
    for (const auto &f : preserved->favorites())
        ids.insert(f->id());
    EXPECT_EQ(ids.size(), (kThreads + 1) * kEach);
    // The order in which the threads finish is open, so only the length of the recents is fixed,
    // not which three they are.
    EXPECT_EQ(preserved->recents().size(), 3);
    EXPECT_EQ(postsNamed("FavoritesUpdated").size(), size_t((kThreads + 1) * kEach));
    EXPECT_TRUE(allPostsOnMain());
}

} // namespace
} // namespace vorlan::inventory::testing
