/*
 * Passes the kill switch setting on to a callback whenever a notification says that the setting or
 * the user behind it may have changed. Each notification runs the same closure, which reads the
 * setting afresh rather than using the notification's content.
 */
#include "app/vpn/KillSwitchHelperLink.h"

#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/firewall/FirewallManager.h"

#include <vector>

namespace vorlan::vpn {

// Held through a shared pointer so that closures can watch it weakly.
struct KillSwitchHelperLink::State {
    std::function<bool()> killSwitchOn;
    std::function<void(bool)> keepConnected;
    std::vector<platform::ObserverToken> tokens;
};

KillSwitchHelperLink::KillSwitchHelperLink(std::function<bool()> killSwitchOn,
                                           std::function<void(bool)> keepConnected)
    : state_(std::make_shared<State>()) {
    state_->killSwitchOn = std::move(killSwitchOn);
    state_->keepConnected = std::move(keepConnected);
    // A weak reference lets a closure still queued after the link is destroyed do nothing; lock()
    // keeps the state alive while the callbacks run.
    const std::weak_ptr<State> weak = state_;
    const auto apply = [weak] {
        if (const auto state = weak.lock()) state->keepConnected(state->killSwitchOn());
    };
    // The setting itself, and the moments another user's settings come in.
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const char *name :
         {foundation::notifications::kKillSwitchSettingChanged,
          foundation::notifications::kPreferencesRefreshed, foundation::notifications::kPreferencesCleared,
          foundation::notifications::kLoggedInChanged})
        state_->tokens.push_back(center.addObserver(
            QString::fromLatin1(name), [apply](const platform::Notification &) { apply(); },
            platform::DispatchQueue::main()));
    // The first run is queued rather than called, so keepConnected runs on the main queue
    // whichever thread constructs the link.
    platform::DispatchQueue::main()->async(apply);
}

KillSwitchHelperLink::~KillSwitchHelperLink() = default;

// The static is initialised once, so further calls add no second link.
void KillSwitchHelperLink::startStandard() {
    // Never destroyed: it outlives the notification center's last post.
    static const auto *link = new KillSwitchHelperLink(
        [] {
            // Built anew on each read, so no user object from an earlier login is held on to.
            const auto defaults = platform::UserDefaults::standard();
            return foundation::PreservedPreferences(defaults, foundation::User(defaults)).enableIKS();
        },
        [](bool keep) { sdk::FirewallManager::shared().setKeepConnected(keep); });
    (void)link;
}

} // namespace vorlan::vpn
