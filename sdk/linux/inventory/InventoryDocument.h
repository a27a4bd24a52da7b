#pragma once
// The inventory service's document (sdk/README.md), read into records.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/OpenVPNSettings.h"
#include "sdk/linux/inventory/PackedCities.h"
#include "sdk/linux/inventory/PackedDataCenters.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <memory>

namespace vorlan::sdk {

struct Inventory {
    OpenVPNSettings openvpn;
    // Data centres' own "openvpn" blocks, by data centre id; they stay in the
    // SDK (the records the application caches carry no keys).
    QHash<qint64, OpenVPNSettings> serverOpenVPN;
    // The profile settings for one data centre: the operator's, overridden by its own.
    OpenVPNSettings openvpnFor(const KyrelDatacenters &datacenter) const;
    // Read from the service, the countries carry no cities and these no data
    // centres: those are packed in `packedCities` (by the country's place in
    // `countries`) and `cityDataCenters`; citiesOf and dataCentersOf give
    // them. Records put together by hand carry their own.
    QList<KyrelCountry> countries;
    std::shared_ptr<const PackedCities> packedCities;
    std::shared_ptr<const PackedDataCenters> cityDataCenters;
    QMap<QString, quint16> dedicatedPorts; // "UDP"/"TCP" → port for dedicated hosts
    // The cities of countries[index].
    std::optional<QList<KyrelCity>> citiesOf(qsizetype index) const;
    // The countries with their cities, as the service listed them.
    QList<KyrelCountry> countriesWithCities() const;
    QList<KyrelCity> cities() const;
    // A city's data centres: those the record lists, else this inventory's
    // for a city of that id.
    std::optional<QList<KyrelDatacenters>> dataCentersOf(const KyrelCity &city) const;
    // A country's data centres: those the record lists, else those of its
    // cities, else those of this inventory's cities of that country. Not kept
    // on the records: that copy would cost as much as the cities' own.
    std::optional<QList<KyrelDatacenters>> dataCentersOf(const KyrelCountry &country) const;
};

// An "openvpn" block (sdk/README.md); none for a member of the wrong kind.
std::optional<OpenVPNSettings> openvpnSettingsFromJson(const QJsonObject &json);

// The whole document or an error (5008); never a partial inventory.
Result<Inventory> parseInventory(const QByteArray &json);

} // namespace vorlan::sdk
