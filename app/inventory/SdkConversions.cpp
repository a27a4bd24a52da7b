/*
 * Turns SDK country, city and data centre records into Server locations and back, and narrows or
 * regroups the lists on the way. Inbound, filterCountries keeps the countries that match the text
 * from protocolText, and the make functions build a shared Server, or give null when a required
 * field is absent. Outbound, sdkCities and sdkCountries rebuild records from locations, with
 * decimalId undoing the number-to-text step of makeCityServer. Nothing is kept between calls, and
 * the one argument changed in place is the list given to removeAllWithIdOf.
 */
#include "app/inventory/SdkConversions.h"

#include <QLoggingCategory>

namespace vorlan::inventory {
namespace {

// The reverse of dataCenters() below. An empty input gives an empty list; callers decide whether
// the record's field is set at all.
QList<sdk::KyrelDatacenters> sdkDataCenters(const QList<DataCenter> &centers) {
    QList<sdk::KyrelDatacenters> out;
    out.reserve(centers.size());
    for (const DataCenter &center : centers) {
        sdk::KyrelDatacenters record;
        record.dataCenterId = center.id;
        record.ip = center.ip;
        record.latency = center.latency;
        record.hostname = center.hostname;
        out.append(std::move(record));
    }
    return out;
}

// Null entries are skipped and duplicate ids collapse. With the set built once, each location
// costs one hash lookup instead of a scan of the favourites.
QSet<QString> idsOf(const QList<ServerPtr> &servers) {
    QSet<QString> ids;
    for (const ServerPtr &server : servers)
        if (server) ids.insert(server->id());
    return ids;
}

} // namespace

QString protocolText(bool automaticProtocol, foundation::VPNProtocol selected) {
    if (automaticProtocol) return QString::fromLatin1(sdk::ProtocolText::kIKEv2);
    switch (selected) {
    case foundation::VPNProtocol::IKEv2:
        return QString::fromLatin1(sdk::ProtocolText::kIKEv2);
    case foundation::VPNProtocol::TCP:
        return QString::fromLatin1(sdk::ProtocolText::kTCP);
    case foundation::VPNProtocol::UDP:
        return QString::fromLatin1(sdk::ProtocolText::kUDP);
    case foundation::VPNProtocol::WireGuard:
        return QString::fromLatin1(sdk::ProtocolText::kWireGuard);
    // IPSec leaves the switch and shares the final return with values outside the enumerators, so
    // each path has a result.
    case foundation::VPNProtocol::IPSec:
        break;
    }
    return QString::fromLatin1(sdk::ProtocolText::kIPSec);
}

QList<sdk::KyrelCountry> filterCountries(const QList<sdk::KyrelCountry> &countries, const QString &protocol) {
    QList<sdk::KyrelCountry> kept;
    for (const sdk::KyrelCountry &country : countries) {
        if (!country.protocols) continue;
        for (const sdk::KyrelProtocol &offered : *country.protocols) {
            if (offered.name && *offered.name == protocol) {
                kept.append(country);
                // One match is enough; without the break, a country listing the same protocol name
                // twice would be kept twice.
                break;
            }
        }
    }
    return kept;
}

ServerPtr makeCountryServer(const sdk::KyrelCountry &country, const QList<ServerPtr> &favorites,
                            const CountriesTable &localCountries) {
    // Collects the ids anew on each call, so a loop over many countries should use the overload
    // that takes the set.
    return makeCountryServer(country, idsOf(favorites), localCountries);
}

ServerPtr makeCountryServer(const sdk::KyrelCountry &country, const QSet<QString> &favoriteIds,
                            const CountriesTable &localCountries) {
    if (!country.country || !country.name) return nullptr;
    const QString &code = *country.country;
    ServerPtr server = Server::make(code, ServerType::Country, code, *country.name);
    server->setFavorite(favoriteIds.contains(code));
    server->setIsVirtual(country.isVirtual);
    // A country without a row keeps Server's defaults: the three flags false and priority 0. A row
    // whose optional flag is absent gives false as well.
    const auto row = localCountries.constFind(code);
    if (row != localCountries.constEnd()) {
        server->setP2p(row->p2p);
        server->setPriority(row->priority);
        server->setIsStreaming(row->isStreaming.value_or(false));
        server->setQuantumResistant(row->quantumResistant.value_or(false));
    }
    return server;
}

ServerPtr makeCityServer(const sdk::KyrelCity &city, const QSet<QString> &favoriteIds) {
    if (!city.name || !city.country) return nullptr;
    // cityId 42 becomes the id "42", the form in which favourites are matched and which
    // decimalId() reads back.
    const QString id = QString::number(city.cityId);
    ServerPtr server = Server::make(id, ServerType::City, *city.country, *city.name);
    server->setFavorite(favoriteIds.contains(id));
    return server;
}

std::optional<QList<DataCenter>> dataCenters(const std::optional<QList<sdk::KyrelDatacenters>> &records) {
    // Absent stays absent and empty stays empty, so the caller can still tell the two apart.
    if (!records) return std::nullopt;
    QList<DataCenter> out;
    out.reserve(records->size());
    // The values are positional and must follow DataCenter's member order: id and latency share a
    // type, as do ip and hostname, so a swap would still compile.
    for (const sdk::KyrelDatacenters &record : *records)
        out.append(DataCenter{record.dataCenterId, record.latency, record.ip, record.hostname});
    return out;
}

QList<sdk::KyrelCity> sdkCities(const QList<ServerPtr> &servers) {
    QList<sdk::KyrelCity> out;
    out.reserve(servers.size());
    for (const ServerPtr &server : servers) {
        if (!server) continue;
        // An id such as "DE" gives no number and drops the location with a warning; the others are
        // still returned.
        const auto id = decimalId(server->id());
        if (!id) {
            qWarning("[KyrelDataFetcher] location %s has no city id; not measured",
                     qUtf8Printable(server->id()));
            continue;
        }
        sdk::KyrelCity city;
        city.cityId = *id;
        city.name = server->name();
        city.country = server->code();
        if (server->dataCenters) city.data_centers = sdkDataCenters(*server->dataCenters);
        out.append(std::move(city));
    }
    return out;
}

QList<sdk::KyrelCountry> sdkCountries(const QList<ServerPtr> &servers) {
    QList<sdk::KyrelCountry> out;
    out.reserve(servers.size());
    for (const ServerPtr &server : servers) {
        if (!server) continue;
        sdk::KyrelCountry country;
        // The id goes out, not code(): both start equal in makeCountryServer, but setCode can
        // change the code while the id stays fixed.
        country.country = server->id();
        country.name = server->name();
        country.isVirtual = server->isVirtual();
        if (server->dataCenters) country.dataCenters = sdkDataCenters(*server->dataCenters);
        out.append(std::move(country));
    }
    return out;
}

QHash<QString, QList<sdk::KyrelCity>> groupCitiesByCountry(const QList<sdk::KyrelCity> &cities) {
    QHash<QString, QList<sdk::KyrelCity>> groups;
    for (const sdk::KyrelCity &city : cities)
        groups[city.country.value_or(QString())].append(city);
    return groups;
}

void removeAllWithIdOf(QList<ServerPtr> &servers, const Server &server) {
    // A copy, not a reference: `server` may itself be held by the list, and removing that element
    // can destroy it while later elements are still being compared.
    const QString id = server.id();
    servers.removeIf([&id](const ServerPtr &element) { return element && element->id() == id; });
}

qsizetype indexOfId(const QList<ServerPtr> &servers, const QString &id) {
    // Null entries don't match but still count towards the index.
    for (qsizetype i = 0; i < servers.size(); ++i)
        if (servers[i] && servers[i]->id() == id) return i;
    return -1;
}

std::optional<qint64> decimalId(const QString &id) {
    qsizetype i = 0;
    if (!id.isEmpty() && (id[0] == QLatin1Char('+') || id[0] == QLatin1Char('-'))) i = 1;
    // Catches both the empty text (0 >= 0) and a lone sign (1 >= 1).
    if (i >= id.size()) return std::nullopt;
    // The explicit range admits ASCII digits only; QChar::isDigit would also accept digits of
    // other scripts.
    for (qsizetype j = i; j < id.size(); ++j)
        if (id[j] < QLatin1Char('0') || id[j] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    // toLongLong accepts the sign forms above and reports overflow.
    const qint64 value = id.toLongLong(&ok, 10);
    // Reached with ok false for "9223372036854775808", one above the largest qint64.
    if (!ok) return std::nullopt;
    return value;
}

} // namespace vorlan::inventory
