/*
 * Signs the user out and passes on the reply of an update check. A sign-out enters at logout,
 * which goes straight to performLogout when no connection is busy; otherwise it asks first and
 * continues in handleLogoutConfirmation, which disconnects before it reaches performLogout.
 * Nothing is kept here: the steps act on the app manager, the user, the tracker and the hooks of
 * the account environment. An unset hook is skipped, except for the confirm dialog, whose absence
 * ends the logout.
 */
#include "app/account/VORLANVPNService.h"

#include "app/account/VPNPasswordCryptoService.h"
#include "app/api/AppManager.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/KyrelManager.h"

namespace vorlan::account {

namespace {
constexpr int kConfirmResponse = 1000;

// Connecting, connected, pausing or paused. A paused tunnel is still up:
// signing out under it would leave it with nobody to resume or end it, so it
// is confirmed and disconnected like any other connection (as quitting does).
bool holdsConnection(int status) {
    return sdk::isBusyStatus(status);
}

std::shared_ptr<UserAuthentication>
authenticationFrom(const std::function<std::shared_ptr<UserAuthentication>()> &make) {
    return make ? make() : UserAuthentication::makeDefault();
}

// What every sign-out road does first, once it is decided.
void prepareSignOut() {
    // A password reply that arrives after this finds no key, so decryptPassword answers it with
    // noTemporaryKeyPair.
    VPNPasswordCryptoService::shared().deleteTemporaryKey();
    if (auto close = AccountEnvironment::current().closePreferenceWindows) close();
}
} // namespace

void VORLANVPNService::logout(std::shared_ptr<foundation::User> user,
                              std::shared_ptr<analytics::EventTracker> tracker,
                              std::function<std::shared_ptr<UserAuthentication>()> makeAuthentication) {
    const AccountEnvironment environment = AccountEnvironment::current();
    bool busy = false;
    // Without a connection object busy stays false and the sign-out runs at once.
    if (environment.connection) {
        busy = holdsConnection(environment.connection->currentVPNStatus());
    }
    if (!busy) {
        prepareSignOut();
        auto authentication = authenticationFrom(makeAuthentication);
        performLogout(*user, *authentication, *tracker);
        return;
    }
    // Without a way to ask, the session stays: signing out would drop the connection unasked.
    if (!environment.dialogs.confirmLogout) return;
    // The lambda holds its own shared pointers, so user and tracker stay alive however late the
    // answer comes. The factory is called only once the answer is a yes.
    environment.dialogs.confirmLogout([user, tracker, makeAuthentication](int response) {
        handleLogoutConfirmation(response, user, tracker, makeAuthentication);
    });
}

void VORLANVPNService::handleLogoutConfirmation(
    int response, std::shared_ptr<foundation::User> user, std::shared_ptr<analytics::EventTracker> tracker,
    std::function<std::shared_ptr<UserAuthentication>()> makeAuthentication) {
    if (response != kConfirmResponse) return;
    prepareSignOut();
    // The connection is read afresh, not from the copy logout took before the dialog opened.
    if (auto connection = AccountEnvironment::current().connection) connection->disconnectVPN();
    api::AppManager::shared().lastVPNStateConnected = false;
    auto authentication = authenticationFrom(makeAuthentication);
    performLogout(*user, *authentication, *tracker);
}

// Needs collaborators whose auth pointer is set; a tracker without a mixpanel object is fine.
void VORLANVPNService::performLogout(foundation::User &user, UserAuthentication &authentication,
                                     analytics::EventTracker &tracker) {
    authentication.collaborators().auth->oauth().forgetTokens();
    api::AppManager::shared().clearSession(*platform::UserDefaults::standard());
    // The SDK must not keep dialling with the signed-out user's credential.
    if (auto sink = AccountEnvironment::current().credentialSink) sink->clearKyrelCredential();
    user.logout();
    if (tracker.mixpanel()) {
        tracker.mixpanel()->reset({});
        tracker.mixpanel()->clearStoredProperties();
    }
    if (auto remove = AccountEnvironment::current().removeDeliveredNotifications) remove();
}

void VORLANVPNService::handleUpdateCheckResult(
    Result<CheckUpdateVersionModel> result, bool silent, foundation::AppPreferences &appPreferences,
    const QString &runningVersion, const std::function<void(Result<CheckUpdateVersionModel>)> &completion) {
    // A failure goes to the caller alone: no notice is posted and the stored update record stays
    // as it was.
    if (!result.ok()) {
        completion(std::move(result));
        return;
    }
    const CheckUpdateVersionModel &reply = result.value();
    platform::NotificationCenter::defaultCenter().post(kVersionCheckApiResponded,
                                                       VersionCheckNotice{silent, reply});
    foundation::UpdateAvailable update;
    update.availableVersion = reply.version;
    // Taken from the running version, not from the reply.
    update.forcedTillVersion = runningVersion;
    update.releaseNoteURL = reply.release_note_url;
    update.downloadUrl = reply.app_binary_url.value_or(QString());
    update.appHash = reply.app_hash;
    foundation::setEncodedUpdateAvailable(
        *appPreferences.defaults(), update,
        QString::fromLatin1(foundation::AppPreferenceKeys::kUpdateAvailable));
    // reply refers into result, so the move has to come after its last use.
    completion(std::move(result));
}

} // namespace vorlan::account
