#pragma once
// Texts a location row shows.
#include "app/inventory/ServerDisplayName.h"
#include "app/inventory/model/Server.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace vorlan::locations {

using inventory::serverDisplayName;

// The cities line of a country row: two or more cities give the count
// ("5 Cities"); one gives that city's name; none, or no list, the empty text.
QString citiesSummary(const inventory::Server &server);

// The last-ping line of the Locations header: "N/A" without a time; otherwise
// the full month name, day, calendar year and 24-hour time
// ("March 05, 2026 17:04"), in the given locale and the local time zone.
QString pingedAtText(const std::optional<QDateTime> &pingedAt, const QLocale &locale = QLocale());

} // namespace vorlan::locations
