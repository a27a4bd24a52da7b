#pragma once
// The search field of the location lists and the two-tab container that
// switches between the countries list and the cities of one country.
#include "app/inventory/model/Server.h"
#include "app/ui/TextFields.h"

#include <QLineEdit>
#include <QObject>
#include <functional>
#include <optional>

namespace vorlan::locations {

class CitiesControllerModel;

// The location lists' search field: the kit's field (focus callbacks,
// caret colour) keeping at most 50 characters, with a clear button.
ui::CustomTextField *makeLocationSearchField(QWidget *parent);

// ExploreTabViewController without its widgets: tab 0 the countries list,
// tab 1 the cities screen; a screen shows the tab `selectedIndex` names.
class ExploreTabViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
public:
    static constexpr int kCountriesTab = 0;
    static constexpr int kCitiesTab = 1;

    explicit ExploreTabViewController(QObject *parent = nullptr);

    void setCitiesModel(CitiesControllerModel *model) { citiesModel_ = model; }
    const std::optional<QList<inventory::ServerPtr>> &citiesToShow() const { return citiesToShow_; }
    const inventory::ServerPtr &country() const { return country_; }
    int selectedIndex() const { return selectedIndex_; }

    // The cities of `country`, then the cities tab.
    void showCities(const inventory::ServerPtr &country);
    // Selecting the cities tab hands the kept cities and country to its model.
    void selectTab(int index);

signals:
    void selectedIndexChanged();

private:
    CitiesControllerModel *citiesModel_ = nullptr;
    std::optional<QList<inventory::ServerPtr>> citiesToShow_;
    inventory::ServerPtr country_;
    int selectedIndex_ = kCountriesTab;
};

} // namespace vorlan::locations
