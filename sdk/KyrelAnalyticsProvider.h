#pragma once
// The SDK's analytics: the provider interface the application implements, its
// registry of provider classes by plain name (the SDK finds its provider by
// name, the application never hands one over), and the SDK's own reporting
// through the provider it found.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::sdk {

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

// What the SDK reports about itself. Set up with the manager: the class
// registered as "MixpanelAnalyticsProvider" gets the SDK's token
// (VORLAN_SDK_ANALYTICS_TOKEN, else the application's VORLAN_ANALYTICS_TOKEN);
// without either, nothing is reported.
namespace analytics {
inline constexpr const char *kProviderClassName = "MixpanelAnalyticsProvider";
inline constexpr const char *kInitializedEvent = "sdk_initialized";
inline constexpr const char *kStateChangedEvent = "sdk_state_changed";
QString configuredToken();
// Makes and initialises the provider once; false when there is none to make.
bool start(const QString &token, bool loggingEnabled);
// Any thread; nothing before start.
void track(const QString &event, const QVariantMap &properties = {});
void flush();
// Tests: forget the provider.
void stop();
} // namespace analytics

} // namespace vorlan::sdk
