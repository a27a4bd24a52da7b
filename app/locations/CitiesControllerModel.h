/*
 * Holds the state behind a screen of cities and offers it as properties with change signals. An
 * owner constructs the model, calls addObservers, sets the country's cities and then fills the
 * content by a search or directly. Changing the search text or the filters has no effect on the
 * content until applySearchAndFilters runs. Sort order, latency display and favourite marks follow
 * the preferences, both at construction and when notifications report a change. Search text and
 * the searching flag can be written through properties; the other properties are read-only there.
 */
#pragma once
// The cities of one country: the search over them, the order (latency when
// pinging is on, else name), a latency pass, the favourite marks and
// connecting a picked city (or the whole country).
//
// `items()` holds the country's cities (`contentWithCities`) in the sort
// order; `proxy()` shows those of `content`. Main thread only.
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/inventory/LocationSearch.h"
#include "app/locations/ContentUpdateDelegate.h"
#include "app/locations/CountriesModel.h"
#include "app/locations/LocationConnect.h"
#include "app/locations/LocationListModel.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QVariant>
#include <memory>
#include <vector>

namespace vorlan::locations {

class CitiesControllerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(bool searching READ searching WRITE setSearching NOTIFY searchingChanged)
    Q_PROPERTY(
        QString searchingValue READ searchingValue WRITE setSearchingValue NOTIFY searchingValueChanged)
    Q_PROPERTY(QVariant content READ contentVariant NOTIFY contentChanged)
    Q_PROPERTY(QVariant contentWithCities READ contentWithCitiesVariant NOTIFY contentWithCitiesChanged)
    Q_PROPERTY(QVariant countriesContent READ countriesContentVariant NOTIFY countriesContentChanged)
    Q_PROPERTY(QVariant country READ countryVariant NOTIFY countryChanged)
    Q_PROPERTY(QVariant sortDescriptors READ sortDescriptorsVariant NOTIFY sortDescriptorsChanged)
    Q_PROPERTY(bool enablePing READ enablePing NOTIFY enablePingChanged)

public:
    // The objects the model works with, shared with their other users. Without a fetcher the list
    // and the search still work, but no latency pass starts.
    struct Collaborators {
        std::shared_ptr<LocationConnecting> kyrel; // none: over the default facade
        std::shared_ptr<inventory::KyrelDataFetcher> kyrelDataFetcher;
        // When none is given, the constructor creates one, so it is set for the model's whole
        // life.
        std::shared_ptr<foundation::PreservedPreferences> preference;
        std::shared_ptr<analytics::EventTracker> eventTracker;
    };

    explicit CitiesControllerModel(Collaborators collaborators, QObject *parent = nullptr);
    static std::unique_ptr<CitiesControllerModel> makeDefault(QObject *parent = nullptr);
    ~CitiesControllerModel() override;

    // Both models are QObject children of this one and are deleted with it, so a caller must not
    // delete them or use them afterwards.
    LocationListModel *items() const { return items_; }
    LocationFilterModel *proxy() const { return proxy_; }

    bool fetching() const { return fetching_; }
    bool searching() const { return searching_; }
    void setSearching(bool value);
    QString searchingValue() const { return searchingValue_; }
    // Stores the text without starting a search; call applySearchAndFilters afterwards.
    void setSearchingValue(const QString &value);
    const OptionalServerList &content() const { return content_; }
    // Takes what the screen should show. An absent value and an empty list are kept apart, and the
    // value may come from a search or from outside.
    void setContent(OptionalServerList value);
    const OptionalServerList &contentWithCities() const { return contentWithCities_; }
    // Replaces the cities that the rows and the search are built from. The content is not touched,
    // so it has to be set again afterwards.
    void setContentWithCities(OptionalServerList value);
    const OptionalServerList &countriesContent() const { return countriesContent_; }
    void setCountriesContent(OptionalServerList value);
    const inventory::ServerPtr &country() const { return country_; }
    void setCountry(inventory::ServerPtr value);
    // Computed from the sort order at each call, so the two cannot disagree and one change signal
    // serves both.
    SortDescriptors sortDescriptors() const { return descriptorsFor(sortOrder_); }
    SortOrder sortOrder() const { return sortOrder_; }
    bool enablePing() const { return enablePing_; }

    // The delegates are not owned and are tested for null before use. Whoever sets one must clear
    // it before the delegate is destroyed.
    ContentUpdateDelegate *delegate = nullptr;
    CitiesModelDelegate *citiesDelegate = nullptr;
    // A plain public field, so changing it sends no signal. Run applySearchAndFilters after a
    // change.
    inventory::FilterTable filterValue = inventory::defaultFilterTable();

    // The constructor does not register for notifications, so this has to be called for the model
    // to follow outside changes. Further calls do nothing.
    void addObservers();
    void applyPingSetting();
    // The sort a screen's control chooses; the ping setting is not changed.
    void selectSortOrder(SortOrder order);
    // May return without starting anything, for example with pinging off or a pass already
    // running. Progress can be followed through the fetching property.
    void pingCities();
    void applySearchAndFilters();
    QString filterPredicateFormat() const;
    // The pre-connect gate is the caller's; errors become dialogs.
    void connect(const inventory::ServerPtr &server, bool fromSearch);

    // Handlers (public for tests).
    void favoritesChanged(const platform::Notification &notification);
    void preferencesRefreshed();
    void vpnAccountChanged();

    const Collaborators &collaborators() const { return c_; }

signals:
    void fetchingChanged();
    void searchingChanged();
    void searchingValueChanged();
    void contentChanged();
    void contentWithCitiesChanged();
    void countriesContentChanged();
    void countryChanged();
    void sortDescriptorsChanged();
    void enablePingChanged();

private:
    QVariant contentVariant() const;
    QVariant contentWithCitiesVariant() const;
    QVariant countriesContentVariant() const;
    QVariant countryVariant() const;
    QVariant sortDescriptorsVariant() const;
    void setFetching(bool value);
    // Pass true when the latencies of the listed servers changed, so that the existing rows are
    // refreshed and sorted again.
    void publish(bool latenciesChanged);
    void observe(const char *name, std::function<void(const platform::Notification &)> handler);

    Collaborators c_;
    // Set in the constructor and not changed later, as is the proxy below, which takes its rows
    // from here.
    LocationListModel *items_;
    LocationFilterModel *proxy_;
    bool fetching_ = false;
    bool searching_ = false;
    QString searchingValue_;
    // The visible part. It normally holds the same server objects as the full list below, so a
    // latency or favourite set on one is seen through both.
    OptionalServerList content_;
    OptionalServerList contentWithCities_;
    OptionalServerList countriesContent_;
    inventory::ServerPtr country_;
    // This and the flag below have no default value here; the constructor sets them from the
    // preferences.
    SortOrder sortOrder_;
    bool enablePing_;
    quint64 generation_ = 0; // of contentWithCities
    // Starts at the largest value while the generation starts at 0, so the first publish finds a
    // difference and builds the rows. The index number below works the same way for the first
    // search.
    quint64 rowsGeneration_ = ~quint64(0);
    quint64 indexGeneration_ = ~quint64(0);
    // Keeps its state between searches, so it must be replaced when the city list changes; the
    // number above records which list it was built from.
    inventory::SearchIndex index_;
    // Holds the registrations made by addObservers. A list that is not empty also marks that they
    // were made.
    std::vector<platform::ObserverToken> observers_;
    quint64 pass_ = 0; // the running latency pass; answers of another are dropped
};

} // namespace vorlan::locations
