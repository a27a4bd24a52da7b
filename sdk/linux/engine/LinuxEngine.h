#pragma once
// The Linux SDK's engine: runs a connection's states (connecting, connected,
// paused, stopping) and holds the tunnel programs. Everything that dials,
// measures and fetches; only ever touched on the manager's engine thread, and
// reports through the manager's callback queue. The inventory, the dial plan
// and each protocol's side of a dial live in folders of their own; the engine
// is the same for every protocol.
//
// LinuxEngine.cpp: requests (connect, disconnect, cancel, reconnect, pause,
// resume) and the running program. LinuxEngineAttempt.cpp: one attempt, from
// the request to connected or the dial error.
#include "sdk/KyrelManager.h"
#include "sdk/linux/LinuxSdkSettings.h"
#include "sdk/linux/dialplan/DialPlan.h"
#include "sdk/linux/dialplan/ProtocolSession.h"
#include "sdk/linux/engine/TrafficCounters.h"
#include "sdk/linux/engine/TunnelPrograms.h"
#include "sdk/linux/engine/TunnelSession.h"
#include "sdk/linux/ikev2/Ikev2Session.h"
#include "sdk/linux/inventory/InventoryStore.h"
#include "sdk/linux/ipsec/IpsecSession.h"
#include "sdk/linux/openvpn/OpenVPNSession.h"
#include "sdk/linux/wireguard/WireGuardSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace vorlan::sdk {

class LinuxKyrelManager;

class LinuxEngine : public QObject {
public:
    LinuxEngine(LinuxKyrelManager &manager, LinuxSdkSettings settings);
    ~LinuxEngine() override;

    qint64 waitingTunnelPid() const { return programs_.waitingPid(); }
    // The application is ending: the waiting program goes now and no other follows.
    void stopWaitingTunnel() { programs_.stopWaiting(); }

    void connect(const KyrelProperties &properties, KyrelManager::ConnectCompletion completion,
                 KyrelManager::ErrorBlock errorBlock);
    void disconnect();
    void cancel();
    void reconnect();
    void endReconnectHold();
    void pause(int timer, std::function<void(std::optional<Error>)> completion);
    void resume(std::function<void(std::optional<Error>)> completion);

    InventoryStore &inventory() { return inventory_; }
    void fetchConnected(std::function<void(Result<std::optional<KyrelLocation>>)> done);

private:
    enum class Phase { Idle, Connecting, Connected, Paused, Stopping };

    static bool sameTarget(const KyrelProperties &a, const KyrelProperties &b);
    static Error notConnected();
    void complete(const std::function<void(std::optional<Error>)> &completion, std::optional<Error> error);

    // --- the attempt (LinuxEngineAttempt.cpp) ---
    void begin(const KyrelProperties &properties);
    void reachInventory(quint64 id, std::function<void(const QStringList &pinned)> then);
    void fetchAndPlan(quint64 id, const KyrelProperties &properties, const QStringList &pinned);
    void replan();
    void plan(const KyrelProperties &properties, const Inventory &inventory,
              const std::optional<QString> &recommended);
    ProtocolSession &protocolFor(const QString &protocol);
    void runNextStep();
    void dial(const QVariantMap &providerConfiguration);
    void redialOrFail();
    int dialTimeoutSeconds() const;
    void markDialling(const DialStep &step);
    void fillDetails(const DialStep &step);
    void startOverran();
    void startCompleted(const std::optional<TunnelFailure> &failure);
    void connected();
    void failAttempt(const Error &error);

    // --- the running program (LinuxEngine.cpp) ---
    // `fresh`: a program started for this dial, not the one waiting.
    void startSession(const QVariantMap &providerConfiguration, bool fresh = false);
    void sessionHolding();
    void prepareWaitingTunnel() {
        if (!session_) programs_.prepareWaiting();
    }
    void reasserting(bool on);
    void markResumed();
    void pollWhilePaused();
    void reportTraffic();
    void stopSession(std::function<void()> then, bool redial = false);
    void sessionEnded(TunnelSession *holding = nullptr);
    void finishDisconnection(qint64 type, bool manual, bool cancelled);

    LinuxKyrelManager &manager_;
    LinuxSdkSettings settings_;
    // Each protocol's side of a dial; they outlive the inventory's requests.
    OpenVPNSession openvpn_;
    WireGuardSession wireGuard_;
    Ikev2Session ikev2_;
    IpsecSession ipsec_;
    InventoryStore inventory_;
    QStringList inventoryPinned_; // the addresses the attempt may reach the service at
    bool plannedFromCache_ = false; // the attempt's plan came from the cached inventory
    Inventory profileSettings_;

    Phase phase_ = Phase::Idle;
    bool attemptUnderWay_ = false; // from the request to connected or failed, also between servers
    // The attempt is the application's reconnect: when it fails the block
    // stays, for the application retries it or says that nothing follows.
    bool reconnecting_ = false;
    bool stoppingForRedial_ = false; // the running program was asked to stop for another
    quint64 attemptId_ = 0;
    quint64 generation_ = 0; // the current session's; callbacks of older ones are ignored
    std::optional<KyrelProperties> lastProperties_;
    QString lastSuccessfulProtocol_;
    QList<DialStep> steps_;
    int nextStep_ = 0;
    int dialTimeout_ = 0; // seconds the running dial may take
    std::optional<DialStep> current_;
    std::optional<Error> lastError_, dropError_;
    KyrelConnectionDetails details_;
    QElapsedTimer attemptClock_, connectedClock_;
    TunnelSession *session_ = nullptr;
    // The dial's configuration while the program taken from waiting has not answered.
    std::optional<QVariantMap> retryFresh_;
    std::function<void()> afterStop_;
    QTimer trafficTimer_, pausedPoll_, startDeadline_;
    TrafficCounters traffic_;
    // Last: the waiting program goes right after the running one.
    TunnelPrograms programs_;
};

} // namespace vorlan::sdk
