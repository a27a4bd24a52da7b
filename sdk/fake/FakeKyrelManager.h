#pragma once
// A KyrelManager with scripted answers, for tests of the application. Every
// answer, callback and handler call runs on the manager's callback queue (its
// own thread), as the real SDK's do; tests wait with drainCallbacks().
// Install it with FakeKyrelManager::install() before the SDK set-up runs.
#include "sdk/KyrelManager.h"

#include <QStringList>
#include <functional>
#include <vector>

namespace vorlan::sdk::fake {

class FakeKyrelManager : public KyrelManager {
public:
    // Makes sharedInstanceWithKyrelConfiguration return a fake; returns a
    // getter for the fake it made (none before the set-up ran).
    static std::function<std::shared_ptr<FakeKyrelManager>()> install();
    static std::shared_ptr<FakeKyrelManager> make(const KyrelConfiguration &configuration = {});

    // --- scripted answers (set before the call) ---
    // The connect answer: no error = accepted; then `connectScript` runs on the
    // caller's thread, its events queued behind the answer.
    std::optional<Error> connectError;
    // The error block is called without an error (a refusal the SDK gives no reason for).
    bool connectRefusedWithoutError = false;
    std::function<void(FakeKyrelManager &)> connectScript;
    std::optional<Error> pauseError, resumeError;
    Result<std::optional<QList<KyrelCountry>>> countries = std::optional<QList<KyrelCountry>>{};
    Result<std::optional<QList<KyrelCity>>> cities = std::optional<QList<KyrelCity>>{};
    Result<std::optional<KyrelLocation>> recommendedLocation = std::optional<KyrelLocation>{};
    Result<std::optional<KyrelLocation>> connectedLocation = std::optional<KyrelLocation>{};
    Result<std::optional<qint64>> pingLatency = std::optional<qint64>{};

    // A script for connectScript: connecting (2), then connected (3) with `details`.
    static std::function<void(FakeKyrelManager &)> connectsWith(KyrelConnectionDetails details);

    // --- events, delivered on the callback queue in call order ---
    void emitStateChange(quint64 code) { reportStateChange(code); }
    void emitPackets(std::optional<quint64> received, std::optional<quint64> sent) {
        reportPackets(received, sent);
    }
    void emitDidConnecting();
    void emitDidConnect(std::optional<KyrelConnectionDetails> details);
    void emitDidDisconnect(std::optional<KyrelConnectionDetails> details);
    void emitRedialing(std::optional<KyrelConnectionDetails> details, std::optional<Error> error);
    void emitDialError(std::optional<Error> error, std::optional<KyrelConnectionDetails> details);
    void emitUnableToAccessInternet(std::optional<KyrelConnectionDetails> details);
    void emitConnectedLocation(std::optional<KyrelLocation> location, std::optional<Error> error);
    void emitDidPaused();
    void setStatusForTest(int status) { setStatus(status); }
    void setDetailsForTest(std::optional<KyrelConnectionDetails> details) {
        setConnectionDetails(std::move(details));
    }
    void setConnectedTimeForTest(std::optional<QDateTime> time) { setConnectedTime(std::move(time)); }

    // --- what was asked ---
    QStringList calls() const;
    std::optional<KyrelProperties> lastProperties() const;
    std::optional<int> lastPauseTimer() const;

    // --- KyrelManager ---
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

private:
    explicit FakeKyrelManager(KyrelConfiguration configuration) : KyrelManager(std::move(configuration)) {}
    void record(const QString &call);

    mutable std::mutex fakeMutex_;
    QStringList calls_;
    std::optional<KyrelProperties> lastProperties_;
    std::optional<int> lastPauseTimer_;
};

} // namespace vorlan::sdk::fake
