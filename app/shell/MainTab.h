#pragma once
// The main window's screens; the raw value is also the content container's
// child index.
#include <QString>
#include <optional>

namespace vorlan::shell {

enum class MainTab : int {
    Dashboard = 0,
    Locations = 1,
    Notifications = 2,
    Support1 = 3,
    Profile = 4,
    ReferFriend = 5,
    SetupOtherDevices = 6,
    Prefences = 7,
    Tabs = 8,
    About = 9
};
inline constexpr int kMainTabCount = 10;

inline std::optional<MainTab> mainTabFromRawValue(int raw) {
    if (raw < 0 || raw >= kMainTabCount) return std::nullopt;
    return static_cast<MainTab>(raw);
}

inline constexpr const char *kAppShowController = "AppShowController";   // object MainTab
inline constexpr const char *kOpenViewController = "OpenViewController"; // object MainTab or none

} // namespace vorlan::shell
