/*
 * Turns a dial step into an OpenVPN profile with the user's credential, and hands it to the
 * callback before prepare returns.
 */
#include "sdk/linux/openvpn/OpenVPNSession.h"

#include "sdk/linux/openvpn/ProfileBuilder.h"

namespace vorlan::sdk {

void OpenVPNSession::prepare(const DialStep &step, const DialContext &context,
                             std::function<void(PreparedDial)> done) {
    const KyrelDatacenters &server = step.server.datacenter;
    // The result of buildProfile, profile or error, goes straight into signedInDial.
    done(signedInDial("ovpn", buildProfile(context.settings.openvpnFor(server), server, step.endpoint),
                      context.credential));
}

// The tunnel program's openvpn adapter (tunnel/OpenVPNClient.h).
bool OpenVPNSession::refusedSignIn(const Error &failure) const {
    return adapterRefusedSignIn(failure, "OpenVPNAdapterErrorDomain");
}

} // namespace vorlan::sdk
