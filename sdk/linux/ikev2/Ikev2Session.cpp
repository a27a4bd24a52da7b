/*
 * Prepares a dial over IKEv2: the server's configuration and the VPN credential are joined into
 * one prepared dial, the caller's silence limit is added, and the result goes out through a
 * callback. A subclass replaces member() and configuration() to take the same path with another
 * IKE version; the two must agree, since the one names what the other fills.
 */
#include "sdk/linux/ikev2/Ikev2Session.h"

#include "sdk/ExtensionManager.h"
#include "sdk/KyrelManager.h"
#include "sdk/linux/ikev2/Ikev2Profile.h"

namespace vorlan::sdk {

std::optional<Error> Ikev2Session::unavailable() const {
    if (ExtensionManager::strongSwanInstalled(strongSwanFolder_)) return std::nullopt;
    // What the protocols pane says too.
    return kyrelError(KyrelErrorCode::kProtocolNotSupported,
                      QStringLiteral("%1 runs on strongSwan, which is not installed on this computer with all it "
                                     "needs. Install the packages strongswan-charon, strongswan-swanctl, "
                                     "libcharon-extra-plugins, libcharon-extauth-plugins and "
                                     "libstrongswan-standard-plugins.")
                          .arg(connectionMethod()));
}

Result<QByteArray> Ikev2Session::configuration(const DialStep &step, const DialContext &context) const {
    const KyrelDatacenters &server = step.server.datacenter;
    return buildIkeConfig(context.settings.openvpnFor(server), server, IkeVersion::IKEv2);
}

void Ikev2Session::prepare(const DialStep &step, const DialContext &context,
                           std::function<void(PreparedDial)> done) {
    PreparedDial prepared = signedInDial(member(), configuration(step, context), context.credential);
    // Any outcome but Dial is passed on untouched. The limit is written as a bare count in
    // silenceLimit's own unit.
    if (prepared.outcome == PreparedDial::Outcome::Dial && context.silenceLimit)
        prepared.configuration.insert("silenceLimit", qint64(context.silenceLimit->count()));
    // Runs before prepare() returns, so callers must have their state ready beforehand.
    done(std::move(prepared));
}

// The tunnel program's IKE adapter (tunnel/ikev2/IkeAdapter.h), for IKEv2 and IPSec alike.
bool Ikev2Session::refusedSignIn(const Error &failure) const {
    return adapterRefusedSignIn(failure, "IKEv2AdapterErrorDomain");
}

} // namespace vorlan::sdk
