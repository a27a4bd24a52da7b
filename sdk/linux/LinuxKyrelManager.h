#pragma once
// The SDK on Linux: inventory from the inventory service, OpenVPN, WireGuard
// and IKEv2 tunnels through the tunnel program. All work runs on one engine
// thread of its own (engine/LinuxEngine); callbacks run on the manager's
// callback queue.
#include "sdk/KyrelManager.h"
#include "sdk/linux/LinuxSdkSettings.h"

#include <QThread>

namespace vorlan::sdk {

class LinuxEngine;

class LinuxKyrelManager : public KyrelManager {
public:
    static std::shared_ptr<KyrelManager> make(const KyrelConfiguration &configuration);
    static std::shared_ptr<LinuxKyrelManager> make(const KyrelConfiguration &configuration,
                                                   LinuxSdkSettings settings);
    ~LinuxKyrelManager() override;

    void connectWithProperties(const KyrelProperties &properties, ConnectCompletion completion,
                               ErrorBlock errorBlock) override;
    void disconnectVPN() override;
    void cancelVPN() override;
    void reconnectVPN() override;
    void endReconnectHold() override;
    void pauseWithTimer(int timer, std::function<void(std::optional<Error>)> completion) override;
    void resumeWithCompletion(std::function<void(std::optional<Error>)> completion) override;
    void getCountriesWithSuccess(CountriesBlock success, FailureBlock errorBlock) override;
    void getCitiesWithSuccess(CitiesBlock success, FailureBlock errorBlock) override;
    void getRecommendedLocation(LocationBlock success, FailureBlock errorBlock) override;
    void getConnectedLocation(LocationBlock success, FailureBlock errorBlock) override;
    void pingDedicatedIPServer(const KyrelDedicatedIPServerPing &ping,
                               std::function<void(std::optional<KyrelDedicatedIPServerPing>)> success,
                               FailureBlock errorBlock) override;
    void getOptimizedCountries(
        const QList<KyrelCountry> &countries,
        std::function<void(std::optional<QList<KyrelCountry>>, std::optional<Error>)> response) override;
    void getOptimizedCities(
        const QList<KyrelCity> &cities,
        std::function<void(std::optional<QList<KyrelCity>>, std::optional<Error>)> response) override;

    // The tunnel program started ahead and waiting for the next dial; 0 when none.
    qint64 waitingTunnelPid() const;
    // Stops the waiting program and starts no other (the application ends).
    void stopWaitingTunnel();

    // Pause lengths of the four timer values, in seconds.
    static int pauseSeconds(int timer);

private:
    friend class LinuxEngine;
    LinuxKyrelManager(KyrelConfiguration configuration, LinuxSdkSettings settings);
    void onEngine(std::function<void(LinuxEngine &)> work);

    QThread thread_;
    QObject *context_ = nullptr; // lives on thread_
    LinuxEngine *engine_ = nullptr;
};

} // namespace vorlan::sdk
