#pragma once
// The sign-in service: the web sign-in from the OAuth redirect, the code
// exchange, the profile and VPN account, the VPN password through a temporary
// RSA key, the launch-time check with its migrations, and the completion of
// the sign-in. Holds no state of its own: every object sees the same stores.
#include "app/account/AccountApi.h"
#include "app/account/AccountEnvironment.h"
#include "app/account/LoginError.h"
#include "app/account/OAuthService.h"
#include "app/account/TopbarNotification.h"
#include "app/account/VPNPasswordCryptoService.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"

#include <QDateTime>
#include <QUrl>
#include <functional>
#include <memory>

namespace vorlan::account {

inline const QString kShowDashboard = QStringLiteral("ShowDashboard");
inline const QString kFetchNotifications = QStringLiteral("FetchNotifications");
inline const QString kVPNAccountDidChange = QStringLiteral("VPNAccountDidChangeNotification");

class UserAuthentication : public std::enable_shared_from_this<UserAuthentication> {
public:
    struct Collaborators {
        std::shared_ptr<AccountApi> networkingManager;
        std::shared_ptr<foundation::PreservedPreferences> preference;
        std::shared_ptr<foundation::User> user;
        std::shared_ptr<foundation::AppPreferences> appPreference;
        std::shared_ptr<analytics::EventTracker> eventTracker;
        OAuthService *auth = nullptr;
        VPNPasswordCryptoService *crypto = nullptr;
        std::function<QDateTime()> now; // current time (password reply checks)
    };

    static std::shared_ptr<UserAuthentication> make(Collaborators collaborators);
    // Over the standard stores, the shared API client, OAuth and key services.
    static std::shared_ptr<UserAuthentication> makeDefault();

    struct AuthenticationCase {
        enum class Kind {
            UserInfoError,
            AuthError,
            NoSubscription,
            SingleSubscription,
            MultipleSubscription
        };
        Kind kind;
        std::optional<Error> error;
    };
    struct AppLaunchCase {
        enum class Kind {
            UserInfoError,
            VpnPasswordError,
            MigrateToFAError,
            MigrateToEmailError,
            Authenticated,
            Payment,
            NotLoggedIn,
            InvalidUserDetails,
        };
        Kind kind;
        std::optional<Error> error;
        std::optional<LoginError> loginError;
    };
    struct EmailMigrationOutcome {
        enum class Kind { migrated, noMatchingAccount, failed };
        Kind kind;
        std::optional<Error> error;
    };
    using PasswordCompletion = std::function<void(LoginResult<QString>)>;

    // Web sign-in. The redirect must answer the OAuth client's pending
    // authorization (state checked, "code" item); completion once, main thread.
    void authenticate(const QUrl &redirectURL, std::function<void(AuthenticationCase)> completion);
    void exchangeCode(const AuthorizationGrant &grant, Completion<api::AuthenticationResponse> completion);
    void fetchVPNAccounts(Completion<ProfileResponseModel> completion);
    void saveUserDetails(const ProfileResponseModel &profile);
    void completeSignIn();

    // VPN password of an account: on success the account becomes the current
    // one (user name, keychain password, billing data) and the SDK gets the credential.
    void fetchVPNPassword(const VPNAccount &account, PasswordCompletion completion);
    // The request alone: temporary key, request, reply checks, decryption. Stores nothing.
    void fetchPassword(const QString &vpnUsername, PasswordCompletion completion);

    // Launch check of a user recorded as signed in. `signedOut` runs instead
    // of the completion for a signed-out user.
    void checkAppLaunch(std::function<void(AppLaunchCase)> completion, std::function<void()> signedOut = {});
    void migrateToken(Completion<MigrateTokenResponseModel> completion);
    // fetchPassword false: the request alone (after a sign-out nothing may be stored again).
    void migrateToEmail(std::function<void(EmailMigrationOutcome)> completion, bool fetchPassword = true);
    void showMigrationCompleteBar();

    void trackTopbarView(const TopbarNotification &notification);
    void trackRetryFetchUserDetails(const QString &method, const QString &action);
    void trackMigrationPopupView(const QString &loginVia, const QString &action);
    void trackMigrationProceed(const QString &loginVia, const QString &action);

    const Collaborators &collaborators() const { return c_; }

private:
    explicit UserAuthentication(Collaborators collaborators);
    void trackEvent(analytics::AnalyticsEvent event, const QString &key, const QString &value,
                    const QString &action);
    void handlePasswordResponse(const QString &vpnUsername, const QString &requestId,
                                Result<PasswordResponseModel> reply, const PasswordCompletion &completion);
    void storeVPNAccount(const VPNAccount &account, const QString &password);
    void applyVPNCredential(const VPNAccount &account, const QString &password);
    void launchAfterTokenMigration(std::function<void(AppLaunchCase)> completion);
    void launchEmailCheck(std::function<void(AppLaunchCase)> completion);
    void launchAccountStep(std::function<void(AppLaunchCase)> completion);
    std::optional<VPNAccount> storedAccount(const QString &vpnUsername) const;
    bool hasVPNPassword() const;

    Collaborators c_;
};

// Checks of a decoded password reply against the request it answers.
Status validatePasswordResponse(const PasswordResponseModel &reply, const QString &requestId,
                                const QDateTime &now);

} // namespace vorlan::account
