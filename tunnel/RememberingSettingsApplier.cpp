#include "tunnel/RememberingSettingsApplier.h"

namespace vorlan::tunnel {

void RememberingSettingsApplier::apply(const std::optional<TunnelNetworkSettings> &settings,
                                       SettingsCompletion completion) {
    if (settings && settings->dnsSettings) {
        std::lock_guard lock(mutex_);
        stored_ = settings;
    }
    next_->apply(settings, std::move(completion));
}

std::optional<TunnelNetworkSettings> RememberingSettingsApplier::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

} // namespace vorlan::tunnel
