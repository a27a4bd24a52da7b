/*
 * Binds the VPN code's outside dependencies to the process-wide SDK, networking and main-queue
 * objects. Firewall calls pass straight through to the SDK's shared manager, which gets the
 * completion. Most seams are lambdas that look up their target when called, so building the set
 * does not need the SDK manager to exist yet.
 */
#include "app/vpn/VpnSeams.h"

#include "app/api/Networking.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/vpn/Kyrel.h"
#include "platform/Dispatch.h"
#include "sdk/ExtensionManager.h"
#include "sdk/firewall/FirewallManager.h"

#include <QNetworkInformation>

namespace vorlan::vpn {
namespace {

class SdkFirewall : public FirewallControl {
public:
    void enableFirewall(const QString &ipAddress, const QString &protocol, Completion completion) override {
        sdk::FirewallManager::shared().enableFirewall(ipAddress, protocol, std::move(completion));
    }
    void enableFirewall(const QList<sdk::KillSwitchEndpoint> &endpoints, Completion completion) override {
        sdk::FirewallManager::shared().enableFirewall(endpoints, std::move(completion));
    }
    void disableFirewall(Completion completion) override {
        sdk::FirewallManager::shared().disableFirewall(std::move(completion));
    }
    void isAnyFirewallEnabled(std::function<void(Result<bool>)> completion) override {
        sdk::FirewallManager::shared().isAnyFirewallEnabled(std::move(completion));
    }
};

// Doubt counts as reachable, so a dial is not held back for lack of information. The manager's
// known status wins; Qt is asked only while that status is Unknown.
bool networkReachableNow() {
    api::ReachabilitySource *manager = api::Networking::shared().reachablityManager();
    if (!manager) return true;
    const auto status = manager->lastStatus();
    if (status != api::ReachabilityStatus::Unknown) return status == api::ReachabilityStatus::Reachable;
    // Null until a Qt backend is loaded. Only Disconnected gives false: Local, Site and Unknown
    // all pass as reachable.
    if (auto *info = QNetworkInformation::instance())
        return info->reachability() != QNetworkInformation::Reachability::Disconnected;
    return true;
}

} // namespace

// Built on the first call, then the same object for every caller; the static keeps it alive until
// exit.
std::shared_ptr<FirewallControl> FirewallControl::shared() {
    static const std::shared_ptr<FirewallControl> firewall = std::make_shared<SdkFirewall>();
    return firewall;
}

VpnSeams VpnSeams::standard() {
    VpnSeams seams;
    seams.sharedManager = [] { return sdk::KyrelManager::sharedInstance(); };
    seams.networkReachable = &networkReachableNow;
    seams.firewall = FirewallControl::shared();
    seams.mainAfter = [](std::chrono::milliseconds delay, std::function<void()> block) {
        platform::DispatchQueue::main()->asyncAfter(delay, std::move(block));
    };
    seams.activateExtension = [](const QString &name) { sdk::ExtensionManager::shared().activate(name); };
    seams.fetchRecommendedLocation = [] {
        // A new facade for each call; if none can be made, the request is silently dropped.
        if (auto kyrel = Kyrel::makeDefault()) kyrel->fetchRecommendedLocation();
    };
    seams.addToRecents = [](const inventory::ServerPtr &server) {
        if (auto fetcher = inventory::KyrelDataFetcher::makeDefault()) fetcher->addToRecents(server);
    };
    return seams;
}

} // namespace vorlan::vpn
