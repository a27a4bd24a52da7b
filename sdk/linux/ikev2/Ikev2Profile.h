#pragma once
// What the tunnel program needs to dial an IKEv2 server (tunnel/ikev2): its
// address, the identity its certificate must carry (the address: an IP
// subject alternative name) and the operator's certificate authority, the
// one the OpenVPN servers' certificates chain to.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/OpenVPNSettings.h"

#include <QByteArray>

namespace vorlan::sdk {

Result<QByteArray> buildIkev2Config(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter);

} // namespace vorlan::sdk
