#pragma once
// The callbacks the SDK makes. All run on the SDK's callback thread (one
// serial queue per manager), in the order the events happened.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/firewall/KillSwitchEndpoint.h"

#include <functional>
#include <optional>

namespace vorlan::sdk {

class KyrelManager;

class KyrelManagerDelegate {
public:
    virtual ~KyrelManagerDelegate() = default;
    virtual void kyrelManagerDidInitialized(KyrelManager &manager) {}
    virtual void kyrelManagerDidConnecting(KyrelManager &manager) {}
    virtual void kyrelManagerDidConnect(const std::optional<KyrelConnectionDetails> &details) {}
    virtual void kyrelManagerDidDisconnect(const std::optional<KyrelConnectionDetails> &details) {}
    virtual void kyrelManagerOnRedialing(const std::optional<KyrelConnectionDetails> &details,
                                         const std::optional<Error> &error) {}
    virtual void kyrelManagerDialErrorReceived(const std::optional<Error> &error,
                                               const std::optional<KyrelConnectionDetails> &details) {}
    virtual void kyrelManagerOnUnableToAccessInternet(KyrelManager &manager,
                                                      const std::optional<KyrelConnectionDetails> &details) {}
    virtual void kyrelManagerDidReceivedConnectedLocation(const std::optional<KyrelLocation> &location,
                                                          const std::optional<Error> &error) {}
    virtual void kyrelManagerDidPaused(KyrelManager &manager) {}
    // Called once, from any thread: with no error the step goes on; with one
    // the attempt ends with it (a dial error) and nothing more goes out.
    using Proceed = std::function<void(std::optional<Error> refusal)>;
    // Before each dial of a server (`details` names it, its port and
    // protocol): the dial starts when `proceed` says so.
    virtual void kyrelManagerWillDial(const KyrelConnectionDetails &details, Proceed proceed) {
        proceed(std::nullopt);
    }
    // At a connection request that must ask the inventory service before it
    // can dial, before anything of it goes out: the service's endpoints
    // (address literals, TCP and the service's port; empty when its name
    // could not be resolved). The request goes on when `proceed` says so. A
    // request the cached inventory answers skips this.
    virtual void kyrelManagerWillReachInventory(const QList<KillSwitchEndpoint> &endpoints, Proceed proceed) {
        proceed(std::nullopt);
    }
};

enum class KyrelShieldStatus { Disabled, Enabling, Enabled, Failed };

// The tracker blocker's callbacks (this platform's SDK has no tracker
// blocker, so nothing calls them; the application still registers).
class KyrelShieldManagerDelegate {
public:
    virtual ~KyrelShieldManagerDelegate() = default;
    virtual void onKyrelShieldStatusChange(KyrelShieldStatus status, const std::optional<Error> &error,
                                           const std::optional<QString> &message) {}
    virtual void onKyrelShieldDataReceived(const std::optional<qint64> &totalCount) {}
};

class ExtensionManagerDelegate {
public:
    virtual ~ExtensionManagerDelegate() = default;
    virtual void requestNeedsUserApproval(const QString &bundleId) {}
    virtual void requestFailed(const QString &bundleId, const Error &error) {}
    // result: 0 completed, 1 completes after a restart.
    virtual void requestCompleted(const QString &bundleId, qint64 result) {}
};

} // namespace vorlan::sdk
