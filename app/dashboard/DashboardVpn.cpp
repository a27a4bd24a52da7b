/*
 * Forwards the dashboard's requests to the SDK's shared manager, looked up anew on each call so
 * that one created later is used at once. Without a manager, queries answer 0 or nothing, commands
 * do nothing, and pause and resume report an error.
 */
#include "app/dashboard/DashboardVpn.h"

#include "sdk/KyrelManager.h"

namespace vorlan::dashboard {

int SdkDashboardVpn::currentStatus() const {
    auto manager = sdk::KyrelManager::sharedInstance();
    return manager ? manager->getCurrentVPNStatus() : 0;
}

void SdkDashboardVpn::disconnect() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) manager->disconnectVPN();
}

void SdkDashboardVpn::cancel() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) manager->cancelVPN();
}

void SdkDashboardVpn::reconnectWithoutConnectivityCheck() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) {
        // Switched off before the reconnect starts, so that this very attempt goes without the
        // check.
        manager->setDoCheckInternetConnectivity(false);
        manager->reconnectVPN();
    }
}

std::optional<QDateTime> SdkDashboardVpn::connectedTime() const {
    auto manager = sdk::KyrelManager::sharedInstance();
    return manager ? manager->getConnectedTime() : std::nullopt;
}

namespace {
Error notSetUp() {
    return Error{QStringLiteral("Dashboard"), 1, QStringLiteral("The VPN is not set up yet.")};
}
} // namespace

// Without a manager the completion runs on the caller's thread before pause() returns, so callers
// must be ready for an immediate answer.
void SdkDashboardVpn::pause(int timer, std::function<void(std::optional<Error>)> completion) {
    if (auto manager = sdk::KyrelManager::sharedInstance())
        manager->pauseWithTimer(timer, std::move(completion));
    else if (completion)
        completion(notSetUp());
}

void SdkDashboardVpn::resume(std::function<void(std::optional<Error>)> completion) {
    if (auto manager = sdk::KyrelManager::sharedInstance())
        manager->resumeWithCompletion(std::move(completion));
    else if (completion)
        completion(notSetUp());
}

} // namespace vorlan::dashboard
