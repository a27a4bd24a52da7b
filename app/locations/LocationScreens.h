#pragma once
// The Locations tab as widgets: the countries list (All / Favorite / Recent,
// search, sort popover, P2P filter sheet, header count), the cities of one
// country, and the container that switches between them. Views hold no
// decisions: the models decide, the screens show. Child objectNames are the
// outlet names.
#include "app/locations/CitiesControllerModel.h"
#include "app/locations/ContentUpdateDelegate.h"
#include "app/locations/CountriesModel.h"
#include "app/locations/ExploreController.h"
#include "app/locations/ExploreTabs.h"
#include "app/locations/FilterSheet.h"
#include "app/ui/Buttons.h"
#include "app/ui/PopOver.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QModelIndex;
class QStackedWidget;
class QToolButton;

namespace vorlan::ui {
class ControllerRegistry;
} // namespace vorlan::ui

namespace vorlan::locations {

class LocationRowDelegate;
class DedicatedIPCellView;

inline constexpr int kSearchLimit = 50;
// At most 50 characters, then only spaces, ASCII letters and digits, so the
// text never carries quotes or operators into a predicate.
QString limitedSearchText(const QString &text);
QString cleanedSearchText(const QString &text);

class CountriesViewController : public QWidget,
                                public ContentUpdateDelegate,
                                public CountriesModelDelegate,
                                public FilterViewControllerDelegate {
    Q_OBJECT
public:
    enum class Tab { All, Favorite, Recent };

    explicit CountriesViewController(std::unique_ptr<CountriesModel> model, QWidget *parent = nullptr);
    ~CountriesViewController() override;

    CountriesModel *model() const { return model_.get(); }
    Tab selectedTab() const { return tab_; }
    bool searching() const { return searching_; }
    // The cities of a country row; set by the container.
    std::function<void(const inventory::ServerPtr &country)> showCities;

    void allTap();
    void favoriteTap();
    void recentTap();
    void controlTextDidChange(const QString &text);
    void sortButtonClicked();
    void filterBy();
    void filterApplied(bool isOn) override;
    void reloadRow(const QString &id) override;
    void reloadAll() override;
    void showSystemExtensionNotice() override;
    void viewDidAppear();
    // The header title ("Global Locations (N)", ...).
    QString headerText() const;
    FilterViewController *filterSheet() const { return filterSheet_; }
    ui::PopOver *popOver() const { return popOver_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void countriesLoaded();
    void sortByPopularity();
    void closePopOver();
    void setSortAndFilterButtons(bool enabled);
    void setSearchEnabled(bool enabled);
    void selectTabLook(Tab tab);
    void setAllHeader();
    void setFavoritesTabTitle();
    void favoritesChanged();
    void rowClicked(const QModelIndex &index);
    void trackFilters();

    std::unique_ptr<CountriesModel> model_;
    Tab tab_ = Tab::All;
    bool searching_ = false;
    ui::CustomTabView *allTabView_, *favoriteTabView_, *recentTabView_;
    QWidget *searchBox_;
    ui::CustomTextField *searchField_;
    QToolButton *btnSort_, *btnP2P_;
    DedicatedIPCellView *globalLocations_;
    QLabel *labelLocations_;
    QListView *tableView_;
    LocationRowDelegate *delegate_;
    QPointer<ui::PopOver> popOver_;
    QPointer<FilterViewController> filterSheet_;
    std::vector<platform::ObserverToken> observers_;
};

class CitiesViewController : public QWidget, public ContentUpdateDelegate, public CitiesModelDelegate {
    Q_OBJECT
public:
    explicit CitiesViewController(std::unique_ptr<CitiesControllerModel> model, QWidget *parent = nullptr);
    ~CitiesViewController() override;

    CitiesControllerModel *model() const { return model_.get(); }
    // The pre-connect gate (none: ui::BaseViewController::canConnect).
    std::function<bool()> canConnect;
    // Back to the countries list; set by the container.
    std::function<void()> onBack;

    void viewWillAppear();
    void controlTextDidChange(const QString &text);
    // Tag 1 orders by latency, any other by name.
    void sortPreferrenceChanged(int tag);
    void connectWithServer();
    void goBack();
    void reloadRow(const QString &id) override;
    void reloadAll() override;
    void showSystemExtensionNotice() override;

private:
    bool gateAllows() const;
    void rowClicked(const QModelIndex &index);

    std::unique_ptr<CitiesControllerModel> model_;
    QLabel *lblServerName_, *imgServer_, *lblCity_;
    ui::CustomTextField *searchField_;
    QToolButton *btnBack_, *btnConnect_, *btnSortName_, *btnSortPing_;
    QListView *tableView_;
    LocationRowDelegate *delegate_;
};

// The two tabs of the Locations screen: countries (0) and the cities of one
// country (1). The screens are made on first show (after sign-in, when the
// SDK is set up) and again after the signed-in user changes.
class LocationsScreen : public QWidget {
    Q_OBJECT
public:
    struct Factories {
        std::function<std::unique_ptr<CountriesModel>()> countries;
        std::function<std::unique_ptr<CitiesControllerModel>()> cities;
        std::function<bool()> canConnect;
    };
    explicit LocationsScreen(Factories factories, QWidget *parent = nullptr);
    ~LocationsScreen() override;

    CountriesViewController *countries() const { return countries_; }
    CitiesViewController *cities() const { return cities_; }
    ExploreTabViewController *explore() const { return explore_; }
    // The header: the last ping time and its refresh while pinging is on.
    ExploreController *header() const { return header_; }
    void build();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void teardown();

    void renderHeader();

    Factories factories_;
    QStackedWidget *stack_;
    ExploreController *header_ = nullptr;
    QWidget *headerView_ = nullptr;
    QLabel *lastPingLabel_ = nullptr;
    QPushButton *refreshPingButton_ = nullptr;
    ExploreTabViewController *explore_ = nullptr;
    CountriesViewController *countries_ = nullptr;
    CitiesViewController *cities_ = nullptr;
    platform::ObserverToken loginToken_;
};

inline constexpr const char *kLocationsStoryboard = "Main";
inline constexpr const char *kLocationsIdentifier = "ExploreTabViewController";

// Registers the Locations screen ("Main", "ExploreTabViewController") and
// the tabbed one ("Main", "CountriesViewController1") over the default models.
void registerLocationScreens(ui::ControllerRegistry &registry);

} // namespace vorlan::locations
