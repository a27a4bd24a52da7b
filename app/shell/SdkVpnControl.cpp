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
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [onError, error] { onError(error); }, Qt::QueuedConnection);
    };
    auto kyrel = vpn::Kyrel::makeDefault();
    if (!kyrel) return done(shellError(QStringLiteral("The VPN is not set up yet.")));
    if (!context.server) return done(shellError(QStringLiteral("No location to connect to.")));
    const inventory::Server &server = *context.server;
    constexpr bool refuseWhenActive = true;
    switch (server.type()) {
    case inventory::ServerType::Country:
        kyrel->connectToCountry(server, context, refuseWhenActive, done);
        return;
    case inventory::ServerType::City:
        kyrel->connectToCity(server, context, refuseWhenActive, done);
        return;
    case inventory::ServerType::DedicatedIp:
        kyrel->connectToDedicatedIP(server.hosts.value_or(QList<account::DedicatedIPHost>{}), context, false,
                                    refuseWhenActive, done);
        return;
    case inventory::ServerType::FastestServer: {
        auto properties = kyrel->applyConnectionOptions(
            sdk::KyrelProperties::initWithProtocol(kyrel->makeProtocol(false), {}),
            std::optional<foundation::LastConnection>(context));
        kyrel->connect(std::move(properties), vpn::ConnectVia::SmartConnect, context, refuseWhenActive, done);
        return;
    }
    case inventory::ServerType::Shortcut: {
        // A shortcut dials the country it stands for.
        const std::optional<QString> country = server.shortcut ? server.shortcut->country : std::nullopt;
        if (!country || country->isEmpty())
            return done(shellError(QStringLiteral("This shortcut has no location.")));
        const auto target =
            inventory::Server::make(*country, inventory::ServerType::Country, *country, server.name());
        kyrel->connectToCountry(*target, context, refuseWhenActive, done);
        return;
    }
    }
}

} // namespace vorlan::shell
