#include "sdk/linux/ikev2/Ikev2Session.h"

#include "sdk/linux/ikev2/Ikev2Profile.h"

namespace vorlan::sdk {

namespace {
// The tunnel program's IKEv2 adapter (tunnel/ikev2/IkeAdapter.h).
constexpr const char *kIkeAdapterDomain = "IKEv2AdapterErrorDomain";
constexpr int kAdapterAuthenticationFailed = 21;
} // namespace

void Ikev2Session::prepare(const DialStep &step, const DialContext &context,
                           std::function<void(PreparedDial)> done) {
    const auto config = buildIkev2Config(context.settings.openvpnFor(step.server.datacenter), step.server.datacenter);
    if (!config) return done(PreparedDial::nextServer(config.error()));
    const auto credentials = archivedCredentials(context.credential);
    if (!credentials) return done(PreparedDial::endAttempt(credentials.error()));
    QVariantMap configuration{{"ikev2", config.value()}, {"credentials", credentials.value()}};
    if (context.silenceLimit) configuration.insert("silenceLimit", qint64(context.silenceLimit->count()));
    done(PreparedDial::dial(std::move(configuration)));
}

bool Ikev2Session::refusedSignIn(const Error &failure) const {
    return failure.domain == QLatin1String(kIkeAdapterDomain) && failure.code == kAdapterAuthenticationFailed;
}

} // namespace vorlan::sdk
