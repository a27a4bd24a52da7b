#pragma once
// Names the stores post on (or define for) the default notification center.
// Objects travel in std::any with the C++ type noted beside each name.
namespace vorlan::foundation::notifications {

// PreservedPreferences
inline constexpr const char *kPreferencesRefreshed = "PreferencesRefreshed";         // no object
// Posted only when the stored preferences are cleared (clearPreferences); panes reset the
// user's settings on this one, not on the refresh at every sign-in or account switch.
inline constexpr const char *kPreferencesCleared = "PreferencesCleared";             // no object
// The kill-switch setting was written (its new value).
inline constexpr const char *kKillSwitchSettingChanged = "KillSwitchSettingChanged"; // bool
inline constexpr const char *kPasswordChanged = "PasswordChanged";                   // bool
inline constexpr const char *kAutomaticProtocolChanged = "AutomaticProtocolChanged"; // bool
inline constexpr const char *kSelectedProtocolChanged = "SelectedProtocolChanged";   // VPNProtocol
inline constexpr const char *kDedicatedIpUpdated = "DedicatedIpUpdated";             // ServerPtr or none
inline constexpr const char *kRecentsUpdated = "RecentsUpdated";                     // QList<ServerPtr>

// AppPreferences
inline constexpr const char *kRecommendedServerUpdated = "KyrelRecommendedServerUpdated"; // ServerPtr or none
inline constexpr const char *kPreferences = "VORLANVPNPreferences";                       // no object
inline constexpr const char *kExtensionStatusChanged = "ExtensionStatusChanged";          // bool

// User
inline constexpr const char *kLoggedInChanged = "UserPreferences.LoggedInChanged"; // bool
inline constexpr const char *kPasswordManagerUpdate =
    "UserPreferences.PasswordManagerUpdate"; // (nobody posts)

// The dashboard's troubleshooting tab.
// TroubleshootRequest (app/foundation/TroubleshootRequest.h): posted when the
// user asks for troubleshooting after a failed connection.
inline constexpr const char *kRequestTroubleshootForUTC = "RequestTroubleshootForUTC";
// No object: the troubleshooting view was cancelled.
inline constexpr const char *kDismissTroubleshootForUTC = "DismissTroubleshootForUTC";

// Push-notification actions.
inline constexpr const char *kOpenScreenPush = "OpenScreenPushNotification";
inline constexpr const char *kOpenAppPush = "OpenAppPushNotification";
inline constexpr const char *kOpenMemberAreaPush = "OpenMemberAreaPushNotification";
inline constexpr const char *kOpenUrlPush = "OpenUrlPushNotification";
inline constexpr const char *kQuickConnectPush = "QuickConnectPushNotification";

} // namespace vorlan::foundation::notifications
