#pragma once
// Registration of the sign-in and account screens, and the account layer's
// dialogs bound to the dialog catalogue.
#include "app/account/AccountEnvironment.h"
#include "app/account/screens/AccountScreensEnvironment.h"
#include "app/ui/ControllerRegistry.h"

namespace vorlan::account::screens {

inline constexpr const char *kMainStoryboard = "Main";
inline constexpr const char *kLoginViewControllerID = "LoginViewController";
inline constexpr const char *kProfileViewControllerID = "ProfileViewController";
inline constexpr const char *kSwitchAccountStoryboard = "SwitchAccount";
inline constexpr const char *kSwitchAccountID = "SwitchAccountVC";

// Registers ("Main", "LoginViewController"), ("Main", "ProfileViewController")
// and ("SwitchAccount", "SwitchAccountVC"); each screen is made with
// `makeEnvironment()` at the time it is instantiated.
void registerAccountScreens(
    ui::ControllerRegistry &registry,
    std::function<AccountScreensEnvironment()> makeEnvironment = &AccountScreensEnvironment::makeDefault);

// The account layer's dialogs (subscription required, expired, disabled,
// migrate consent, logout confirmation) shown through the catalogue.
AccountDialogs accountDialogs(std::function<ui::Alert()> makeAlert = [] { return ui::Alert(); });

} // namespace vorlan::account::screens
