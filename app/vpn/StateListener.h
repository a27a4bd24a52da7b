#pragma once
// The one object that receives the SDK's callbacks: it writes the stores,
// reports analytics, posts the application's broadcasts, drives the kill
// switch and reconnects after a drop. One listener is current per process
// (made by Kyrel::configureSDK); the SDK holds it by shared pointer, so a
// listener replaced by a second set-up lives until the SDK's last call into
// it returns. Every callback runs synchronously on the SDK's thread, except
// the kill-switch enable, which runs on the main queue a second after the
// connected location arrived.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/vpn/KyrelTypes.h"
#include "app/vpn/ReconnectBackoff.h"
#include "app/vpn/VpnSeams.h"
#include "platform/NotificationCenter.h"
#include "sdk/KyrelDelegates.h"

#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlan::vpn {

class StateListener : public sdk::KyrelManagerDelegate,
                      public sdk::KyrelShieldManagerDelegate,
                      public sdk::ExtensionManagerDelegate,
                      public std::enable_shared_from_this<StateListener> {
public:
    using StateChanged = std::function<void(quint64 code)>;
    using PacketsTransmitted =
        std::function<void(std::optional<quint64> received, std::optional<quint64> sent)>;

    StateListener(std::shared_ptr<foundation::AppPreferences> appPreference,
                  std::shared_ptr<analytics::EventTracker> eventTracker,
                  std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                  bool publicIpAddressUpdated, StateChanged stateChanged,
                  PacketsTransmitted packetsTransmitted, VpnSeams seams = VpnSeams::standard());

    const std::shared_ptr<foundation::AppPreferences> appPreference;
    const std::shared_ptr<analytics::EventTracker> eventTracker;
    const std::shared_ptr<foundation::PreservedPreferences> preservedPreferences;
    bool publicIpAddressUpdated = false;
    const StateChanged stateChanged;
    const PacketsTransmitted packetsTransmitted;

    // The traffic handler: updates the process's totals and posts them as
    // "KyrelManagerTransmittedPackets".
    static void handlePacketsTransmitted(std::optional<quint64> received, std::optional<quint64> sent);

    // "Automatic" or the selected protocol's SDK text.
    QString selectedProtocolName() const;

    // --- SDK connection callbacks ---
    void kyrelManagerDidInitialized(sdk::KyrelManager &manager) override;
    void kyrelManagerDidConnecting(sdk::KyrelManager &manager) override;
    void kyrelManagerDidConnect(const std::optional<sdk::KyrelConnectionDetails> &details) override;
    void kyrelManagerDidDisconnect(const std::optional<sdk::KyrelConnectionDetails> &details) override;
    void kyrelManagerOnRedialing(const std::optional<sdk::KyrelConnectionDetails> &details,
                                 const std::optional<Error> &error) override;
    void kyrelManagerDialErrorReceived(const std::optional<Error> &error,
                                       const std::optional<sdk::KyrelConnectionDetails> &details) override;
    void
    kyrelManagerOnUnableToAccessInternet(sdk::KyrelManager &manager,
                                         const std::optional<sdk::KyrelConnectionDetails> &details) override;
    void kyrelManagerDidReceivedConnectedLocation(const std::optional<sdk::KyrelLocation> &location,
                                                  const std::optional<Error> &error) override;
    void kyrelManagerDidPaused(sdk::KyrelManager &manager) override;
    // With the kill switch on, loads its rules for the dialled server first.
    // When they cannot be loaded nothing is dialled: the attempt ends with
    // the kill switch's own error.
    void kyrelManagerWillDial(const sdk::KyrelConnectionDetails &details, Proceed proceed) override;
    // With the kill switch on, lets only the inventory service through until
    // the dial's own rules replace them; without them nothing is asked.
    void kyrelManagerWillReachInventory(const QList<sdk::KillSwitchEndpoint> &endpoints,
                                        Proceed proceed) override;

    // --- extension activation ---
    void requestNeedsUserApproval(const QString &bundleId) override;
    void requestFailed(const QString &bundleId, const Error &error) override;
    void requestCompleted(const QString &bundleId, qint64 result) override;

    // --- tracker blocker (log only) ---
    void onKyrelShieldStatusChange(sdk::KyrelShieldStatus status, const std::optional<Error> &error,
                                   const std::optional<QString> &message) override;
    void onKyrelShieldDataReceived(const std::optional<qint64> &totalCount) override;

    // --- state posts ("KyrelVPNStateNotification") ---
    void postConnected(const sdk::KyrelConnectionDetails &details);
    void postUnableToBrowse(const sdk::KyrelConnectionDetails &details);
    void postDisconnected(const sdk::KyrelConnectionDetails &details);
    void postCancelledDisconnection();
    void postRedialing(const AppError &error, const QVariantMap &properties);
    void postUnableToConnect(const AppError &error, const QVariantMap &properties);

    // Enables the kill-switch firewall for the location's address, when the
    // tunnel is still up (the same attempt, still connected) and the address
    // is known.
    void enableKillSwitchFirewall(const std::optional<sdk::KyrelLocation> &location);
    // Removes the kill-switch rules when any are loaded.
    void liftKillSwitchIfLoaded();

    // The delay between the connected location and the kill-switch enable.
    static constexpr std::chrono::milliseconds kKillSwitchDelay{1000};
    // A lift that failed (the helper died under it) is sent once more after
    // this, through a fresh helper, before the user is asked.
    static constexpr std::chrono::milliseconds kLiftRetryDelay{1000};

    // After a drop the user did not ask for, the connection stays wanted until
    // it is up again or the user acts: failed reconnects are retried with
    // back-off, and the return of the network reconnects at once.
    bool autoReconnectWanted() const { return backoff_.wanted(); }
    bool autoReconnectScheduled() const { return backoff_.retryScheduled(); }
    // "NetworkReachabilityChangedNotification" with "reachable" true.
    void networkReturned();

private:
    std::atomic<int> lastLoggedState_{-1}; // the state of the last "[VPN]" line (callbacks come on any thread)
    void logState(KyrelConnectionState state);
    ConnectionInfo detailsInfo(KyrelConnectionState state, const sdk::KyrelConnectionDetails &details) const;
    ConnectionInfo emptyInfo(KyrelConnectionState state) const;
    void post(const ConnectionInfo &info, const QVariantMap &userInfo = {});
    void autoReconnect();
    // Asks whether rules are loaded, then lifts them; `again` for the second
    // question after one that failed.
    static void askThenLift(const std::shared_ptr<FirewallControl> &firewall,
                            const std::weak_ptr<StateListener> &weak, quint64 generation,
                            const VpnSeams::MainAfter &mainAfter, bool again);
    // Starts a reconnect: a new on-going id, the record marked AutoReconnect.
    void startReconnect();
    void retry(quint64 generation);
    // The connection is no longer wanted; no reconnect follows a failed one,
    // so the SDK keeps nothing held for it.
    void stopWanting();
    void watchWhileWanted();
    // As above, for the attempt that was on-going when the location came.
    void enableKillSwitchFirewall(const std::optional<sdk::KyrelLocation> &location,
                                  const std::optional<QString> &attempt);
    void track(analytics::AnalyticsEvent event, const QVariantMap &properties);
    // Loads rules before the SDK goes on (`load` sends them); a lift asked for
    // meanwhile waits for the answer.
    void loadRulesThenProceed(const std::function<void(FirewallControl::Completion)> &load, Proceed proceed,
                              const char *when);

    VpnSeams seams_;
    ReconnectBackoff backoff_;
    std::mutex watchMutex_;
    std::vector<platform::ObserverToken> watching_;
    // Kill-switch rules asked for before a dial and not yet answered; a lift
    // asked for meanwhile waits for them.
    std::mutex killSwitchMutex_;
    int dialRulesPending_ = 0;
    bool liftAfterDialRules_ = false;
    std::atomic<quint64> dialRulesGeneration_{0};
};

} // namespace vorlan::vpn
