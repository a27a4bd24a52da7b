#pragma once
// The packet-tunnel provider that runs an OpenVPN connection: it checks the
// provider configuration, drives the OpenVPN client, turns the client's
// events into the status word and start/stop completions, and answers the
// app's PAUSE, RESUME and VPNSTATUS messages.
#include "tunnel/OpenVPNClient.h"
#include "tunnel/TunnelProvider.h"
#include "tunnel/VPNStateManager.h"

#include <memory>
#include <mutex>

namespace vorlan::tunnel {

class KyrelPacketTunnelProvider : public TunnelProvider,
                                  public OpenVPNClientDelegate,
                                  public VPNStateManagerDelegate,
                                  public std::enable_shared_from_this<KyrelPacketTunnelProvider> {
public:
    using ClientFactory = std::function<std::unique_ptr<OpenVPNClient>()>;
    using NotificationPoster = std::function<void(const QString &name, const QVariantMap &userInfo)>;

    struct Dependencies {
        ClientFactory clientFactory;                    // makes the OpenVPN client on first use
        std::shared_ptr<AutoResumeScheduler> scheduler; // default: the main queue
        NotificationPoster postNotification;            // default: the shared Darwin notification manager
        ClientFactory wireGuardFactory;                 // makes the WireGuard client (a "wireguard" start)
        ClientFactory ikev2Factory;                     // makes the IKE client (an "ikev2" or "ipsec" start)
    };

    static constexpr int kDefaultConnectionTimeoutSeconds = 30;
    static constexpr int kMaxConnectionTimeoutSeconds = 60 * 60;
    // "openvpnTimeout" as the start uses it: a start always ends, so zero or
    // less is the default and more than an hour is an hour.
    static int boundedConnectionTimeout(qint64 seconds);
    static constexpr int kClockTickMilliseconds = 1000;
    // A pause longer than a day is refused as an invalid time.
    static constexpr double kMaxPauseSeconds = 24 * 60 * 60;

    // What every start gives the client besides the profile and its time-out
    // (settings, clock tick, cipher suites): known before the start, so the
    // program can start openvpn ahead with it.
    static OpenVPNConfiguration baseConfiguration();
    // The member of a provider configuration that starts another client than
    // OpenVPN ("wireguard", "ikev2" or "ipsec"), or an empty text.
    static QString otherClientKey(const QStringList &configurationKeys);

    KyrelPacketTunnelProvider(std::shared_ptr<TunnelSystem> system, Dependencies dependencies);
    ~KyrelPacketTunnelProvider() override;

    // Creates a provider of type T (this class or a subclass) ready for use.
    template <class T, class... Args> static std::shared_ptr<T> make(Args &&...args) {
        auto provider = std::make_shared<T>(std::forward<Args>(args)...);
        provider->didCreate();
        return provider;
    }

    void startTunnel(const QVariantMap &options, StartCompletion completion) override;
    void stopTunnel(int reason, std::function<void()> completion) override;
    void handleAppMessage(const QByteArray &message, ReplyHandler reply) override;
    void sleep(std::function<void()> completion) override;
    void wake() override;

    // `completion` (optional) gets an error text when the withdrawal failed;
    // a pause refused because the tunnel is already paused completes without one.
    void pauseVPN(std::optional<double> interval,
                  std::function<void(const std::optional<QString> &)> completion = {});
    void resumeVPN(bool manualResume, std::function<void(const QVariantMap &)> completion);
    void handleResumeCompletion(const std::optional<QString> &error, QVariantMap reply, bool manualResume,
                                const std::function<void(const QVariantMap &)> &completion);

    // VPNStateManagerDelegate
    void didTriggerAutoResume() override;

    // OpenVPNClientDelegate
    void configureTunnel(const std::optional<TunnelNetworkSettings> &settings,
                         SettingsCompletion completion) override;
    void handleError(const ProviderError &error) override;
    void handleEvent(const QString &event, const QString &message) override;
    void handleClockTick() override;
    void handleLogMessage(const QString &line) override;

    QString vpnStatusString() const;
    // The status word recorded for an engine event.
    static QString statusWordForEvent(const QString &event);

private:
    void didCreate();
    void startOtherClient(const QVariantMap &configuration, const QString &key, const ClientFactory &factory,
                          StartCompletion completion);
    OpenVPNClient &vpnAdapter();
    void setVpnStatusString(const QString &word);

    Dependencies dependencies_;
    std::shared_ptr<VPNStateManager> vpnStateManager_;
    std::unique_ptr<OpenVPNClient> vpnAdapter_;
    std::mutex handlersMutex_;
    StartCompletion startHandler_;
    bool startSucceeded_ = false; // the start completed without error
    std::function<void()> stopHandler_;
    mutable std::mutex statusMutex_;
    QString vpnStatusString_;
};

} // namespace vorlan::tunnel
