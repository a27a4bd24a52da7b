/*
 * Decides what follows a web sign-in. routeAuthenticationCase completes it, asks for an account
 * choice, or fetches the single account's VPN password; passwordResult then completes the sign-in,
 * reports the failure, or starts the migration consent. The delegate is held weakly and looked up
 * at each use, so the screen may close while a request runs.
 */
#include "app/account/LoginModel.h"

namespace vorlan::account {

std::shared_ptr<LoginModel> LoginModel::make(std::shared_ptr<UserAuthentication> userAuthentication) {
    return std::shared_ptr<LoginModel>(new LoginModel(std::move(userAuthentication)));
}

void LoginModel::setBusy(bool busy) {
    if (auto d = delegate.lock()) d->updateRequest(busy);
}

void LoginModel::loadRememberedCredentials() {
    const auto &user = userAuthentication_->collaborators().user;
    username = user->loginUsername();
    password = user->loginPassword();
}

void LoginModel::routeAuthenticationCase(const UserAuthentication::AuthenticationCase &authenticationCase) {
    using Kind = UserAuthentication::AuthenticationCase::Kind;
    switch (authenticationCase.kind) {
    case Kind::NoSubscription:
        userAuthentication_->completeSignIn();
        break;
    case Kind::SingleSubscription: {
        const auto accounts = userAuthentication_->collaborators().preference->vpnAccounts();
        if (accounts.isEmpty()) return;
        setBusy(true);
        // The request may outlast the screen, so the callback holds the model weakly and does
        // nothing once it is gone.
        std::weak_ptr<LoginModel> weak = weak_from_this();
        userAuthentication_->fetchVPNPassword(accounts.first(), [weak](LoginResult<QString> result) {
            if (auto self = weak.lock()) self->passwordResult(result);
        });
        break;
    }
    case Kind::MultipleSubscription:
        if (auto d = delegate.lock()) d->showAccountSelection();
        break;
    case Kind::UserInfoError:
    case Kind::AuthError:
        break;
    }
}

void LoginModel::passwordResult(const LoginResult<QString> &result) {
    setBusy(false);
    if (result.ok()) {
        userAuthentication_->completeSignIn();
        return;
    }
    if (result.error->isNotMigratedToEmail()) {
        // The migration runs on a new UserAuthentication with the same collaborators; the model's
        // own one still completes the sign-in afterwards.
        auto fresh = UserAuthentication::make(userAuthentication_->collaborators());
        askMigrationConsent(userAuthentication_->collaborators().user, fresh);
        return;
    }
    // Without its VPN password the account cannot connect: the user is not
    // signed in and the screen says why.
    if (auto d = delegate.lock()) d->signInFailed(*result.error);
}

void LoginModel::askMigrationConsent(std::shared_ptr<foundation::User> user,
                                     std::shared_ptr<UserAuthentication> userAuthentication) {
    setBusy(true);
    const auto consent = AccountEnvironment::current().dialogs.showMigrateConsentFailed;
    // Without a consent dialog nothing is migrated, and the busy state set just above must be
    // cleared again.
    if (!consent) {
        setBusy(false);
        return;
    }
    std::weak_ptr<LoginModel> weak = weak_from_this();
    // user and userAuthentication are captured by ownership, so the migration can go ahead after
    // the model is gone; only the screen updates and the sign-in's completion need the model.
    consent([weak, user, userAuthentication](bool loggedOut) {
        if (loggedOut) {
            if (auto self = weak.lock()) self->setBusy(false);
            // After a logout the outcome is ignored: no flag is changed and no sign-in is
            // completed.
            userAuthentication->migrateToEmail([](UserAuthentication::EmailMigrationOutcome) {}, false);
            return;
        }
        userAuthentication->migrateToEmail([weak, user](UserAuthentication::EmailMigrationOutcome outcome) {
            auto self = weak.lock();
            if (self) self->setBusy(false);
            using Kind = UserAuthentication::EmailMigrationOutcome::Kind;
            switch (outcome.kind) {
            case Kind::migrated:
                // The flag follows the outcome: migrated and noMatchingAccount clear it, failed
                // sets it. Only migrated goes on to complete the sign-in.
                user->setIsUserNotMigratedToEmail(false);
                if (self) {
                    self->userAuthentication_->showMigrationCompleteBar();
                    self->userAuthentication_->completeSignIn();
                }
                break;
            case Kind::noMatchingAccount:
                user->setIsUserNotMigratedToEmail(false);
                break;
            case Kind::failed:
                user->setIsUserNotMigratedToEmail(true);
                if (self)
                    if (auto d = self->delegate.lock())
                        d->signInFailed(
                            LoginError::apiError(outcome.error ? outcome.error->message : QString()));
                break;
            }
        });
    });
}

} // namespace vorlan::account
