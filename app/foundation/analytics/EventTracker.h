#pragma once
// The facade every feature sends analytics events through. It adds the day
// stamp of connection events, the install time, the stored public address and
// the super properties, and hands the event to the analytics client.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/AnalyticsEvent.h"
#include "app/foundation/analytics/EventTracking.h"

#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::analytics {

class EventTracker {
public:
    using Clock = std::function<QDateTime()>;

    // Registers "app_release_code", "test_group" and "locale" with the client.
    EventTracker(std::shared_ptr<EventTracking> mixpanel,
                 std::shared_ptr<foundation::AppPreferences> appPreference,
                 std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
                 QString releaseCode = foundation::MainBundle::releaseCode(), Clock clock = {});

    // Over the client's main instance and stores over the standard user defaults.
    static std::shared_ptr<EventTracker> makeDefault();

    // Never fails. A property of a kind the client cannot carry is left out on
    // its own; the rest of the event is sent.
    void track(AnalyticsEvent event, const std::optional<QVariantMap> &properties = std::nullopt);
    // testGroup: 0 = group A, 1 = group B (PreservedPreferences::userTestGroup()).
    void identify(const QString &distinctId, const QString &username, int testGroup);

    const std::shared_ptr<EventTracking> &mixpanel() const { return mixpanel_; }

private:
    std::shared_ptr<EventTracking> mixpanel_;
    std::shared_ptr<foundation::AppPreferences> appPreference_;
    std::shared_ptr<foundation::PreservedPreferences> preservedPreference_;
    Clock clock_;
};

inline QString testGroupName(int testGroup) {
    return testGroup == 1 ? QStringLiteral("GroupB") : QStringLiteral("GroupA");
}

} // namespace vorlan::analytics
