#include "sdk/linux/openvpn/OpenVPNSession.h"

#include "sdk/linux/openvpn/ProfileBuilder.h"

namespace vorlan::sdk {

namespace {
// The tunnel program's openvpn adapter (tunnel/OpenVPNClient.h).
constexpr const char *kAdapterDomain = "OpenVPNAdapterErrorDomain";
constexpr int kAdapterAuthenticationFailed = 21;
} // namespace

void OpenVPNSession::prepare(const DialStep &step, const DialContext &context,
                             std::function<void(PreparedDial)> done) {
    const auto profile = buildProfile(context.settings.openvpnFor(step.server.datacenter), step.server.datacenter,
                                      step.endpoint);
    if (!profile) return done(PreparedDial::nextServer(profile.error()));
    const auto credentials = archivedCredentials(context.credential);
    if (!credentials) return done(PreparedDial::endAttempt(credentials.error()));
    done(PreparedDial::dial({{"ovpn", profile.value()}, {"credentials", credentials.value()}}));
}

bool OpenVPNSession::refusedSignIn(const Error &failure) const {
    return failure.domain == QLatin1String(kAdapterDomain) && failure.code == kAdapterAuthenticationFailed;
}

} // namespace vorlan::sdk
