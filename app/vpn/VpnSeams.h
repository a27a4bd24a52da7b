#pragma once
// What the facade and the state listener reach outside the SDK manager: the
// network's reachability, the kill-switch firewall, the main-queue timer,
// extension activation, the recommended-location fetch and the recents.
// standard() gives the process's real ones; tests put their own in.
#include "app/inventory/model/Server.h"
#include "platform/Error.h"
#include "sdk/KyrelManager.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlan::vpn {

// The kill-switch firewall (the SDK's firewall manager behind it).
class FirewallControl {
public:
    using Completion = std::function<void(Status)>;
    virtual ~FirewallControl() = default;
    virtual void enableFirewall(const QString &ipAddress, const QString &protocol, Completion completion) = 0;
    // Only these hosts pass outside the tunnel (before a dial).
    virtual void enableFirewall(const QList<sdk::KillSwitchEndpoint> &endpoints, Completion completion) = 0;
    virtual void disableFirewall(Completion completion) = 0;
    virtual void isAnyFirewallEnabled(std::function<void(Result<bool>)> completion) = 0;
    // Over the SDK's shared firewall manager.
    static std::shared_ptr<FirewallControl> shared();
};

struct VpnSeams {
    // The SDK's shared manager (none before the set-up).
    std::function<std::shared_ptr<sdk::KyrelManager>()> sharedManager;
    // False only when a reachability manager exists and reports no network.
    std::function<bool()> networkReachable;
    std::shared_ptr<FirewallControl> firewall;
    using MainAfter = std::function<void(std::chrono::milliseconds delay, std::function<void()> block)>;
    // Runs `block` on the main queue after `delay`.
    MainAfter mainAfter;
    // Asks the SDK's extension manager to activate an extension.
    std::function<void(const QString &systemExtensionName)> activateExtension;
    // A facade over the default collaborators fetches the recommended location.
    std::function<void()> fetchRecommendedLocation;
    // A data fetcher over the default collaborators adds a server to the recents.
    std::function<void(const inventory::ServerPtr &)> addToRecents;

    static VpnSeams standard();
};

} // namespace vorlan::vpn
