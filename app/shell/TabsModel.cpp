/*
 * Answers the sidebar's two questions about the user's add-ons from the stored user and
 * preferences. Both answers are worked out on each call and fall back to "hidden" and "locked"
 * when the objects they need are missing.
 */
#include "app/shell/TabsModel.h"

#include <algorithm>

namespace vorlan::shell {

TabsModel::TabsModel(std::shared_ptr<foundation::User> user,
                     std::shared_ptr<analytics::EventTracker> eventTracker,
                     std::shared_ptr<foundation::PreservedPreferences> preservedPreferences)
    : user_(std::move(user)), eventTracker_(std::move(eventTracker)),
      preservedPreferences_(std::move(preservedPreferences)) {}

std::unique_ptr<TabsModel> TabsModel::makeDefault() {
    auto user = std::make_shared<foundation::User>();
    // The preferences are built from the user before the pointer is moved away in the return
    // statement.
    auto preferences =
        std::make_shared<foundation::PreservedPreferences>(platform::UserDefaults::standard(), *user);
    return std::make_unique<TabsModel>(std::move(user), analytics::EventTracker::makeDefault(),
                                       std::move(preferences));
}

bool TabsModel::hideVORLANVPNAddon() const {
    return !(user_ && user_->passwordManager());
}

bool TabsModel::isVORLANVPNLocked() const {
    if (!user_ || !preservedPreferences_ || !preservedPreferences_->isB2C()) return true;
    const auto addons = user_->activeAddons(); // undecodable entries are skipped
    // An empty list also counts as locked, since none_of is true for it. An add-on without a slug
    // never matches; "vorlanvpn-plus" would, as a part of the slug is enough, in the same letter
    // case.
    return std::none_of(addons.begin(), addons.end(), [](const account::ActiveAddon &addon) {
        return addon.slug && addon.slug->contains(QStringLiteral("vorlanvpn"));
    });
}

} // namespace vorlan::shell
