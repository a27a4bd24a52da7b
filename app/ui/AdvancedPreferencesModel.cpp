/*
 * Holds one set of preference stores, VPN facade and event tracker for its callers to share, and
 * reduces the SDK's live status to a yes or no.
 */
#include "app/ui/AdvancedPreferencesModel.h"

#include "sdk/KyrelManager.h"

namespace vorlan::ui {

AdvancedPreferencesModel::AdvancedPreferencesModel(
    std::shared_ptr<foundation::AppPreferences> appPreferences,
    std::shared_ptr<foundation::PreservedPreferences> preservedPreferences, std::shared_ptr<vpn::Kyrel> kyrel,
    std::shared_ptr<analytics::EventTracker> eventTracker)
    : appPreferences_(std::move(appPreferences)), preservedPreferences_(std::move(preservedPreferences)),
      kyrel_(std::move(kyrel)), eventTracker_(std::move(eventTracker)) {}

std::shared_ptr<AdvancedPreferencesModel> AdvancedPreferencesModel::makeDefault() {
    auto defaults = platform::UserDefaults::standard();
    // Both stores and the User are built over one defaults object, so they work on the same
    // storage.
    return std::make_shared<AdvancedPreferencesModel>(
        std::make_shared<foundation::AppPreferences>(defaults),
        std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults)),
        vpn::Kyrel::makeDefault(), analytics::EventTracker::makeDefault());
}

bool AdvancedPreferencesModel::isVPNDisconnected() const {
    // A facade can exist without a manager, so both are tested before the status is read.
    if (!kyrel_ || !kyrel_->kyrelManager()) return true;
    return !sdk::isBusyStatus(kyrel_->kyrelManager()->getCurrentVPNStatus());
}

} // namespace vorlan::ui
