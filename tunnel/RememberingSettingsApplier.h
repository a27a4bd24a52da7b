#pragma once
// Remembers the last settings that carry DNS settings (the complete settings a
// connection brings, not the empty ones of a pause), so a resume can put them
// back; then passes every request on unchanged.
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

private:
    std::shared_ptr<NetworkSettingsApplier> next_;
    mutable std::mutex mutex_;
    std::optional<TunnelNetworkSettings> stored_;
};

} // namespace vorlan::tunnel
