#pragma once
// Remembers the last complete settings applied (those a connection brings:
// addresses or DNS, not the empty ones of a pause nor a withdrawal), so a
// resume can put them back; then passes every request on unchanged.
#include "tunnel/NetworkSettingsApplier.h"

#include <memory>
#include <mutex>

namespace vorlan::tunnel {

class RememberingSettingsApplier : public NetworkSettingsApplier {
public:
    explicit RememberingSettingsApplier(std::shared_ptr<NetworkSettingsApplier> next)
        : next_(std::move(next)) {}

    void apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) override;
    std::optional<TunnelNetworkSettings> stored() const;

    // False for absent settings and for the empty ones a pause applies.
    static bool isComplete(const std::optional<TunnelNetworkSettings> &settings);

private:
    std::shared_ptr<NetworkSettingsApplier> next_;
    mutable std::mutex mutex_;
    std::optional<TunnelNetworkSettings> stored_;
};

} // namespace vorlan::tunnel
