/*
 * Carries a user from the web redirect, or from a stored login at launch, to a usable VPN account.
 * The sign-in path turns the redirect into a grant, trades the grant for a session, saves it, then
 * fetches and stores the profile. The launch path is a chain of token migration, email check and
 * account step, where a step either reports a launch case or hands the completion on. Passwords
 * come through fetchPassword, which relies on one temporary key pair in the crypto service, so
 * password requests must follow one another. Request callbacks hold a shared pointer to the
 * object, so it must be owned by one, as make arranges.
 */
#include "app/account/UserAuthentication.h"

#include "app/account/AccountLog.h"
#include "app/api/AppManager.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "platform/NotificationCenter.h"

#include <QUuid>

namespace vorlan::account {

using analytics::AnalyticsEvent;
using foundation::User;
namespace K = foundation::UserKeys;

namespace {
const QString kCryptoTag = QStringLiteral("[VPNPasswordCrypto] ");
// Server error codes that change the flow: 1046 makes handlePasswordResponse flag the user as not
// migrated, and 1422 lets migrateToEmail carry on as if the call had succeeded.
constexpr int kNotMigratedToEmailCode = 1046;
constexpr int kAlreadyMigratedCode = 1422;

QString key(const char *name) {
    return QString::fromLatin1(name);
}

void post(const QString &name, std::any object = {}) {
    platform::NotificationCenter::defaultCenter().post(name, std::move(object));
}
} // namespace

// Only the clock, the OAuth service and the crypto service get a fallback here. The other
// collaborators are used as passed in, without a null check, so the caller must supply them.
UserAuthentication::UserAuthentication(Collaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.now) c_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!c_.auth) c_.auth = &OAuthService::shared();
    if (!c_.crypto) c_.crypto = &VPNPasswordCryptoService::shared();
}

std::shared_ptr<UserAuthentication> UserAuthentication::make(Collaborators collaborators) {
    return std::shared_ptr<UserAuthentication>(new UserAuthentication(std::move(collaborators)));
}

// Leaves the clock, the OAuth service and the crypto service unset, so that the constructor fills
// in the current time and the shared instances.
std::shared_ptr<UserAuthentication> UserAuthentication::makeDefault() {
    Collaborators c;
    c.networkingManager = AccountApi::overNetworking();
    c.user = std::make_shared<User>();
    c.preference =
        std::make_shared<foundation::PreservedPreferences>(platform::UserDefaults::standard(), User());
    c.appPreference = std::make_shared<foundation::AppPreferences>();
    c.eventTracker = analytics::EventTracker::makeDefault();
    return make(std::move(c));
}

// MARK: web sign-in

void UserAuthentication::authenticate(const QUrl &redirectURL,
                                      std::function<void(AuthenticationCase)> completion) {
    // Tracked before the redirect is checked, so refused redirects are counted too.
    c_.eventTracker->track(AnalyticsEvent::RouteWebLogin);
    // This uses up the pending authorization, so the same address cannot be passed in a second
    // time. The grant also carries the code verifier that the exchange below needs.
    auto grant = c_.auth->oauth().acceptRedirect(redirectURL);
    if (!grant.ok()) {
        completion({AuthenticationCase::Kind::UserInfoError, grant.error()});
        return;
    }
    auto self = shared_from_this();
    exchangeCode(grant.value(), [self, completion](Result<api::AuthenticationResponse> exchanged) {
        if (!exchanged.ok()) {
            completion({AuthenticationCase::Kind::UserInfoError, exchanged.error()});
            return;
        }
        // The session is saved before the profile request starts. If that request then fails, the
        // sign-in reports UserInfoError but the saved session stays.
        api::AppManager::shared().saveSession(exchanged.value().body);
        self->fetchVPNAccounts([completion](Result<ProfileResponseModel> profile) {
            if (!profile.ok())
                completion({AuthenticationCase::Kind::UserInfoError, profile.error()});
            else
                completion({AuthenticationCase::Kind::SingleSubscription, std::nullopt});
        });
    });
}

// Trades the authorization code for a session. The redirect URI is sent again because OAuth has
// the token endpoint compare it with the one used for the login page; both must therefore come
// from the same client.
void UserAuthentication::exchangeCode(const AuthorizationGrant &grant,
                                      Completion<api::AuthenticationResponse> completion) {
    const api::ParameterChanges parameters{
        {QStringLiteral("authorization_code"), QJsonValue(grant.code)},
        {QStringLiteral("realm"), QJsonValue(QStringLiteral("VORLAN"))},
        {QStringLiteral("redirect_uri"), QJsonValue(c_.auth->oauth().redirectURI())},
        // The proof of possession the provider checks against the challenge of the login page.
        {QStringLiteral("code_verifier"), QJsonValue(grant.codeVerifier)},
    };
    // Captured only to keep this object alive until the reply has been delivered.
    auto self = shared_from_this();
    c_.networkingManager->exchangeCode(
        parameters,
        [self, completion](Result<api::AuthenticationResponse> reply) { completion(std::move(reply)); });
}

// Stores the profile before calling back, so a completion can read the account list at once;
// launchAccountStep depends on this order. On failure nothing is written.
void UserAuthentication::fetchVPNAccounts(Completion<ProfileResponseModel> completion) {
    auto self = shared_from_this();
    c_.networkingManager->fetchProfile([self, completion](Result<ProfileResponseModel> profile) {
        if (profile.ok()) self->saveUserDetails(profile.value());
        completion(std::move(profile));
    });
}

// Writes the profile to the user's defaults and replaces the account list with this one account.
// Status, billing cycle and expiry go only into the account record here; they reach the user
// fields when storeVPNAccount makes the account current.
void UserAuthentication::saveUserDetails(const ProfileResponseModel &p) {
    User &user = *c_.user;
    auto &defaults = *user.defaults();
    defaults.setString(key(K::kLoginUsername), p.vpnUsername);
    defaults.setString(key(K::kEmail), p.email);
    defaults.setString(key(K::kUsername), p.vpnUsername);
    defaults.setString(key(K::kLoginMethod), QStringLiteral("email"));
    user.setClientId(p.client_id);
    // Lower-cased first, so the match ignores the case the server uses; a type that is still
    // unknown becomes Empty instead of keeping the old one.
    user.setClientType(
        foundation::clientTypeFromRawValue(p.clientType.toLower()).value_or(User::ClientType::Empty));
    user.setTrial(p.trial && *p.trial == 1);
    user.setDedicatedIPDetail(p.dedicatedIPDetail.value_or(DedicatedIPDetail{}));
    VPNAccount account;
    account.username = p.vpnUsername;
    account.status = p.status;
    account.billingCycle = p.billingCycle;
    account.expiryDate = p.expiryDate;
    c_.preference->setVpnAccounts({account}); // under the client id just written
}

void UserAuthentication::completeSignIn() {
    post(kShowDashboard, true);
    post(kFetchNotifications);
    c_.user->setLoggedIn(true);
    // With this flag cleared, the next checkAppLaunch skips the token migration, which is meant
    // for logins made before the web sign-in.
    c_.user->setIsUserNotMigratedToFA(false);
    // A copy of the dialog hooks in force now. Any of them may be unset, in which case the
    // matching dialog is skipped.
    const AccountDialogs dialogs = AccountEnvironment::current().dialogs;
    // With neither a current user name nor a stored account there is nothing to connect with, so
    // the status is not looked at. One of the two is enough to go on to the status dialogs.
    if (!c_.user->vpnUsername() && c_.preference->vpnAccounts().isEmpty()) {
        if (dialogs.showSubscriptionRequired) dialogs.showSubscriptionRequired();
        return;
    }
    switch (c_.user->status()) {
    case User::Status::Expired:
        if (dialogs.showAccountExpiredWithReason) dialogs.showAccountExpiredWithReason();
        break;
    case User::Status::Disabled:
        if (dialogs.showAccountDisabled) dialogs.showAccountDisabled();
        break;
    default:
        break;
    }
}

// MARK: VPN password

Status validatePasswordResponse(const PasswordResponseModel &reply, const QString &requestId,
                                const QDateTime &now) {
    // The reply must answer this request and still be fresh: a replayed or
    // stale reply is refused.
    if (!reply.requestID || reply.requestID->trimmed().isEmpty() || *reply.requestID != requestId)
        return makeError(VPNPasswordResponseError::invalidRequestID);
    if (!reply.expiresAt) return makeError(VPNPasswordResponseError::invalidExpiry);
    // A reply that expires exactly now counts as expired: with both times at 12:00:00.000 it is
    // refused, with an expiry one millisecond later it passes. The time is a parameter, so the
    // caller's clock decides.
    if (*reply.expiresAt <= now) return makeError(VPNPasswordResponseError::expiredRequest);
    return Ok{};
}

// Fetches the account's password and, on success, makes the account the current one. The caller
// hears back last on both paths; after a failure the stored account and the credential sink are
// untouched.
void UserAuthentication::fetchVPNPassword(const VPNAccount &account, PasswordCompletion completion) {
    accountLog(kCryptoTag + QStringLiteral("PUBLIC fetchVPNPassword(for:) called"));
    // The account becomes the current one only once its password is here
    // (storeVPNAccount), so a failed fetch never pairs this user name with
    // the previous account's password.
    accountLog(kCryptoTag + QStringLiteral("Calling internal fetchPassword(with:)"));
    auto self = shared_from_this();
    fetchPassword(account.username, [self, account, completion](LoginResult<QString> result) {
        accountLog(kCryptoTag + QStringLiteral("PUBLIC fetchVPNPassword received internal completion"));
        if (result.ok()) {
            // Store first, then hand over the credential, then notify: observers of the two
            // notifications that read the user find the new account and password already in place.
            self->storeVPNAccount(account, *result.value);
            self->applyVPNCredential(account, *result.value);
            post(kVPNAccountDidChange);
            post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
        }
        completion(std::move(result));
    });
}

// Gets the password for a user name without storing it, which lets launchEmailCheck use it as a
// probe. A fresh key pair is made, its public half goes out with the request, and the crypto
// service keeps the pair until handlePasswordResponse has decrypted the reply. While another
// request holds the key, this one fails through the completion and sends nothing.
void UserAuthentication::fetchPassword(const QString &vpnUsername, PasswordCompletion completion) {
    accountLog(kCryptoTag + QStringLiteral("fetchPassword() entered; preparing temporary RSA key"));
    VPNPasswordCryptoService &crypto = *c_.crypto;
    Result<QString> pem = QString();
    const Status generated = crypto.generateTemporaryKeyPair();
    // The public key is read only when generation worked; otherwise the generation error is the
    // one reported below.
    if (generated.ok()) pem = crypto.publicKeyPEM();
    if (!generated.ok() || !pem.ok()) {
        const Error error = generated.ok() ? pem.error() : generated.error();
        accountLog(kCryptoTag + QStringLiteral("Unable to prepare temporary RSA key: ") + error.message);
        // A key of another request still in flight is that request's to delete.
        if (!isError(error, VPNPasswordCryptoError::keyPairAlreadyExists)) (void)crypto.deleteActiveKey();
        completion({std::nullopt, LoginError::unableToDecryptPassword(error.message)});
        return;
    }
    // The PEM text contains line breaks; encoding all of it once more in Base64 gives a single
    // unbroken line. The key bytes are therefore Base64-encoded twice.
    const QString header = QString::fromLatin1(pem.value().toUtf8().toBase64());
    // A new id for each request, given both to the server and to the reply handler. The two are
    // compared as exact text, so the form without braces must be the same on both sides.
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto self = shared_from_this();
    c_.networkingManager->fetchPassword(
        vpnUsername, header, requestId,
        [self, vpnUsername, requestId, completion](Result<PasswordResponseModel> reply) {
            self->handlePasswordResponse(vpnUsername, requestId, std::move(reply), completion);
        });
}

// Turns the reply into a password or a login error. Every path runs down to the same end, where
// the key is deleted and the completion called once; an early return in between would leave the
// key behind and block the next fetchPassword.
void UserAuthentication::handlePasswordResponse(const QString &vpnUsername, const QString &requestId,
                                                Result<PasswordResponseModel> reply,
                                                const PasswordCompletion &completion) {
    accountLog(kCryptoTag + QStringLiteral("VPN password API completion received"));
    LoginResult<QString> outcome{std::nullopt, std::nullopt};
    if (!reply.ok()) {
        const Error &e = reply.error();
        accountLog(
            kCryptoTag +
            QStringLiteral("VPN password API failed. Code: %1, message: %2").arg(e.code).arg(e.message));
        // Remembered in the user, so that the next launch goes through launchEmailCheck even when
        // a password is stored.
        if (e.code == kNotMigratedToEmailCode) c_.user->setIsUserNotMigratedToEmail(true);
        c_.eventTracker->track(AnalyticsEvent::Fetch, QVariantMap{{"login_via", "login"},
                                                                  {"username", vpnUsername},
                                                                  {"method", "email"},
                                                                  {"reason", e.message},
                                                                  {"code", e.code}});
        // An API failure keeps the whole error, code included, so that callers can still ask
        // isNotMigratedToEmail; the validation and decryption failures below pass on only their
        // message.
        outcome = {std::nullopt, LoginError::unableToFetchPassword(e)};
    } else {
        // The empty string is a placeholder that one of the two branches below replaces.
        // Decryption is tried only after the request id and the expiry have been accepted.
        Result<QString> password = QString();
        const Status valid = validatePasswordResponse(reply.value(), requestId, c_.now());
        if (valid.ok())
            password = c_.crypto->decryptPassword(reply.value().secret, reply.value().algorithm);
        else
            password = valid.error();
        if (password.ok()) {
            accountLog(kCryptoTag + QStringLiteral("VPN password decrypted successfully"));
            // A password that could be fetched and decrypted shows that the email migration is not
            // outstanding, whatever an earlier attempt recorded.
            c_.user->setIsUserNotMigratedToEmail(false);
            outcome = {password.value(), std::nullopt};
        } else {
            accountLog(kCryptoTag + QStringLiteral("VPN password response/decryption failed: ") +
                       password.error().message);
            outcome = {std::nullopt, LoginError::unableToDecryptPassword(password.error().message)};
        }
    }
    // The key goes before the caller hears back: a caller that fetches again
    // from its completion (the launch check's probe, then the fetch) must
    // find no request in flight.
    (void)c_.crypto->deleteActiveKey();
    completion(std::move(outcome));
}

// Makes the account the current one by copying its fields and password into the user. Call it only
// with a password fetched for this same account, since the two are stored as a pair.
void UserAuthentication::storeVPNAccount(const VPNAccount &account, const QString &password) {
    User &user = *c_.user;
    user.setVpnUsername(account.username);
    user.setVpnPassword(password);
    user.setBillingCycle(account.billingCycle);
    user.setPaymentGateway(account.paymentGateway);
    user.setExpiryDate(account.expiryDate);
    user.setExpiryReason(account.expiryReason);
    // A status text that is not recognised leaves the previous status in place.
    if (auto status = foundation::userStatusFromRawValue(account.status)) user.setStatus(*status);
    auto &defaults = *user.defaults();
    // The saved recommended server stays, but is written back without its favorite mark. When none
    // can be decoded, nothing is written.
    const QString recommended = key(foundation::AppPreferenceKeys::kRecommendedServer);
    if (auto server = foundation::decodedServer(defaults, recommended)) {
        server->setFavorite(false);
        foundation::setEncodedServer(defaults, server, recommended);
    }
}

// Hands the credential to the sink, if one is installed, and ties the analytics identity to the
// account. The identify call runs without a sink as well, with an empty id when the user has no
// uuid.
void UserAuthentication::applyVPNCredential(const VPNAccount &account, const QString &password) {
    if (auto sink = AccountEnvironment::current().credentialSink)
        sink->setKyrelCredential(account.username, password);
    c_.eventTracker->identify(c_.user->uuid().value_or(QString()), account.username,
                              c_.preference->userTestGroup());
}

// MARK: launch check

std::optional<VPNAccount> UserAuthentication::storedAccount(const QString &vpnUsername) const {
    // The comparison is exact, including case, and the first match wins. Without a match
    // launchAccountStep reports InvalidUserDetails and migrateToEmail reports noMatchingAccount.
    for (const VPNAccount &account : c_.preference->vpnAccounts())
        if (account.username == vpnUsername) return account;
    return std::nullopt;
}

bool UserAuthentication::hasVPNPassword() const {
    return c_.user->vpnPassword().has_value();
}

// Start of the launch chain. A signed-out user gets only the signedOut callback, never the
// completion. A login still flagged for token migration must pass that step first; the others go
// straight to launchAfterTokenMigration.
void UserAuthentication::checkAppLaunch(std::function<void(AppLaunchCase)> completion,
                                        std::function<void()> signedOut) {
    const bool loggedIn = c_.user->loggedIn();
    if (!loggedIn) {
        if (signedOut) signedOut();
        return;
    }
    if (!c_.user->isUserNotMigratedToFA()) {
        launchAfterTokenMigration(std::move(completion));
        return;
    }
    c_.eventTracker->track(AnalyticsEvent::RequestSwapToken);
    auto self = shared_from_this();
    migrateToken([self, completion](Result<MigrateTokenResponseModel> migrated) {
        if (!migrated.ok()) {
            // The flag stays set, so the next launch tries the migration again; this launch ends
            // here with the error.
            self->c_.user->setIsUserNotMigratedToFA(true);
            completion({AppLaunchCase::Kind::MigrateToFAError, migrated.error(), std::nullopt});
            return;
        }
        self->c_.user->setIsUserNotMigratedToFA(false);
        self->launchAfterTokenMigration(completion);
    });
}

// Swaps the token of the older login for OAuth tokens and stores them in the OAuth client. Values
// that are absent are sent as empty strings, so the request has the same three fields in each
// case.
void UserAuthentication::migrateToken(Completion<MigrateTokenResponseModel> completion) {
    const api::ParameterChanges parameters{
        {QStringLiteral("uuid"), QJsonValue(c_.user->uuid().value_or(QString()))},
        {QStringLiteral("username"), QJsonValue(c_.user->vpnUsername().value_or(QString()))},
        {QStringLiteral("token"),
         QJsonValue(
             c_.appPreference->scopeToken(QStringLiteral("dialer-api/authorization")).value_or(QString()))},
    };
    auto self = shared_from_this();
    c_.networkingManager->migrateToken(
        parameters, [self, completion](Result<MigrateTokenResponseModel> reply) {
            if (!reply.ok()) {
                completion(std::move(reply));
                return;
            }
            OAuthService *auth = self->c_.auth;
            // Stored before the refresh is started, because refreshTokens takes no tokens as
            // arguments.
            auth->oauth().setTokens(reply.value().token, reply.value().refreshToken);
            // The refresh result serves only for tracking, so it does not keep this object alive.
            std::weak_ptr<UserAuthentication> weak = self;
            // The completion below does not wait for this refresh. If the refresh fails, that is
            // tracked, but the migration still counts as done.
            auth->refreshTokens([weak](Result<bool> refreshed) {
                auto strong = weak.lock();
                if (refreshed.ok() || !strong) return;
                strong->c_.eventTracker->track(AnalyticsEvent::FailFetchUserDetails,
                                               QVariantMap{{"reason", refreshed.error().message},
                                                           {"error_code", refreshed.error().code},
                                                           {"method", "fa_already_logged_in"},
                                                           {"action", "refresh token"}});
            });
            completion(std::move(reply));
        });
}

// A user with a stored password and no email flag skips the probe, so a launch with a current user
// name then ends in Authenticated without a password request.
void UserAuthentication::launchAfterTokenMigration(std::function<void(AppLaunchCase)> completion) {
    if (!hasVPNPassword() || c_.user->isUserNotMigratedToEmail())
        launchEmailCheck(std::move(completion));
    else
        launchAccountStep(std::move(completion));
}

void UserAuthentication::launchEmailCheck(std::function<void(AppLaunchCase)> completion) {
    // The probe needs the user name and a following migration sends the uuid, so without both the
    // email check is skipped and the account step decides.
    const auto vpnUsername = c_.user->vpnUsername();
    if (!vpnUsername || !c_.user->uuid()) {
        launchAccountStep(std::move(completion));
        return;
    }
    auto self = shared_from_this();
    // Only success or failure matters here: the password is dropped, and launchAccountStep fetches
    // it again through fetchVPNPassword if none is stored.
    fetchPassword(*vpnUsername, [self, completion](LoginResult<QString> probe) {
        User &user = *self->c_.user;
        if (probe.ok()) {
            user.setIsUserNotMigratedToEmail(false);
            self->launchAccountStep(completion);
            return;
        }
        // Any other failure, such as a lost connection, does not ask for consent. The flag makes
        // the next launch probe again, and the account step settles this one.
        if (!probe.error->isNotMigratedToEmail()) {
            user.setIsUserNotMigratedToEmail(true);
            self->launchAccountStep(completion);
            return;
        }
        const auto consent = AccountEnvironment::current().dialogs.showMigrateConsentFailed;
        if (!consent) return; // nobody can answer; the launch waits on the sign-in screen
        consent([self, completion](bool loggedOut) {
            if (loggedOut) {
                // Signed out by the dialog: the request still goes out, its outcome is
                // dropped, and no password is fetched and stored for the signed-out user.
                self->migrateToEmail([](EmailMigrationOutcome) {}, false);
                return;
            }
            // The flag must be settled before the launch goes on, since it decides whether the
            // next launch repeats the email check. Only a failed migration ends the launch with an
            // error; a missing account is left for the account step to judge.
            self->migrateToEmail([self, completion](EmailMigrationOutcome outcome) {
                User &u = *self->c_.user;
                switch (outcome.kind) {
                case EmailMigrationOutcome::Kind::migrated:
                    u.setIsUserNotMigratedToEmail(false);
                    self->showMigrationCompleteBar();
                    self->launchAccountStep(completion);
                    break;
                case EmailMigrationOutcome::Kind::noMatchingAccount:
                    u.setIsUserNotMigratedToEmail(true);
                    self->launchAccountStep(completion);
                    break;
                case EmailMigrationOutcome::Kind::failed:
                    u.setIsUserNotMigratedToEmail(true);
                    completion({AppLaunchCase::Kind::MigrateToEmailError, outcome.error, std::nullopt});
                    break;
                }
            });
        });
    });
}

// Asks the server to move the account to email and then fetches the VPN password for it. With
// fetchPassword false the reply is ignored: the completion always gets noMatchingAccount, which in
// that case says nothing about the stored accounts.
void UserAuthentication::migrateToEmail(std::function<void(EmailMigrationOutcome)> completion,
                                        bool fetchPassword) {
    const api::ParameterChanges parameters{
        {QStringLiteral("uuid"), QJsonValue(c_.user->uuid().value_or(QString()))}};
    auto self = shared_from_this();
    c_.networkingManager->migrateToEmail(
        parameters, [self, completion, fetchPassword](Result<MigrateToEmailResponseModel> reply) {
            if (!fetchPassword)
                return completion({EmailMigrationOutcome::Kind::noMatchingAccount, std::nullopt});
            // Code 1422 is let through, because an account that was already migrated still needs
            // its password: an error 1422 goes on to the fetch, while any other error ends as
            // failed.
            if (!reply.ok() && reply.error().code != kAlreadyMigratedCode) {
                completion({EmailMigrationOutcome::Kind::failed, reply.error()});
                return;
            }
            const auto account = self->storedAccount(self->c_.user->vpnUsername().value_or(QString()));
            if (!self->c_.user->vpnUsername() || !account) {
                completion({EmailMigrationOutcome::Kind::noMatchingAccount, std::nullopt});
                return;
            }
            // fetchVPNPassword also stores the password, so after a migrated outcome
            // launchAccountStep finds it and needs no second request.
            self->fetchVPNPassword(*account, [completion](LoginResult<QString> fetched) {
                if (fetched.ok())
                    completion({EmailMigrationOutcome::Kind::migrated, std::nullopt});
                else
                    completion({EmailMigrationOutcome::Kind::failed, fetched.error->asError()});
            });
        });
}

// Last step of the launch. With a current user name the result depends on its password: stored,
// fetched now, or failed. Without one it depends on the account list, which is fetched when empty.
void UserAuthentication::launchAccountStep(std::function<void(AppLaunchCase)> completion) {
    if (const auto vpnUsername = c_.user->vpnUsername()) {
        if (hasVPNPassword()) {
            completion({AppLaunchCase::Kind::Authenticated, std::nullopt, std::nullopt});
            return;
        }
        // The password has to be stored together with the account's billing and expiry fields, so
        // a user name that is not in the list cannot be completed.
        const auto account = storedAccount(*vpnUsername);
        if (!account) {
            completion({AppLaunchCase::Kind::InvalidUserDetails, std::nullopt, std::nullopt});
            return;
        }
        fetchVPNPassword(*account, [completion](LoginResult<QString> fetched) {
            if (fetched.ok())
                completion({AppLaunchCase::Kind::Authenticated, std::nullopt, std::nullopt});
            else
                completion({AppLaunchCase::Kind::VpnPasswordError, fetched.error->asError(), fetched.error});
        });
        return;
    }
    // Stored accounts are enough here; no password is fetched, because no account has been chosen
    // yet.
    if (!c_.preference->vpnAccounts().isEmpty()) {
        completion({AppLaunchCase::Kind::Authenticated, std::nullopt, std::nullopt});
        return;
    }
    auto self = shared_from_this();
    // fetchVPNAccounts has saved the profile by now, so a list that is still empty means there is
    // no account to use, and the launch leads to Payment.
    fetchVPNAccounts([self, completion](Result<ProfileResponseModel> profile) {
        if (!profile.ok())
            completion({AppLaunchCase::Kind::UserInfoError, profile.error(), std::nullopt});
        else if (self->c_.preference->vpnAccounts().isEmpty())
            completion({AppLaunchCase::Kind::Payment, std::nullopt, std::nullopt});
        else
            completion({AppLaunchCase::Kind::Authenticated, std::nullopt, std::nullopt});
    });
}

void UserAuthentication::showMigrationCompleteBar() {
    TopbarNotification bar;
    bar.id = QStringLiteral("MigrateToEmail");
    bar.title = QStringLiteral("Migration Complete");
    bar.message = QStringLiteral("You can use the app now. Check your email for further details");
    bar.closeable = true;
    bar.color = TopbarNotification::Color::Green;
    // The bar has no buttons, so the view is tracked with empty button titles.
    trackTopbarView(bar);
    post(kShowNotification, bar);
}

// MARK: tracking

void UserAuthentication::trackTopbarView(const TopbarNotification &n) {
    // Title and message are joined by a space into one value, here "Migration Complete You can use
    // the app now." and so on.
    c_.eventTracker->track(AnalyticsEvent::ViewTopbar,
                           QVariantMap{{"message", n.title + QLatin1Char(' ') + n.message},
                                       {"primary_cta_title", n.primaryButtonTitle.value_or(QString())},
                                       {"secondary_cta_title", n.secondaryButtonTitle.value_or(QString())},
                                       {"persistent", n.closeable}});
}

// Sends an event with two properties, one named by the caller and "action". The parameter key
// hides the file's key() helper inside this method.
void UserAuthentication::trackEvent(AnalyticsEvent event, const QString &key, const QString &value,
                                    const QString &action) {
    c_.eventTracker->track(event, QVariantMap{{key, value}, {QStringLiteral("action"), action}});
}

// This and the two methods below only fix the event and the name of its first property.
void UserAuthentication::trackRetryFetchUserDetails(const QString &method, const QString &action) {
    trackEvent(AnalyticsEvent::ClickRetryFetchUserDetails, QStringLiteral("method"), method, action);
}

void UserAuthentication::trackMigrationPopupView(const QString &loginVia, const QString &action) {
    trackEvent(AnalyticsEvent::ViewMigrationPopup, QStringLiteral("login_via"), loginVia, action);
}

void UserAuthentication::trackMigrationProceed(const QString &loginVia, const QString &action) {
    trackEvent(AnalyticsEvent::ProceedMigration, QStringLiteral("login_via"), loginVia, action);
}

} // namespace vorlan::account
