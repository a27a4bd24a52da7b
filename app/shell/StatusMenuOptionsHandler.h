#pragma once
// The core set-up (reachability, analytics, VPN SDK), run synchronously on a
// serial queue at start and again after every sign-in ("FetchNotifications"),
// and the actions of the status-menu items (update check, support, FAQ, log out).
#include "app/account/AccountReplies.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/shell/VpnControl.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace vorlan::shell {

inline constexpr const char *kFetchNotifications = "FetchNotifications";

class StatusMenuOptionsHandler {
public:
    using UpdateReply = Result<account::CheckUpdateVersionModel>;
    struct Collaborators {
        std::function<void()> startReachability;   // listening on the main queue
        std::function<void()> initializeAnalytics; // main instance, 60 s flush
        std::function<void()> configureSDK;        // with the stored user
        std::shared_ptr<VpnControl> vpn;
        std::shared_ptr<ui::AlertPresenter> alerts;
        std::function<QString(const char *key)> localized;
        // Sends the update-check request; the reply goes to `done` once.
        std::function<void(std::function<void(UpdateReply)>)> requestUpdateCheck;
        // Stores and announces a reply (not silent).
        std::function<void(const UpdateReply &)> handleUpdateCheckResult;
        std::shared_ptr<foundation::PreservedPreferences> preference; // "manuallyCheckForUpdate"
        std::function<void(const QUrl &)> openUrl;
        QUrl liveChatUrl;
        QUrl faqUrl;
        std::function<void()> logout;
    };

    explicit StatusMenuOptionsHandler(Collaborators collaborators);

    // Returns once all three steps have run.
    void setUpCore();
    void checkForUpdate();
    void contactSupport();
    void showFaq();
    void logout();

    int setUpRuns() const { return runs_; }

private:
    void coreSetUp();

    Collaborators c_;
    std::shared_ptr<platform::DispatchQueue> serialQueue_;
    int runs_ = 0;
    platform::ObserverToken fetchToken_;
};

} // namespace vorlan::shell
