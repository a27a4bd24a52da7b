#include "tunnel/wireguard/WireGuardConfig.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <netdb.h>

namespace vorlan::tunnel::wireguard {
namespace {

Error configError(int line, const QString &what) {
    return Error{QStringLiteral("WireGuardConfig"), 1, QStringLiteral("line %1: %2").arg(line).arg(what)};
}

std::optional<QByteArray> key(const QString &text) {
    const QByteArray raw = QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != 32 || text.size() != 44) return std::nullopt;
    return raw;
}

// An IPv4 or IPv6 address literal (no scope) in its canonical text, and whether it is IPv6.
std::optional<std::pair<QString, bool>> addressLiteral(const QString &text) {
    const QByteArray latin = text.toLatin1();
    unsigned char bytes[16];
    char printed[INET6_ADDRSTRLEN];
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, latin.constData(), bytes) == 1 &&
            ::inet_ntop(family, bytes, printed, sizeof printed))
            return std::pair{QString::fromLatin1(printed), family == AF_INET6};
    return std::nullopt;
}

// "10.0.0.2/32" or "fd00::2/128"; a bare address takes the full prefix.
std::optional<std::pair<QString, int>> prefix(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    const auto address = addressLiteral(parts.first());
    if (parts.size() > 2 || !address) return std::nullopt;
    const int full = address->second ? 128 : 32;
    int length = full;
    if (parts.size() == 2) {
        bool ok = false;
        length = parts[1].toInt(&ok);
        if (!ok || length < 0 || length > full) return std::nullopt;
    }
    return std::pair{address->first, length};
}

// A DNS name as wg-quick and wg would take it: letters, digits and hyphens in
// dot-separated labels.
bool isHostName(const QString &text) {
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]"
                       "{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(text).hasMatch();
}

QStringList list(const QString &value) {
    QStringList out;
    for (const QString &item : value.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty()) out << item.trimmed();
    return out;
}

} // namespace

Result<WireGuardConfig> parseWireGuardConfig(const QByteArray &text) {
    WireGuardConfig config;
    enum class Section { None, Interface, Peer, Other } section = Section::None;
    int peers = 0, number = 0;
    bool haveEndpoint = false;
    const auto is = [](const QString &name, const char *key) {
        return name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
    };
    const auto port = [](const QString &value) -> std::optional<quint16> {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 0 || n > 65535) return std::nullopt;
        return quint16(n);
    };
    for (const QByteArray &raw : text.split('\n')) {
        ++number;
        // As wg-quick: a '#' starts a comment anywhere on the line.
        const qsizetype hash = raw.indexOf('#');
        const QString line = QString::fromUtf8(hash < 0 ? raw : raw.left(hash)).trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (is(line, "[Interface]")) {
                section = Section::Interface;
            } else if (is(line, "[Peer]")) {
                if (++peers > 1) return configError(number, QStringLiteral("more than one peer"));
                section = Section::Peer;
            } else {
                return configError(number,
                                   QStringLiteral("'%1' is not a section wg-quick reads").arg(line.left(32)));
            }
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || section == Section::None)
            return configError(number, QStringLiteral("not a setting of a section"));
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const bool inInterface = section == Section::Interface;
        for (const char *hook : {"PreUp", "PostUp", "PreDown", "PostDown"})
            if (inInterface && is(name, hook))
                return configError(number, QStringLiteral("'%1' is refused: it runs a program").arg(hook));
        if (inInterface && is(name, "SaveConfig"))
            return configError(
                number, QStringLiteral("'SaveConfig' is refused: it writes the configuration to a file"));
        if (inInterface && is(name, "PrivateKey")) {
            const auto k = key(value);
            if (!k) return configError(number, QStringLiteral("PrivateKey is not a key"));
            config.privateKey = *k;
        } else if (inInterface && is(name, "Address")) {
            for (const QString &item : list(value)) {
                const auto p = prefix(item);
                if (!p) return configError(number, QStringLiteral("Address '%1'").arg(item.left(64)));
                config.addresses.append({p->first, p->second, QString()});
            }
        } else if (inInterface && is(name, "DNS")) {
            // As wg-quick: addresses are servers, anything else a search domain.
            for (const QString &item : list(value)) {
                if (const auto address = addressLiteral(item)) {
                    config.dns << address->first;
                } else if (isHostName(item)) {
                    config.dnsSearch << item;
                } else {
                    return configError(
                        number,
                        QStringLiteral("DNS '%1' is neither an address nor a domain").arg(item.left(64)));
                }
            }
        } else if (inInterface && is(name, "MTU")) {
            bool ok = false;
            config.mtu = value.toInt(&ok);
            if (!ok || config.mtu < 1280 || config.mtu > 9000)
                return configError(number, QStringLiteral("MTU"));
        } else if (inInterface && is(name, "ListenPort")) {
            const auto p = port(value);
            if (!p) return configError(number, QStringLiteral("ListenPort is not a port"));
            config.listenPort = *p;
        } else if (inInterface && is(name, "Table")) {
            if (is(value, "off"))
                config.routes = false;
            else if (!is(value, "auto") && !is(value, "main"))
                return configError(number,
                                   QStringLiteral("Table '%1' is refused: the tunnel keeps its routes in "
                                                  "tables of its own")
                                       .arg(value.left(32)));
        } else if (inInterface && is(name, "FwMark")) {
            if (!is(value, "off") && value != QLatin1String("0"))
                return configError(number,
                                   QStringLiteral("FwMark is refused: the tunnel marks its own packets"));
        } else if (!inInterface && is(name, "PublicKey")) {
            const auto k = key(value);
            if (!k) return configError(number, QStringLiteral("PublicKey is not a key"));
            config.peerPublicKey = *k;
        } else if (!inInterface && is(name, "PresharedKey")) {
            const auto k = key(value);
            if (!k) return configError(number, QStringLiteral("PresharedKey is not a key"));
            config.presharedKey = *k;
        } else if (!inInterface && is(name, "Endpoint")) {
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            QString host = value.left(colon);
            const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
            if (bracketed) host = host.mid(1, host.size() - 2);
            const auto p = port(value.mid(colon + 1));
            const auto address = addressLiteral(host);
            if (colon <= 0 || !p || *p == 0 || (!address && (bracketed || !isHostName(host))))
                return configError(number, QStringLiteral("Endpoint is not a host and port"));
            config.endpointAddress = address ? address->first : QString();
            config.endpointHost = address ? QString() : host;
            config.endpointPort = *p;
            haveEndpoint = true;
        } else if (!inInterface && is(name, "AllowedIPs")) {
            for (const QString &item : list(value)) {
                const auto p = prefix(item);
                if (!p) return configError(number, QStringLiteral("AllowedIPs '%1'").arg(item.left(64)));
                config.allowedIPs.append({p->first, p->second, QString()});
            }
        } else if (!inInterface && is(name, "PersistentKeepalive")) {
            // "off" keeps ours: the drop detection counts on a keepalive.
            const auto p = is(value, "off") ? std::optional<quint16>(0) : port(value);
            if (!p) return configError(number, QStringLiteral("PersistentKeepalive"));
            if (*p > 0) config.persistentKeepalive = *p;
        } else {
            return configError(
                number, QStringLiteral("'%1' is not a setting wg-quick reads here").arg(name.left(32)));
        }
    }
    if (config.privateKey.isEmpty() || config.peerPublicKey.isEmpty() || !haveEndpoint ||
        config.addresses.isEmpty() || config.allowedIPs.isEmpty())
        return configError(
            number, QStringLiteral("PrivateKey, Address, PublicKey, Endpoint and AllowedIPs are needed"));
    return config;
}

Status resolveEndpoint(WireGuardConfig &config) {
    if (config.endpointHost.isEmpty()) return Ok{};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const int failed = ::getaddrinfo(config.endpointHost.toLatin1().constData(), nullptr, &hints, &found);
    if (failed != 0 || !found)
        return Error{QStringLiteral("WireGuardConfig"), 2,
                     QStringLiteral("the Endpoint %1 cannot be resolved: %2")
                         .arg(config.endpointHost, QString::fromLocal8Bit(::gai_strerror(failed)))};
    char printed[INET6_ADDRSTRLEN] = {};
    const void *bytes =
        found->ai_family == AF_INET6
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr);
    ::inet_ntop(found->ai_family, bytes, printed, sizeof printed);
    ::freeaddrinfo(found);
    config.endpointAddress = QString::fromLatin1(printed);
    return Ok{};
}

QByteArray uapiSetRequest(const WireGuardConfig &config, quint32 firewallMark) {
    const bool v6 = config.endpointAddress.contains(QLatin1Char(':'));
    QByteArray request = "set=1\n";
    request += "private_key=" + config.privateKey.toHex() + '\n';
    if (config.listenPort) request += "listen_port=" + QByteArray::number(config.listenPort) + '\n';
    request += "fwmark=" + QByteArray::number(firewallMark) + '\n';
    request += "replace_peers=true\n";
    request += "public_key=" + config.peerPublicKey.toHex() + '\n';
    if (!config.presharedKey.isEmpty()) request += "preshared_key=" + config.presharedKey.toHex() + '\n';
    request += "endpoint=" +
               (v6 ? '[' + config.endpointAddress.toLatin1() + ']' : config.endpointAddress.toLatin1()) +
               ':' + QByteArray::number(config.endpointPort) + '\n';
    request += "persistent_keepalive_interval=" + QByteArray::number(config.persistentKeepalive) + '\n';
    request += "replace_allowed_ips=true\n";
    for (const IPRoute &route : config.allowedIPs)
        request += "allowed_ip=" + route.destination.toLatin1() + '/' +
                   QByteArray::number(route.prefixLength) + '\n';
    return request + '\n';
}

Result<PeerStatus> parseUapiGet(const QByteArray &answer) {
    PeerStatus status;
    bool peer = false, pastFirst = false, done = false;
    for (const QByteArray &line : answer.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) continue;
        const QByteArray name = line.left(equals), value = line.mid(equals + 1);
        if (name == "errno") {
            if (value != "0")
                return Error{
                    QStringLiteral("WireGuardUAPI"), value.toInt(),
                    QStringLiteral("wireguard-go answered errno %1").arg(QString::fromLatin1(value))};
            done = true;
        } else if (name == "public_key") {
            pastFirst = peer; // only the first peer's figures
            peer = true;
        } else if (pastFirst) {
            continue;
        } else if (peer && name == "last_handshake_time_sec") {
            status.lastHandshakeSeconds = value.toLongLong();
        } else if (peer && name == "rx_bytes") {
            status.rxBytes = value.toULongLong();
        } else if (peer && name == "tx_bytes") {
            status.txBytes = value.toULongLong();
        }
    }
    if (!done || !peer)
        return Error{QStringLiteral("WireGuardUAPI"), 0,
                     QStringLiteral("wireguard-go's answer is incomplete")};
    return status;
}

TunnelNetworkSettings networkSettings(const WireGuardConfig &config, const QString &device) {
    TunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = config.endpointAddress;
    settings.interfaceName = device;
    settings.mtu = config.mtu;
    for (const bool v6 : {false, true}) {
        IPSettings family;
        for (const IPAddressSetting &address : config.addresses)
            if (address.address.contains(QLatin1Char(':')) == v6) family.addresses << address;
        if (config.routes)
            for (const IPRoute &route : config.allowedIPs)
                if (route.destination.contains(QLatin1Char(':')) == v6) family.includedRoutes << route;
        if (family.addresses.isEmpty() && family.includedRoutes.isEmpty()) continue;
        (v6 ? settings.ipv6Settings : settings.ipv4Settings) = family;
    }
    if (!config.dns.isEmpty()) settings.dnsSettings = DNSSettings{config.dns, config.dnsSearch};
    return settings;
}

} // namespace vorlan::tunnel::wireguard
