/*
 * Fetches the countries and, where needed, their cities from the SDK, builds the location list and
 * stores it. Control passes from startFetch to countriesReceived, citiesDone and continueOnMain,
 * and successStep then updates the stored lists on the main thread. The steps share the fetch
 * number given out by the coordinator: each checks it before storing anything, so an overdue
 * answer stops there. Between steps the fetcher is held only weakly, and a fetch whose fetcher is
 * gone ends with the Unavailable error.
 */
#include "app/inventory/KyrelDataFetcher.h"

#include "app/foundation/StoredRecords.h"
#include "app/inventory/FetchCoordinator.h"
#include "app/inventory/InventoryBuilder.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/MainThread.h"
#include "app/inventory/model/ServerJson.h"
#include "platform/Bundle.h"

namespace vorlan::inventory {
namespace {

using analytics::AnalyticsEvent;

CountriesTable loadBundleCountriesTable() {
    return loadCountriesTable(
        platform::Bundle::main()->resourcePath(QStringLiteral("countries"), QStringLiteral("json")));
}

FetchCoordinator &coordinator() {
    return FetchCoordinator::shared();
}

} // namespace

KyrelDataFetcher::KyrelDataFetcher(std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                                   std::shared_ptr<foundation::AppPreferences> appPreference,
                                   std::shared_ptr<sdk::KyrelManager> kyrelManager,
                                   std::shared_ptr<analytics::EventTracker> eventTracker,
                                   foundation::User user)
    : preservedPreferences_(std::move(preservedPreferences)), appPreference_(std::move(appPreference)),
      kyrelManager_(std::move(kyrelManager)), eventTracker_(std::move(eventTracker)), user_(std::move(user)),
      tableLoader_(loadBundleCountriesTable) {}

// Uses plain `new` because the constructor is protected and std::make_shared could not reach it.
std::shared_ptr<KyrelDataFetcher>
KyrelDataFetcher::make(std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                       std::shared_ptr<foundation::AppPreferences> appPreference,
                       std::shared_ptr<sdk::KyrelManager> kyrelManager,
                       std::shared_ptr<analytics::EventTracker> eventTracker, foundation::User user) {
    return std::shared_ptr<KyrelDataFetcher>(
        new KyrelDataFetcher(std::move(preservedPreferences), std::move(appPreference),
                             std::move(kyrelManager), std::move(eventTracker), std::move(user)));
}

std::shared_ptr<KyrelDataFetcher> KyrelDataFetcher::makeDefault() {
    auto manager = sdk::KyrelManager::sharedInstance();
    if (!manager) return nullptr;
    return make(std::make_shared<foundation::PreservedPreferences>(),
                std::make_shared<foundation::AppPreferences>(), std::move(manager),
                analytics::EventTracker::makeDefault(), foundation::User());
}

// One static object, built on first use, serves every failure path, so all of them report the same
// domain, code and message.
const Error &KyrelDataFetcher::unavailableError() {
    static const Error error{QString::fromLatin1(kErrorDomain), kUnavailableCode,
                             QStringLiteral("Countries load unavailable")};
    return error;
}

void KyrelDataFetcher::setFetchTimeout(std::chrono::milliseconds timeout) {
    coordinator().setTimeout(timeout);
}

void KyrelDataFetcher::setCountriesTableLoader(CountriesTableLoader loader) {
    // An empty loader brings the bundle's table back, so tableLoader_ can be called without a
    // check.
    tableLoader_ = loader ? std::move(loader) : CountriesTableLoader(loadBundleCountriesTable);
}

void KyrelDataFetcher::fetchCountries(FetchCompletion completion) {
    // No number means another fetch is running, perhaps from another fetcher, and its result will
    // answer this completion too.
    if (const auto fetch = coordinator().enqueue(std::move(completion))) startFetch(*fetch);
}

void KyrelDataFetcher::startFetch(quint64 fetch) {
    // Starts timing the event that successStep tracks once the list is stored.
    if (eventTracker_ && eventTracker_->mixpanel())
        eventTracker_->mixpanel()->time(analytics::eventName(AnalyticsEvent::LocationLoadTime));
    // The fetch is already registered, so it must be completed here; just returning would leave
    // the callers waiting for the time-out.
    if (!kyrelManager_) {
        coordinator().complete(fetch, unavailableError());
        return;
    }
    std::weak_ptr<KyrelDataFetcher> weak = weak_from_this();
    kyrelManager_->getCountriesWithSuccess(
        [weak, fetch](std::optional<QList<sdk::KyrelCountry>> countries) {
            countriesReceived(weak, fetch, countries.value_or(QList<sdk::KyrelCountry>{}));
        },
        [fetch](Error error) {
            // Not an empty inventory: the caches keep the last good lists, so a
            // later connect still finds its country and city.
            qWarning("[KyrelDataFetcher] countries request failed: %s %d %s", qUtf8Printable(error.domain),
                     error.code, qUtf8Printable(error.message));
            coordinator().complete(fetch, unavailableError());
        });
}

// On the SDK's thread.
void KyrelDataFetcher::countriesReceived(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch,
                                         QList<sdk::KyrelCountry> countries) {
    // Checked before the cache is written, so an overdue answer cannot replace newer records.
    if (!coordinator().isCurrent(fetch)) return; // timed out or answered twice
    auto self = weak.lock();
    if (!self) {
        coordinator().complete(fetch, unavailableError());
        return;
    }
    // Stored before the cities are asked for, so the countries stay cached even if the city
    // request never answers. citiesDone stores them again with the cities filled in.
    setCachedSdkCountries(*self->appPreference_->defaults(), countries);
    if (!needsCities(countries)) {
        self.reset();
        citiesDone(std::move(weak), fetch, std::move(countries));
        return;
    }
    // The manager is copied out because `self` is released before the call and the fetcher may go
    // away at that point.
    const auto manager = self->kyrelManager_;
    self.reset(); // the fetch never keeps its fetcher alive
    manager->getCitiesWithSuccess(
        [weak, fetch, countries](std::optional<QList<sdk::KyrelCity>> cities) mutable {
            // An absent or empty city answer leaves the countries as they came; the fetch goes on
            // without cities instead of failing.
            if (cities && !cities->isEmpty()) fillMissingCities(countries, *cities);
            citiesDone(weak, fetch, std::move(countries));
        },
        [weak, fetch, countries](Error error) {
            qWarning("[KyrelDataFetcher] cities request failed (%d); countries go on without them",
                     error.code);
            citiesDone(weak, fetch, countries);
        });
}

// The three ways out of the city step meet here: no request needed, cities received, or the
// request failed. The number is checked again because the time-out may have fired while the city
// request was running.
void KyrelDataFetcher::citiesDone(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch,
                                  QList<sdk::KyrelCountry> countries) {
    if (!coordinator().isCurrent(fetch)) return;
    auto self = weak.lock();
    if (!self) {
        coordinator().complete(fetch, unavailableError());
        return;
    }
    setCachedSdkCountries(*self->appPreference_->defaults(), countries);
    // Building thousands of locations stays off the main thread; only the
    // stored lists are changed there.
    Built built = self->buildList(countries);
    // Released before the hop to the main queue, so the queued step does not extend the fetcher's
    // life.
    self.reset();
    continueOnMain(std::move(weak), fetch, std::move(built));
}

// Filters the countries by the protocol in use and builds the locations from the rest. The table
// travels with the result because successStep needs the same one to refresh the stored flags.
KyrelDataFetcher::Built KyrelDataFetcher::buildList(const QList<sdk::KyrelCountry> &countries) const {
    const QString protocol =
        protocolText(preservedPreferences_->automaticProtocol(), preservedPreferences_->selectedProtocol());
    Built built;
    built.table = tableLoader_();
    // Only the favourites' ids count here; their flags are refreshed on main.
    built.servers =
        buildServers(filterCountries(countries, protocol), preservedPreferences_->favorites(), built.table);
    return built;
}

void KyrelDataFetcher::continueOnMain(std::weak_ptr<KyrelDataFetcher> weak, quint64 fetch, Built built) {
    platform::DispatchQueue::main()->async([weak = std::move(weak), fetch, built = std::move(built)] {
        // The time-out can also fire while the list is being built or waits in the main queue;
        // then nothing is stored.
        if (!coordinator().isCurrent(fetch)) return;
        auto self = weak.lock();
        if (!self) {
            coordinator().complete(fetch, unavailableError());
            return;
        }
        // successStep runs to its end before complete is entered, so the stores already hold the
        // new list when the completions run, and the coordinator's lock is not held meanwhile.
        coordinator().complete(fetch, self->successStep(built));
    });
}

// On the main thread.
QList<ServerPtr> KyrelDataFetcher::successStep(const Built &built) {
    // An empty table means it could not be read: favourites and recents keep
    // their flags rather than lose them all.
    if (!built.table.isEmpty()) {
        // Favourites come first: each one also replaces its copy in the recents, which the next
        // call then reads afresh.
        refreshFavoriteFlags(built.table);
        refreshRecentFlags(built.table);
    }
    // The recommended location may be a city or a country, so both levels are offered;
    // markRecommendedNow acts only on an equal id. Without a stored recommendation the walk is
    // skipped.
    if (const ServerPtr recommended = readRecommended()) {
        for (const ServerPtr &country : built.servers) {
            if (country->servers)
                for (const ServerPtr &city : *country->servers)
                    markRecommendedNow(city, recommended);
            markRecommendedNow(country, recommended);
        }
    }
    preservedPreferences_->setCountries(built.servers);
    track(AnalyticsEvent::LocationLoadTime, {{QStringLiteral("type"), QStringLiteral("Country")}});
    return built.servers;
}

// Sets both flags of each favourite from the table row of its code and writes it back. A code
// without a row clears both; a row with p2p true and no quantumResistant value gives true and
// false. Each write goes through updateFavoriteNow, so observers get one "FavoritesUpdated" per
// favourite.
void KyrelDataFetcher::refreshFavoriteFlags(const CountriesTable &table) {
    for (const ServerPtr &favorite : preservedPreferences_->favorites()) {
        const auto row = table.constFind(favorite->code());
        const bool found = row != table.constEnd();
        // `found` is tested first because the row must not be read when the lookup returned the
        // end iterator.
        favorite->setP2p(found && row->p2p);
        favorite->setQuantumResistant(found && row->quantumResistant.value_or(false));
        updateFavoriteNow(favorite);
    }
}

// The same rule for the recents, written back through replaceInRecents, so no favourites update is
// posted.
void KyrelDataFetcher::refreshRecentFlags(const CountriesTable &table) {
    for (const ServerPtr &recent : preservedPreferences_->recents()) {
        const auto row = table.constFind(recent->code());
        const bool found = row != table.constEnd();
        recent->setP2p(found && row->p2p);
        recent->setQuantumResistant(found && row->quantumResistant.value_or(false));
        replaceInRecents(recent);
    }
}

// Decodes the record from the defaults on each call; a change to the result is kept only once
// storeRecommended has written it.
ServerPtr KyrelDataFetcher::readRecommended() const {
    return foundation::decodedServer(*appPreference_->defaults(),
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
}

void KyrelDataFetcher::storeRecommended(const ServerPtr &recommended) {
    foundation::setEncodedServer(*appPreference_->defaults(), recommended,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
}

void KyrelDataFetcher::track(AnalyticsEvent event, const QVariantMap &properties) {
    // The tracker is optional: without one, events are dropped and the list operations work as
    // usual.
    if (eventTracker_) eventTracker_->track(event, properties);
}

QString KyrelDataFetcher::viaText(FavoriteVia via) {
    switch (via) {
    case FavoriteVia::Location:
        return QStringLiteral("Location");
    case FavoriteVia::Recent:
        return QStringLiteral("Recent");
    case FavoriteVia::Connecting:
        return QStringLiteral("Connecting");
    case FavoriteVia::Connected:
        return QStringLiteral("Connected");
    case FavoriteVia::Disconnected:
        return QStringLiteral("Disconnected");
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new enumerator is not handled.
    return QStringLiteral("Location");
}

QString KyrelDataFetcher::typeText(ServerType type) {
    switch (type) {
    case ServerType::Country:
        return QStringLiteral("Country");
    case ServerType::City:
        return QStringLiteral("City");
    case ServerType::FastestServer:
        // The reported text differs from the enumerator's name here, so the texts cannot be
        // derived from the names.
        return QStringLiteral("SmartConnect");
    case ServerType::DedicatedIp:
        return QStringLiteral("DedicatedIp");
    case ServerType::Shortcut:
        return QStringLiteral("Shortcut");
    }
    return QStringLiteral("Country");
}

} // namespace vorlan::inventory
