#include "sdk/linux/ikev2/Ikev2Profile.h"

#include "sdk/KyrelManager.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::sdk {

Result<QByteArray> buildIkev2Config(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter) {
    const QString ip = datacenter.ip.value_or(QString());
    if (QHostAddress address; !address.setAddress(ip))
        return kyrelError(KyrelErrorCode::kConnectionFailed,
                          QStringLiteral("The IKEv2 server address '%1' is not an IP address.").arg(ip.left(64)));
    if (!settings.caPem.contains(QLatin1String("-----BEGIN CERTIFICATE-----")))
        return kyrelError(KyrelErrorCode::kConnectionFailed,
                          QStringLiteral("The inventory names no certificate authority for IKEv2 servers."));
    const QJsonObject config{{"server", ip}, {"remoteId", ip}, {"ca", settings.caPem}, {"eap", "mschapv2"}};
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

} // namespace vorlan::sdk
