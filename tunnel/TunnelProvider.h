#pragma once
// The base of every packet-tunnel provider (stands in for the platform's
// provider class): the operations the system calls, and what a provider may
// ask of the system (network settings, cancel, the reasserting flag, the log).
#include "tunnel/ProviderError.h"
#include "tunnel/TunnelSystem.h"

#include <QByteArray>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>

namespace vorlan::tunnel {

class RememberingSettingsApplier;

class TunnelProvider {
public:
    using StartCompletion = std::function<void(std::optional<ProviderError>)>;
    using ReplyHandler = std::function<void(std::optional<QByteArray>)>;

    explicit TunnelProvider(std::shared_ptr<TunnelSystem> system);
    virtual ~TunnelProvider();
    TunnelProvider(const TunnelProvider &) = delete;
    TunnelProvider &operator=(const TunnelProvider &) = delete;

    virtual void startTunnel(const QVariantMap &options, StartCompletion completion) = 0;
    virtual void stopTunnel(int reason, std::function<void()> completion) = 0;
    // An empty `reply` means the sender wants no answer.
    virtual void handleAppMessage(const QByteArray &message, ReplyHandler reply) = 0;
    virtual void sleep(std::function<void()> completion) = 0;
    virtual void wake() = 0;

    // The provider configuration of the tunnel's protocol, absent when the
    // system was given none.
    void setProviderConfiguration(std::optional<QVariantMap> configuration);
    std::optional<QVariantMap> providerConfiguration() const;

    void setTunnelNetworkSettings(const std::optional<TunnelNetworkSettings> &settings,
                                  SettingsCompletion completion);
    void cancelTunnelWithError(const std::optional<ProviderError> &error);
    bool reasserting() const { return reasserting_; }
    void setReasserting(bool reasserting);
    void log(const QString &line);

    // Puts the settings memory in front of the system's settings operation;
    // later calls leave the one installed in place.
    void installSettingsMemory();
    // The last complete settings (addresses or DNS) applied since the memory was installed.
    std::optional<TunnelNetworkSettings> getStoredTunnelNetworkSettings() const;

protected:
    TunnelSystem &system() { return *system_; }

private:
    std::shared_ptr<TunnelSystem> system_;
    mutable std::mutex mutex_;
    std::shared_ptr<NetworkSettingsApplier> applier_;
    std::shared_ptr<RememberingSettingsApplier> memory_;
    std::optional<QVariantMap> providerConfiguration_;
    std::atomic<bool> reasserting_{false};
};

} // namespace vorlan::tunnel
