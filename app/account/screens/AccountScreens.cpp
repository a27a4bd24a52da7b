/*
 * Connects the account screens and dialogs to the rest of the application. Screens are registered
 * as factories under a storyboard and controller name, and nothing is built until the registry
 * runs a factory. Dialogs are handed over as callbacks, each of which makes its own Alert when it
 * is called, so neither half keeps a screen or an alert alive between uses.
 */
#include "app/account/screens/AccountScreens.h"

#include "app/account/screens/LoginViewController.h"
#include "app/account/screens/ProfileScreen.h"
#include "app/account/screens/SwitchAccount.h"

namespace vorlan::account::screens {

// Each factory holds its own copy of makeEnvironment and calls it once per screen, so two
// instances of a screen do not share an environment object. The view controller takes ownership of
// the model made for it.
void registerAccountScreens(ui::ControllerRegistry &registry,
                            std::function<AccountScreensEnvironment()> makeEnvironment) {
    const QString main = QString::fromLatin1(kMainStoryboard);
    registry.registerController(main, QString::fromLatin1(kLoginViewControllerID),
                                [makeEnvironment]() -> std::unique_ptr<QWidget> {
                                    return std::make_unique<LoginViewController>(
                                        std::make_unique<LoginScreenModel>(makeEnvironment()));
                                });
    registry.registerController(main, QString::fromLatin1(kProfileViewControllerID),
                                [makeEnvironment]() -> std::unique_ptr<QWidget> {
                                    return std::make_unique<ProfileViewController>(
                                        std::make_unique<ProfileScreenModel>(makeEnvironment()));
                                });
    registry.registerController(
        QString::fromLatin1(kSwitchAccountStoryboard), QString::fromLatin1(kSwitchAccountID),
        [makeEnvironment]() -> std::unique_ptr<QWidget> {
            // Kept in a local so that the preferences and the user come from the same environment.
            const AccountScreensEnvironment env = makeEnvironment();
            return std::make_unique<SwitchAccountViewController>(
                std::make_unique<SwitchAccountModel>(env.makePreferences(), env.makeUser()));
        });
}

// The callbacks copy makeAlert, so the returned dialogs stay usable after this call has ended.
AccountDialogs accountDialogs(std::function<ui::Alert()> makeAlert) {
    AccountDialogs dialogs;
    dialogs.showSubscriptionRequired = [makeAlert] { makeAlert().showSubscriptionRequired(); };
    dialogs.showAccountExpiredWithReason = [makeAlert] {
        // One alert serves both to look up the environment and to show the dialog, so the store
        // that is read belongs to the alert being shown.
        ui::Alert alert = makeAlert();
        // An alert environment without a defaults factory falls back to the standard store. The
        // user and the preferences are then built on that one store, so they describe the same
        // account.
        auto defaults = alert.environment().defaults ? alert.environment().defaults()
                                                     : platform::UserDefaults::standard();
        const foundation::User user(defaults);
        alert.showAccountExpiredWithReason(
            user, foundation::PreservedPreferences(defaults, user), ui::ExpiryVia::Connect,
            alert.environment().makeEventTracker ? alert.environment().makeEventTracker() : nullptr);
    };
    dialogs.showAccountDisabled = [makeAlert] {
        ui::Alert alert = makeAlert();
        // The same choice of store as for the expired dialog, but here the preferences are passed
        // as a shared pointer.
        auto defaults = alert.environment().defaults ? alert.environment().defaults()
                                                     : platform::UserDefaults::standard();
        alert.showAccountDisabled(
            std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults)));
    };
    dialogs.showMigrateConsentFailed = [makeAlert](std::function<void(bool)> answer) {
        makeAlert().showMigrateConsentFailed(foundation::AppScreen::Login, UserAuthentication::makeDefault(),
                                             std::move(answer));
    };
    // The answer goes to the caller as the dialog's plain int; nothing is interpreted here.
    dialogs.confirmLogout = [makeAlert](std::function<void(int)> answer) {
        makeAlert().showLogoutConfirmation(std::move(answer));
    };
    return dialogs;
}

} // namespace vorlan::account::screens
