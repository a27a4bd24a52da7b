/*
 * Keeps a country's cities, the part of them that a search leaves and the row models that show
 * them in step. A new city list raises a generation number, and the rows and the search index are
 * rebuilt when their own number differs from it. Searches and latency results replace the content
 * and go through publish, which updates the rows and then the proxy's filter. Latency passes are
 * numbered so that a late answer cannot overwrite a newer state. Notifications are moved to the
 * main thread before their handlers touch any of this.
 */
#include "app/locations/CitiesControllerModel.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/inventory/MainThread.h"
#include "app/locations/LocationNotifications.h"

#include <QPointer>
#include <QTimer>

namespace vorlan::locations {

using inventory::ServerPtr;

namespace {
// An absent list becomes an invalid QVariant and an empty list a valid one, so a reader of the
// property can tell "no list" from "no cities".
QVariant listVariant(const OptionalServerList &list) {
    return list ? QVariant::fromValue(*list) : QVariant();
}
} // namespace

CitiesControllerModel::CitiesControllerModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), items_(new LocationListModel(this)),
      proxy_(new LocationFilterModel(this)) {
    // The preferences and the connecting facade get defaults because later code uses them without
    // a null check. The data fetcher may stay null; pingCities then does nothing.
    if (!c_.preference) c_.preference = std::make_shared<foundation::PreservedPreferences>();
    if (!c_.kyrel) c_.kyrel = std::make_shared<KyrelLocationConnecting>();
    // The setting is read first because the sort order and the latency display both follow from
    // it. No change signals are sent here, as nothing can be connected yet.
    enablePing_ = c_.preference->enablePing();
    sortOrder_ = enablePing_ ? SortOrder::CityPing : SortOrder::Name;
    items_->setSortOrder(sortOrder_);
    items_->setLatencyShown(enablePing_);
    proxy_->setSourceModel(items_);
    proxy_->setAccepted(std::nullopt);
    QSet<QString> favorites;
    for (const ServerPtr &f : c_.preference->favorites())
        favorites.insert(f->id());
    items_->setFavoriteIds(favorites);
}

// The connecting facade is left out on purpose of the list below, since the constructor supplies
// it.
std::unique_ptr<CitiesControllerModel> CitiesControllerModel::makeDefault(QObject *parent) {
    Collaborators c;
    c.kyrelDataFetcher = inventory::KyrelDataFetcher::makeDefault();
    c.preference = std::make_shared<foundation::PreservedPreferences>();
    c.eventTracker = analytics::EventTracker::makeDefault();
    return std::make_unique<CitiesControllerModel>(std::move(c), parent);
}

CitiesControllerModel::~CitiesControllerModel() = default;

QVariant CitiesControllerModel::contentVariant() const {
    return listVariant(content_);
}
QVariant CitiesControllerModel::contentWithCitiesVariant() const {
    return listVariant(contentWithCities_);
}
QVariant CitiesControllerModel::countriesContentVariant() const {
    return listVariant(countriesContent_);
}
QVariant CitiesControllerModel::countryVariant() const {
    return country_ ? QVariant::fromValue(country_) : QVariant();
}
QVariant CitiesControllerModel::sortDescriptorsVariant() const {
    return QVariant::fromValue(sortDescriptors());
}

// The signal is sent on a real change only, so calling this with false when no pass is running is
// harmless.
void CitiesControllerModel::setFetching(bool value) {
    if (fetching_ == value) return;
    fetching_ = value;
    emit fetchingChanged();
}

void CitiesControllerModel::setSearching(bool value) {
    if (searching_ == value) return;
    searching_ = value;
    emit searchingChanged();
}

// Stores the text without searching. The equality check matters when a search writes its cleaned
// text back: an unchanged text causes no second signal.
void CitiesControllerModel::setSearchingValue(const QString &value) {
    if (searchingValue_ == value) return;
    searchingValue_ = value;
    emit searchingValueChanged();
}

// The generation is raised before publish, which is how publish knows that the rows are out of
// date. The search index is rebuilt later, at the next search. The content is left as it was, so
// the caller follows up with setContent or applySearchAndFilters.
void CitiesControllerModel::setContentWithCities(OptionalServerList value) {
    contentWithCities_ = std::move(value);
    ++generation_;
    emit contentWithCitiesChanged();
    publish(false);
}

void CitiesControllerModel::setCountriesContent(OptionalServerList value) {
    countriesContent_ = std::move(value);
    emit countriesContentChanged();
}

void CitiesControllerModel::setCountry(ServerPtr value) {
    country_ = std::move(value);
    emit countryChanged();
}

// The generation stays as it is, because a new content changes which rows are visible and not the
// rows themselves. The proxy is updated before the signal, so a listener already finds the
// matching rows.
void CitiesControllerModel::setContent(OptionalServerList value) {
    content_ = std::move(value);
    publish(false);
    emit contentChanged();
}

// Brings the rows up to date first and the proxy's filter second. Rows are rebuilt for a new
// generation, refreshed in place for new latencies, and left alone when only the content changed,
// as with each typed letter.
void CitiesControllerModel::publish(bool latenciesChanged) {
    if (rowsGeneration_ != generation_) {
        items_->setLocations(contentWithCities_.value_or(ServerList{}));
        rowsGeneration_ = generation_;
    } else if (latenciesChanged) {
        // A latency pass also refreshes favourite marks on the servers, so that role is announced
        // along with the latency ones. The explicit resort is needed because the rows' order may
        // depend on the values that just changed.
        items_->allLocationsChanged(
            {LocationListModel::LatencyRole, LocationListModel::PingTextRole, LocationListModel::FavoriteRole});
        items_->resort();
    }
    // Rows are the country's cities; content may also hold others (set from
    // outside), which have no row to show.
    if (content_ && contentWithCities_ && content_->size() == contentWithCities_->size())
        proxy_->acceptAll();
    else
        proxy_->setAccepted(content_);
}

// A notification can be posted on another thread, so the handler is queued with its own copy of
// it. The model may be destroyed before that runs, which is why the guarded pointer is tested on
// the main thread, right before the handler uses its plain this.
void CitiesControllerModel::observe(const char *name,
                                    std::function<void(const platform::Notification &)> handler) {
    QPointer<CitiesControllerModel> self(this);
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(name), [self, handler](const platform::Notification &notification) {
            inventory::onMainThread([self, handler, notification] {
                if (self) handler(notification);
            });
        }));
}

void CitiesControllerModel::addObservers() {
    // A second call would register the handlers twice and run them twice per notification.
    if (!observers_.empty()) return;
    observe(inventory::notifications::kFavoritesUpdated,
            [this](const platform::Notification &n) { favoritesChanged(n); });
    observe(notifications::kEnablePingChanged, [this](const platform::Notification &) {
        // The setting is applied before the pass starts, so the rows already show latencies and
        // sort by them when results arrive. With pinging off, pingCities returns at once.
        applyPingSetting();
        pingCities();
    });
    observe(foundation::notifications::kPreferencesRefreshed,
            [this](const platform::Notification &) { preferencesRefreshed(); });
    // Names sort by the interface language's collation.
    observe("languageDidChangeNotification", [this](const platform::Notification &n) {
        const QString language = n.userInfo.value(QStringLiteral("language")).toString();
        // An empty language leaves the current collation in place.
        if (!language.isEmpty()) items_->setCollationLocale(QLocale(language));
    });
    observe("VPNAccountDidChangeNotification",
            [this](const platform::Notification &) { vpnAccountChanged(); });
}

// Derives the latency display and the sort order from the preference. This replaces an order
// picked by hand: with pinging on, a chosen Name order goes back to CityPing the next time this
// runs. The signals are sent only for what really changed.
void CitiesControllerModel::applyPingSetting() {
    const bool on = c_.preference->enablePing();
    if (on != enablePing_) {
        enablePing_ = on;
        emit enablePingChanged();
    }
    items_->setLatencyShown(on);
    const SortOrder order = on ? SortOrder::CityPing : SortOrder::Name;
    items_->setSortOrder(order);
    if (order == sortOrder_) return;
    sortOrder_ = order;
    emit sortDescriptorsChanged();
}

void CitiesControllerModel::selectSortOrder(SortOrder order) {
    items_->setSortOrder(order);
    if (order == sortOrder_) return;
    sortOrder_ = order;
    emit sortDescriptorsChanged();
}

// Starts one latency pass over the current content. It does nothing while another pass runs, with
// pinging off, without content or without a manager to ask.
void CitiesControllerModel::pingCities() {
    if (!c_.preference->enablePing() || fetching_) return;
    if (!content_) return;
    const auto fetcher = c_.kyrelDataFetcher;
    const auto manager = fetcher ? fetcher->kyrelManager() : nullptr;
    if (!manager) return;
    setFetching(true);
    // The list is copied because the content may be replaced before the answer comes. The results
    // are then merged into the list that was measured.
    const ServerList pinged = *content_;
    const ServerPtr recommended =
        foundation::decodedServer(*fetcher->appPreference()->defaults(),
                                  QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    // Mixpanel's time() starts a clock that stops when the event of that name is tracked, so it
    // has to run before the request goes out.
    if (fetcher->eventTracker() && fetcher->eventTracker()->mixpanel())
        fetcher->eventTracker()->mixpanel()->time(analytics::eventName(analytics::AnalyticsEvent::PingTime));
    QPointer<CitiesControllerModel> self(this);
    // Each pass takes the next number. If pass 4 times out, the number moves to 5, and an answer
    // that still carries 4 is dropped.
    const quint64 pass = ++pass_;
    // Without an answer in time the pass ends with the list unmeasured.
    QTimer::singleShot(CountriesModel::pingTimeout(), this, [this, pass] {
        // An answered pass keeps its number, so the fetching flag is what stops this timer then. A
        // different number means the timer belongs to an earlier pass.
        if (pass != pass_ || !fetching_) return;
        ++pass_;
        setFetching(false);
    });
    manager->getOptimizedCities(
        inventory::sdkCities(pinged),
        [self, pass, fetcher, pinged, recommended](std::optional<QList<sdk::KyrelCity>> records,
                                                   std::optional<Error> error) {
            // The fetcher is captured to stay alive until the answer. It merges the results even
            // when the model is gone or the pass is over, so the stored copies still get their
            // latencies; the check inside protects the shown list alone.
            fetcher->applyCityPingResults(records, error, pinged, recommended,
                                          [self, pass](const ServerList &merged) {
                                              if (!self || self->pass_ != pass) return;
                                              // The field is set directly because setContent would
                                              // publish without the latency refresh and the
                                              // resort. The fetching flag drops last, so whoever
                                              // waits for it finds the new content in place.
                                              self->content_ = merged;
                                              self->publish(true);
                                              emit self->contentChanged();
                                              self->setFetching(false);
                                          });
        });
}

QString CitiesControllerModel::filterPredicateFormat() const {
    return inventory::filterPredicateFormat(filterValue);
}

// Searches the country's full city list and not the current content, so deleting a letter can
// bring cities back. The index is kept while that list stays the same, which lets it reuse earlier
// matches.
void CitiesControllerModel::applySearchAndFilters() {
    if (indexGeneration_ != generation_) {
        index_ = inventory::SearchIndex(contentWithCities_);
        indexGeneration_ = generation_;
    }
    const inventory::SearchOutcome outcome =
        inventory::applySearchAndFilters(index_, searchingValue_, filterValue);
    // The cleaned text replaces what was typed, so "new-york" comes back as "newyork". It is set
    // before the content, so listeners of the content see the text it belongs to.
    setSearchingValue(outcome.cleanedText);
    setContent(outcome.content);
}

void CitiesControllerModel::connect(const ServerPtr &server, bool fromSearch) {
    QPointer<CitiesControllerModel> self(this);
    ConnectHooks hooks;
    // The hook may be called after the model is gone, so it holds a guarded pointer and looks up
    // the delegate at the time of the call.
    hooks.showSystemExtensionNotice = [self] {
        if (self && self->citiesDelegate) self->citiesDelegate->showSystemExtensionNotice();
    };
    connectFromList(*c_.kyrel, *c_.preference, server, fromSearch, ListKind::Cities, std::move(hooks));
}

void CitiesControllerModel::favoritesChanged(const platform::Notification &notification) {
    const auto *update = notification.objectAs<inventory::notifications::FavoritesUpdate>();
    if (!update || !update->object) return;
    QSet<QString> favorites;
    for (const ServerPtr &f : update->list)
        if (f) favorites.insert(f->id());
    // The marks are updated before the content is looked at, so the rows are right even when the
    // content is absent or does not hold the changed city.
    items_->setFavoriteIds(favorites);
    if (!content_) return;
    const qsizetype index = inventory::indexOfId(*content_, update->object->id());
    // A favourite from another country is not in this list and needs no row update.
    if (index < 0) return;
    const ServerPtr &entry = (*content_)[index];
    entry->setFavorite(update->added);
    items_->locationsChanged({entry->id()}, {LocationListModel::FavoriteRole});
    if (delegate) delegate->reloadRow(entry->id());
}

void CitiesControllerModel::preferencesRefreshed() {
    applyPingSetting();
    if (content_)
        for (const ServerPtr &entry : *content_)
            entry->setFavorite(false);
    QSet<QString> favorites;
    for (const ServerPtr &f : c_.preference->favorites())
        favorites.insert(f->id());
    // The marks are rebuilt from the whole stored list, since a refresh does not say which
    // favourites changed. That is also why the full list of rows is announced and reloaded.
    items_->setFavoriteIds(favorites);
    items_->allLocationsChanged({LocationListModel::FavoriteRole});
    if (delegate) delegate->reloadAll();
}

void CitiesControllerModel::vpnAccountChanged() {
    // The flag has to be cleared first, or pingCities would return because of the pass still
    // running. The new pass takes a new number, so the answer to the old one is ignored.
    setFetching(false);
    applyPingSetting();
    pingCities();
}

} // namespace vorlan::locations
