#include "app/locations/ExploreTabs.h"

#include "app/inventory/LocationSearch.h"
#include "app/locations/CitiesControllerModel.h"

#include <QFocusEvent>

namespace vorlan::locations {

CustomSearchField::CustomSearchField(QWidget *parent) : QLineEdit(parent) {
    setMaxLength(inventory::kSearchTextLimit);
    setClearButtonEnabled(true);
}

void CustomSearchField::focusInEvent(QFocusEvent *event) {
    if (onFocus) onFocus();
    QLineEdit::focusInEvent(event);
}

void CustomSearchField::focusOutEvent(QFocusEvent *event) {
    if (onUnfocus) onUnfocus();
    QLineEdit::focusOutEvent(event);
}

ExploreTabViewController::ExploreTabViewController(QObject *parent) : QObject(parent) {}

void ExploreTabViewController::showCities(const inventory::ServerPtr &country) {
    citiesToShow_ = country ? country->servers : std::nullopt;
    country_ = country;
    selectTab(kCitiesTab);
}

void ExploreTabViewController::selectTab(int index) {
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
