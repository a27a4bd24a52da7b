#pragma once
// The inventory service's document (sdk/README.md), read into records.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/ProfileBuilder.h"

#include <QByteArray>
#include <QMap>

namespace vorlan::sdk {

struct Inventory {
    OpenVPNSettings openvpn;
    QList<KyrelCountry> countries;
    QMap<QString, quint16> dedicatedPorts; // "UDP"/"TCP" → port for dedicated hosts
    QList<KyrelCity> cities() const;
};

// The whole document or an error (5008); never a partial inventory.
Result<Inventory> parseInventory(const QByteArray &json);

} // namespace vorlan::sdk
