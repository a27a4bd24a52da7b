#pragma once
// The OpenVPN profile for one data-centre endpoint. Every value comes from the
// inventory service, so each is checked before it reaches the profile: a
// value that could add a line (or a directive) is refused.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"

#include <QByteArray>
#include <QString>

namespace vorlan::sdk {

// The profile settings the inventory gives for all servers.
struct OpenVPNSettings {
    QString caPem;          // the servers' certificate authority
    QString verifyX509Name; // the servers' certificate name; empty: not checked by name
    QString cipher;         // data-channel cipher; empty: openvpn's negotiation
};

Result<QByteArray> buildProfile(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                const KyrelEndpoint &endpoint);

} // namespace vorlan::sdk
