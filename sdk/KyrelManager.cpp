/*
 * Creates and hands out the process's manager, and carries its events to the delegate and
 * handlers. The shared slot has a mutex of its own, while each manager guards its registrations
 * and connection data with mutex_. Reports go to the serial callback queue; each block finds its
 * target only when it runs, copies it under mutex_ and calls it unlocked, so a callback may use
 * the manager's setters and getters. Queued reports hold the manager weakly and are dropped once
 * it is gone.
 */
#include "sdk/KyrelManager.h"

#include "sdk/ExtensionManager.h"
#include "sdk/KyrelAnalyticsProvider.h"
#include "sdk/linux/LinuxKyrelManager.h"

namespace vorlan::sdk {
namespace {

// One mutex covers both, so a new factory and the clearing of the old manager take effect
// together. An empty factory means LinuxKyrelManager.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<KyrelManager> manager;
    KyrelManager::Factory factory;
};

Shared &shared() {
    static Shared instance;
    return instance;
}

} // namespace

Error kyrelError(int code, const QString &message) {
    return Error{QString::fromLatin1(kKyrelErrorDomain), code, message};
}

KyrelManager::KyrelManager(KyrelConfiguration configuration)
    : callbacks_(platform::DispatchQueue::serial(QStringLiteral("com.kyrel.sdk.callbacks"))),
      configuration_(std::move(configuration)) {}

KyrelManager::~KyrelManager() = default;

std::shared_ptr<KyrelManager>
KyrelManager::sharedInstanceWithKyrelConfiguration(const KyrelConfiguration &configuration) {
    Shared &s = shared();
    std::shared_ptr<KyrelManager> manager;
    bool made = false;
    {
        // Held while the manager is made, so that simultaneous first calls get the same one. The
        // factory must therefore not call back into the shared-instance functions: the mutex is
        // not recursive.
        std::lock_guard lock(s.mutex);
        if (!s.manager) {
            s.manager = s.factory ? s.factory(configuration) : LinuxKyrelManager::make(configuration);
            // Set even if the factory returned null; the slot then stays empty and the next call
            // tries again.
            made = true;
        }
        manager = s.manager;
    }
    // Repeated on later calls too, so changed identifiers reach the activations that follow.
    ExtensionManager::shared().setKnownExtensions(configuration.tunnelProviderBundleIdentifier,
                                                  configuration.wireGuardTunnelProviderBundleIdentifier);
    // The SDK reports through the application's provider class, found by name.
    // The set-up report goes out at once; later events wait for the flush.
    if (made && analytics::start(analytics::configuredToken(), configuration.enableVPNLogs)) {
        // Sent once for each manager made. A later call with a new configuration skips it, while a
        // manager made after resetSharedInstance is reported again.
        analytics::track(QString::fromLatin1(analytics::kInitializedEvent));
        analytics::flush();
    }
    if (!made) {
        {
            // Only an existing manager needs this, as a new one was made from the configuration.
            // The lock ends before configurationChanged(), because an override that reads
            // configuration() takes the same mutex.
            std::lock_guard lock(manager->mutex_);
            manager->configuration_ = configuration;
        }
        manager->configurationChanged();
    }
    return manager;
}

std::shared_ptr<KyrelManager> KyrelManager::sharedInstance() {
    Shared &s = shared();
    std::lock_guard lock(s.mutex);
    // Null until a manager is made, and again after setFactory or resetSharedInstance.
    return s.manager;
}

void KyrelManager::setFactory(Factory factory) {
    Shared &s = shared();
    std::lock_guard lock(s.mutex);
    s.factory = std::move(factory);
    // Other holders of the old manager keep it; the next configuration call makes a new one with
    // this factory.
    s.manager.reset();
}

void KyrelManager::resetSharedInstance() {
    Shared &s = shared();
    std::shared_ptr<KyrelManager> old;
    {
        std::lock_guard lock(s.mutex);
        // Moved out under the lock but released after it, so if this was the last reference the
        // destructor runs with the slot unlocked.
        old = std::exchange(s.manager, nullptr);
    }
}

void KyrelManager::setDelegate(std::shared_ptr<KyrelManagerDelegate> delegate) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
        // Registering null does not use up the report. With delegate A set and B replacing it
        // before the block runs, one report is queued and B receives it.
        first = delegate_ && !initialisedReported_;
        if (first) initialisedReported_ = true;
    }
    // The SDK reports itself initialised once, to the delegate current when the report runs.
    if (first) callDelegate([this](KyrelManagerDelegate &d) { d.kyrelManagerDidInitialized(*this); });
}

void KyrelManager::setKyrelShieldDelegate(std::shared_ptr<KyrelShieldManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    shieldDelegate_ = std::move(delegate);
}

void KyrelManager::setStateDidChangedHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    // Held by shared pointer so that a report copies a pointer, not the function, and a replaced
    // handler survives its running call. An empty handler is stored as null, which leaves delivery
    // one test to make.
    stateHandler_ = handler ? std::make_shared<const StateHandler>(std::move(handler)) : nullptr;
}

void KyrelManager::setOnPacketsTransmitted(PacketsHandler handler) {
    std::lock_guard lock(mutex_);
    packetsHandler_ = handler ? std::make_shared<const PacketsHandler>(std::move(handler)) : nullptr;
}

void KyrelManager::setExcludeProtocols(const QList<KyrelProtocol> &protocols) {
    std::lock_guard lock(mutex_);
    excluded_ = protocols;
}

void KyrelManager::setKyrelCredential(const KyrelCredential &credential) {
    std::lock_guard lock(mutex_);
    credential_ = credential;
}

void KyrelManager::setDoCheckInternetConnectivity(bool check) {
    std::lock_guard lock(mutex_);
    checkConnectivity_ = check;
}

std::shared_ptr<KyrelManagerDelegate> KyrelManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

std::shared_ptr<KyrelShieldManagerDelegate> KyrelManager::shieldDelegate() const {
    std::lock_guard lock(mutex_);
    return shieldDelegate_;
}

QList<KyrelProtocol> KyrelManager::excludedProtocols() const {
    std::lock_guard lock(mutex_);
    return excluded_;
}

std::optional<KyrelCredential> KyrelManager::credential() const {
    std::lock_guard lock(mutex_);
    return credential_;
}

bool KyrelManager::doCheckInternetConnectivity() const {
    std::lock_guard lock(mutex_);
    return checkConnectivity_;
}

KyrelConfiguration KyrelManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::optional<KyrelConnectionDetails> KyrelManager::kyrelConnectionDetails() const {
    std::lock_guard lock(mutex_);
    // Details and connected time are stored by separate calls, each with its own lock, so a reader
    // of both may find one updated before the other.
    return details_;
}

std::optional<QDateTime> KyrelManager::getConnectedTime() const {
    std::lock_guard lock(mutex_);
    return connectedTime_;
}

void KyrelManager::setConnectionDetails(std::optional<KyrelConnectionDetails> details) {
    std::lock_guard lock(mutex_);
    details_ = std::move(details);
}

void KyrelManager::setConnectedTime(std::optional<QDateTime> time) {
    std::lock_guard lock(mutex_);
    connectedTime_ = std::move(time);
}

void KyrelManager::drainCallbacks() {
    callbacks_->sync([] {});
}

void KyrelManager::callDelegate(std::function<void(KyrelManagerDelegate &)> call) {
    // Works only once a shared_ptr owns the manager: a report made from a constructor would get an
    // empty pointer and be dropped.
    std::weak_ptr<KyrelManager> weak = weak_from_this();
    callbacks_->async([weak, call = std::move(call)] {
        // Held for the whole call. If the other owners let go meanwhile, the manager is destroyed
        // on the callback queue.
        auto self = weak.lock();
        if (!self) return;
        // A copy: a delegate replaced meanwhile lives until this call returns.
        if (std::shared_ptr<KyrelManagerDelegate> target = self->delegate()) call(*target);
    });
}

void KyrelManager::reportStateChange(quint64 code) {
    // Tracked at once on the caller's thread, whether or not a handler is set; code 12 is recorded
    // as state 12.
    analytics::track(QString::fromLatin1(analytics::kStateChangedEvent),
                     {{QStringLiteral("state"), static_cast<qulonglong>(code)}});
    std::weak_ptr<KyrelManager> weak = weak_from_this();
    callbacks_->async([weak, code] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<const StateHandler> handler;
        {
            std::lock_guard lock(self->mutex_);
            // With codes 2 and 3 queued and the handler replaced between their blocks, the old one
            // gets 2 and the new one 3.
            handler = self->stateHandler_;
        }
        if (handler) (*handler)(code);
    });
}

void KyrelManager::reportPackets(std::optional<quint64> received, std::optional<quint64> sent) {
    std::weak_ptr<KyrelManager> weak = weak_from_this();
    // The counts are captured by value at the time of the report. An absent count is passed on as
    // absent, not as zero.
    callbacks_->async([weak, received, sent] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<const PacketsHandler> handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->packetsHandler_;
        }
        if (handler) (*handler)(received, sent);
    });
}

} // namespace vorlan::sdk
