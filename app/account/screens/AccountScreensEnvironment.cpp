/*
 * Fills the screens' environment with the application's own collaborators. The make functions
 * build a new object or fetch one when called, while the page addresses and the desktop hooks are
 * copied once from the current alert environment.
 */
#include "app/account/screens/AccountScreensEnvironment.h"

#include "app/account/VORLANVPNService.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"

namespace vorlan::account::screens {

AccountScreensEnvironment AccountScreensEnvironment::makeDefault() {
    // A snapshot: an alert environment replaced after this call does not change the hooks and
    // pages already copied into the result.
    const ui::AlertEnvironment alerts = ui::AlertEnvironment::current();
    AccountScreensEnvironment e;
    e.makeAuthentication = [] { return UserAuthentication::makeDefault(); };
    e.makeUser = [] { return std::make_shared<foundation::User>(); };
    e.makePreferences = [] { return std::make_shared<foundation::PreservedPreferences>(); };
    e.makeProfileModel = [] { return ProfileModel::make(); };
    e.makeAlert = [] { return ui::Alert(); };
    e.openURL = alerts.openURL;
    e.appendAppParameters = alerts.appendAppParameters;
    e.accountPage = alerts.accountPage;
    e.liveChatPage = alerts.liveChatPage;
    e.schedule = alerts.schedule;
    e.logout = alerts.logout;
    // The bundle's version is read when the hook runs, not when the environment is made.
    e.storeDataStoreVersion = [] {
        platform::UserDefaults::standard()->setObject(
            QString::fromLatin1(foundation::AppPreferenceKeys::kDataStoreVersion),
            foundation::MainBundle::dataStoreVersion());
    };
    // A plain pointer to the shared service; the environment does not own it.
    e.oauth = &OAuthService::shared();
    return e;
}

} // namespace vorlan::account::screens
