/*
 * Hands a provider's requests to the system that runs it. Settings pass through a chain that
 * starts as the system alone and gains a remembering link once installSettingsMemory() has run;
 * cancel, reasserting and log go straight to the system. The mutex guards the chain, the memory
 * and the configuration, and is released before settings are applied or read back.
 */
#include "tunnel/TunnelProvider.h"

#include "tunnel/RememberingSettingsApplier.h"

namespace vorlan::tunnel {

TunnelProvider::TunnelProvider(std::shared_ptr<TunnelSystem> system)
    : system_(std::move(system)), applier_(system_) {}

TunnelProvider::~TunnelProvider() = default;

void TunnelProvider::setProviderConfiguration(std::optional<QVariantMap> configuration) {
    std::lock_guard lock(mutex_);
    providerConfiguration_ = std::move(configuration);
}

std::optional<QVariantMap> TunnelProvider::providerConfiguration() const {
    std::lock_guard lock(mutex_);
    return providerConfiguration_;
}

void TunnelProvider::setTunnelNetworkSettings(const std::optional<TunnelNetworkSettings> &settings,
                                              SettingsCompletion completion) {
    // Applied through a copy, outside the lock: a completion may call
    // getStoredTunnelNetworkSettings(), which takes the same non-recursive mutex.
    std::shared_ptr<NetworkSettingsApplier> applier;
    {
        std::lock_guard lock(mutex_);
        applier = applier_;
    }
    applier->apply(settings, std::move(completion));
}

void TunnelProvider::cancelTunnelWithError(const std::optional<ProviderError> &error) {
    system_->cancelTunnel(error);
}

void TunnelProvider::setReasserting(bool reasserting) {
    // Only a change is reported: true set twice reaches the system once.
    if (reasserting_.exchange(reasserting) != reasserting) system_->reassertingChanged(reasserting);
}

void TunnelProvider::log(const QString &line) {
    system_->log(line);
}

void TunnelProvider::installSettingsMemory() {
    std::lock_guard lock(mutex_);
    if (memory_) return;
    // Wraps the applier in use, so settings still reach the system behind it.
    memory_ = std::make_shared<RememberingSettingsApplier>(applier_);
    applier_ = memory_;
}

std::optional<TunnelNetworkSettings> TunnelProvider::getStoredTunnelNetworkSettings() const {
    std::shared_ptr<RememberingSettingsApplier> memory;
    {
        std::lock_guard lock(mutex_);
        memory = memory_;
    }
    return memory ? memory->stored() : std::nullopt;
}

} // namespace vorlan::tunnel
