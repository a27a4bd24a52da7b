/*
 * Supplies the IKEv1 configuration for a dial, built from the settings the context gives for the
 * step's server.
 */
#include "sdk/linux/ipsec/IpsecSession.h"

#include "sdk/linux/ikev2/Ikev2Profile.h"

namespace vorlan::sdk {

Result<QByteArray> IpsecSession::configuration(const DialStep &step, const DialContext &context) const {
    const KyrelDatacenters &server = step.server.datacenter;
    return buildIkeConfig(context.settings.openvpnFor(server), server, IkeVersion::IKEv1);
}

} // namespace vorlan::sdk
