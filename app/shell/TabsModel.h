#pragma once
// What the tab sidebar reads about the signed-in user: the user, the
// analytics tracker and the preserved preferences, all set at creation.
// The two add-on flags the sidebar shows are worked out from it here.
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"

#include <memory>

namespace vorlan::shell {

class TabsModel {
public:
    TabsModel(std::shared_ptr<foundation::User> user, std::shared_ptr<analytics::EventTracker> eventTracker,
              std::shared_ptr<foundation::PreservedPreferences> preservedPreferences);
    // Over the standard user defaults with the default tracker.
    static std::unique_ptr<TabsModel> makeDefault();

    const std::shared_ptr<foundation::User> &user() const { return user_; }
    const std::shared_ptr<analytics::EventTracker> &eventTracker() const { return eventTracker_; }
    const std::shared_ptr<foundation::PreservedPreferences> &preservedPreferences() const {
        return preservedPreferences_;
    }

    // True hides the product add-on's control: the password manager is not on.
    bool hideVORLANVPNAddon() const;
    // False only for a consumer account holding an active add-on whose slug
    // contains "vorlanvpn".
    bool isVORLANVPNLocked() const;

private:
    std::shared_ptr<foundation::User> user_;
    std::shared_ptr<analytics::EventTracker> eventTracker_;
    std::shared_ptr<foundation::PreservedPreferences> preservedPreferences_;
};

} // namespace vorlan::shell
