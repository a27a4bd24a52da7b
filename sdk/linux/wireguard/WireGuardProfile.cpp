#include "sdk/linux/wireguard/WireGuardProfile.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vorlan::sdk {
namespace {

Error entryError(const QString &what) {
    return Error{QStringLiteral("KyrelSDK"), 5003, QStringLiteral("Unusable WireGuard entry: ") + what};
}

// An address literal with an optional prefix length; the canonical text.
std::optional<QString> prefixText(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    QHostAddress address;
    if (parts.size() > 2 || !address.setAddress(parts.first()) || !address.scopeId().isEmpty())
        return std::nullopt;
    const int full = address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
    int length = full;
    if (parts.size() == 2) {
        bool ok = false;
        length = parts[1].toInt(&ok);
        if (!ok || length < 0 || length > full) return std::nullopt;
    }
    return QStringLiteral("%1/%2").arg(address.toString()).arg(length);
}

std::optional<QStringList> prefixes(const QStringList &texts) {
    QStringList out;
    for (const QString &t : texts) {
        const auto p = prefixText(t);
        if (!p) return std::nullopt;
        out << *p;
    }
    return out;
}

bool isKey(const QString &text) {
    return text.size() == 44 &&
           QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32;
}

} // namespace

Result<WireGuardAssignment> parseWireGuardAssignment(const QByteArray &json, const QString &publicKey) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    WireGuardAssignment assignment{publicKey, {}, {}};
    for (const QJsonValue &v : o.value(QLatin1String("addresses")).toArray())
        assignment.addresses << v.toString();
    for (const QJsonValue &v : o.value(QLatin1String("dns")).toArray())
        assignment.dns << v.toString();
    const auto addresses = prefixes(assignment.addresses);
    if (!addresses || addresses->isEmpty()) return entryError(QStringLiteral("the assigned addresses"));
    for (const QString &dns : std::as_const(assignment.dns))
        if (QHostAddress(dns).isNull()) return entryError(QStringLiteral("the DNS servers"));
    assignment.addresses = *addresses;
    return assignment;
}

Result<QByteArray> buildWireGuardConfig(const WireGuardKeyPair &keys, const WireGuardAssignment &assignment,
                                        const KyrelDatacenters &datacenter, const KyrelEndpoint &endpoint) {
    QHostAddress address;
    // A record with a host name and no address: the tunnel program resolves it.
    const QString hostName = datacenter.ip ? QString() : datacenter.hostname.value_or(QString());
    static const QRegularExpression hostPattern(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    if (!hostName.isEmpty()
            ? !hostPattern.match(hostName).hasMatch()
            : !address.setAddress(datacenter.ip.value_or(QString())) || !address.scopeId().isEmpty())
        return entryError(QStringLiteral("server address"));
    if (endpoint.port == 0) return entryError(QStringLiteral("port"));
    const QString serverKey = endpoint.publicKey.value_or(QString());
    if (!isKey(serverKey)) return entryError(QStringLiteral("the server's public key"));
    if (endpoint.presharedKey && !isKey(*endpoint.presharedKey))
        return entryError(QStringLiteral("the preshared key"));
    if (endpoint.persistentKeepalive &&
        (*endpoint.persistentKeepalive < 0 || *endpoint.persistentKeepalive > 65535))
        return entryError(QStringLiteral("the keepalive"));
    if (endpoint.mtu && (*endpoint.mtu < 1280 || *endpoint.mtu > 9000))
        return entryError(QStringLiteral("the MTU"));
    // No list: everything goes through the tunnel, IPv6 included (blocked
    // there when no IPv6 address is assigned).
    const QStringList wanted = endpoint.allowedIPs.isEmpty()
                                   ? QStringList{QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")}
                                   : endpoint.allowedIPs;
    const auto allowed = prefixes(wanted);
    if (!allowed) return entryError(QStringLiteral("allowed IPs"));
    const auto addresses = prefixes(assignment.addresses);
    if (!addresses || addresses->isEmpty()) return entryError(QStringLiteral("the assigned addresses"));
    for (const QString &dns : assignment.dns)
        if (QHostAddress(dns).isNull()) return entryError(QStringLiteral("the DNS servers"));

    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    QString text = QStringLiteral("[Interface]\n");
    text += QStringLiteral("PrivateKey = %1\n").arg(QString::fromLatin1(keys.privateKey.toBase64()));
    text += QStringLiteral("Address = %1\n").arg(addresses->join(QStringLiteral(", ")));
    if (!assignment.dns.isEmpty())
        text += QStringLiteral("DNS = %1\n").arg(assignment.dns.join(QStringLiteral(", ")));
    if (endpoint.mtu) text += QStringLiteral("MTU = %1\n").arg(*endpoint.mtu);
    text += QStringLiteral("\n[Peer]\nPublicKey = %1\n").arg(serverKey);
    if (endpoint.presharedKey) text += QStringLiteral("PresharedKey = %1\n").arg(*endpoint.presharedKey);
    text += QStringLiteral("Endpoint = %1:%2\n")
                .arg(!hostName.isEmpty() ? hostName
                     : v6                ? QStringLiteral("[%1]").arg(address.toString())
                                         : address.toString())
                .arg(endpoint.port);
    text += QStringLiteral("AllowedIPs = %1\n").arg(allowed->join(QStringLiteral(", ")));
    if (endpoint.persistentKeepalive)
        text += QStringLiteral("PersistentKeepalive = %1\n").arg(*endpoint.persistentKeepalive);
    return text.toUtf8();
}

} // namespace vorlan::sdk
