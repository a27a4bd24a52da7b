#pragma once
// The system around the provider inside the tunnel program: turns control
// frames into provider calls, sends completions, replies, the reasserting
// flag and log lines back, applies network settings to the tun interface, and
// ends the process when the provider asks.
#include "tunnel/ControlChannel.h"
#include "tunnel/LinuxNetworkConfigurator.h"
#include "tunnel/TunnelProvider.h"

#include <memory>

namespace vorlan::tunnel {

class TunnelHost : public TunnelSystem, public std::enable_shared_from_this<TunnelHost> {
public:
    using ProviderFactory = std::function<std::shared_ptr<TunnelProvider>(std::shared_ptr<TunnelSystem>)>;
    using Exit = std::function<void(int status)>;

    // A stop for a redial (the client's "stop" with "hold", or the tunnel
    // ending on its own) leaves traffic held (no route outside the tunnel)
    // for the next tunnel. The program then stays, its children ended, until
    // the client hands the hold over (the next tunnel took it), releases it
    // or closes the channel: all but a hand-over release it. However long a
    // redial takes, only the client knows whether one is still coming.
    struct Hold {
        // Withdraws the settings leaving a hold; false when none was needed.
        std::function<bool(const QStringList &pass)> withdrawHolding;
        // A start takes over what the tunnel it replaces left in place.
        std::function<void(const QStringList &pass)> adopt;
        std::function<void()> release;
        std::function<void()> endChildren;
        // From the start on something may be in place that a death of the
        // program must not leave behind; `pass` as for withdrawHolding.
        std::function<void(const QStringList &pass)> arm;
    };

    TunnelHost(std::unique_ptr<ControlChannel> channel, std::shared_ptr<NetworkSettingsApplier> settings,
               std::function<void()> withdrawSettings, ProviderFactory factory, Exit exit);
    void setHold(Hold hold) { hold_ = std::move(hold); }
    // Asked at each start request: an error refuses the start with it.
    void setStartCheck(std::function<std::optional<ProviderError>()> check) {
        startCheck_ = std::move(check);
    }
    void start();
    // Stops the tunnel and ends the program, as when the channel closes (the
    // program was told to terminate).
    void stop() {
        clientGone_ = true;
        stopProvider();
    }
    // A start request has come.
    bool started() const { return provider_ != nullptr; }

    void apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) override;
    void cancelTunnel(const std::optional<ProviderError> &error) override;
    void reassertingChanged(bool reasserting) override;
    void log(const QString &line) override;
    void exitProcess(int status) override;
    // Tells the client whether the tunnel's DNS servers are in place: the
    // first time, then at each change.
    void dnsApplied(const std::optional<QString> &notApplied);
    // A system-wide notification by name, for the client to post on the session bus.
    bool postNotification(const QString &name);

private:
    void handle(const QJsonObject &message);
    void stopProvider();
    void linger(int status);
    void endHold(bool release, int status);

    std::unique_ptr<ControlChannel> channel_;
    std::shared_ptr<NetworkSettingsApplier> settings_;
    std::function<void()> withdrawSettings_;
    ProviderFactory factory_;
    Exit exit_;
    std::shared_ptr<TunnelProvider> provider_;
    bool providerActive_ = false; // started and not failed
    std::optional<bool> dnsProtected_;
    Hold hold_;
    std::function<std::optional<ProviderError>()> startCheck_;
    bool holdOnExit_ = false;
    bool lingering_ = false;
    int lingerStatus_ = 0;
    bool clientGone_ = false; // nobody will redial: nothing is held
    QStringList pass_;        // the client's services, let through a hold
};

} // namespace vorlan::tunnel
