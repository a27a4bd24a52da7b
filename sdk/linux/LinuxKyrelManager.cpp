/*
 * Runs the SDK's public calls on one engine thread and brings their answers back on the callback
 * queue. A call copies its arguments into a closure, onEngine() posts that to context_, an object
 * living on thread_, and the engine does the work there; engine_ is touched on that thread alone
 * and so needs no lock. Construction, destruction and the two waiting-tunnel calls block until the
 * engine thread has run them. Managers that may keep a tunnel waiting are also listed
 * process-wide, under a mutex, so that the end of the application can stop those programs.
 */
#include "sdk/linux/LinuxKyrelManager.h"

#include "sdk/linux/engine/LinuxEngine.h"

#include <QCoreApplication>
#include <mutex>
#include <set>

namespace vorlan::sdk {

namespace {
// Guards liveManagers. It stays held while the quit routine calls into a manager, so a destructor
// on another thread waits at its erase until that call is over.
std::mutex liveManagersMutex;
std::set<LinuxKyrelManager *> liveManagers;

// Run as the application object goes: a manager held until the process
// exits (the shared one) still stops its waiting program in order, before
// anything else may end the program without its clean-up.
void stopWaitingTunnelsAtQuit() {
    std::lock_guard lock(liveManagersMutex);
    for (LinuxKyrelManager *manager : liveManagers)
        manager->stopWaitingTunnel();
}
} // namespace

std::shared_ptr<KyrelManager> LinuxKyrelManager::make(const KyrelConfiguration &configuration) {
    return make(configuration, LinuxSdkSettings::fromEnvironment());
}

std::shared_ptr<LinuxKyrelManager> LinuxKyrelManager::make(const KyrelConfiguration &configuration,
                                                           LinuxSdkSettings settings) {
    // The constructor is private, out of reach for std::make_shared, hence the plain new.
    return std::shared_ptr<LinuxKyrelManager>(new LinuxKyrelManager(configuration, std::move(settings)));
}

LinuxKyrelManager::LinuxKyrelManager(KyrelConfiguration configuration, LinuxSdkSettings settings)
    : KyrelManager(std::move(configuration)) {
    thread_.setObjectName(QStringLiteral("com.kyrel.sdk.engine"));
    // No parent: moveToThread refuses an object that has one. The destructor deletes it by hand.
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    // The engine is built on its own thread so that Qt objects it creates there belong to that
    // thread. The thread must already run, or this blocking call would wait for ever; once it
    // returns, engine_ is set for the calls that follow.
    QMetaObject::invokeMethod(
        context_, [this, settings] { engine_ = new LinuxEngine(*this, settings); },
        Qt::BlockingQueuedConnection);
    if (settings.tunnelAhead) {
        // One quit routine serves the process, however many managers ask for it; it walks the
        // whole set.
        static std::once_flag registered;
        std::call_once(registered, [] { qAddPostRoutine(stopWaitingTunnelsAtQuit); });
        std::lock_guard lock(liveManagersMutex);
        liveManagers.insert(this);
    }
}

LinuxKyrelManager::~LinuxKyrelManager() {
    {
        // Leaves the set first, so the quit routine can't pick a manager whose engine is going.
        std::lock_guard lock(liveManagersMutex);
        liveManagers.erase(this);
    }
    // Work queued before this still runs, in order, with the engine alive. Work that runs after it
    // finds engine_ null and does nothing.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            delete engine_; // kills a tunnel that still runs
            engine_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The event loop must have ended before context_ is deleted, since its thread could otherwise
    // still be delivering an event to it. Events left in the queue are dropped with it.
    thread_.quit();
    thread_.wait();
    delete context_;
}

void LinuxKyrelManager::stopWaitingTunnel() {
    // Returns only when the engine has handled the request, so the quit routine can't run ahead of
    // it. Called from the engine thread itself it would deadlock, and so would waitingTunnelPid().
    QMetaObject::invokeMethod(
        context_,
        [this] {
            if (engine_) engine_->stopWaitingTunnel();
        },
        Qt::BlockingQueuedConnection);
}

qint64 LinuxKyrelManager::waitingTunnelPid() const {
    qint64 pid = 0;
    // The lambda may write to the local by reference because this frame waits for it.
    QMetaObject::invokeMethod(
        context_, [this, &pid] { pid = engine_ ? engine_->waitingTunnelPid() : 0; },
        Qt::BlockingQueuedConnection);
    return pid;
}

void LinuxKyrelManager::onEngine(std::function<void(LinuxEngine &)> work) {
    // Queued even when the caller is already on the engine thread, so the work doesn't run inside
    // the caller. Posts from one thread keep their order: a connect followed by a disconnect
    // reaches the engine that way round.
    QMetaObject::invokeMethod(
        context_,
        [this, work = std::move(work)] {
            if (engine_) work(*engine_);
        },
        Qt::QueuedConnection);
}

// Timer 1 gives 300, 2 gives 900, 3 gives 1800 and 4 gives 3600; another value gives 0.
int LinuxKyrelManager::pauseSeconds(int timer) {
    switch (timer) {
    case 1:
        return 5 * 60;
    case 2:
        return 15 * 60;
    case 3:
        return 30 * 60;
    case 4:
        return 60 * 60;
    default:
        return 0;
    }
}

void LinuxKyrelManager::connectWithProperties(const KyrelProperties &properties, ConnectCompletion completion,
                                              ErrorBlock errorBlock) {
    // Copies the properties and both blocks, as the caller's references may be gone when the
    // engine gets to them.
    onEngine([=](LinuxEngine &e) { e.connect(properties, completion, errorBlock); });
}

void LinuxKyrelManager::disconnectVPN() {
    onEngine([](LinuxEngine &e) { e.disconnect(); });
}

void LinuxKyrelManager::cancelVPN() {
    onEngine([](LinuxEngine &e) { e.cancel(); });
}

void LinuxKyrelManager::reconnectVPN() {
    onEngine([](LinuxEngine &e) { e.reconnect(); });
}

void LinuxKyrelManager::endReconnectHold() {
    onEngine([](LinuxEngine &e) { e.endReconnectHold(); });
}

void LinuxKyrelManager::pauseWithTimer(int timer, std::function<void(std::optional<Error>)> completion) {
    onEngine([=](LinuxEngine &e) { e.pause(timer, completion); });
}

void LinuxKyrelManager::resumeWithCompletion(std::function<void(std::optional<Error>)> completion) {
    onEngine([=](LinuxEngine &e) { e.resume(completion); });
}

void LinuxKyrelManager::getCountriesWithSuccess(CountriesBlock success, FailureBlock errorBlock) {
    // Two hops: the engine asks for the inventory, then the callback queue runs one of the blocks.
    // With an inventory but no success block nothing is called; errorBlock doesn't stand in for
    // it.
    onEngine([=](LinuxEngine &e) {
        e.inventory().withInventory([=](Result<Inventory> inventory) {
            onCallbackQueue([=] {
                if (inventory) {
                    if (success) success(inventory.value().countriesWithCities());
                } else if (errorBlock) {
                    errorBlock(inventory.error());
                }
            });
        });
    });
}

void LinuxKyrelManager::getCitiesWithSuccess(CitiesBlock success, FailureBlock errorBlock) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().withInventory([=](Result<Inventory> inventory) {
            onCallbackQueue([=] {
                if (inventory) {
                    if (success) success(inventory.value().cities());
                } else if (errorBlock) {
                    errorBlock(inventory.error());
                }
            });
        });
    });
}

namespace {
// Builds the handler both location queries share. A request that succeeds may still carry no
// location; success then gets an empty optional, and errorBlock is kept for failures. The outer
// lambda runs where the fetch answers and only posts; the blocks run wherever post puts them.
template <class Success>
auto locationAnswer(KyrelManager *manager, Success success, KyrelManager::FailureBlock errorBlock,
                    std::function<void(platform::Block)> post) {
    return [=](Result<std::optional<KyrelLocation>> location) {
        post([=] {
            if (location) {
                if (success) success(location.value());
            } else if (errorBlock) {
                errorBlock(location.error());
            }
        });
    };
}
} // namespace

void LinuxKyrelManager::getRecommendedLocation(LocationBlock success, FailureBlock errorBlock) {
    // locationAnswer is a free function, so it is handed the member onCallbackQueue wrapped in a
    // lambda.
    auto post = [this](platform::Block b) { onCallbackQueue(std::move(b)); };
    onEngine([=](LinuxEngine &e) {
        e.inventory().client().fetchRecommended(locationAnswer(this, success, errorBlock, post));
    });
}

void LinuxKyrelManager::getConnectedLocation(LocationBlock success, FailureBlock errorBlock) {
    auto post = [this](platform::Block b) { onCallbackQueue(std::move(b)); };
    onEngine([=](LinuxEngine &e) { e.fetchConnected(locationAnswer(this, success, errorBlock, post)); });
}

void LinuxKyrelManager::pingDedicatedIPServer(
    const KyrelDedicatedIPServerPing &ping,
    std::function<void(std::optional<KyrelDedicatedIPServerPing>)> success, FailureBlock errorBlock) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().ping(ping, [=](Result<KyrelDedicatedIPServerPing> answer) {
            onCallbackQueue([=] {
                if (answer) {
                    if (success) success(answer.value());
                } else if (errorBlock) {
                    errorBlock(answer.error());
                }
            });
        });
    });
}

// Latency is measured from this machine (LatencyMeter); each record carries
// its data centres' figures and its best one, in order.
void LinuxKyrelManager::getOptimizedCountries(
    const QList<KyrelCountry> &countries,
    std::function<void(std::optional<QList<KyrelCountry>>, std::optional<Error>)> response) {
    onEngine([=](LinuxEngine &e) {
        // No failure path: response gets the measured list with an empty error.
        e.inventory().measureCountries(countries, [=](QList<KyrelCountry> measured) {
            onCallbackQueue([=] {
                if (response) response(measured, std::nullopt);
            });
        });
    });
}

void LinuxKyrelManager::getOptimizedCities(
    const QList<KyrelCity> &cities,
    std::function<void(std::optional<QList<KyrelCity>>, std::optional<Error>)> response) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().measureCities(cities, [=](QList<KyrelCity> measured) {
            onCallbackQueue([=] {
                if (response) response(measured, std::nullopt);
            });
        });
    });
}

} // namespace vorlan::sdk
