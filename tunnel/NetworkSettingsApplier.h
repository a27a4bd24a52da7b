#pragma once
// Something that applies tunnel network settings and reports the outcome.
#include "platform/Error.h"
#include "tunnel/TunnelNetworkSettings.h"

#include <functional>
#include <optional>

namespace vorlan::tunnel {

using SettingsCompletion = std::function<void(std::optional<Error>)>;

class NetworkSettingsApplier {
public:
    virtual ~NetworkSettingsApplier() = default;
    // Absent settings withdraw everything applied before.
    virtual void apply(const std::optional<TunnelNetworkSettings> &settings,
                       SettingsCompletion completion) = 0;
};

} // namespace vorlan::tunnel
