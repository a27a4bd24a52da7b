#include "tunnel/RememberingSettingsApplier.h"

namespace vorlan::tunnel {

bool RememberingSettingsApplier::isComplete(const std::optional<TunnelNetworkSettings> &settings) {
    // A server that pushes no DNS still brings addresses; remembering only DNS-carrying
    // settings left such a tunnel withdrawn after a resume.
    return settings && (settings->ipv4Settings || settings->ipv6Settings || settings->dnsSettings);
}

void RememberingSettingsApplier::apply(const std::optional<TunnelNetworkSettings> &settings,
                                       SettingsCompletion completion) {
    if (isComplete(settings)) {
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
