#pragma once
// The countries list of the Locations tab: the inventory load (with the ping
// pass when pinging is on), the search, the peer-to-peer filter, the sort
// order, the favourite marks, and connecting a picked location.
//
// The bindable lists are properties (QVariant holding QList<ServerPtr>, or
// invalid when absent); the rows a view shows are `items()` (one row per
// location of the current source list, in the sort order) seen through
// `proxy()` (the rows of `content`). A keystroke only changes what the proxy
// accepts; favourites and ping results become dataChanged.
//
// Main thread only. Notifications posted on another thread are handled on
// the main thread.
#include "app/api/Networking.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/inventory/LocationSearch.h"
#include "app/locations/ContentUpdateDelegate.h"
#include "app/locations/DedicatedIPStatus.h"
#include "app/locations/LocationConnect.h"
#include "app/locations/LocationListModel.h"
#include "app/locations/SortOrder.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlan::vpn {
class Kyrel;
}

namespace vorlan::locations {

using ServerList = QList<inventory::ServerPtr>;
using OptionalServerList = std::optional<ServerList>;

class CountriesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(bool searching READ searching WRITE setSearching NOTIFY searchingChanged)
    Q_PROPERTY(
        QString searchingValue READ searchingValue WRITE setSearchingValue NOTIFY searchingValueChanged)
    Q_PROPERTY(QVariant content READ contentVariant NOTIFY contentChanged)
    Q_PROPERTY(QVariant contentWithCities READ contentWithCitiesVariant NOTIFY contentWithCitiesChanged)
    Q_PROPERTY(QVariant countriesContent READ countriesContentVariant NOTIFY countriesContentChanged)
    Q_PROPERTY(QVariant favoritesContent READ favoritesContentVariant NOTIFY favoritesContentChanged)
    Q_PROPERTY(QVariant sortDescriptors READ sortDescriptorsVariant NOTIFY sortDescriptorsChanged)
    Q_PROPERTY(bool enablePing READ enablePing NOTIFY enablePingChanged)

public:
    using FilterStructure = inventory::FilterStructure;

    struct Collaborators {
        api::Networking *networkingManager = nullptr; // none: Networking::shared()
        std::shared_ptr<LocationConnecting> kyrel;    // none: over the default facade
        std::shared_ptr<inventory::KyrelDataFetcher> kyrelDataFetcher;
        std::shared_ptr<foundation::PreservedPreferences> preference;
        std::shared_ptr<analytics::EventTracker> eventTracker;
        // The dedicated IP's latency after a ping pass (none: skipped).
        std::function<void()> pingDedicatedIPServer;
        // The pre-connect gate (none: ui::BaseViewController::canConnect).
        std::function<bool()> canConnect;
        // Ends the dedicated IP's other session (none: over the API client).
        std::function<void(std::function<void(Result<bool>)>)> killDedicatedSession;
    };

    explicit CountriesModel(Collaborators collaborators, QObject *parent = nullptr);
    // Over the default collaborators (null fetcher before the SDK set-up).
    static std::unique_ptr<CountriesModel> makeDefault(QObject *parent = nullptr);
    ~CountriesModel() override;

    LocationListModel *items() const { return items_; }
    LocationFilterModel *proxy() const { return proxy_; }

    bool fetching() const { return fetching_; }
    bool searching() const { return searching_; }
    void setSearching(bool value);
    QString searchingValue() const { return searchingValue_; }
    void setSearchingValue(const QString &value);
    const OptionalServerList &content() const { return content_; }
    const OptionalServerList &contentWithCities() const { return contentWithCities_; }
    const OptionalServerList &countriesContent() const { return countriesContent_; }
    const OptionalServerList &favoritesContent() const { return favoritesContent_; }
    SortDescriptors sortDescriptors() const { return descriptorsFor(sortOrder_); }
    SortOrder sortOrder() const { return sortOrder_; }
    bool enablePing() const { return enablePing_; }

    bool favoriteSeleceted = false;
    ContentUpdateDelegate *delegate = nullptr;
    CountriesModelDelegate *countriesDelegate = nullptr;
    inventory::FilterTable filterValue = inventory::defaultFilterTable();
    // Turns the peer-to-peer filter (entry 0) on or off.
    void setP2pFilter(bool on);

    // --- loads ---
    void loadCountries(std::function<void()> completion = {});
    void loadFilteredCountries(std::function<void(Result<bool>)> completion = {});
    void loadRecents();
    void loadFavorites();
    int favoritesCount() const;

    // --- search and filter ---
    QString filterPredicateFormat() const;
    void applySearchAndFilters();
    void applySearchAndFiltersWithCities();

    // --- sort ---
    void selectSort(SortOption option);
    void applyPingSetting();
    static ServerList sortLocations(const ServerList &locations, int option);

    void addObservers();

    // A ping pass whose SDK answers have not all come by then ends with the
    // lists unmeasured (a late answer is dropped), so loads are not refused
    // for ever. Default 30 s.
    static void setPingTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds pingTimeout();

    // --- connect ---
    // The model's connect: system-extension check, record, broadcast, the
    // facade's connect by type; errors become dialogs. `completion` gets
    // -1001 and 5203 only.
    void connect(const inventory::ServerPtr &server, bool fromSearch,
                 std::function<void(int)> completion = {});
    // What a list row's activation runs: the pre-connect gate, then for a
    // dedicated IP (its hosts from the stored dedicated-IP record) the
    // dedicated-IP checks, else connect().
    void connectFromList(const inventory::ServerPtr &server, bool fromSearch);
    void fetchDedicatedIPStatus(const QString &ip,
                                std::function<void(Result<DedicatedIPStatusModel>)> completion);

    // Handlers (public for tests).
    void favoritesChanged(const platform::Notification &notification);
    void enablePingChangedNotification();
    void preferencesRefreshed();
    void vpnAccountChanged();
    void networkStateChanged(const platform::Notification &notification);
    void loginChanged();

    const Collaborators &collaborators() const { return c_; }

signals:
    void fetchingChanged();
    void searchingChanged();
    void searchingValueChanged();
    void contentChanged();
    void contentWithCitiesChanged();
    void countriesContentChanged();
    void favoritesContentChanged();
    void sortDescriptorsChanged();
    void enablePingChanged();

private:
    enum class Source { None, Countries, Favorites, WithCities, Recents };

    QVariant contentVariant() const;
    QVariant contentWithCitiesVariant() const;
    QVariant countriesContentVariant() const;
    QVariant favoritesContentVariant() const;
    QVariant sortDescriptorsVariant() const;

    void setFetching(bool value);
    void setContentWithCities(OptionalServerList value);
    void setCountriesContent(OptionalServerList value);
    void setFavoritesContent(OptionalServerList value);
    void setRecentsSource(OptionalServerList value);
    void setSortOrder(SortOrder order);
    // `content` = `value`, a selection of the list `source` names.
    void setContent(OptionalServerList value, Source source);
    const OptionalServerList &sourceList(Source source) const;
    const inventory::SearchIndex &searchIndex(Source source);
    void search(Source source);

    void fetch(std::function<void(const inventory::KyrelDataFetcher::FetchResult &)> done);
    void publishLoaded(const ServerList &countries);
    void startPingPass(const ServerList &countries);
    void pingCities(const ServerList &countries);
    void finishPing(ServerList countries, const ServerList &cities);
    void pingTimedOut(quint64 pass, const ServerList &countries);
    void refreshFavoriteIds();
    void observe(const char *name, std::function<void(const platform::Notification &)> handler);

    Collaborators c_;
    LocationListModel *items_;
    LocationFilterModel *proxy_;
    bool fetching_ = false;
    bool searching_ = false;
    QString searchingValue_;
    OptionalServerList content_;
    OptionalServerList contentWithCities_;
    OptionalServerList countriesContent_;
    OptionalServerList favoritesContent_;
    OptionalServerList recents_;
    SortOrder sortOrder_;
    bool enablePing_;
    // Bumped on every assignment of a source list.
    quint64 generation_[5] = {};
    Source rowsFrom_ = Source::None;
    quint64 rowsGeneration_ = 0;
    struct Index {
        quint64 generation = ~quint64(0);
        inventory::SearchIndex index;
    };
    Index indexes_[5];
    std::vector<platform::ObserverToken> observers_;
    quint64 pass_ = 0; // the running ping pass; answers of another are dropped
};

// A country followed by its cities, for each country in order.
ServerList flattenWithCities(const ServerList &countries);

} // namespace vorlan::locations

Q_DECLARE_METATYPE(vorlan::locations::SortDescriptors)
