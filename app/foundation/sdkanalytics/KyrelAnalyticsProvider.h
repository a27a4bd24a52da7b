#pragma once
// The VPN SDK's analytics provider interface and its registry of provider
// classes by plain name (the SDK finds its provider by name). Belongs to the
// SDK stand-in; kept here, free of application types, until sdk/ takes it.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::sdkanalytics {

class KyrelAnalyticsProvider {
public:
    virtual ~KyrelAnalyticsProvider() = default;
    virtual void initializeWithToken(const QString &token, bool loggingEnabled, bool trackAutomaticEvents,
                                     double flushInterval) = 0;
    virtual void trackWithEvent(const QString &event, const std::optional<QVariantMap> &properties) = 0;
    virtual void identifyWithDistinctId(const QString &distinctId) = 0;
    virtual void flush() = 0;
    virtual void registerSuperProperties(const QVariantMap &properties) = 0;
    // Optional for providers.
    virtual void reset() {}
};

class AnalyticsProviderRegistry {
public:
    using Factory = std::function<std::unique_ptr<KyrelAnalyticsProvider>()>;

    static AnalyticsProviderRegistry &shared();

    // A later registration under the same name replaces the earlier one.
    void registerClass(const QString &name, Factory factory);
    bool contains(const QString &name) const;
    // A new provider of the class registered under `name`, or nullptr.
    std::unique_ptr<KyrelAnalyticsProvider> make(const QString &name) const;

private:
    mutable std::mutex mutex_;
    std::map<QString, Factory> factories_;
};

} // namespace vorlan::sdkanalytics
