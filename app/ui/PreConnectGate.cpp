/*
 * Decides whether a connection may start and routes requests for tabs and the preferences window
 * to callbacks set by the shell. canConnect() turns the user's name and status into a GateDecision
 * and, unless that is Allow, shows the matching dialog. The tab methods all end in
 * showController(), which calls the bound poster or, when none is set, posts a notification. Both
 * callbacks are process-wide state behind one lock.
 */
#include "app/ui/PreConnectGate.h"

#include "app/foundation/PreservedPreferences.h"
#include "app/ui/Alert.h"
#include "platform/NotificationCenter.h"

#include <mutex>

namespace vorlan::ui {

namespace {
// Guards both slots below. Callers copy the callback under the lock and run it after releasing it,
// because a callback that set a new one would otherwise deadlock on this non-recursive mutex.
std::mutex posterLock;
// Empty until the shell binds it. The reference may be used only while posterLock is held.
BaseViewController::ShowControllerPoster &posterSlot() {
    static BaseViewController::ShowControllerPoster poster;
    return poster;
}

BaseViewController::PreferencesSeguePerformer &performerSlot() {
    static BaseViewController::PreferencesSeguePerformer performer;
    return performer;
}

void showController(int tab) {
    BaseViewController::ShowControllerPoster poster;
    {
        std::lock_guard guard(posterLock);
        poster = posterSlot();
    }
    if (poster)
        poster(tab);
    else
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("AppShowController"),
                                                           std::any(tab));
}
} // namespace

GateDecision preConnectDecision(const std::optional<QString> &vpnUsername, foundation::User::Status status) {
    using Status = foundation::User::Status;
    // The name is checked before the status, so even an Active user with an empty name gets
    // SubscriptionRequired.
    if (!vpnUsername || vpnUsername->isEmpty()) return GateDecision::SubscriptionRequired;
    switch (status) {
    case Status::Active:
        return GateDecision::Allow;
    case Status::Expired:
        return GateDecision::AccountExpired;
    case Status::Disabled:
        return GateDecision::AccountDisabled;
    default:
        return GateDecision::AccountNotActive;
    }
}

void BaseViewController::setShowControllerPoster(ShowControllerPoster poster) {
    std::lock_guard guard(posterLock);
    posterSlot() = std::move(poster);
}

void BaseViewController::setPreferencesSeguePerformer(PreferencesSeguePerformer performer) {
    std::lock_guard guard(posterLock);
    performerSlot() = std::move(performer);
}

bool BaseViewController::canPerformPreferencesSegue() {
    std::lock_guard guard(posterLock);
    return bool(performerSlot());
}

void BaseViewController::performPreferencesSegue(int tab) {
    PreferencesSeguePerformer performer;
    {
        std::lock_guard guard(posterLock);
        performer = performerSlot();
    }
    // Unlike showController(), there is no notification to fall back on, so callers can ask
    // canPerformPreferencesSegue() first.
    if (performer) performer(tab);
}

void BaseViewController::showLocationsTab() {
    showController(kLocationsTab);
}

void BaseViewController::showPreferencesTab() {
    showController(kPreferencesTab);
}

void BaseViewController::showTab(int tab) {
    showController(tab);
}

bool BaseViewController::canConnect() {
    return canConnect(foundation::User());
}

bool BaseViewController::canConnect(const foundation::User &user, Alert *alert) {
    const GateDecision decision = preConnectDecision(user.vpnUsername(), user.status());
    if (decision == GateDecision::Allow) return true;
    Alert fresh;
    // The local Alert serves when the caller passes none; it lives until this method returns.
    Alert &dialog = alert ? *alert : fresh;
    // Every refusal says why; a silent refusal looks like a dead button.
    switch (decision) {
    case GateDecision::SubscriptionRequired:
        dialog.showSubscriptionRequired();
        break;
    case GateDecision::AccountExpired:
        dialog.showAccountExpired();
        break;
    case GateDecision::AccountDisabled:
        // The dialog gets preferences built over the same defaults as the user that was checked,
        // not over the standard ones.
        dialog.showAccountDisabled(std::make_shared<foundation::PreservedPreferences>(
            user.defaults(), foundation::User(user.defaults())));
        break;
    case GateDecision::AccountNotActive:
        dialog.showAccountNotActive();
        break;
    // Allow has already returned above; the case is here so the switch names every decision.
    case GateDecision::Allow:
        break;
    }
    return false;
}

bool BaseViewController::isAccountExpired() {
    return isAccountExpired(foundation::User());
}

bool BaseViewController::isAccountExpired(const foundation::User &user) {
    // Looks at the status alone, so an expired user without a VPN name counts as expired here,
    // while canConnect() reports a missing subscription.
    return user.status() == foundation::User::Status::Expired;
}

void BaseViewController::showAccountExpired() {
    Alert().showAccountExpired();
}

void BaseViewController::showMenu() {
    showController(kTabsTab);
}

void BaseViewController::back() {
    showController(kDashboardTab);
}

} // namespace vorlan::ui
