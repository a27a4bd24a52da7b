#include "app/locations/LocationText.h"

#include "app/foundation/Localized.h"

namespace vorlan::locations {

QString citiesSummary(const inventory::Server &server) {
    if (!server.servers || server.servers->isEmpty()) return QString();
    if (server.servers->size() == 1) {
        const inventory::ServerPtr &only = server.servers->first();
        return only ? only->name() : QString();
    }
    return foundation::localized("locations.cities.count")
        .replace(QStringLiteral("%@"), QString::number(server.servers->size()));
}

QString pingedAtText(const std::optional<QDateTime> &pingedAt, const QLocale &locale) {
    if (!pingedAt || !pingedAt->isValid()) return QStringLiteral("N/A");
    // "yyyy" is the calendar year and "HH" a 24-hour clock: a week-based year
    // reads a year off around New Year, and a 12-hour clock without AM/PM is
    // ambiguous.
    return locale.toString(pingedAt->toLocalTime(),
                           foundation::localDateFormat(locale, QStringLiteral("MMMM dd, yyyy HH:mm")));
}

} // namespace vorlan::locations
