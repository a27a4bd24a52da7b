/*
 * Runs one update check from a user's request to its alerts, through replaceable function members
 * that `standard()` binds to the app's services. `run()` works in a fixed order: VPN status,
 * search sheet, flag, request. The outcome arrives later in a callback that owns copies of what it
 * needs. The "manually check" flag links this code to the update screen, which clears it when
 * shown, while a failed check clears it here.
 */
#include "app/settings/UpdateCheck.h"

#include "app/account/AccountApi.h"
#include "app/account/VORLANVPNService.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "sdk/KyrelManager.h"

namespace vorlan::settings {

ManualUpdateCheck ManualUpdateCheck::standard() {
    ManualUpdateCheck check;
    check.vpnStatus = [] {
        // With no SDK instance the status counts as disconnected, so the check goes ahead.
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : int(sdk::StatusDisconnected);
    };
    check.alerts = ui::AlertPresenter::shared();
    check.localized = [](const char *key) { return foundation::localized(key); };
    check.request = [](std::function<void(Reply)> done) {
        account::AccountApi::overNetworking()->checkUpdate(std::move(done));
    };
    check.handleResult = [](const Reply &reply) {
        foundation::AppPreferences appPreferences;
        account::VORLANVPNService::handleUpdateCheckResult(
            reply, false, appPreferences, foundation::MainBundle::shortVersion(), [](Reply) {});
    };
    check.preferences = std::make_shared<foundation::PreservedPreferences>();
    return check;
}

void ManualUpdateCheck::run() const {
    auto text = [this](const char *key) { return localized ? localized(key) : QString::fromLatin1(key); };
    const int status = vpnStatus ? vpnStatus() : int(sdk::StatusDisconnected);
    if (sdk::isBusyStatus(status)) {
        if (alerts)
            alerts->present({QStringLiteral("disconnectBeforeUpdate"),
                             text("warning"),
                             text("update.check.alert.disconnect"),
                             {},
                             ui::AlertStyle::Warning},
                            {});
        return;
    }
    if (alerts)
        alerts->present({QStringLiteral("updateSearch"),
                         text("update.check.alert.title"),
                         text("update.check.alert.message"),
                         {},
                         ui::AlertStyle::Informational},
                        {});
    if (!request) return;
    if (preferences) preferences->setManuallyCheckForUpdate(true);
    // Both texts are resolved before the request because `text` captures `this`.
    // `checkForUpdateManually()` runs on a temporary that is gone once the call returns, so the
    // callback may use only its own copies.
    const QString failedTitle = text("update.check.failed.title");
    const QString failedMessage = text("update.check.failed.message");
    request([alerts = alerts, handle = handleResult, preferences = preferences, failedTitle,
             failedMessage](Reply reply) {
        // The handler sees failed replies as well as good ones, so it must not assume that a model
        // is present.
        if (handle) handle(reply);
        if (reply.ok()) return; // announced as "VersionCheckApiResponded"
        // A failed check says so; it is not reported as "up to date".
        if (preferences) preferences->setManuallyCheckForUpdate(false);
        if (!alerts) return;
        // The search sheet has to go before the failure alert takes its place.
        alerts->dismissAttachedSheet();
        const QString detail = reply.error().message;
        alerts->present({QStringLiteral("updateCheckFailed"),
                         failedTitle,
                         failedMessage + (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail),
                         {},
                         ui::AlertStyle::Warning},
                        {});
    });
}

void checkForUpdateManually() {
    ManualUpdateCheck::standard().run();
}

} // namespace vorlan::settings
