/*
 * Maps provider names to factories under one mutex, so that code knowing only a name can create
 * the provider once it is registered.
 */
#include "app/foundation/sdkanalytics/KyrelAnalyticsProvider.h"

namespace vorlan::sdkanalytics {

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
        // An unknown name gives nullptr, not an exception.
        if (it == factories_.end()) return nullptr;
        factory = it->second;
    }
    // Called after the lock is released, so a factory may itself use the registry.
    return factory();
}

} // namespace vorlan::sdkanalytics
