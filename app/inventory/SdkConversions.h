#pragma once
// Conversions between the SDK's inventory records and locations, the protocol
// filter and the small list helpers that go with them. Stateless; any thread.
//
// Identity rule: a city location's id is the decimal text of the SDK cityId;
// a country location's id and code are the SDK country code.
#include "app/foundation/VPNProtocol.h"
#include "app/inventory/model/DataCenter.h"
#include "app/inventory/model/Server.h"
#include "sdk/KyrelRecords.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

namespace vorlan::inventory {

using CountriesTable = QMap<QString, LocalJsonCountry>;

// The SDK protocol text the list is filtered by: "IKEV" with automatic
// selection on, else the selected protocol's text ("IPSEC" for IPSec).
QString protocolText(bool automaticProtocol, foundation::VPNProtocol selected);

// Countries offering a protocol whose name equals `protocol` exactly
// (case-sensitive), in input order. No or an empty protocol list drops a country.
QList<sdk::KyrelCountry> filterCountries(const QList<sdk::KyrelCountry> &countries, const QString &protocol);

// A country location; no value when the record lacks its code or name (such a
// record cannot be a location). Cities are not looked at.
ServerPtr makeCountryServer(const sdk::KyrelCountry &country, const QList<ServerPtr> &favorites,
                            const CountriesTable &localCountries);
// The same with the favourite ids already collected (list building).
ServerPtr makeCountryServer(const sdk::KyrelCountry &country, const QSet<QString> &favoriteIds,
                            const CountriesTable &localCountries);
// A city location; no value when the record lacks its name or country code.
ServerPtr makeCityServer(const sdk::KyrelCity &city, const QSet<QString> &favoriteIds);

std::optional<QList<DataCenter>> dataCenters(const std::optional<QList<sdk::KyrelDatacenters>> &records);

// Records for latency measuring, in input order; the SDK measures the data
// centres it lists for them. A location whose id is not a decimal integer
// cannot name an SDK city and is left out.
QList<sdk::KyrelCity> sdkCities(const QList<ServerPtr> &servers);
QList<sdk::KyrelCountry> sdkCountries(const QList<ServerPtr> &servers);

// Cities by their country code (no code: under the empty text), input order kept.
QHash<QString, QList<sdk::KyrelCity>> groupCitiesByCountry(const QList<sdk::KyrelCity> &cities);

// Removes every element with the id of `server`; the rest keep their order.
void removeAllWithIdOf(QList<ServerPtr> &servers, const Server &server);
// Index of the first element with `id`, or -1.
qsizetype indexOfId(const QList<ServerPtr> &servers, const QString &id);

// The decimal text of an id as an integer: optional sign, then ASCII digits,
// within 64 bits. No value otherwise (empty text included).
std::optional<qint64> decimalId(const QString &id);

} // namespace vorlan::inventory
