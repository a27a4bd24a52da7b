#pragma once
// The one object that receives the SDK's callbacks: it turns them into the
// application's broadcasts. One listener is current per process (made by
// Kyrel::configureSDK); the SDK holds it by shared pointer, so a listener
// replaced by a second set-up lives until the SDK's last call into it returns.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/vpn/KyrelTypes.h"
#include "sdk/KyrelDelegates.h"

#include <functional>
#include <memory>

namespace vorlan::vpn {

class StateListener : public sdk::KyrelManagerDelegate,
                      public sdk::KyrelShieldManagerDelegate,
                      public sdk::ExtensionManagerDelegate {
public:
    using StateChanged = std::function<void(quint64 code)>;
    using PacketsTransmitted =
        std::function<void(std::optional<quint64> received, std::optional<quint64> sent)>;

    StateListener(std::shared_ptr<foundation::AppPreferences> appPreference,
                  std::shared_ptr<analytics::EventTracker> eventTracker,
                  std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                  bool publicIpAddressUpdated, StateChanged stateChanged,
                  PacketsTransmitted packetsTransmitted);

    const std::shared_ptr<foundation::AppPreferences> appPreference;
    const std::shared_ptr<analytics::EventTracker> eventTracker;
    const std::shared_ptr<foundation::PreservedPreferences> preservedPreferences;
    bool publicIpAddressUpdated = false;
    const StateChanged stateChanged;
    const PacketsTransmitted packetsTransmitted;

    // The traffic handler: updates the process's totals and posts them as
    // "KyrelManagerTransmittedPackets".
    static void handlePacketsTransmitted(std::optional<quint64> received, std::optional<quint64> sent);

    // --- SDK callbacks ---
    void kyrelManagerDidInitialized(sdk::KyrelManager &manager) override;
    void kyrelManagerDidDisconnect(const std::optional<sdk::KyrelConnectionDetails> &details) override;
};

} // namespace vorlan::vpn
