#pragma once
// The pre-connect gate: every place that starts a connection for the user asks
// it first. It needs no screen, so the tray menu calls it too. When it refuses
// it always shows the dialog that says why.
#include "app/foundation/User.h"

#include <QString>
#include <functional>
#include <optional>

namespace vorlan::ui {

class Alert;

enum class GateDecision {
    Allow,
    SubscriptionRequired, // no VPN user name
    AccountExpired,
    AccountDisabled,
    AccountNotActive, // any other status: the user is told to renew or sign in again
};

// The decision alone, from the stored user name and status.
GateDecision preConnectDecision(const std::optional<QString> &vpnUsername, foundation::User::Status status);

class BaseViewController {
public:
    // Main-window tabs this base asks for (raw values of the shell's tab enum).
    static constexpr int kDashboardTab = 0;
    static constexpr int kLocationsTab = 1;
    static constexpr int kPreferencesTab = 7;
    static constexpr int kReferFriendTab = 5;
    static constexpr int kTabsTab = 8;
    // Posts "AppShowController" with the tab; the shell binds it to its own tab type.
    using ShowControllerPoster = std::function<void(int tab)>;
    static void setShowControllerPoster(ShowControllerPoster poster);
    // Asks the shell for the Locations tab.
    static void showLocationsTab();
    // Asks the shell for the Preferences tab.
    static void showPreferencesTab();
    // Asks the shell for any tab by its raw value.
    static void showTab(int tab);
    // The segue to the preferences window on a tab (1 protocols, 2 advanced);
    // the shell binds it to the settings' window. Unbound: nothing opens.
    static constexpr int kProtocolsPreferencesTab = 1;
    static constexpr int kAdvancedPreferencesTab = 2;
    using PreferencesSeguePerformer = std::function<void(int tab)>;
    static void setPreferencesSeguePerformer(PreferencesSeguePerformer performer);
    static bool canPerformPreferencesSegue();
    static void performPreferencesSegue(int tab = kProtocolsPreferencesTab);

    // True when a connection may start; otherwise shows why and returns false.
    // Reads a fresh User over the standard user defaults.
    static bool canConnect();
    // Same, over the given user, presenting through `alert` (a fresh Alert when null).
    static bool canConnect(const foundation::User &user, Alert *alert = nullptr);

    static bool isAccountExpired();
    static bool isAccountExpired(const foundation::User &user);
    static void showAccountExpired();

    // Actions of the menu and back buttons.
    static void showMenu();
    static void back();
};

} // namespace vorlan::ui
