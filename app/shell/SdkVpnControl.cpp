/*
 * Passes the shell's connection commands on and brings a refused connect back to the caller. The
 * VPN facade is asked for anew on each use and may be missing, so both methods that need it test
 * for null first. Refusals made here and answers from the facade share one callback.
 */
#include "app/shell/SdkVpnControl.h"

#include "app/vpn/Kyrel.h"

#include <QCoreApplication>
#include <QDebug>

namespace vorlan::shell {

namespace {

Error shellError(const QString &message) {
    return Error{QStringLiteral("Shell"), 1, message};
}

} // namespace

int SdkVpnControl::currentStatus() const {
    return sdk_.currentStatus();
}

void SdkVpnControl::disconnect() {
    sdk_.disconnect();
}

void SdkVpnControl::cancel() {
    sdk_.cancel();
}

void SdkVpnControl::reconnect() {
    sdk_.reconnectWithoutConnectivityCheck();
}

void SdkVpnControl::fetchRecommendedLocation() {
    if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->fetchRecommendedLocation();
}

void SdkVpnControl::connect(const foundation::LastConnection &context, ErrorHandler onError) {
    auto done = [onError](std::optional<Error> error) {
        // Callers that show nothing still leave a trace of a refused connect.
        if (error) qInfo() << "[Shell] connect refused:" << error->domain << error->code << error->message;
        if (!onError) return;
        // Queued even when already on the main thread, so the handler runs after connect() has
        // returned. Without an error it is still called, with an empty optional.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [onError, error] { onError(error); }, Qt::QueuedConnection);
    };
    auto kyrel = vpn::Kyrel::makeDefault();
    if (!kyrel) return done(shellError(QStringLiteral("The VPN is not set up yet.")));
    if (!context.server) return done(shellError(QStringLiteral("No location to connect to.")));
    kyrel->connectToServer(context, /*refuseWhenActive=*/true, done);
}

} // namespace vorlan::shell
