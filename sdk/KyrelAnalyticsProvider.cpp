/*
 * Keeps a map from class names to provider factories and one process-wide provider made from it,
 * which receives the SDK's events. start() has to succeed before track() or flush() has any
 * effect. The registry and the provider each have their own lock, and neither is held while a
 * factory, an event or a flush runs.
 */
#include "sdk/KyrelAnalyticsProvider.h"

#include <QProcessEnvironment>

namespace vorlan::sdk {

AnalyticsProviderRegistry &AnalyticsProviderRegistry::shared() {
    static AnalyticsProviderRegistry registry;
    return registry;
}

void AnalyticsProviderRegistry::registerClass(const QString &name, Factory factory) {
    std::lock_guard lock(mutex_);
    factories_[name] = std::move(factory);
}

bool AnalyticsProviderRegistry::contains(const QString &name) const {
    std::lock_guard lock(mutex_);
    return factories_.count(name) != 0;
}

std::unique_ptr<KyrelAnalyticsProvider> AnalyticsProviderRegistry::make(const QString &name) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        const auto it = factories_.find(name);
        if (it == factories_.end()) return nullptr;
        // Copied so that it runs unlocked: a factory may use the registry itself, and a new
        // registration cannot destroy it during the call.
        factory = it->second;
    }
    return factory();
}

namespace analytics {
namespace {
std::mutex providerLock;
// Never destroyed: the provider's client may hold objects of an event loop
// that is gone by the time static destructors run.
std::shared_ptr<KyrelAnalyticsProvider> &provider = *new std::shared_ptr<KyrelAnalyticsProvider>;
} // namespace

QString configuredToken() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString own = env.value(QStringLiteral("VORLAN_SDK_ANALYTICS_TOKEN"));
    // A variable set to an empty value counts as unset.
    return own.isEmpty() ? env.value(QStringLiteral("VORLAN_ANALYTICS_TOKEN")) : own;
}

bool start(const QString &token, bool loggingEnabled) {
    if (token.isEmpty()) return false;
    {
        std::lock_guard lock(providerLock);
        // The first provider stays; a later token or logging choice is ignored.
        if (provider) return true;
    }
    std::shared_ptr<KyrelAnalyticsProvider> made =
        AnalyticsProviderRegistry::shared().make(QString::fromLatin1(kProviderClassName));
    if (!made) return false;
    // Initialised before it is published, so track() on another thread cannot reach a provider
    // that is not set up.
    made->initializeWithToken(token, loggingEnabled, false, 60.0);
    std::lock_guard lock(providerLock);
    // Two threads can both get past the first check and make a provider. The first to arrive here
    // is kept, the other is discarded, and both calls return true.
    if (!provider) provider = std::move(made);
    return true;
}

void track(const QString &event, const QVariantMap &properties) {
    std::shared_ptr<KyrelAnalyticsProvider> target;
    {
        std::lock_guard lock(providerLock);
        // This reference keeps the provider alive if stop() runs meanwhile.
        target = provider;
    }
    if (target) target->trackWithEvent(event, properties);
}

void flush() {
    std::shared_ptr<KyrelAnalyticsProvider> target;
    {
        std::lock_guard lock(providerLock);
        target = provider;
    }
    if (target) target->flush();
}

void stop() {
    std::lock_guard lock(providerLock);
    provider.reset();
}
} // namespace analytics

} // namespace vorlan::sdk
