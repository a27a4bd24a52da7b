#pragma once
// The model the dashboard and the VPN and advanced settings panes hold for
// the kill-switch and advanced settings: the two stores, the VPN facade and
// the event tracker, and whether the VPN is idle enough to change them.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/vpn/Kyrel.h"

#include <memory>

namespace vorlan::ui {

class AdvancedPreferencesModel {
public:
    AdvancedPreferencesModel(std::shared_ptr<foundation::AppPreferences> appPreferences,
                             std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                             std::shared_ptr<vpn::Kyrel> kyrel,
                             std::shared_ptr<analytics::EventTracker> eventTracker);

    // Stores over the standard user defaults, the default facade and tracker.
    static std::shared_ptr<AdvancedPreferencesModel> makeDefault();

    // False while a connection is being made, is up, is pausing or is paused
    // (SDK status 2 to 5). Without a facade (no SDK set up yet) nothing runs.
    bool isVPNDisconnected() const;

    const std::shared_ptr<foundation::AppPreferences> &appPreferences() const { return appPreferences_; }
    const std::shared_ptr<foundation::PreservedPreferences> &preservedPreferences() const {
        return preservedPreferences_;
    }
    const std::shared_ptr<vpn::Kyrel> &kyrel() const { return kyrel_; }
    const std::shared_ptr<analytics::EventTracker> &eventTracker() const { return eventTracker_; }

private:
    std::shared_ptr<foundation::AppPreferences> appPreferences_;
    std::shared_ptr<foundation::PreservedPreferences> preservedPreferences_;
    std::shared_ptr<vpn::Kyrel> kyrel_;
    std::shared_ptr<analytics::EventTracker> eventTracker_;
};

} // namespace vorlan::ui
