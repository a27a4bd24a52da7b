#pragma once
// The OpenVPN profile for one data-centre endpoint. Every value comes from the
// inventory service, so each is checked before it reaches the profile: a
// value that could add a line (or a directive) is refused.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/OpenVPNSettings.h"

#include <QByteArray>

namespace vorlan::sdk {

// The settings as inline blocks and directives: the authority, a
// control-channel key, a client certificate and key, ciphers, digest and TLS
// floor.
Result<QByteArray> buildProfile(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                const KyrelEndpoint &endpoint);

} // namespace vorlan::sdk
