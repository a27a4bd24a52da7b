/*
 * Passes the SDK's analytics calls on to a Mixpanel client of its own. initializeWithToken()
 * completes a copy of the base options, has the factory build the client and stores it under the
 * mutex. The other calls fetch that shared pointer and do nothing while it is empty, so events
 * sent before initialisation or after reset() are lost, not queued. Property values are first
 * converted to kinds the client accepts.
 */
#include "app/foundation/sdkanalytics/MixpanelAnalyticsProvider.h"

#include "app/foundation/BundleConfig.h"
#include "app/foundation/analytics/AnalyticsSettings.h"
#include "app/foundation/analytics/PropertyValues.h"

namespace vorlan::sdkanalytics {
namespace {

// Runs when a provider is constructed, so a later change of the server setting reaches only
// providers built after it.
analytics::MixpanelOptions defaultOptions() {
    const auto settings = analytics::AnalyticsSettings::read(*platform::UserDefaults::standard());
    analytics::MixpanelOptions options;
    options.serverUrl = settings.serverUrl;
    options.dataDirectory = foundation::MainBundle::applicationSupportPath();
    return options;
}

// Compares the exact type held, not what it could convert to; an invalid QVariant is therefore not
// passed here.
bool passesUnchanged(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant convertForClient(const QVariant &value) {
    if (passesUnchanged(value)) return value;
    switch (value.metaType().id()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QVariantList: {
        QVariantList out;
        // Elements convert recursively and keep their positions: a list of "t", 2 and a custom
        // struct stays three long, with only the last replaced by its description.
        for (const QVariant &item : value.toList())
            out.append(convertForClient(item));
        return out;
    }
    case QMetaType::QVariantMap:
        return convertForClient(value.toMap());
    default:
        break;
    }
    // Must come before describe(), so that an absent value reaches the client as a null and not as
    // text.
    if (!value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return analytics::nullValue();
    return analytics::describe(value);
}

QVariantMap convertForClient(const QVariantMap &properties) {
    QVariantMap out;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        out.insert(it.key(), convertForClient(it.value()));
    return out;
}

MixpanelAnalyticsProvider::MixpanelAnalyticsProvider() : MixpanelAnalyticsProvider(defaultOptions()) {}

MixpanelAnalyticsProvider::MixpanelAnalyticsProvider(analytics::MixpanelOptions baseOptions,
                                                     ClientFactory factory)
    : baseOptions_(std::move(baseOptions)), factory_(std::move(factory)) {}

void MixpanelAnalyticsProvider::initializeWithToken(const QString &token, bool loggingEnabled,
                                                    bool trackAutomaticEvents, double flushInterval) {
    Q_UNUSED(trackAutomaticEvents)
    Q_UNUSED(flushInterval)
    analytics::MixpanelOptions options = baseOptions_;
    // Only the copy is changed, so the provider can be initialised again with another token.
    options.token = token;
    options.instanceName = kInstanceName;
    options.flushInterval = std::chrono::seconds(60);
    auto instance = factory_(std::move(options));
    // Logging is set before the client is published below, so other threads see the old client or
    // a configured one.
    instance->setLoggingEnabled(loggingEnabled);
    std::lock_guard lock(mutex_);
    mixpanelInstance_ = std::move(instance);
}

void MixpanelAnalyticsProvider::trackWithEvent(const QString &event,
                                               const std::optional<QVariantMap> &properties) {
    // The local shared pointer keeps the client alive if another thread calls reset() meanwhile.
    const auto instance = mixpanelInstance();
    if (!instance) return;
    if (properties)
        instance->track(event, convertForClient(*properties));
    else
        instance->track(event, std::nullopt);
}

void MixpanelAnalyticsProvider::identifyWithDistinctId(const QString &distinctId) {
    if (const auto instance = mixpanelInstance()) instance->identify(distinctId, true, {});
}

void MixpanelAnalyticsProvider::flush() {
    if (const auto instance = mixpanelInstance()) instance->flush();
}

void MixpanelAnalyticsProvider::registerSuperProperties(const QVariantMap &properties) {
    if (const auto instance = mixpanelInstance())
        instance->registerSuperProperties(convertForClient(properties));
}

void MixpanelAnalyticsProvider::reset() {
    // Gives up only the provider's reference; a caller still holding the pointer keeps the client.
    std::lock_guard lock(mutex_);
    mixpanelInstance_.reset();
}

std::shared_ptr<analytics::MixpanelClient> MixpanelAnalyticsProvider::mixpanelInstance() const {
    std::lock_guard lock(mutex_);
    return mixpanelInstance_;
}

void registerMixpanelAnalyticsProvider(AnalyticsProviderRegistry &registry) {
    registry.registerClass(MixpanelAnalyticsProvider::kClassName,
                           [] { return std::make_unique<MixpanelAnalyticsProvider>(); });
}

} // namespace vorlan::sdkanalytics
