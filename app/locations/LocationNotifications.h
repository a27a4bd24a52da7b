#pragma once
// Names the location lists post and observe on the default notification
// center, with the C++ type of each object.
namespace vorlan::locations::notifications {

inline constexpr const char *kEnablePingChanged = "EnablePingChangedNotification"; // bool
inline constexpr const char *kRefreshPingValues = "RefreshPingValues";             // none
inline constexpr const char *kPingedAtChanged = "PingedAtChangedNotification";     // none
inline constexpr const char *kSortPopularity = "sortPopularity";                   // none
inline constexpr const char *kSortAlphabetically = "sortAlphabetically";           // none
inline constexpr const char *kDismissPopOver = "dismissPopOver";                   // none

} // namespace vorlan::locations::notifications
