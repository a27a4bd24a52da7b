#include "sdk/linux/ikev2/Ikev2Session.h"

#include "sdk/linux/ikev2/Ikev2Profile.h"

namespace vorlan::sdk {

void Ikev2Session::prepare(const DialStep &step, const DialContext &context,
                           std::function<void(PreparedDial)> done) {
    const KyrelDatacenters &server = step.server.datacenter;
    PreparedDial prepared = signedInDial(
        "ikev2", buildIkev2Config(context.settings.openvpnFor(server), server), context.credential);
    if (prepared.outcome == PreparedDial::Outcome::Dial && context.silenceLimit)
        prepared.configuration.insert("silenceLimit", qint64(context.silenceLimit->count()));
    done(std::move(prepared));
}

// The tunnel program's IKEv2 adapter (tunnel/ikev2/IkeAdapter.h).
bool Ikev2Session::refusedSignIn(const Error &failure) const {
    return adapterRefusedSignIn(failure, "IKEv2AdapterErrorDomain");
}

} // namespace vorlan::sdk
