/*
 * Chooses the text by location type: cities and dedicated IPs use their stored fields directly,
 * while the other types pass code and name to the country name helpers.
 */
#include "app/inventory/ServerDisplayName.h"

#include "app/foundation/CountryNames.h"

namespace vorlan::inventory {

QString serverDisplayName(const Server &server) {
    switch (server.type()) {
    case ServerType::City:
        return server.code() + QStringLiteral(" - ") + server.name();
    case ServerType::DedicatedIp:
        return server.ip;
    case ServerType::Country:
        return foundation::localizedCountryName(server.code(), server.name());
    default:
        return foundation::localizedIfCountryName(server.code(), server.name());
    }
}

} // namespace vorlan::inventory
