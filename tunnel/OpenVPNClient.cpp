/*
 * Builds the errors a client hands to its delegate and keeps the clock for its time-outs. An
 * adapter error takes its fixed text from its code and then goes through the general builder, so
 * both kinds share one layout: domain, code and description in the error, the fatal flag and the
 * engine's message in userInfo.
 */
#include "tunnel/OpenVPNClient.h"

#include <QElapsedTimer>

namespace vorlan::tunnel {

QString adapterErrorDescription(OpenVPNAdapterError code) {
    switch (code) {
    case OpenVPNAdapterError::ConfigurationFailure:
        return QStringLiteral("Failed to apply OpenVPN configuration.");
    case OpenVPNAdapterError::CredentialsFailure:
        return QStringLiteral("Failed to provide OpenVPN credentials.");
    case OpenVPNAdapterError::TunnelSetupFailed:
        return QStringLiteral(
            "Failed to configure tunnel using provided settings. Check underlying error for more details.");
    case OpenVPNAdapterError::AuthenticationFailed:
        return QStringLiteral("OpenVPN authentication failed.");
    case OpenVPNAdapterError::ConnectionTimeout:
        return QStringLiteral("OpenVPN connection timed out.");
    case OpenVPNAdapterError::ClientStopped:
        return QStringLiteral("OpenVPN client stopped unexpectedly.");
    case OpenVPNAdapterError::ManagementFailure:
        return QStringLiteral("Lost control of the OpenVPN client.");
    case OpenVPNAdapterError::ServerNotVerified:
        return QStringLiteral("The server's identity could not be verified.");
    case OpenVPNAdapterError::HandshakeRefused:
        return QStringLiteral("The server refused the handshake.");
    }
    // Reached only by a value that is no enumerator, such as a cast integer; the text is then a
    // null string.
    return {};
}

ProviderError makeAdapterError(OpenVPNAdapterError code, bool fatal, const QString &engineMessage) {
    ProviderError e =
        makeClientError(kOpenVPNAdapterErrorDomain, int(code), adapterErrorDescription(code), engineMessage);
    // Replaces the true that makeClientError has just stored, so this must come after that call.
    e.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey), fatal);
    return e;
}

ProviderError makeClientError(const char *domain, int code, const QString &description,
                              const QString &detail) {
    ProviderError e{Error{QString::fromLatin1(domain), code, description}, {}};
    e.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey), true);
    // Without a detail the key is absent, not empty.
    if (!detail.isEmpty()) e.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorMessageKey), detail);
    return e;
}

qint64 monotonicMs() {
    // Started once, by the first call, which returns about 0; only differences between two
    // readings mean anything.
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace vorlan::tunnel
