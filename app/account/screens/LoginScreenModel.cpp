/*
 * Drives the sign-in screen without any widgets. After the intro, a user who is signed in goes
 * through the launch check, and others get the sign-in panel. A click starts the web sign-in,
 * whose redirect is authenticated and then routed by LoginModel, which reports back through the
 * nested Delegate. Failures end in dialogs whose retry callbacks re-enter the same steps.
 * Callbacks that may run later hold the model through a QPointer, so they do nothing once the
 * screen is gone.
 */
#include "app/account/screens/LoginScreenModel.h"

#include <QPointer>
#include <QUrlQuery>

namespace vorlan::account::screens {

using foundation::AppScreen;
using AuthKind = UserAuthentication::AuthenticationCase::Kind;
using LaunchKind = UserAuthentication::AppLaunchCase::Kind;

// The sign-in model holds its delegate weakly; this forwards to the screen
// model while it exists.
class LoginScreenModel::Delegate : public LoginModelDelegate {
public:
    explicit Delegate(LoginScreenModel *screen) : screen_(screen) {}
    // The activity indicator is hidden whichever way the request flag goes; only redirectArrived
    // turns it on.
    void updateRequest(bool inProcess) override {
        if (screen_) {
            screen_->setRequestInProcess(inProcess);
            screen_->setActivityVisible(false);
        }
    }
    void showAccountSelection() override {
        if (screen_) emit screen_->accountSelectionRequested();
    }
    void signInFailed(const LoginError &error) override {
        if (screen_) screen_->signInFailed(error);
    }

private:
    QPointer<LoginScreenModel> screen_;
};

// The collaborators are made from env_, because the parameter has already been moved from. The
// delegate has to stay in delegate_, since the sign-in model alone would not keep it alive.
LoginScreenModel::LoginScreenModel(AccountScreensEnvironment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), delegate_(std::make_shared<Delegate>(this)) {
    model_ = LoginModel::make(env_.makeAuthentication());
    model_->delegate = delegate_;
    model_->loadRememberedCredentials();
}

LoginScreenModel::~LoginScreenModel() {
    // A redirect after the screen has gone has nobody to go to.
    if (signInPending_ && env_.oauth) env_.oauth->setRedirectHandler({});
}

// Emits only on a real change. enableAuthentication is the inverse of this flag and shares its
// signal, so it needs no setter.
void LoginScreenModel::setRequestInProcess(bool value) {
    if (requestInProcess_ == value) return;
    requestInProcess_ = value;
    emit requestInProcessChanged();
}

void LoginScreenModel::setLoginEnabled(bool value) {
    if (loginEnabled_ == value) return;
    loginEnabled_ = value;
    emit loginEnabledChanged();
}

void LoginScreenModel::setActivityVisible(bool value) {
    if (activityVisible_ == value) return;
    activityVisible_ = value;
    emit activityVisibleChanged();
}

// --- the intro face ---

void LoginScreenModel::viewDidLoad() {
    // Without a scheduler the intro does not end by itself; finishIntro has to be called from
    // outside, as a headless caller can do.
    QPointer<LoginScreenModel> self(this);
    if (env_.schedule)
        env_.schedule(kIntroMilliseconds, [self] {
            if (self) self->finishIntro();
        });
}

// A signed-out user sees the panel at once, 3000 ms after loading. For a signed-in user the check
// starts now and the panel follows 1000 ms later, at about 4000 ms, whether or not the check has
// answered.
void LoginScreenModel::finishIntro() {
    auto user = env_.makeUser();
    if (!user->loggedIn()) {
        showLoginView();
        return;
    }
    runLaunchCheck(user, env_.makeAuthentication());
    QPointer<LoginScreenModel> self(this);
    if (env_.schedule)
        env_.schedule(kPanelAfterCheckMilliseconds, [self] {
            if (self) self->showLoginView();
        });
}

// One way only: nothing sets the flag back, so a second call has no effect.
void LoginScreenModel::showLoginView() {
    if (loginViewShown_) return;
    loginViewShown_ = true;
    emit loginViewShownChanged();
}

// --- web pages ---

void LoginScreenModel::signUpClicked() {
    if (env_.openURL && env_.accountPage.isValid()) env_.openURL(env_.accountPage);
}

void LoginScreenModel::contactSupport() {
    if (!env_.openURL || !env_.liveChatPage.isValid()) return;
    // The chat page gets the app parameters when that hook is set and is opened as it stands
    // otherwise.
    env_.openURL(env_.appendAppParameters ? env_.appendAppParameters(env_.liveChatPage) : env_.liveChatPage);
}

// --- the web sign-in ---

void LoginScreenModel::loginClicked(int tag) {
    if (tag == 0) {
        signUpClicked();
        return;
    }
    if (!env_.oauth) return;
    // Remembered so that a retry after a failed authentication repeats the same action.
    pendingTag_ = tag;
    QPointer<LoginScreenModel> self(this);
    // Installed before the browser is started, so a quick redirect finds its handler.
    env_.oauth->setRedirectHandler([self](const QUrl &redirect) {
        if (self) self->redirectArrived(redirect);
    });
    signInPending_ = true;
    setLoginEnabled(false);
    // Drops the address left by an earlier attempt before this one is tried.
    setNoBrowserAddress({});
    if (!env_.oauth->startSignIn()) {
        // No browser could be started: the button works again, and the screen
        // shows the page to open by hand; its redirect still completes this attempt.
        setLoginEnabled(true);
        setNoBrowserAddress(env_.oauth->signInPage().toString());
    }
}

void LoginScreenModel::setNoBrowserAddress(const QString &value) {
    if (noBrowserAddress_ == value) return;
    noBrowserAddress_ = value;
    emit noBrowserAddressChanged();
}

// Only the button is restored. signInPending_ stays true, so a redirect that comes late is still
// taken and the destructor still knows it has a handler to remove.
void LoginScreenModel::browserReturned() {
    if (!signInPending_) return;
    setLoginEnabled(true);
}

// The attempt is over before the redirect is examined, so an invalid or declined redirect leaves
// the button usable and no address on show.
void LoginScreenModel::redirectArrived(const QUrl &redirect) {
    signInPending_ = false;
    setLoginEnabled(true);
    setNoBrowserAddress({});
    if (!redirect.isValid()) return;
    // The user declined at the provider: the same as closing the page.
    if (QUrlQuery(redirect).queryItemValue(QStringLiteral("error")) == QLatin1String("access_denied")) return;
    setActivityVisible(true);
    // The button is enabled again by now, so another click could change pendingTag_ while this
    // authentication runs; the copy stays with its own attempt.
    const int tag = pendingTag_;
    QPointer<LoginScreenModel> self(this);
    env_.makeAuthentication()->authenticate(redirect,
                                            [self, tag](UserAuthentication::AuthenticationCase result) {
                                                if (self) self->handleAuthenticationResult(result, tag);
                                            });
}

// Errors offer a retry that goes through loginClicked, which means a new trip to the browser. The
// subscription cases go to LoginModel, and a choice between accounts or a failure there comes back
// through the Delegate.
void LoginScreenModel::handleAuthenticationResult(const UserAuthentication::AuthenticationCase &result,
                                                  int tag) {
    setLoginEnabled(true);
    setRequestInProcess(false);
    setActivityVisible(false);
    QPointer<LoginScreenModel> self(this);
    switch (result.kind) {
    case AuthKind::AuthError:
    case AuthKind::UserInfoError:
        // A result without error details still needs something to show, so a generic OAuth error
        // with code -1 takes its place.
        env_.makeAlert().showUserInfoFailed(AppScreen::Login,
                                            result.error.value_or(Error{kOAuthErrorDomain, -1, QString()}),
                                            env_.makeAuthentication(), [self, tag] {
                                                if (self) self->loginClicked(tag);
                                            });
        return;
    case AuthKind::NoSubscription:
    case AuthKind::SingleSubscription:
    case AuthKind::MultipleSubscription:
        model_->routeAuthenticationCase(result);
        return;
    }
}

// --- the launch check ---

void LoginScreenModel::runLaunchCheck(std::shared_ptr<foundation::User> user,
                                      std::shared_ptr<UserAuthentication> userAuthentication) {
    // finishIntro has already asked this, but checkAgain comes here with a newly made user who may
    // have signed out since.
    if (!user->loggedIn()) return;
    setRequestInProcess(true);
    setActivityVisible(false);
    // An inactive user is taken straight to the completed sign-in, without calling checkAppLaunch.
    if (user->status() == foundation::User::Status::Inactive) {
        model_->userAuthentication()->completeSignIn();
        return;
    }
    QPointer<LoginScreenModel> self(this);
    // The second callback is folded into the NotLoggedIn case, so both ways out pass through
    // handleLaunchResult and clear the request flags there.
    userAuthentication->checkAppLaunch(
        [self](UserAuthentication::AppLaunchCase result) {
            if (self) self->handleLaunchResult(result);
        },
        [self] {
            if (self) self->handleLaunchResult({LaunchKind::NotLoggedIn, std::nullopt, std::nullopt});
        });
}

// Asks the environment for a user and an authentication again instead of reusing those of the
// failed check.
void LoginScreenModel::checkAgain() {
    runLaunchCheck(env_.makeUser(), env_.makeAuthentication());
}

// The flags are cleared before the case is looked at, so even the cases that show nothing leave
// the controls usable. A failed migration to email does not stop the user: it completes the
// sign-in just as Authenticated and Payment do.
void LoginScreenModel::handleLaunchResult(const UserAuthentication::AppLaunchCase &result) {
    setRequestInProcess(false);
    setActivityVisible(false);
    QPointer<LoginScreenModel> self(this);
    auto retry = [self] {
        if (self) self->checkAgain();
    };
    // An empty Error stands in when the result carries none, so the dialogs can be given a value
    // in every case.
    const Error error = result.error.value_or(Error{});
    switch (result.kind) {
    case LaunchKind::UserInfoError:
        env_.makeAlert().showUserInfoFailed(AppScreen::Dashboard, error, env_.makeAuthentication(), retry);
        return;
    case LaunchKind::VpnPasswordError:
        if (result.loginError) showPasswordFailure(*result.loginError, retry);
        return;
    case LaunchKind::MigrateToFAError:
        env_.makeAlert().showImportTokenFailed(AppScreen::Login, error, env_.makeAuthentication());
        return;
    case LaunchKind::MigrateToEmailError:
    case LaunchKind::Authenticated:
    case LaunchKind::Payment:
        model_->userAuthentication()->completeSignIn();
        return;
    case LaunchKind::NotLoggedIn:
    case LaunchKind::InvalidUserDetails:
        return;
    }
}

// Shared by the launch check and the account choice; the retry decides which of them is repeated.
// When the account has not been migrated to email, the consent question replaces the dialog and
// the retry is dropped. Kinds other than the two password failures show nothing.
void LoginScreenModel::showPasswordFailure(const LoginError &error, std::function<void()> retry) {
    switch (error.kind) {
    case LoginError::Kind::UnableToDecryptPassword:
        env_.makeAlert().showVPNPasswordFailed(AppScreen::Login, error.asError(), env_.makeAuthentication(),
                                               std::move(retry));
        return;
    case LoginError::Kind::UnableToFetchPassword:
        if (error.isNotMigratedToEmail()) {
            model_->askMigrationConsent(env_.makeUser(), env_.makeAuthentication());
            return;
        }
        env_.makeAlert().showVPNPasswordFailed(AppScreen::Login, error.requestError,
                                               env_.makeAuthentication(), std::move(retry));
        return;
    default:
        return;
    }
}

void LoginScreenModel::signInFailed(const LoginError &error) {
    // The one-account road failed to fetch its password: the same dialogs as
    // for a chosen account, retrying that account.
    const auto accounts = model_->userAuthentication()->collaborators().preference->vpnAccounts();
    QPointer<LoginScreenModel> self(this);
    // Handled here because showPasswordFailure ignores this kind. The empty callback means that no
    // retry is passed to the dialog.
    if (error.kind == LoginError::Kind::ApiError) {
        env_.makeAlert().showVPNPasswordFailed(AppScreen::Login, error.asError(), env_.makeAuthentication(),
                                               {});
        return;
    }
    // The retry needs an account to select, so without a stored one no dialog is shown.
    if (accounts.isEmpty()) return;
    const VPNAccount account = accounts.first();
    showPasswordFailure(error, [self, account] {
        if (self) self->didSelectAccount(account);
    });
}

// --- the account choice ---

void LoginScreenModel::didSelectAccount(const VPNAccount &account) {
    // Also the entry point for retries, so the controls are blocked again on each attempt.
    setRequestInProcess(true);
    setActivityVisible(false);
    QPointer<LoginScreenModel> self(this);
    model_->userAuthentication()->fetchVPNPassword(account, [self, account](LoginResult<QString> result) {
        if (self) self->handleAccountPasswordResult(result, account);
    });
}

// Success completes the sign-in. A failure with an error can lead back to didSelectAccount with
// the same account, as often as the user retries.
void LoginScreenModel::handleAccountPasswordResult(const LoginResult<QString> &result,
                                                   const VPNAccount &account) {
    setRequestInProcess(false);
    setActivityVisible(false);
    if (result.ok()) {
        model_->userAuthentication()->completeSignIn();
        return;
    }
    QPointer<LoginScreenModel> self(this);
    if (result.error)
        showPasswordFailure(*result.error, [self, account] {
            if (self) self->didSelectAccount(account);
        });
}

// Cancelling signs the user out and then stores the data-store version; either hook may be unset
// and is then skipped.
void LoginScreenModel::didCancelAccountSelection() {
    if (env_.logout) env_.logout();
    if (env_.storeDataStoreVersion) env_.storeDataStoreVersion();
}

} // namespace vorlan::account::screens
