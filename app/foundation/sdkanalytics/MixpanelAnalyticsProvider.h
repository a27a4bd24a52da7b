#pragma once
// The SDK's analytics provider: the SDK's own events go to a second client
// instance ("kyrelsdkanalytics"), apart from the application's events.
#include "app/foundation/analytics/MixpanelClient.h"
#include "app/foundation/sdkanalytics/KyrelAnalyticsProvider.h"

#include <memory>

namespace vorlan::sdkanalytics {

class MixpanelAnalyticsProvider : public KyrelAnalyticsProvider {
public:
    inline static const QString kClassName = QStringLiteral("MixpanelAnalyticsProvider");
    inline static const QString kInstanceName = QStringLiteral("kyrelsdkanalytics");

    // Builds the client for a token; the default one uses the analytics
    // server setting and the application's data folder.
    using ClientFactory =
        std::function<std::shared_ptr<analytics::MixpanelClient>(analytics::MixpanelOptions)>;

    MixpanelAnalyticsProvider();
    explicit MixpanelAnalyticsProvider(analytics::MixpanelOptions baseOptions,
                                       ClientFactory factory = &analytics::MixpanelClient::create);

    // The SDK's flush interval and automatic-events flag are not used: the
    // instance always flushes every 60 seconds without automatic events.
    void initializeWithToken(const QString &token, bool loggingEnabled, bool trackAutomaticEvents,
                             double flushInterval) override;
    void trackWithEvent(const QString &event, const std::optional<QVariantMap> &properties) override;
    void identifyWithDistinctId(const QString &distinctId) override;
    void flush() override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void reset() override;

    std::shared_ptr<analytics::MixpanelClient> mixpanelInstance() const;

private:
    analytics::MixpanelOptions baseOptions_;
    ClientFactory factory_;
    mutable std::mutex mutex_;
    std::shared_ptr<analytics::MixpanelClient> mixpanelInstance_;
};

// Every value converts to something: client kinds pass, lists and
// dictionaries convert element by element, anything else becomes its
// description. Keys are never dropped.
QVariant convertForClient(const QVariant &value);
QVariantMap convertForClient(const QVariantMap &properties);

// Registers the provider class under its plain name.
void registerMixpanelAnalyticsProvider(
    AnalyticsProviderRegistry &registry = AnalyticsProviderRegistry::shared());

} // namespace vorlan::sdkanalytics
