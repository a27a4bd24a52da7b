/*
 * Answers the manager's requests from fields a test fills in beforehand, without any network. A
 * request logs its name, copies the scripted answer on the caller's thread and queues a job that
 * hands the copy to the callbacks, so changing a field later does not alter an answer already
 * queued. The emit methods send delegate events by way of the same queue, which keeps answers and
 * events in call order. fakeMutex_ guards the log and the last arguments; the scripted fields have
 * no lock and must be set before the call that reads them.
 */
#include "sdk/fake/FakeKyrelManager.h"

#include <algorithm>

namespace vorlan::sdk::fake {

// The factory and the returned getter share one weak pointer, so the getter does not keep the fake
// alive. It gives null before the factory has run and again once the last owner lets go; a second
// factory run makes it point at the newer fake.
std::function<std::shared_ptr<FakeKyrelManager>()> FakeKyrelManager::install() {
    auto made = std::make_shared<std::weak_ptr<FakeKyrelManager>>();
    KyrelManager::setFactory([made](const KyrelConfiguration &configuration) {
        auto fake = FakeKyrelManager::make(configuration);
        *made = fake;
        return std::static_pointer_cast<KyrelManager>(fake);
    });
    return [made] { return made->lock(); };
}

std::shared_ptr<FakeKyrelManager> FakeKyrelManager::make(const KyrelConfiguration &configuration) {
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<FakeKyrelManager>(new FakeKyrelManager(configuration));
}

// The status, details and time are set before the events that announce them, so a handler that
// reads them back from the manager finds them in place. The details are copied into the script,
// which can therefore be run more than once.
std::function<void(FakeKyrelManager &)> FakeKyrelManager::connectsWith(KyrelConnectionDetails details) {
    return [details](FakeKyrelManager &fake) {
        fake.setStatus(StatusConnecting);
        fake.emitStateChange(StateConnecting);
        fake.emitDidConnecting();
        fake.setStatus(StatusConnected);
        fake.setConnectionDetails(details);
        fake.setConnectedTime(QDateTime::currentDateTimeUtc());
        fake.emitStateChange(StateConnected);
        fake.emitDidConnect(details);
    };
}

// Requests may come from other threads than the one on which the test reads the log.
void FakeKyrelManager::record(const QString &call) {
    std::lock_guard lock(fakeMutex_);
    calls_ << call;
}

// Hands out a copy taken under the lock, so the caller can walk it while more calls are recorded.
QStringList FakeKyrelManager::calls() const {
    std::lock_guard lock(fakeMutex_);
    return calls_;
}

// Empty until the first connect; after that, the properties of the latest one, whether it was
// accepted or refused.
std::optional<KyrelProperties> FakeKyrelManager::lastProperties() const {
    std::lock_guard lock(fakeMutex_);
    return lastProperties_;
}

std::optional<int> FakeKyrelManager::lastPauseTimer() const {
    std::lock_guard lock(fakeMutex_);
    return lastPauseTimer_;
}

// The queued event refers to this object, so the fake has to be alive when the queue reaches it.
void FakeKyrelManager::emitDidConnecting() {
    callDelegate([this](KyrelManagerDelegate &d) { d.kyrelManagerDidConnecting(*this); });
}
// The details are captured by value: the delegate gets them as they were when the event was
// emitted.
void FakeKyrelManager::emitDidConnect(std::optional<KyrelConnectionDetails> details) {
    callDelegate([details](KyrelManagerDelegate &d) { d.kyrelManagerDidConnect(details); });
}
void FakeKyrelManager::emitDidDisconnect(std::optional<KyrelConnectionDetails> details) {
    callDelegate([details](KyrelManagerDelegate &d) { d.kyrelManagerDidDisconnect(details); });
}
void FakeKyrelManager::emitRedialing(std::optional<KyrelConnectionDetails> details,
                                     std::optional<Error> error) {
    callDelegate([details, error](KyrelManagerDelegate &d) { d.kyrelManagerOnRedialing(details, error); });
}
// Takes the error first and the details second, the reverse of emitRedialing.
void FakeKyrelManager::emitDialError(std::optional<Error> error,
                                     std::optional<KyrelConnectionDetails> details) {
    callDelegate(
        [details, error](KyrelManagerDelegate &d) { d.kyrelManagerDialErrorReceived(error, details); });
}
void FakeKyrelManager::emitUnableToAccessInternet(std::optional<KyrelConnectionDetails> details) {
    callDelegate(
        [this, details](KyrelManagerDelegate &d) { d.kyrelManagerOnUnableToAccessInternet(*this, details); });
}
void FakeKyrelManager::emitConnectedLocation(std::optional<KyrelLocation> location,
                                             std::optional<Error> error) {
    callDelegate([location, error](KyrelManagerDelegate &d) {
        d.kyrelManagerDidReceivedConnectedLocation(location, error);
    });
}
void FakeKyrelManager::emitDidPaused() {
    callDelegate([this](KyrelManagerDelegate &d) { d.kyrelManagerDidPaused(*this); });
}

// Queues exactly one answer: connectError if it is set, an error block without an error if
// connectRefusedWithoutError is set, else the completion with "accepted". Either block may be
// null. A refusal does not run the script.
void FakeKyrelManager::connectWithProperties(const KyrelProperties &properties, ConnectCompletion completion,
                                             ErrorBlock errorBlock) {
    record(QStringLiteral("connect"));
    {
        std::lock_guard lock(fakeMutex_);
        lastProperties_ = properties;
    }
    const std::optional<Error> error = connectError;
    const bool refused = connectRefusedWithoutError;
    // Run from a copy, so a script may replace connectScript without destroying the function it is
    // running in.
    auto script = connectScript;
    onCallbackQueue([error, refused, completion, errorBlock] {
        if (error || refused) {
            if (errorBlock) errorBlock(error);
        } else if (completion) {
            completion(QStringLiteral("accepted"));
        }
    });
    // The script's events queue up behind the answer.
    if (!error && !refused && script) script(*this);
}

// This and the three methods below only log the call. No status changes and no event follows; a
// test that needs them sets and emits them itself.
void FakeKyrelManager::disconnectVPN() {
    record(QStringLiteral("disconnectVPN"));
}
void FakeKyrelManager::cancelVPN() {
    record(QStringLiteral("cancelVPN"));
}
void FakeKyrelManager::reconnectVPN() {
    record(QStringLiteral("reconnectVPN"));
}
void FakeKyrelManager::endReconnectHold() {
    record(QStringLiteral("endReconnectHold"));
}

// Keeps the timer for lastPauseTimer() and answers with pauseError, where no error means success.
// The paused event is not sent from here; a test emits it with emitDidPaused().
void FakeKyrelManager::pauseWithTimer(int timer, std::function<void(std::optional<Error>)> completion) {
    record(QStringLiteral("pauseWithTimer"));
    {
        std::lock_guard lock(fakeMutex_);
        lastPauseTimer_ = timer;
    }
    const auto error = pauseError;
    onCallbackQueue([completion, error] {
        if (completion) completion(error);
    });
}

void FakeKyrelManager::resumeWithCompletion(std::function<void(std::optional<Error>)> completion) {
    record(QStringLiteral("resumeWithCompletion"));
    const auto error = resumeError;
    onCallbackQueue([completion, error] {
        if (completion) completion(error);
    });
}

namespace {
// Picks the block that fits the scripted result and skips it if it is null. A success may still
// carry an empty optional, as the default answers do, so "succeeded with nothing" and "failed"
// stay distinct.
template <class T, class S>
void answer(const Result<T> &scripted, S success, const KyrelManager::FailureBlock &failure) {
    if (scripted) {
        if (success) success(scripted.value());
    } else if (failure) {
        failure(scripted.error());
    }
}
} // namespace

void FakeKyrelManager::getCountriesWithSuccess(CountriesBlock success, FailureBlock errorBlock) {
    record(QStringLiteral("getCountries"));
    const auto scripted = countries;
    // Only locals are captured, so the queued job does not touch the fake itself.
    onCallbackQueue([=] { answer(scripted, success, errorBlock); });
}

void FakeKyrelManager::getCitiesWithSuccess(CitiesBlock success, FailureBlock errorBlock) {
    record(QStringLiteral("getCities"));
    const auto scripted = cities;
    onCallbackQueue([=] { answer(scripted, success, errorBlock); });
}

void FakeKyrelManager::getRecommendedLocation(LocationBlock success, FailureBlock errorBlock) {
    record(QStringLiteral("getRecommendedLocation"));
    const auto scripted = recommendedLocation;
    onCallbackQueue([=] { answer(scripted, success, errorBlock); });
}

void FakeKyrelManager::getConnectedLocation(LocationBlock success, FailureBlock errorBlock) {
    record(QStringLiteral("getConnectedLocation"));
    const auto scripted = connectedLocation;
    onCallbackQueue([=] { answer(scripted, success, errorBlock); });
}

// Echoes the caller's ping with just the latency replaced. With the default script that latency is
// empty, yet the success block is still the one called.
void FakeKyrelManager::pingDedicatedIPServer(
    const KyrelDedicatedIPServerPing &ping,
    std::function<void(std::optional<KyrelDedicatedIPServerPing>)> success, FailureBlock errorBlock) {
    record(QStringLiteral("pingDedicatedIPServer"));
    const auto scripted = pingLatency;
    onCallbackQueue([=] {
        if (!scripted) {
            if (errorBlock) errorBlock(scripted.error());
            return;
        }
        KyrelDedicatedIPServerPing answered = ping;
        answered.latency = scripted.value();
        if (success) success(answered);
    });
}

// Really sorts instead of using a script, and never reports an error. Latencies 80, 20, 20 come
// back as 20, 20, 80, with the two equal entries in the order given.
void FakeKyrelManager::getOptimizedCountries(
    const QList<KyrelCountry> &list,
    std::function<void(std::optional<QList<KyrelCountry>>, std::optional<Error>)> response) {
    record(QStringLiteral("getOptimizedCountries"));
    onCallbackQueue([list, response] {
        QList<KyrelCountry> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const KyrelCountry &a, const KyrelCountry &b) { return a.latency < b.latency; });
        if (response) response(sorted, std::nullopt);
    });
}

// The same ascending, stable sort by latency as for countries.
void FakeKyrelManager::getOptimizedCities(
    const QList<KyrelCity> &list,
    std::function<void(std::optional<QList<KyrelCity>>, std::optional<Error>)> response) {
    record(QStringLiteral("getOptimizedCities"));
    onCallbackQueue([list, response] {
        QList<KyrelCity> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const KyrelCity &a, const KyrelCity &b) { return a.latency < b.latency; });
        if (response) response(sorted, std::nullopt);
    });
}

} // namespace vorlan::sdk::fake
