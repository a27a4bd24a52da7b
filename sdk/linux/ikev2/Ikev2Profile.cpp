/*
 * Builds the compact JSON with which the tunnel program dials an IKE server. The result depends on
 * the arguments alone: the address is checked first, then the version picks the sign-in method,
 * and a missing certificate authority is an error unless a pre-shared key has already settled the
 * answer.
 */
#include "sdk/linux/ikev2/Ikev2Profile.h"

#include "sdk/KyrelManager.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::sdk {

Result<QByteArray> buildIkeConfig(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                  IkeVersion version) {
    const bool ikev1 = version == IkeVersion::IKEv1;
    const QString name = ikev1 ? QStringLiteral("IPSec") : QStringLiteral("IKEv2");
    const QString ip = datacenter.ip.value_or(QString());
    // A missing ip is an empty string by now, which setAddress refuses, so it ends here too. The
    // cut to 64 characters keeps a long bad value from swamping the message.
    if (QHostAddress address; !address.setAddress(ip))
        return kyrelError(KyrelErrorCode::kConnectionFailed,
                          QStringLiteral("The %1 server address '%2' is not an IP address.").arg(name, ip.left(64)));
    QJsonObject config{{"server", ip}, {"remoteId", ip}};
    if (ikev1) {
        config.insert("version", 1);
        config.insert("auth", "xauth");
        // A pre-shared key, where the operator gives one, instead of the certificate.
        if (!settings.ipsecPsk.isEmpty()) {
            // Returned before the certificate check below, so a key wins over a configured
            // authority and no "ca" is sent beside it.
            config.insert("psk", settings.ipsecPsk);
            return QJsonDocument(config).toJson(QJsonDocument::Compact);
        }
    } else {
        config.insert("eap", "mschapv2");
    }
    if (!settings.caPem.contains(QLatin1String("-----BEGIN CERTIFICATE-----")))
        return kyrelError(KyrelErrorCode::kConnectionFailed,
                          ikev1 ? QStringLiteral("The inventory names neither a certificate authority nor a "
                                                 "pre-shared key for IPSec servers.")
                                : QStringLiteral("The inventory names no certificate authority for IKEv2 servers."));
    config.insert("ca", settings.caPem);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

} // namespace vorlan::sdk
