#pragma once
// What the tunnel program needs to dial an IKE server (tunnel/ikev2): its
// address, the identity it must prove (the address: an IP subject
// alternative name of its certificate) and the operator's certificate
// authority, the one the OpenVPN servers' certificates chain to. IKEv2 signs
// in by EAP-MSCHAPv2; IPSec (IKEv1) by XAuth, the server authenticated by
// that certificate or by the operator's pre-shared key where the inventory
// carries one.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/OpenVPNSettings.h"

#include <QByteArray>

namespace vorlan::sdk {

enum class IkeVersion { IKEv1 = 1, IKEv2 = 2 };

Result<QByteArray> buildIkeConfig(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                  IkeVersion version);

} // namespace vorlan::sdk
