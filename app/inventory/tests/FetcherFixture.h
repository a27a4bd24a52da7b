/*
 * Gives fetcher tests a world of their own and records what leaves the fetcher. SetUp swaps the
 * process-wide stores for in-memory ones, builds preferences, tracker, SDK and fetcher on them,
 * and then starts to collect notifications; TearDown lets pending work finish before it puts the
 * old stores back. Tests steer the input through the SDK double, the countries table and the
 * stored user name, and read the results from the stores, the collected posts and the analytics
 * client. Where the moment of an answer matters, a second SDK double holds each countries request
 * until the test answers it.
 */
#pragma once
// A fetcher over fresh in-memory stores, a scripted SDK and an analytics
// client that records what it gets; the signed-in VPN user is "alice".
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace vorlan::inventory::testing {

// Records under a lock, since events may come from any thread. Calls that the tests do not look at
// do nothing.
class RecordingAnalytics : public analytics::EventTracking {
public:
    struct Tracked {
        QString event;
        analytics::Properties properties;
    };
    void setGeolocateByIP(bool) override {}
    bool geolocateByIP() const override { return false; }
    void time(const QString &event) override {
        std::lock_guard lock(mutex);
        timed.push_back(event);
    }
    void track(const QString &event, const std::optional<analytics::Properties> &properties) override {
        std::lock_guard lock(mutex);
        // Absent properties are kept as an empty set, so a test can compare them without checking
        // for a value first.
        tracked.push_back({event, properties.value_or(analytics::Properties{})});
    }
    void identify(const QString &, bool, std::function<void()>) override {}
    void registerSuperProperties(const analytics::Properties &) override {}
    void clearStoredProperties() override {}
    void reset(std::function<void()>) override {}
    void flush() override {}

    // Returns copies in the order of tracking, so the result stays valid while further events come
    // in.
    std::vector<Tracked> named(const QString &event) const {
        std::lock_guard lock(mutex);
        std::vector<Tracked> out;
        for (const auto &t : tracked)
            if (t.event == event) out.push_back(t);
        return out;
    }

    mutable std::mutex mutex;
    // Tests read this directly and without the lock, so only once the tracked work is done.
    std::vector<QString> timed;
    std::vector<Tracked> tracked;
};

// An SDK whose inventory answers wait until the test gives them.
class HeldKyrelManager : public sdk::KyrelManager {
public:
    static std::shared_ptr<HeldKyrelManager> make() {
        return std::shared_ptr<HeldKyrelManager>(new HeldKyrelManager());
    }
    void connectWithProperties(const sdk::KyrelProperties &, ConnectCompletion, ErrorBlock) override {}
    void disconnectVPN() override {}
    void cancelVPN() override {}
    void reconnectVPN() override {}
    void pauseWithTimer(int, std::function<void(std::optional<Error>)>) override {}
    void resumeWithCompletion(std::function<void(std::optional<Error>)>) override {}
    // The failure block is dropped: this SDK can succeed late or stay silent, but it cannot report
    // an error.
    void getCountriesWithSuccess(CountriesBlock success, FailureBlock) override {
        std::lock_guard lock(mutex_);
        countryAnswers_.push_back(std::move(success));
    }
    // Gives no answer at all, so countries passed to answerCountries should bring their cities.
    // Otherwise the fetch would wait here until its timeout.
    void getCitiesWithSuccess(CitiesBlock, FailureBlock) override {}
    void getRecommendedLocation(LocationBlock, FailureBlock) override {}
    void getConnectedLocation(LocationBlock, FailureBlock) override {}
    void pingDedicatedIPServer(const sdk::KyrelDedicatedIPServerPing &,
                               std::function<void(std::optional<sdk::KyrelDedicatedIPServerPing>)>,
                               FailureBlock) override {}
    void getOptimizedCountries(
        const QList<sdk::KyrelCountry> &,
        std::function<void(std::optional<QList<sdk::KyrelCountry>>, std::optional<Error>)>) override {}
    void getOptimizedCities(
        const QList<sdk::KyrelCity> &,
        std::function<void(std::optional<QList<sdk::KyrelCity>>, std::optional<Error>)>) override {}

    // Answered requests are counted too, because entries are not removed. That also keeps each
    // index tied to its request.
    int countryRequests() const {
        std::lock_guard lock(mutex_);
        return int(countryAnswers_.size());
    }
    // Answers request `index` now, on the manager's callback queue.
    void answerCountries(int index, QList<sdk::KyrelCountry> countries) {
        CountriesBlock block;
        {
            // The lock covers only the copying of the block. A completion may start another fetch,
            // which comes back to this mutex and would deadlock if it were still held. An index
            // that was not requested yet throws from at().
            std::lock_guard lock(mutex_);
            block = countryAnswers_.at(size_t(index));
        }
        onCallbackQueue([block, countries] { block(countries); });
        drainCallbacks();
    }

private:
    HeldKyrelManager() : KyrelManager(sdk::KyrelConfiguration{}) {}
    mutable std::mutex mutex_;
    std::vector<CountriesBlock> countryAnswers_;
};

// Builders of SDK records.
inline sdk::KyrelCity city(qint64 id, const QString &name, const QString &country) {
    sdk::KyrelCity c;
    c.cityId = id;
    c.name = name;
    c.country = country;
    return c;
}

// Without the last argument the cities are absent, which the SDK record keeps apart from an empty
// list. Tests need both forms.
inline sdk::KyrelCountry country(const QString &code, const QString &name, QStringList protocols,
                                 std::optional<QList<sdk::KyrelCity>> cities = std::nullopt) {
    sdk::KyrelCountry c;
    c.country = code;
    c.name = name;
    QList<sdk::KyrelProtocol> offered;
    for (const QString &p : protocols)
        offered.append(sdk::KyrelProtocol::withProtocol(p));
    c.protocols = offered;
    c.cities = std::move(cities);
    return c;
}

// Keeps the order, so comparing the result checks the order as well as the members. The list must
// hold no null pointers.
inline QStringList idsOf(const QList<ServerPtr> &servers) {
    QStringList ids;
    for (const auto &s : servers)
        ids << s->id();
    return ids;
}

class FetcherTest : public ::testing::Test {
protected:
    // onMain is taken when the observer runs, so it tells where the post was delivered.
    struct Posted {
        QString name;
        std::any object;
        bool onMain;
    };

    void SetUp() override {
        // The process-wide stores are remembered before they are replaced, as TearDown has to put
        // them back for later tests.
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        signIn(QStringLiteral("alice"));
        client = std::make_shared<RecordingAnalytics>();
        preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
        app = std::make_shared<foundation::AppPreferences>(defaults);
        tracker = std::make_shared<analytics::EventTracker>(client, app, preserved, QStringLiteral("TEST"));
        fake = sdk::fake::FakeKyrelManager::make();
        // Comes after preferences and tracker, which makeFetcher hands on as they are at that
        // moment.
        fetcher = makeFetcher(fake);
        // The empty name takes in notifications of all names. Registering last keeps the set-up
        // itself out of the posts.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &n) {
                std::lock_guard lock(postsMutex);
                posts.push_back({n.name, n.object, QThread::currentThread() == qApp->thread()});
            });
    }

    void TearDown() override {
        // The observer goes first, so nothing delivered during the clean-up is recorded. SDK
        // callbacks are drained next and then main's events, since a callback may queue work for
        // main; all this happens while the in-memory stores are still in place.
        observer.reset();
        fake->drainCallbacks();
        QCoreApplication::processEvents();
        KyrelDataFetcher::setFetchTimeout(KyrelDataFetcher::kDefaultFetchTimeout);
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }

    // Fetchers made here share preferences and tracker and differ only in their SDK. The table is
    // read when the loader runs, so a test may change it after the fetcher was made.
    std::shared_ptr<KyrelDataFetcher> makeFetcher(std::shared_ptr<sdk::KyrelManager> manager) {
        auto made =
            KyrelDataFetcher::make(preserved, app, std::move(manager), tracker, foundation::User(defaults));
        made->setCountriesTableLoader([this] { return table; });
        return made;
    }

    // Changes only the stored name; the existing preferences and fetchers are kept and must notice
    // the new user themselves.
    void signIn(const QString &vpnUser) {
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), vpnUser);
    }

    // Fetches and waits for the completion.
    KyrelDataFetcher::FetchResult fetch(const std::shared_ptr<KyrelDataFetcher> &f) {
        std::optional<KyrelDataFetcher::FetchResult> result;
        f->fetchCountries([&result](const KyrelDataFetcher::FetchResult &r) { result = r; });
        EXPECT_TRUE(vorlan::testing::spinUntil([&] { return result.has_value(); }));
        // If no answer came in time, the failure is already recorded and the caller gets an error
        // result instead of reading an empty optional.
        return result.value_or(KyrelDataFetcher::FetchResult(Error{}));
    }

    std::vector<Posted> postsNamed(const QString &name) {
        std::lock_guard lock(postsMutex);
        std::vector<Posted> out;
        for (const auto &p : posts)
            if (p.name == name) out.push_back(p);
        return out;
    }
    // Also true when nothing was posted, so pair it with a check that something was.
    bool allPostsOnMain() {
        std::lock_guard lock(postsMutex);
        for (const auto &p : posts)
            if (!p.onMain) return false;
        return true;
    }
    void clearPosts() {
        std::lock_guard lock(postsMutex);
        posts.clear();
    }

    // Decodes the stored value afresh, so the result shows what was written and not the object a
    // test passed to store.
    ServerPtr stored(const char *key) {
        return foundation::decodedServer(*defaults, QString::fromLatin1(key));
    }
    void store(const char *key, const ServerPtr &server) {
        foundation::setEncodedServer(*defaults, server, QString::fromLatin1(key));
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<RecordingAnalytics> client;
    std::shared_ptr<foundation::PreservedPreferences> preserved;
    std::shared_ptr<foundation::AppPreferences> app;
    std::shared_ptr<analytics::EventTracker> tracker;
    std::shared_ptr<sdk::fake::FakeKyrelManager> fake;
    std::shared_ptr<KyrelDataFetcher> fetcher;
    // Empty unless a test fills it, which to the fetcher means that no table is available.
    CountriesTable table;
    std::mutex postsMutex;
    std::vector<Posted> posts;
    platform::ObserverToken observer;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
};

} // namespace vorlan::inventory::testing
