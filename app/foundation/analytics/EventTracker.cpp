#include "app/foundation/analytics/EventTracker.h"

#include "app/foundation/analytics/MixpanelClient.h"

#include <QTimeZone>

namespace vorlan::analytics {
namespace {

// Stands in when the shell has not set up the main client (tests of other
// subsystems, tools): events are dropped, nothing fails.
class DroppingClient : public EventTracking {
public:
    void setGeolocateByIP(bool on) override { geolocate_ = on; }
    bool geolocateByIP() const override { return geolocate_; }
    void time(const QString &) override {}
    void track(const QString &, const std::optional<Properties> &) override {}
    void identify(const QString &, bool, std::function<void()> completion) override {
        // Called directly, before identify() returns, so a caller waiting for the completion still
        // goes on.
        if (completion) completion();
    }
    void registerSuperProperties(const Properties &) override {}
    void clearStoredProperties() override {}
    void reset(std::function<void()> completion) override {
        if (completion) completion();
    }
    void flush() override {}

private:
    bool geolocate_ = true;
};

} // namespace

EventTracker::EventTracker(std::shared_ptr<EventTracking> mixpanel,
                           std::shared_ptr<foundation::AppPreferences> appPreference,
                           std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
                           QString releaseCode, Clock clock)
    : mixpanel_(std::move(mixpanel)), appPreference_(std::move(appPreference)),
      preservedPreference_(std::move(preservedPreference)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    // Values are read once, here: a language changed later does not alter "locale" for this
    // tracker.
    mixpanel_->registerSuperProperties({
        {QStringLiteral("app_release_code"), releaseCode},
        {QStringLiteral("test_group"), testGroupName(preservedPreference_->userTestGroup())},
        {QStringLiteral("locale"), appPreference_->preferredLanguageCode()},
    });
}

std::shared_ptr<EventTracker> EventTracker::makeDefault() {
    // Looked up once. A tracker made before the main instance is set keeps the dropping client for
    // its whole life.
    std::shared_ptr<EventTracking> client = MixpanelClient::mainInstance();
    if (!client) {
        qWarning("[EventTracker] no analytics client set up; events are dropped");
        client = std::make_shared<DroppingClient>();
    }
    return std::make_shared<EventTracker>(std::move(client), std::make_shared<foundation::AppPreferences>(),
                                          std::make_shared<foundation::PreservedPreferences>());
}

void EventTracker::track(AnalyticsEvent event, const std::optional<QVariantMap> &properties) {
    QVariantMap p = properties.value_or(QVariantMap{});
    const QDateTime now = clock_().toUTC();
    if (isConnectionEvent(event)) {
        // Connection events carry the start of the UTC day instead of the exact moment: a clock at
        // second 90000 gives 86400. This replaces a "time" given by the caller.
        const QDateTime startOfDay(now.date(), QTime(0, 0), Qt::UTC);
        p.insert(QStringLiteral("time"), static_cast<double>(startOfDay.toSecsSinceEpoch()));
    } else if (event == AnalyticsEvent::Install) {
        // Stays a date here; the Mixpanel client turns a date under "time" into seconds. Without a
        // stored install time the current moment is used.
        p.insert(QStringLiteral("time"), appPreference_->appInstallTime().value_or(now));
    }

    const auto ip = appPreference_->defaults()->stringForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kPublicIpAddress));
    if (ip && !ip->isEmpty()) {
        p.insert(QStringLiteral("ip"), *ip);
        // With a known address in the event, the service need not place it by the sender's
        // address, so the two settings change together.
        mixpanel_->setGeolocateByIP(false);
    } else {
        mixpanel_->setGeolocateByIP(true);
    }

    QStringList dropped;
    // Unsupported values are taken out here because the client expects its own value kinds; their
    // keys come back for the warning.
    const Properties sent = clientProperties(p, &dropped);
    if (!dropped.isEmpty()) {
        qWarning("[EventTracker] %s: left out properties of an unsupported kind: %s",
                 qPrintable(eventName(event)), qPrintable(dropped.join(QStringLiteral(", "))));
    }
    mixpanel_->track(eventName(event), sent);
}

void EventTracker::identify(const QString &distinctId, const QString &username, int testGroup) {
    mixpanel_->identify(distinctId, true, {});
    // Replaces the "test_group" registered by the constructor. A testGroup other than 1 counts as
    // GroupA.
    mixpanel_->registerSuperProperties({
        {QStringLiteral("username"), username},
        {QStringLiteral("test_group"), testGroupName(testGroup)},
    });
}

} // namespace vorlan::analytics
