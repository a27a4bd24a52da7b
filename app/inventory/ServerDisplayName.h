#pragma once
// How a location is named to the user, on every screen that names one.
#include "app/inventory/model/Server.h"

#include <QString>

namespace vorlan::inventory {

// A country in the interface language; a city: its code, " - " and its name
// ("DE - Berlin"); a dedicated IP: its address; anything else: its name.
QString serverDisplayName(const Server &server);

} // namespace vorlan::inventory
