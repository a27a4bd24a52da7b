/*
 * Turns service data into wg-quick text in two steps: parseWireGuardAssignment reads the
 * registration answer, and buildWireGuardConfig joins it with the key pair and the endpoint. The
 * text is put together after the last check, so a refusal returns an Error and no partial
 * configuration. Tunnel addresses and allowed IPs are rewritten in canonical form with a prefix
 * length, while keys, DNS values and host names go in as they were received.
 */
#include "sdk/linux/wireguard/WireGuardProfile.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <arpa/inet.h>

namespace vorlan::sdk {
namespace {

Error entryError(const QString &what) {
    return Error{QStringLiteral("KyrelSDK"), 5003, QStringLiteral("Unusable WireGuard entry: ") + what};
}

// An IPv4 or IPv6 address literal exactly as the tunnel program reads one:
// dotted quad or IPv6 text, nothing around it, no scope; its canonical text.
std::optional<QHostAddress> addressLiteral(const QString &text) {
    const QByteArray latin = text.toLatin1();
    // toLatin1 replaces characters outside Latin-1, so the round trip differs for such text and it
    // is refused before inet_pton sees an altered copy.
    if (QString::fromLatin1(latin) != text) return std::nullopt;
    unsigned char bytes[16];
    // inet_pton is stricter than QHostAddress: a short form such as 10.1 or a scope such as
    // fe80::1%eth0 fails for both families.
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, latin.constData(), bytes) == 1) return QHostAddress(text);
    return std::nullopt;
}

// A value from the service as the reason of a refusal: one line, bounded.
QString shown(const QString &value) {
    QString out;
    // A value of 70 characters is cut to its first 64 and ends in an ellipsis; a line break in it
    // shows as a question mark.
    for (const QChar c : value.left(64))
        out += c.isPrint() ? c : QChar(u'?');
    return QLatin1Char('"') + out + (value.size() > 64 ? QStringLiteral("…\"") : QStringLiteral("\""));
}

// The first DNS value the tunnel would refuse, as a refusal; none when all pass.
std::optional<Error> unusableDns(const QStringList &dns) {
    for (const QString &value : dns)
        if (!addressLiteral(value))
            return entryError(QStringLiteral("the DNS server %1 is not an IPv4 or IPv6 address").arg(shown(value)));
    return std::nullopt;
}

// An address literal with an optional prefix length; the canonical text.
std::optional<QString> prefixText(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    const auto literal = addressLiteral(parts.first());
    if (parts.size() > 2 || !literal) return std::nullopt;
    const QHostAddress address = *literal;
    const int full = address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
    int length = full;
    if (parts.size() == 2) {
        bool ok = false;
        length = parts[1].toInt(&ok);
        if (!ok || length < 0 || length > full) return std::nullopt;
    }
    return QStringLiteral("%1/%2").arg(address.toString()).arg(length);
}

// One bad entry refuses the whole list. An empty list succeeds and stays empty, so callers that
// need an entry test for that themselves.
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
    // 32 bytes take 43 base64 characters and one "=", 44 in all. 44 characters without padding
    // would decode to 33 bytes and are refused.
    return text.size() == 44 &&
           QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32;
}

} // namespace

Result<WireGuardAssignment> parseWireGuardAssignment(const QByteArray &json, const QString &publicKey) {
    // Text that is not a JSON object gives an empty object here, so it ends as a refusal of the
    // addresses. An entry that is not a string becomes empty text and fails its address check.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    WireGuardAssignment assignment{publicKey, {}, {}};
    for (const QJsonValue &v : o.value(QLatin1String("addresses")).toArray())
        assignment.addresses << v.toString();
    for (const QJsonValue &v : o.value(QLatin1String("dns")).toArray())
        assignment.dns << v.toString();
    const auto addresses = prefixes(assignment.addresses);
    if (!addresses || addresses->isEmpty()) return entryError(QStringLiteral("the assigned addresses"));
    // DNS is optional: a missing or empty list passes, and the configuration then has no DNS line.
    if (const auto refused = unusableDns(assignment.dns)) return *refused;
    assignment.addresses = *addresses;
    return assignment;
}

// The first check that fails decides the error. Addresses and DNS are checked again although the
// parser has done so, because the assignment is a plain struct that a caller can fill; addresses
// already in canonical form come through unchanged.
Result<QByteArray> buildWireGuardConfig(const WireGuardKeyPair &keys, const WireGuardAssignment &assignment,
                                        const KyrelDatacenters &datacenter, const KyrelEndpoint &endpoint) {
    // A record with a host name and no address: the tunnel program resolves it.
    const QString hostName = datacenter.ip ? QString() : datacenter.hostname.value_or(QString());
    static const QRegularExpression hostPattern(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    // An address wins over a host name. A record with neither reaches addressLiteral with empty
    // text and is refused as a bad server address.
    const auto literal = hostName.isEmpty() ? addressLiteral(datacenter.ip.value_or(QString())) : std::nullopt;
    if (hostName.isEmpty() ? !literal : !hostPattern.match(hostName).hasMatch())
        return entryError(QStringLiteral("server address"));
    // With a host name this stays a null address, so v6 below is false and the name is written
    // without brackets.
    const QHostAddress address = literal.value_or(QHostAddress());
    if (endpoint.port == 0) return entryError(QStringLiteral("port"));
    const QString serverKey = endpoint.publicKey.value_or(QString());
    if (!isKey(serverKey)) return entryError(QStringLiteral("the server's public key"));
    if (endpoint.presharedKey && !isKey(*endpoint.presharedKey))
        return entryError(QStringLiteral("the preshared key"));
    // Zero passes and is written out; WireGuard takes it as keepalive off.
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
    if (const auto refused = unusableDns(assignment.dns)) return *refused;

    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    QString text = QStringLiteral("[Interface]\n");
    // The key pair is not checked here; the caller passes what deviceKeyPair returned. From this
    // line on the text holds the private key in the clear, so it must stay out of logs and error
    // messages.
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
