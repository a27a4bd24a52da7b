#include "tunnel/wireguard/WireGuardConfig.h"

#include <arpa/inet.h>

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
        if (::inet_pton(family, latin.constData(), bytes) == 1 && ::inet_ntop(family, bytes, printed, sizeof printed))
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

QStringList list(const QString &value) {
    QStringList out;
    for (const QString &item : value.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty()) out << item.trimmed();
    return out;
}

} // namespace

Result<WireGuardConfig> parseWireGuardConfig(const QByteArray &text) {
    WireGuardConfig config;
    enum class Section { None, Interface, Peer } section = Section::None;
    int peers = 0, number = 0;
    bool haveEndpoint = false;
    for (const QByteArray &raw : text.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line == QLatin1String("[Interface]")) {
            section = Section::Interface;
            continue;
        }
        if (line == QLatin1String("[Peer]")) {
            if (++peers > 1) return configError(number, QStringLiteral("more than one peer"));
            section = Section::Peer;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || section == Section::None)
            return configError(number, QStringLiteral("not a setting of a section"));
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const bool inInterface = section == Section::Interface;
        if (inInterface && name == QLatin1String("PrivateKey")) {
            const auto k = key(value);
            if (!k) return configError(number, QStringLiteral("PrivateKey is not a key"));
            config.privateKey = *k;
        } else if (inInterface && name == QLatin1String("Address")) {
            for (const QString &item : list(value)) {
                const auto p = prefix(item);
                if (!p) return configError(number, QStringLiteral("Address '%1'").arg(item.left(64)));
                config.addresses.append({p->first, p->second, QString()});
            }
        } else if (inInterface && name == QLatin1String("DNS")) {
            for (const QString &item : list(value)) {
                const auto address = addressLiteral(item);
                if (!address) return configError(number, QStringLiteral("DNS is not an address"));
                config.dns << address->first;
            }
        } else if (inInterface && name == QLatin1String("MTU")) {
            bool ok = false;
            config.mtu = value.toInt(&ok);
            if (!ok || config.mtu < 1280 || config.mtu > 9000) return configError(number, QStringLiteral("MTU"));
        } else if (!inInterface && name == QLatin1String("PublicKey")) {
            const auto k = key(value);
            if (!k) return configError(number, QStringLiteral("PublicKey is not a key"));
            config.peerPublicKey = *k;
        } else if (!inInterface && name == QLatin1String("Endpoint")) {
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            QString host = value.left(colon);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
            bool ok = false;
            const int port = value.mid(colon + 1).toInt(&ok);
            const auto address = addressLiteral(host);
            if (colon <= 0 || !ok || port <= 0 || port > 65535 || !address)
                return configError(number, QStringLiteral("Endpoint is not an address and port"));
            config.endpointAddress = address->first;
            config.endpointPort = quint16(port);
            haveEndpoint = true;
        } else if (!inInterface && name == QLatin1String("AllowedIPs")) {
            for (const QString &item : list(value)) {
                const auto p = prefix(item);
                if (!p) return configError(number, QStringLiteral("AllowedIPs '%1'").arg(item.left(64)));
                config.allowedIPs.append({p->first, p->second, QString()});
            }
        } else if (!inInterface && name == QLatin1String("PersistentKeepalive")) {
            bool ok = false;
            config.persistentKeepalive = value.toInt(&ok);
            if (!ok || config.persistentKeepalive < 0 || config.persistentKeepalive > 65535)
                return configError(number, QStringLiteral("PersistentKeepalive"));
        } else {
            return configError(number, QStringLiteral("'%1' is not allowed").arg(name.left(32)));
        }
    }
    if (config.privateKey.isEmpty() || config.peerPublicKey.isEmpty() || !haveEndpoint ||
        config.addresses.isEmpty() || config.allowedIPs.isEmpty())
        return configError(number, QStringLiteral("PrivateKey, Address, PublicKey, Endpoint and AllowedIPs are needed"));
    return config;
}

QByteArray uapiSetRequest(const WireGuardConfig &config, quint32 firewallMark) {
    const bool v6 = config.endpointAddress.contains(QLatin1Char(':'));
    QByteArray request = "set=1\n";
    request += "private_key=" + config.privateKey.toHex() + '\n';
    request += "fwmark=" + QByteArray::number(firewallMark) + '\n';
    request += "replace_peers=true\n";
    request += "public_key=" + config.peerPublicKey.toHex() + '\n';
    request += "endpoint=" +
               (v6 ? '[' + config.endpointAddress.toLatin1() + ']' : config.endpointAddress.toLatin1()) + ':' +
               QByteArray::number(config.endpointPort) + '\n';
    request += "persistent_keepalive_interval=" + QByteArray::number(config.persistentKeepalive) + '\n';
    request += "replace_allowed_ips=true\n";
    for (const IPRoute &route : config.allowedIPs)
        request += "allowed_ip=" + route.destination.toLatin1() + '/' + QByteArray::number(route.prefixLength) + '\n';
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
                return Error{QStringLiteral("WireGuardUAPI"), value.toInt(),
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
        return Error{QStringLiteral("WireGuardUAPI"), 0, QStringLiteral("wireguard-go's answer is incomplete")};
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
        for (const IPRoute &route : config.allowedIPs)
            if (route.destination.contains(QLatin1Char(':')) == v6) family.includedRoutes << route;
        if (family.addresses.isEmpty() && family.includedRoutes.isEmpty()) continue;
        (v6 ? settings.ipv6Settings : settings.ipv4Settings) = family;
    }
    if (!config.dns.isEmpty()) settings.dnsSettings = DNSSettings{config.dns, {}};
    return settings;
}

} // namespace vorlan::tunnel::wireguard
