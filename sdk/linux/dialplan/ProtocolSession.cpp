/*
 * Builds the dial of the protocols that sign in with a user name and password, and recognises a
 * refused sign-in among the tunnel's start failures.
 */
#include "sdk/linux/dialplan/ProtocolSession.h"

#include "platform/KeyedArchive.h"
#include "sdk/KyrelManager.h"

namespace vorlan::sdk {

PreparedDial signedInDial(const char *member, const Result<QByteArray> &configuration,
                          const KyrelCredential &credential) {
    if (!configuration) return PreparedDial::nextServer(configuration.error());
    const auto archive = platform::KeyedArchive::archive(
        QVariantMap{{"username", credential.username}, {"password", credential.password}});
    // The same credential goes to each server, so a failure here ends the attempt instead of
    // moving on to the next one.
    if (!archive)
        return PreparedDial::endAttempt(
            kyrelError(KyrelErrorCode::kNoCredential, "The credentials cannot be stored."));
    return PreparedDial::dial({{member, configuration.value()}, {"credentials", archive.value()}});
}

bool adapterRefusedSignIn(const Error &failure, const char *adapterDomain) {
    constexpr int kAuthenticationFailed = 21;
    return failure.domain == QLatin1String(adapterDomain) && failure.code == kAuthenticationFailed;
}

} // namespace vorlan::sdk
