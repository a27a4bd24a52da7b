/*
 * Builds the lists' search field and switches between the countries and cities tabs. showCities()
 * keeps a country and its cities, then selectTab() passes them to the cities model and announces
 * the tab.
 */
#include "app/locations/ExploreTabs.h"

#include "app/inventory/LocationSearch.h"
#include "app/locations/CitiesControllerModel.h"

#include "app/foundation/Localized.h"
#include "app/ui/Palette.h"

namespace vorlan::locations {

ui::CustomTextField *makeLocationSearchField(QWidget *parent) {
    auto *field = new ui::CustomTextField(parent);
    field->setObjectName(QStringLiteral("searchField"));
    field->setMaxLength(inventory::kSearchTextLimit);
    field->setClearButtonEnabled(true);
    field->setPlaceholderText(foundation::localized("search"));
    ui::setThemedStyleSheet(field,
                            QStringLiteral("QLineEdit { background: @ControlBackground; color: @Text;"
                                           " border: 1px solid @ControlBorderColor; border-radius: 8px;"
                                           " padding: 5px 8px; }"));
    return field;
}

ExploreTabViewController::ExploreTabViewController(QObject *parent) : QObject(parent) {}

void ExploreTabViewController::showCities(const inventory::ServerPtr &country) {
    // Kept before selectTab(), which reads both members. A null country clears them and still
    // opens the cities tab.
    citiesToShow_ = country ? country->servers.toOptional() : std::nullopt;
    country_ = country;
    selectTab(kCitiesTab);
}

void ExploreTabViewController::selectTab(int index) {
    // Comes before the same-tab return, so choosing another country while the cities tab is open
    // still refreshes the model. It also means the model is filled before selectedIndexChanged()
    // goes out.
    if (index == kCitiesTab && citiesModel_) {
        citiesModel_->setContentWithCities(citiesToShow_);
        citiesModel_->setContent(citiesToShow_);
        citiesModel_->setCountry(country_);
    }
    if (selectedIndex_ == index) return;
    selectedIndex_ = index;
    emit selectedIndexChanged();
}

} // namespace vorlan::locations
