/*
 * Loads the inventory, optionally measures latency, and turns the result into one published
 * selection with rows behind it. A load stores a source list, which bumps that list's generation,
 * and then goes through setContent, which rebuilds or refreshes the rows and tells the proxy which
 * to accept. With pinging on, a numbered pass measures countries, then cities, before the fetching
 * flag drops; that flag refuses overlapping loads. Searches run on indexes cached by generation.
 * Notifications are brought to the main thread and change favourites, sort order or filters, or
 * start a reload. Connecting a picked row passes a gate and, for dedicated IPs, extra checks.
 */
#include "app/locations/CountriesModel.h"

#include "app/account/AccountApi.h"
#include "app/account/KillDedicatedSessionModel.h"
#include "app/account/UserAuthentication.h"
#include "app/api/AppManager.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/inventory/MainThread.h"
#include "app/locations/DedicatedIPConnect.h"
#include "app/locations/LocationNotifications.h"
#include "app/ui/PreConnectGate.h"
#include "app/vpn/Kyrel.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace vorlan::locations {

using inventory::ServerPtr;
using inventory::ServerType;

namespace {

// An absent list becomes an invalid QVariant, while a present but empty list stays a valid one, so
// a binding can tell "not loaded" from "nothing in it".
QVariant listVariant(const OptionalServerList &list) {
    return list ? QVariant::fromValue(*list) : QVariant();
}

// Null entries are skipped and repeated ids collapse, so the set can be smaller than the list.
QSet<QString> idsOf(const ServerList &list) {
    QSet<QString> ids;
    ids.reserve(list.size());
    for (const ServerPtr &server : list)
        if (server) ids.insert(server->id());
    return ids;
}

// Shared by all models in the process, and atomic so it can be read and written from different
// threads. Each pass reads it once when arming its timer, so a change affects later passes and not
// the running one.
std::atomic<qint64> pingTimeoutMs{30000};

} // namespace

void CountriesModel::setPingTimeout(std::chrono::milliseconds timeout) {
    pingTimeoutMs = timeout.count();
}

std::chrono::milliseconds CountriesModel::pingTimeout() {
    return std::chrono::milliseconds(pingTimeoutMs.load());
}

// Countries [A with a1 and a2, B without cities] give [A, a1, a2, B]. A null country keeps its
// place in the output but contributes no cities. The reserve counts countries alone, so the list
// may still grow.
ServerList flattenWithCities(const ServerList &countries) {
    ServerList out;
    out.reserve(countries.size());
    for (const ServerPtr &country : countries) {
        out.append(country);
        if (country && country->servers) out.append(*country->servers);
    }
    return out;
}

CountriesModel::CountriesModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), items_(new LocationListModel(this)),
      proxy_(new LocationFilterModel(this)) {
    // Only the preference and the connector get a fallback here. The fetcher, the networking
    // pointer and the callbacks may stay empty, and the methods that use them test for that.
    if (!c_.preference) c_.preference = std::make_shared<foundation::PreservedPreferences>();
    if (!c_.kyrel) c_.kyrel = std::make_shared<KyrelLocationConnecting>();
    enablePing_ = c_.preference->enablePing();
    // The first order follows the stored ping setting. The row model gets its order and latency
    // display before the proxy is attached to it.
    sortOrder_ = enablePing_ ? SortOrder::Ping : SortOrder::Rank;
    items_->setSortOrder(sortOrder_);
    items_->setLatencyShown(enablePing_);
    proxy_->setSourceModel(items_);
    proxy_->setAccepted(std::nullopt);
    refreshFavoriteIds();
}

std::unique_ptr<CountriesModel> CountriesModel::makeDefault(QObject *parent) {
    Collaborators c;
    c.networkingManager = &api::Networking::shared();
    c.kyrelDataFetcher = inventory::KyrelDataFetcher::makeDefault();
    c.preference = std::make_shared<foundation::PreservedPreferences>();
    c.eventTracker = analytics::EventTracker::makeDefault();
    return std::make_unique<CountriesModel>(std::move(c), parent);
}

CountriesModel::~CountriesModel() = default;

// --- properties ---

QVariant CountriesModel::contentVariant() const {
    return listVariant(content_);
}
QVariant CountriesModel::contentWithCitiesVariant() const {
    return listVariant(contentWithCities_);
}
QVariant CountriesModel::countriesContentVariant() const {
    return listVariant(countriesContent_);
}
QVariant CountriesModel::favoritesContentVariant() const {
    return listVariant(favoritesContent_);
}
QVariant CountriesModel::sortDescriptorsVariant() const {
    return QVariant::fromValue(sortDescriptors());
}

// This flag is also the lock that loadCountries, loadFilteredCountries and
// enablePingChangedNotification test before starting. Each path that ends a load has to clear it,
// or later loads are refused.
void CountriesModel::setFetching(bool value) {
    if (fetching_ == value) return;
    fetching_ = value;
    emit fetchingChanged();
}

void CountriesModel::setSearching(bool value) {
    if (searching_ == value) return;
    searching_ = value;
    emit searchingChanged();
}

// Stores the text and signals it, but starts no search; applySearchAndFilters or its with-cities
// variant does that. The equality test also keeps the write-back of cleaned text in search() from
// signalling when nothing changed.
void CountriesModel::setSearchingValue(const QString &value) {
    if (searchingValue_ == value) return;
    searchingValue_ = value;
    emit searchingValueChanged();
}

// Like the other source setters, this bumps the generation even when the new list equals the old
// one. The bump comes before the signal, so a slot that searches straight away gets a fresh index
// instead of the cached one.
void CountriesModel::setContentWithCities(OptionalServerList value) {
    contentWithCities_ = std::move(value);
    ++generation_[int(Source::WithCities)];
    emit contentWithCitiesChanged();
}

void CountriesModel::setCountriesContent(OptionalServerList value) {
    countriesContent_ = std::move(value);
    ++generation_[int(Source::Countries)];
    emit countriesContentChanged();
}

void CountriesModel::setFavoritesContent(OptionalServerList value) {
    favoritesContent_ = std::move(value);
    ++generation_[int(Source::Favorites)];
    emit favoritesContentChanged();
}

// Recents have no bindable property, so there is no signal here; the generation bump is still
// needed for setContent to notice the new list.
void CountriesModel::setRecentsSource(OptionalServerList value) {
    recents_ = std::move(value);
    ++generation_[int(Source::Recents)];
}

const OptionalServerList &CountriesModel::sourceList(Source source) const {
    // Static because the function returns a reference, which has to outlive the call.
    static const OptionalServerList none;
    switch (source) {
    case Source::Countries:
        return countriesContent_;
    case Source::Favorites:
        return favoritesContent_;
    case Source::WithCities:
        return contentWithCities_;
    case Source::Recents:
        return recents_;
    case Source::None:
        break;
    }
    return none;
}

// The source list must already be stored through its setter, because the rows are built from that
// list and not from `value`. If neither the source nor its generation has changed, as on a
// keystroke, the row work is skipped and only the proxy's selection moves.
void CountriesModel::setContent(OptionalServerList value, Source source) {
    content_ = std::move(value);
    const OptionalServerList &list = sourceList(source);
    if (rowsFrom_ != source || rowsGeneration_ != generation_[int(source)]) {
        // An absent source is treated as an empty one, so the rows are cleared instead of keeping
        // those of the previous list.
        const ServerList rows = list.value_or(ServerList{});
        // The two cheaper updates apply only within one source. Moving from Countries to Recents
        // goes through setLocations even if the locations are the same, because the row type
        // differs.
        if (rowsFrom_ == source && items_->holdsExactly(rows)) {
            // The same locations again (a ping pass): new values, no reset.
            items_->allLocationsChanged(
            {LocationListModel::LatencyRole, LocationListModel::PingTextRole, LocationListModel::FavoriteRole});
            // The measured latencies may have changed the order under a ping sort, so the rows are
            // sorted again after their values are announced.
            items_->resort();
        } else if (rowsFrom_ == source && items_->replaceWithSameLocations(rows)) {
            // A refetch of the same inventory keeps the rows (and selection).
        } else {
            std::optional<RowType> rowType;
            if (source == Source::Recents) rowType = RowType::Recent;
            if (source == Source::Favorites) rowType = RowType::Favorite;
            items_->setLocations(rows, rowType);
        }
        // Remembers which version of which list the rows show; the next call compares against this
        // pair to decide whether they are stale.
        rowsFrom_ = source;
        rowsGeneration_ = generation_[int(source)];
    }
    // `content` is a selection of its source in source order: all of it when
    // the sizes agree.
    if (content_ && list && content_->size() == list->size())
        proxy_->acceptAll();
    else
        proxy_->setAccepted(content_);
    emit contentChanged();
}

// The order is handed to the row model before the equality test, so that model gets it even when
// the descriptors stay the same and no signal follows.
void CountriesModel::setSortOrder(SortOrder order) {
    items_->setSortOrder(order);
    if (sortOrder_ == order) return;
    sortOrder_ = order;
    emit sortDescriptorsChanged();
}

// Changes just the status of entry 0 and does nothing if the table has no such entry. The visible
// content follows at the next search.
void CountriesModel::setP2pFilter(bool on) {
    auto entry = filterValue.find(0);
    if (entry != filterValue.end()) entry->status = on;
}

// --- search ---

QString CountriesModel::filterPredicateFormat() const {
    return inventory::filterPredicateFormat(filterValue);
}

const inventory::SearchIndex &CountriesModel::searchIndex(Source source) {
    Index &index = indexes_[int(source)];
    // The index is rebuilt only when its list was assigned since the last build: an index at
    // generation 4 is reused until the setter moves the list to 5. A new Index starts at the
    // largest quint64, which no fresh list's 0 matches, so the first search builds it.
    if (index.generation != generation_[int(source)]) {
        index.index = inventory::SearchIndex(sourceList(source));
        index.generation = generation_[int(source)];
    }
    return index.index;
}

// Searches the whole source list and not the current content, so deleting a character brings rows
// back. The cleaned text replaces what was typed before the new content is published.
void CountriesModel::search(Source source) {
    const inventory::SearchOutcome outcome =
        inventory::applySearchAndFilters(searchIndex(source), searchingValue_, filterValue);
    setSearchingValue(outcome.cleanedText);
    setContent(outcome.content, source);
}

void CountriesModel::applySearchAndFilters() {
    search(favoriteSeleceted ? Source::Favorites : Source::Countries);
}

void CountriesModel::applySearchAndFiltersWithCities() {
    search(Source::WithCities);
}

// --- loads ---

void CountriesModel::fetch(std::function<void(const inventory::KyrelDataFetcher::FetchResult &)> done) {
    // Without a fetcher, `done` runs before this function returns, so a caller must have set its
    // state, such as the fetching flag, beforehand.
    if (!c_.kyrelDataFetcher) {
        done(inventory::KyrelDataFetcher::unavailableError());
        return;
    }
    QPointer<CountriesModel> self(this);
    c_.kyrelDataFetcher->fetchCountries([self, done](const inventory::KyrelDataFetcher::FetchResult &result) {
        // Callers capture a bare `this` in `done`; this test is what keeps the callback from
        // running after the model is destroyed.
        if (self) done(result);
    });
}

// Expects countriesContent_ to be set already, since the argument feeds only the with-cities list.
// The two may differ: loadFilteredCountries stores a narrowed list and passes the full one here.
void CountriesModel::publishLoaded(const ServerList &countries) {
    setContentWithCities(flattenWithCities(countries));
    setFetching(false);
    if (searching_)
        setContent(contentWithCities_, Source::WithCities);
    else
        setContent(countriesContent_, Source::Countries);
    applySearchAndFilters();
}

void CountriesModel::loadCountries(std::function<void()> completion) {
    if (fetching_) return;
    setFetching(true);
    fetch([this, completion](const inventory::KyrelDataFetcher::FetchResult &result) {
        if (!result.ok()) {
            setFetching(false);
            if (completion) completion();
            return;
        }
        setCountriesContent(result.value());
        // The setting is read once the answer has arrived, so a change made during the fetch is
        // respected. With pinging on, the fetching flag stays set and the pass takes over clearing
        // it.
        if (!c_.preference->enablePing()) {
            publishLoaded(result.value());
            if (completion) completion();
            return;
        }
        startPingPass(result.value());
    });
}

void CountriesModel::loadFilteredCountries(std::function<void(Result<bool>)> completion) {
    if (fetching_) return;
    setFetching(true);
    fetch([this, completion](const inventory::KyrelDataFetcher::FetchResult &result) {
        if (!result.ok()) {
            setFetching(false);
            if (completion) completion(false);
            return;
        }
        const ServerList &all = result.value();
        ServerList narrowed;
        for (const ServerPtr &server : all) {
            // Streaming takes precedence over by-pass. With both on, a virtual streaming server is
            // kept and a physical non-streaming one is dropped; the virtual test runs only when
            // streaming is off.
            if (c_.preference->allowStreaming()) {
                if (server->isStreaming()) narrowed.append(server);
            } else if (c_.preference->allowByPass()) {
                if (!server->isVirtual()) narrowed.append(server);
            } else {
                narrowed.append(server);
            }
        }
        setCountriesContent(narrowed);
        if (!c_.preference->enablePing()) {
            // The unfiltered list goes on from here, so contentWithCities still holds the
            // locations that the narrowing removed.
            publishLoaded(all);
            if (completion) completion(true);
            return;
        }
        startPingPass(all);
    });
}

void CountriesModel::loadRecents() {
    setRecentsSource(c_.preference->recents());
    setContent(recents_, Source::Recents);
}

// Stores the list before showing it, as setContent needs, then refreshes the star ids from the
// same preferences.
void CountriesModel::loadFavorites() {
    const ServerList favorites = c_.preference->favorites();
    setFavoritesContent(favorites);
    setContent(favoritesContent_, Source::Favorites);
    refreshFavoriteIds();
}

int CountriesModel::favoritesCount() const {
    return int(c_.preference->favorites().size());
}

// --- the ping pass ---

void CountriesModel::startPingPass(const ServerList &countries) {
    const auto fetcher = c_.kyrelDataFetcher;
    const auto manager = fetcher ? fetcher->kyrelManager() : nullptr;
    // Without an SDK manager nothing can be measured, so the countries are published as they are
    // and the fetching flag is released.
    if (!manager) {
        publishLoaded(countries);
        return;
    }
    const ServerPtr recommended =
        foundation::decodedServer(*fetcher->appPreference()->defaults(),
                                  QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    if (fetcher->eventTracker() && fetcher->eventTracker()->mixpanel())
        fetcher->eventTracker()->mixpanel()->time(analytics::eventName(analytics::AnalyticsEvent::PingTime));
    QPointer<CountriesModel> self(this);
    // The number identifies this pass in every later callback. Starting another pass moves pass_
    // on, so answers still due for the earlier one no longer match and are dropped.
    const quint64 pass = ++pass_;
    // One timer covers both the country and the city stage. The model is its context object, so Qt
    // cancels the call if the model is destroyed first, which is why a bare `this` is enough here.
    // It is armed before the request goes out.
    QTimer::singleShot(pingTimeout(), this, [this, pass, countries] { pingTimedOut(pass, countries); });
    manager->getOptimizedCountries(
        inventory::sdkCountries(countries),
        [self, pass, fetcher, countries, recommended](std::optional<QList<sdk::KyrelCountry>> records,
                                                      std::optional<Error> error) {
            // The lambda holds the fetcher by shared pointer, so the results can be applied even
            // if the model has gone; only the step back into the model is guarded by `self` and
            // the pass number.
            fetcher->applyCountryPingResults(records, error, countries, recommended,
                                             [self, pass](const ServerList &merged) {
                                                 if (self && self->pass_ == pass) self->pingCities(merged);
                                             });
        });
}

void CountriesModel::pingTimedOut(quint64 pass, const ServerList &countries) {
    // The timer is not stopped when a pass ends, so it also fires after success. By then the
    // fetching flag is down or a newer pass is running, and either one makes this a no-op.
    if (pass != pass_ || !fetching_) return;
    qWarning(
        "[CountriesModel] the SDK did not answer the latency measurement in time; lists stay unmeasured");
    // Retires the pass before publishing. If pass 4 times out, pass_ becomes 5, and an SDK answer
    // still carrying 4 fails the comparison and cannot overwrite the lists. The stored ping time
    // is left untouched on this path.
    ++pass_;
    setCountriesContent(countries);
    publishLoaded(countries);
    // The header stops waiting for the pass.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kPingedAtChanged));
}

// Second stage, reached only from startPingPass after it has found a fetcher and a manager, so
// neither is tested again. The fetching flag stays set until finishPing or the timeout.
void CountriesModel::pingCities(const ServerList &merged) {
    setCountriesContent(merged);
    ServerList countries;
    ServerList cities;
    for (const ServerPtr &country : merged) {
        countries.append(country);
        if (country->servers) cities.append(*country->servers);
    }
    // Outside a search the measured countries appear now, without waiting for the cities. During a
    // search the visible content is left alone until finishPing.
    if (!searching_) {
        setContent(countriesContent_, Source::Countries);
        applySearchAndFilters();
    }
    const auto fetcher = c_.kyrelDataFetcher;
    const ServerPtr recommended =
        foundation::decodedServer(*fetcher->appPreference()->defaults(),
                                  QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    if (fetcher->eventTracker() && fetcher->eventTracker()->mixpanel())
        fetcher->eventTracker()->mixpanel()->time(analytics::eventName(analytics::AnalyticsEvent::PingTime));
    QPointer<CountriesModel> self(this);
    // The city stage keeps the number of the country stage, so the timeout started there still
    // covers it.
    const quint64 pass = pass_;
    fetcher->kyrelManager()->getOptimizedCities(
        inventory::sdkCities(cities),
        [self, pass, fetcher, countries, cities, recommended](std::optional<QList<sdk::KyrelCity>> records,
                                                              std::optional<Error> error) {
            fetcher->applyCityPingResults(records, error, cities, recommended,
                                          [self, pass, countries](const ServerList &measured) {
                                              if (self && self->pass_ == pass)
                                                  self->finishPing(countries, measured);
                                          });
        });
}

// Takes the countries by value because the cities are appended to that copy. The order differs
// from flattenWithCities: countries A and B with cities a1 and a2 of A give [A, B, a1, a2].
void CountriesModel::finishPing(ServerList countries, const ServerList &cities) {
    countries.append(cities);
    setFetching(false);
    setContentWithCities(countries);
    if (searching_) {
        setContent(contentWithCities_, Source::WithCities);
        applySearchAndFilters();
    }
    // The time is stored before the notification is posted, so an observer that reads it finds the
    // new value.
    c_.preference->setPingedAt(QDateTime::currentDateTime());
    if (c_.pingDedicatedIPServer) c_.pingDedicatedIPServer();
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kPingedAtChanged));
}

// --- sort ---

void CountriesModel::selectSort(SortOption option) {
    auto &app = api::AppManager::shared();
    switch (option) {
    case SortOption::Alphabetical:
        app.isAlphabaticalSortingEnabled = true;
        app.isPopularitySortingEnabled = false;
        app.isPingSortingEnabled = false;
        setSortOrder(SortOrder::Name);
        return;
    case SortOption::Popularity:
        app.isAlphabaticalSortingEnabled = false;
        app.isPopularitySortingEnabled = true;
        app.isPingSortingEnabled = false;
        setSortOrder(SortOrder::Rank);
        return;
    case SortOption::Ping:
        break;
    }
    // Picking ping does not force that order: applyPingSetting consults the preference and falls
    // back to rank when pinging is off.
    applyPingSetting();
}

// Brings the cached flag, the latency display and the order in line with the stored preference.
// The order becomes ping or rank, so an alphabetical choice made earlier is replaced whenever this
// runs.
void CountriesModel::applyPingSetting() {
    const bool on = c_.preference->enablePing();
    if (on != enablePing_) {
        enablePing_ = on;
        emit enablePingChanged();
    }
    items_->setLatencyShown(on);
    setSortOrder(on ? SortOrder::Ping : SortOrder::Rank);
}

// Works on a copy and leaves the input order alone. The sorts are stable, so ties keep their input
// order. Entries must not be null, as the comparisons dereference them.
ServerList CountriesModel::sortLocations(const ServerList &locations, int option) {
    ServerList sorted = locations;
    switch (option) {
    case 0:
        // Plain text order: case-sensitive, not locale-aware.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ServerPtr &a, const ServerPtr &b) { return a->name() < b->name(); });
        break;
    case 1:
        std::stable_sort(sorted.begin(), sorted.end(), [](const ServerPtr &a, const ServerPtr &b) {
            // Higher priority comes first: 1, 9, 5 becomes 9, 5, 1. Names and latencies sort
            // ascending.
            return a->priority() > b->priority();
        });
        break;
    case 2:
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ServerPtr &a, const ServerPtr &b) { return a->latency() < b->latency(); });
        break;
    default:
        // An unknown option returns before the shared flags are written, so the input order and
        // the app's current sort choice both stay.
        return sorted;
    }
    auto &app = api::AppManager::shared();
    app.isPingSortingEnabled = option == 2;
    app.isPopularitySortingEnabled = option == 1;
    app.isAlphabaticalSortingEnabled = option == 0;
    return sorted;
}

// --- notifications ---

void CountriesModel::observe(const char *name, std::function<void(const platform::Notification &)> handler) {
    QPointer<CountriesModel> self(this);
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(name), [self, handler](const platform::Notification &notification) {
            // The notification may arrive on another thread, so the handler is passed to the main
            // thread. `self` is tested there and not earlier, because the model may be destroyed
            // while the call is waiting.
            inventory::onMainThread([self, handler, notification] {
                if (self) handler(notification);
            });
        }));
}

void CountriesModel::addObservers() {
    // Makes repeated calls harmless; a second registration would run every handler twice per
    // notification.
    if (!observers_.empty()) return;
    observe(inventory::notifications::kFavoritesUpdated,
            [this](const platform::Notification &n) { favoritesChanged(n); });
    observe(notifications::kEnablePingChanged,
            [this](const platform::Notification &) { enablePingChangedNotification(); });
    observe(foundation::notifications::kPreferencesRefreshed,
            [this](const platform::Notification &) { preferencesRefreshed(); });
    // Names sort by the interface language's collation.
    observe("languageDidChangeNotification", [this](const platform::Notification &n) {
        const QString language = n.userInfo.value(QStringLiteral("language")).toString();
        if (!language.isEmpty()) items_->setCollationLocale(QLocale(language));
    });
    observe("VPNAccountDidChangeNotification",
            [this](const platform::Notification &) { vpnAccountChanged(); });
    observe("NetworkReachabilityChangedNotification",
            [this](const platform::Notification &n) { networkStateChanged(n); });
    observe(notifications::kRefreshPingValues,
            [this](const platform::Notification &) { enablePingChangedNotification(); });
    observe(foundation::notifications::kLoggedInChanged,
            [this](const platform::Notification &) { loginChanged(); });
}

void CountriesModel::refreshFavoriteIds() {
    items_->setFavoriteIds(idsOf(c_.preference->favorites()));
}

// Updates the stars of all rows from the list in the notification, then the flag on the matching
// entry if it is in the current content. A location outside that content gets no delegate call.
void CountriesModel::favoritesChanged(const platform::Notification &notification) {
    const auto *update = notification.objectAs<inventory::notifications::FavoritesUpdate>();
    if (!update || !update->object) return;
    // The star of every row follows the stored list the toggle acts on.
    items_->setFavoriteIds(idsOf(update->list));
    if (!content_) return;
    const qsizetype index = inventory::indexOfId(*content_, update->object->id());
    if (index < 0) return;
    const ServerPtr &entry = (*content_)[index];
    entry->setFavorite(update->added);
    items_->locationsChanged({entry->id()}, {LocationListModel::FavoriteRole});
    if (delegate) delegate->reloadRow(entry->id());
}

// Serves both the setting change and the request to refresh ping values. The display settings are
// applied even while a load is running; only the refetch is skipped then.
void CountriesModel::enablePingChangedNotification() {
    applyPingSetting();
    if (fetching_) return;
    setFetching(true);
    fetch([this](const inventory::KyrelDataFetcher::FetchResult &result) {
        if (!result.ok()) {
            setFetching(false);
            return;
        }
        setCountriesContent(result.value());
        if (!c_.preference->enablePing())
            publishLoaded(result.value());
        else
            startPingPass(result.value());
    });
}

void CountriesModel::preferencesRefreshed() {
    applyPingSetting();
    if (content_) {
        // Clears the flags on the shown countries and their cities, since the refreshed
        // preferences may hold other favourites. The row model's stars are then filled from the
        // stored list before the rows are announced as changed.
        for (const ServerPtr &entry : *content_) {
            entry->setFavorite(false);
            if (entry->servers)
                for (const ServerPtr &city : *entry->servers)
                    city->setFavorite(false);
        }
    }
    refreshFavoriteIds();
    items_->allLocationsChanged({LocationListModel::FavoriteRole});
    if (delegate) delegate->reloadAll();
}

// Drops the fetching flag so a new load is accepted, has the rows and the screen redrawn, and puts
// filter entry 0 back to its default.
void CountriesModel::vpnAccountChanged() {
    setFetching(false);
    items_->allLocationsChanged();
    if (delegate) delegate->reloadAll();
    filterValue[0] = inventory::defaultFilterTable().value(0);
}

void CountriesModel::networkStateChanged(const platform::Notification &notification) {
    const auto *info = notification.objectAs<QVariantMap>();
    if (!info || info->isEmpty()) return;
    const QVariant reachable = info->value(QStringLiteral("reachable"));
    // Requires a real bool: a missing key, or the text "true", is ignored. Losing the network
    // reloads nothing; only a notification saying it is reachable does.
    if (reachable.metaType().id() != QMetaType::Bool || !reachable.toBool()) return;
    if (delegate) delegate->reloadAll();
}

void CountriesModel::loginChanged() {
    filterValue[0] = inventory::defaultFilterTable().value(0);
}

// --- connect ---

void CountriesModel::connect(const ServerPtr &server, bool fromSearch, std::function<void(int)> completion) {
    QPointer<CountriesModel> self(this);
    ConnectHooks hooks;
    hooks.showSystemExtensionNotice = [self] {
        // The delegate is looked up when the notice is due, not when the connect starts, so one
        // that was set or cleared in between is respected.
        if (self && self->countriesDelegate) self->countriesDelegate->showSystemExtensionNotice();
    };
    hooks.completion = std::move(completion);
    locations::connectFromList(*c_.kyrel, *c_.preference, server, fromSearch, ListKind::Countries,
                               std::move(hooks));
}

void CountriesModel::fetchDedicatedIPStatus(const QString &ip,
                                            std::function<void(Result<DedicatedIPStatusModel>)> completion) {
    api::Networking &networking = c_.networkingManager ? *c_.networkingManager : api::Networking::shared();
    locations::fetchDedicatedIPStatus(networking, ip, std::move(completion));
}

// A null server or a closed gate ends this silently. Other types go straight to connect(), while a
// dedicated IP first gets its hosts and then runs through the checks.
void CountriesModel::connectFromList(const ServerPtr &server, bool fromSearch) {
    if (!server) return;
    const bool allowed = c_.canConnect ? c_.canConnect() : ui::BaseViewController::canConnect();
    if (!allowed) return;
    if (server->type() != ServerType::DedicatedIp) {
        connect(server, fromSearch);
        return;
    }
    const auto detail = foundation::User().dedicatedIPDetail();
    // Overwrites the hosts on each activation, so they come from the stored record at that moment;
    // without a record they are cleared.
    server->hosts = detail ? std::optional(detail->hosts) : std::nullopt;
    QPointer<CountriesModel> self(this);
    DedicatedIPSteps steps;
    steps.fetchStatus = [self](const QString &ip, std::function<void(Result<DedicatedIPStatusModel>)> done) {
        // If the model has been destroyed, `done` is not called and the checks go no further.
        if (self) self->fetchDedicatedIPStatus(ip, std::move(done));
    };
    steps.killSession = c_.killDedicatedSession;
    if (!steps.killSession) {
        api::Networking *networking =
            c_.networkingManager ? c_.networkingManager : &api::Networking::shared();
        steps.killSession = [networking](std::function<void(Result<bool>)> done) {
            account::KillDedicatedSessionModel model;
            model.networkingManager = account::AccountApi::overNetworking(networking);
            model.killSession(std::move(done));
        };
    }
    // Handed to the checks as their connect step; it leads back into the same connect() the other
    // types use, with the search origin preserved.
    steps.connect = [self, fromSearch](const ServerPtr &location) {
        if (self) self->connect(location, fromSearch);
    };
    runDedicatedIPChecks(server, *c_.preference, std::move(steps));
}

} // namespace vorlan::locations
