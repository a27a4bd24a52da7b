#pragma once
// The one catalogue of analytics event names. Features name events by case;
// the service sees the text.
#include <QString>
#include <optional>
#include <span>

namespace vorlan::analytics {

enum class AnalyticsEvent {
#define VORLAN_ANALYTICS_EVENT(name, text) name,
#include "app/foundation/analytics/AnalyticsEvents.def"
#undef VORLAN_ANALYTICS_EVENT
};

// The name sent to the service ("app_launched", ...).
QString eventName(AnalyticsEvent event);
// The case whose name is exactly `name`.
std::optional<AnalyticsEvent> eventFromName(const QString &name);
// Every case in declaration order.
std::span<const AnalyticsEvent> allEvents();

// Events stamped with the start of the current UTC day.
bool isConnectionEvent(AnalyticsEvent event);

} // namespace vorlan::analytics
