#pragma once
// The server inventory: the coalesced countries fetch (one SDK request for any
// number of waiting callers, across every fetcher object), favourites,
// recents, the recommended mark and the ping results.
//
// Threads: fetchCountries may be called from any thread; completions and
// "CountriesLoaded" run on the main queue. Every operation that changes the
// stored lists or single copies runs on the main thread (see MainThread.h):
// called from another thread it is queued there, in call order, so the
// read-modify-write sequences never interleave and every notification they
// post reaches its observers on the main thread.
//
// Fetchers are always owned by std::shared_ptr (make, makeDefault): a fetch
// holds the fetcher that started it only weakly.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/SdkConversions.h"
#include "app/inventory/model/Server.h"
#include "platform/Error.h"
#include "sdk/KyrelManager.h"

#include <QList>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlan::inventory {

class KyrelDataFetcher : public std::enable_shared_from_this<KyrelDataFetcher> {
public:
    using Server = inventory::Server;
    using ServerType = inventory::ServerType;
    using DataCenter = inventory::DataCenter;
    using LocalJsonCountry = inventory::LocalJsonCountry;
    using FetchResult = Result<QList<ServerPtr>>;
    using FetchCompletion = std::function<void(const FetchResult &)>;
    using PingCompletion = std::function<void(const QList<ServerPtr> &)>;
    using CountriesTableLoader = std::function<CountriesTable()>;

    // Where a favourite was added from; the text goes with analytics.
    enum class FavoriteVia { Location = 0, Recent = 1, Connecting = 2, Connected = 3, Disconnected = 4 };

    static constexpr const char *kErrorDomain = "KyrelDataFetcher";
    static constexpr int kUnavailableCode = 1000;
    // A fetch whose SDK answers have not all come by then ends with the
    // Unavailable error; a late answer is dropped (nothing stored).
    static constexpr std::chrono::seconds kDefaultFetchTimeout{30};

    static std::shared_ptr<KyrelDataFetcher>
    make(std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
         std::shared_ptr<foundation::AppPreferences> appPreference,
         std::shared_ptr<sdk::KyrelManager> kyrelManager,
         std::shared_ptr<analytics::EventTracker> eventTracker, foundation::User user);
    // Over the SDK's shared manager, a default EventTracker and stores over the
    // standard user defaults. Null when the SDK has no shared manager yet.
    static std::shared_ptr<KyrelDataFetcher> makeDefault();

    // --- inventory fetch ---
    // The completion runs on the main queue, exactly once per call. Failures:
    // the Unavailable error (domain "KyrelDataFetcher", code 1000, "Countries
    // load unavailable") when the SDK refused the countries request, did not
    // answer in time, or the fetcher that started the fetch went away.
    void fetchCountries(FetchCompletion completion);
    static const Error &unavailableError();
    static void setFetchTimeout(std::chrono::milliseconds timeout); // tests
    // Default: the bundle's "countries" JSON resource. Runs on the SDK's
    // thread; set it before the first fetch.
    void setCountriesTableLoader(CountriesTableLoader loader);

    // --- favourites, recents, the recommended mark ---
    void addFavorite(const ServerPtr &server, FavoriteVia via);
    void removeFavorite(const ServerPtr &server);
    void updateFavorite(const ServerPtr &server); // writes back a changed favourite
    void addToRecents(const ServerPtr &server);
    // Copies the marks of `server` into `recommended` when both are the same
    // location, then stores it and posts "KyrelRecommendedServerUpdated".
    void markRecommended(const ServerPtr &server, const ServerPtr &recommended);
    static void postFavoritesUpdated(bool added, const ServerPtr &server, const QList<ServerPtr> &list);

    // --- ping results ---
    // Measured locations get their latency (or, when the SDK measured 0, its
    // data centres and an "app_fail_ping" report) in the list and in every
    // stored copy; the result lists them in the SDK's order, followed by the
    // locations the SDK left out, unchanged. Without an SDK list the result is
    // `servers` unchanged. The completion runs once, on the main thread.
    void applyCityPingResults(const std::optional<QList<sdk::KyrelCity>> &records,
                              const std::optional<Error> &error, const QList<ServerPtr> &servers,
                              const ServerPtr &recommended, PingCompletion completion);
    void applyCountryPingResults(const std::optional<QList<sdk::KyrelCountry>> &records,
                                 const std::optional<Error> &error, const QList<ServerPtr> &servers,
                                 const ServerPtr &recommended, PingCompletion completion);
    void trackPingFailure(const Server &server);

    const std::shared_ptr<foundation::PreservedPreferences> &preservedPreferences() const {
        return preservedPreferences_;
    }
    const std::shared_ptr<foundation::AppPreferences> &appPreference() const { return appPreference_; }
    const std::shared_ptr<sdk::KyrelManager> &kyrelManager() const { return kyrelManager_; }
    const std::shared_ptr<analytics::EventTracker> &eventTracker() const { return eventTracker_; }
    const foundation::User &user() const { return user_; }

    static QString viaText(FavoriteVia via);
    static QString typeText(ServerType type); // "Country", "City", "SmartConnect", …

protected:
    KyrelDataFetcher(std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                     std::shared_ptr<foundation::AppPreferences> appPreference,
                     std::shared_ptr<sdk::KyrelManager> kyrelManager,
                     std::shared_ptr<analytics::EventTracker> eventTracker, foundation::User user);

private:
    struct Measurement;

    // Fetch steps.
    void startFetch(quint64 fetch);
    static void countriesReceived(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch,
                                  QList<sdk::KyrelCountry> countries);
    static void citiesDone(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch,
                           QList<sdk::KyrelCountry> countries);
    // The list built off the main thread, with the table it was merged with.
    struct Built {
        QList<ServerPtr> servers;
        CountriesTable table;
    };
    Built buildList(const QList<sdk::KyrelCountry> &countries) const;
    static void continueOnMain(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch, Built built);
    QList<ServerPtr> successStep(const Built &built);
    void refreshFavoriteFlags(const CountriesTable &table);
    void refreshRecentFlags(const CountriesTable &table);

    // The list operations, on the main thread.
    void addFavoriteNow(const ServerPtr &server, FavoriteVia via);
    void removeFavoriteNow(const ServerPtr &server);
    void updateFavoriteNow(const ServerPtr &server);
    void addToRecentsNow(const ServerPtr &server);
    void markRecommendedNow(const ServerPtr &server, const ServerPtr &recommended);
    void setFavoriteInSingleCopies(const Server &server, bool favorite);
    void replaceInRecents(const ServerPtr &server);
    void applyPingResultsNow(const char *type, const std::optional<QList<Measurement>> &measured,
                             const QList<ServerPtr> &servers, const ServerPtr &recommended,
                             bool storeCountries, const PingCompletion &completion);

    void storeRecommended(const ServerPtr &recommended);
    ServerPtr readRecommended() const;
    void track(analytics::AnalyticsEvent event, const QVariantMap &properties);

    std::shared_ptr<foundation::PreservedPreferences> preservedPreferences_;
    std::shared_ptr<foundation::AppPreferences> appPreference_;
    std::shared_ptr<sdk::KyrelManager> kyrelManager_;
    std::shared_ptr<analytics::EventTracker> eventTracker_;
    foundation::User user_;
    CountriesTableLoader tableLoader_;
};

} // namespace vorlan::inventory
