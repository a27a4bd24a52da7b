#pragma once
// The SDK's manager: one per process, made by sharedInstanceWithKyrelConfiguration
// and returned by sharedInstance afterwards. Registration, status and the
// delivery of callbacks live here; the implementations (LinuxKyrelManager,
// FakeKyrelManager) dial, measure and fetch.
//
// Ownership: the manager holds its delegates and handlers by shared pointer
// and every callback runs on a copy taken under the lock, so a delegate that
// is replaced while a callback is running stays alive until that callback
// returns. All callbacks, handlers and completion blocks run on the
// manager's callback queue (one serial queue), in the order of the events.
#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "sdk/KyrelDelegates.h"
#include "sdk/KyrelProperties.h"
#include "sdk/KyrelRecords.h"

#include <QDateTime>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::sdk {

// getCurrentVPNStatus values.
enum KyrelVPNStatus : int {
    StatusInvalid = 0,
    StatusDisconnected = 1,
    StatusConnecting = 2,
    StatusConnected = 3,
    StatusPausing = 4,
    StatusPaused = 5
};
// Connecting, connected, pausing or paused: a connection is held or on its way.
inline bool isBusyStatus(int status) {
    return status >= StatusConnecting && status <= StatusPaused;
}
inline bool isPausedOrPausingStatus(int status) {
    return status == StatusPausing || status == StatusPaused;
}
// Codes passed to the state-change handler.
enum KyrelStateChange : quint64 {
    StateDisconnected = 1,
    StateConnecting = 2,
    StateConnected = 3,
    StateReconnecting = 12,
    StatePaused = 14
};

// SDK error codes (domain "KyrelSDK").
namespace KyrelErrorCode {
inline constexpr int kConnectionFailed = 5003;
inline constexpr int kAuthenticationFailed = 5005;
inline constexpr int kProtocolNotSupported = 5006;
inline constexpr int kNoCredential = 5007;
inline constexpr int kInventoryUnavailable = 5008;
inline constexpr int kNoServer = 5009;
inline constexpr int kNotConnected = 5010;
inline constexpr int kTunnelProgram = 5011;
// The kill switch's rules could not be put in place first: nothing was dialled.
inline constexpr int kKillSwitchNotReady = 5012;
// The same, because another local user's kill-switch rules are loaded: they
// block this machine's traffic and are not this user's to replace.
inline constexpr int kKillSwitchOfAnotherUser = 5013;
// Another local user's VPN is connected: tunnels share the machine's routing,
// so a second one is not started.
inline constexpr int kVPNOfAnotherUser = 5014;
inline constexpr int kAlreadyConnected = 5043; // to the same target: counts as success
inline constexpr int kAlreadyConnecting = 5104;
} // namespace KyrelErrorCode
inline constexpr const char *kKyrelErrorDomain = "KyrelSDK";
Error kyrelError(int code, const QString &message);

class KyrelManager : public std::enable_shared_from_this<KyrelManager> {
public:
    using StateHandler = std::function<void(quint64 code)>;
    using PacketsHandler = std::function<void(std::optional<quint64> received, std::optional<quint64> sent)>;
    using ConnectCompletion = std::function<void(std::optional<QString>)>;
    using ErrorBlock = std::function<void(std::optional<Error>)>;
    using Factory = std::function<std::shared_ptr<KyrelManager>(const KyrelConfiguration &)>;

    virtual ~KyrelManager();

    // The first call makes the manager (with the installed factory, by default
    // the Linux implementation); later calls hand the new configuration to the
    // same manager and return it.
    static std::shared_ptr<KyrelManager>
    sharedInstanceWithKyrelConfiguration(const KyrelConfiguration &configuration);
    static std::shared_ptr<KyrelManager> sharedInstance();
    // Tests: what sharedInstanceWithKyrelConfiguration makes; clears the shared manager.
    static void setFactory(Factory factory);
    static void resetSharedInstance();

    // --- registration ---
    void setDelegate(std::shared_ptr<KyrelManagerDelegate> delegate);
    void setKyrelShieldDelegate(std::shared_ptr<KyrelShieldManagerDelegate> delegate);
    void setStateDidChangedHandler(StateHandler handler);
    void setOnPacketsTransmitted(PacketsHandler handler);
    void setExcludeProtocols(const QList<KyrelProtocol> &protocols);
    void setKyrelCredential(const KyrelCredential &credential);
    void setDoCheckInternetConnectivity(bool check);
    std::shared_ptr<KyrelManagerDelegate> delegate() const;
    std::shared_ptr<KyrelShieldManagerDelegate> shieldDelegate() const;
    QList<KyrelProtocol> excludedProtocols() const;
    std::optional<KyrelCredential> credential() const;
    bool doCheckInternetConnectivity() const;
    KyrelConfiguration configuration() const;

    // --- connection ---
    virtual void connectWithProperties(const KyrelProperties &properties, ConnectCompletion completion,
                                       ErrorBlock errorBlock) = 0;
    virtual void disconnectVPN() = 0;
    virtual void cancelVPN() = 0;
    virtual void reconnectVPN() = 0;
    // A failed reconnect keeps traffic inside the tunnel for the next try:
    // the application says that none follows. Stops nothing under way.
    virtual void endReconnectHold() {}
    // 1..4; see sdk/README.md for the lengths.
    virtual void pauseWithTimer(int timer, std::function<void(std::optional<Error>)> completion) = 0;
    virtual void resumeWithCompletion(std::function<void(std::optional<Error>)> completion) = 0;
    int getCurrentVPNStatus() const { return status_.load(); }
    std::optional<KyrelConnectionDetails> kyrelConnectionDetails() const;
    std::optional<QDateTime> getConnectedTime() const;

    // --- inventory ---
    using CountriesBlock = std::function<void(std::optional<QList<KyrelCountry>>)>;
    using CitiesBlock = std::function<void(std::optional<QList<KyrelCity>>)>;
    using LocationBlock = std::function<void(std::optional<KyrelLocation>)>;
    using FailureBlock = std::function<void(Error)>;
    virtual void getCountriesWithSuccess(CountriesBlock success, FailureBlock errorBlock) = 0;
    virtual void getCitiesWithSuccess(CitiesBlock success, FailureBlock errorBlock) = 0;
    virtual void getRecommendedLocation(LocationBlock success, FailureBlock errorBlock) = 0;
    virtual void getConnectedLocation(LocationBlock success, FailureBlock errorBlock) = 0;
    virtual void pingDedicatedIPServer(const KyrelDedicatedIPServerPing &ping,
                                       std::function<void(std::optional<KyrelDedicatedIPServerPing>)> success,
                                       FailureBlock errorBlock) = 0;
    virtual void getOptimizedCountries(
        const QList<KyrelCountry> &countries,
        std::function<void(std::optional<QList<KyrelCountry>>, std::optional<Error>)> response) = 0;
    virtual void getOptimizedCities(
        const QList<KyrelCity> &cities,
        std::function<void(std::optional<QList<KyrelCity>>, std::optional<Error>)> response) = 0;

    // The queue every callback runs on.
    const std::shared_ptr<platform::DispatchQueue> &callbackQueue() const { return callbacks_; }
    // Waits until every callback queued so far has run (tests, shutdown).
    void drainCallbacks();

protected:
    explicit KyrelManager(KyrelConfiguration configuration);
    virtual void configurationChanged() {}

    // Queue a call of the delegate / handlers; each takes its target at run time.
    void callDelegate(std::function<void(KyrelManagerDelegate &)> call);
    void reportStateChange(quint64 code);
    void reportPackets(std::optional<quint64> received, std::optional<quint64> sent);
    void onCallbackQueue(platform::Block block) { callbacks_->async(std::move(block)); }
    void setStatus(int status) { status_.store(status); }
    void setConnectionDetails(std::optional<KyrelConnectionDetails> details);
    void setConnectedTime(std::optional<QDateTime> time);

private:
    std::shared_ptr<platform::DispatchQueue> callbacks_;
    mutable std::mutex mutex_;
    KyrelConfiguration configuration_;
    std::shared_ptr<KyrelManagerDelegate> delegate_;
    std::shared_ptr<KyrelShieldManagerDelegate> shieldDelegate_;
    std::shared_ptr<const StateHandler> stateHandler_;
    std::shared_ptr<const PacketsHandler> packetsHandler_;
    QList<KyrelProtocol> excluded_;
    std::optional<KyrelCredential> credential_;
    bool checkConnectivity_ = true;
    bool initialisedReported_ = false;
    std::optional<KyrelConnectionDetails> details_;
    std::optional<QDateTime> connectedTime_;
    std::atomic<int> status_{StatusDisconnected};
};

} // namespace vorlan::sdk
