#pragma once
// The manual update check, one for every place that offers it (the about box,
// the app settings pane's version row, the shell's menu action). Refused while
// the VPN is busy; otherwise the looking-for-update sheet stays up while the
// request runs. A reply is stored and announced as "VersionCheckApiResponded"
// (not silent) and the routing screen answers it; a failed check says so.
#include "app/account/AccountReplies.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Error.h"

#include <functional>
#include <memory>

namespace vorlan::settings {

struct ManualUpdateCheck {
    using Reply = Result<account::CheckUpdateVersionModel>;

    std::function<int()> vpnStatus; // the SDK's status; 2–5 refuse the check
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::function<QString(const char *key)> localized;
    // Sends the update-check request; the reply goes to the callback once.
    std::function<void(std::function<void(Reply)>)> request;
    // Stores and announces a reply as not silent.
    std::function<void(const Reply &)> handleResult;
    // "manuallyCheckForUpdate" is set while a check runs, so that an offer is
    // shown even with automatic checks off.
    std::shared_ptr<foundation::PreservedPreferences> preferences;

    // Over the SDK's status, the shared presenter, the shared API client, the
    // stored preferences and the bundle's version.
    static ManualUpdateCheck standard();

    void run() const;
};

// ManualUpdateCheck::standard().run(): what a "Check for update" control calls.
void checkForUpdateManually();

} // namespace vorlan::settings
