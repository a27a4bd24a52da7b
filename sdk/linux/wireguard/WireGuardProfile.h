#pragma once
// The WireGuard configuration for one data-centre endpoint, in wg-quick's
// form, sent to the tunnel program over its control channel (never to a
// file). Every value comes from the inventory service or its key
// registration, so each is checked before it reaches the text.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/wireguard/WireGuardKeys.h"

#include <QStringList>

namespace vorlan::sdk {

// What the service's key registration gives this device: its tunnel
// addresses (with prefix) and the DNS servers inside the tunnel.
struct WireGuardAssignment {
    QString publicKey; // the registered key, base64
    QStringList addresses;
    QStringList dns;
};

// Reads `{"addresses": ["10.94.0.2/32"], "dns": ["10.94.0.1"]}`.
Result<WireGuardAssignment> parseWireGuardAssignment(const QByteArray &json, const QString &publicKey);

Result<QByteArray> buildWireGuardConfig(const WireGuardKeyPair &keys, const WireGuardAssignment &assignment,
                                        const KyrelDatacenters &datacenter, const KyrelEndpoint &endpoint);

} // namespace vorlan::sdk
