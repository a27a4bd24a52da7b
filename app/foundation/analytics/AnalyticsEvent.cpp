/*
 * Builds parallel tables of events and names from one .def list and uses them to convert either
 * way.
 */
#include "app/foundation/analytics/AnalyticsEvent.h"

#include <array>

namespace vorlan::analytics {
namespace {

constexpr std::array kEvents = {
#define VORLAN_ANALYTICS_EVENT(name, text) AnalyticsEvent::name,
#include "app/foundation/analytics/AnalyticsEvents.def"
#undef VORLAN_ANALYTICS_EVENT
};

constexpr std::array kNames = {
#define VORLAN_ANALYTICS_EVENT(name, text) text,
#include "app/foundation/analytics/AnalyticsEvents.def"
#undef VORLAN_ANALYTICS_EVENT
};

// An index must mean the same event in both tables and in the enum; eventName relies on it.
static_assert(kEvents.size() == kNames.size());

} // namespace

QString eventName(AnalyticsEvent event) {
    const auto index = static_cast<std::size_t>(event);
    // A negative value becomes a huge index in the cast, so this one test rejects it too and gives
    // a null string.
    return index < kNames.size() ? QString::fromLatin1(kNames[index]) : QString();
}

std::optional<AnalyticsEvent> eventFromName(const QString &name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == QLatin1String(kNames[i])) return kEvents[i];
    }
    return std::nullopt;
}

// The span views a static table, so it stays valid for the whole run.
std::span<const AnalyticsEvent> allEvents() {
    return kEvents;
}

bool isConnectionEvent(AnalyticsEvent event) {
    switch (event) {
    case AnalyticsEvent::Connected:
    case AnalyticsEvent::Disconnected:
    case AnalyticsEvent::Utc:
    case AnalyticsEvent::Connect:
    case AnalyticsEvent::Utb:
    case AnalyticsEvent::Ttc:
    case AnalyticsEvent::Cancelled:
        return true;
    // A new event counts as false until it is listed above.
    default:
        return false;
    }
}

} // namespace vorlan::analytics
