#include "killswitch/KillSwitchRules.h"

#include <QStringList>
#include <arpa/inet.h>

namespace vorlan::killswitch {
namespace {

// The address as nft prints it, and its family keyword ("ip" or "ip6").
Result<std::pair<QString, QString>> canonicalAddress(const QString &text) {
    const QByteArray latin = text.toLatin1();
    unsigned char bytes[16];
    char printed[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, latin.constData(), bytes) == 1 &&
        inet_ntop(AF_INET, bytes, printed, sizeof printed))
        return std::pair{QString::fromLatin1(printed), QStringLiteral("ip")};
    if (inet_pton(AF_INET6, latin.constData(), bytes) == 1 &&
        inet_ntop(AF_INET6, bytes, printed, sizeof printed))
        return std::pair{QString::fromLatin1(printed), QStringLiteral("ip6")};
    return Error{KillSwitchRules::kErrorDomain, KillSwitchRules::InvalidAddress,
                 QStringLiteral("The server address is not an IP address.")};
}

// The server rules of one direction: `self` is "saddr" for input, "daddr"
// for output; `side` is "sport" or "dport" to match the server's side.
Result<QStringList> serverRules(const QString &family, const QString &address, const QString &protocol,
                                quint16 port, const QString &self, const QString &side) {
    const QString prefix = QStringLiteral("%1 %2 %3 ").arg(family, self, address);
    const bool udp = protocol == QLatin1String("UDP") || protocol == QLatin1String("WireGuard");
    if (udp || protocol == QLatin1String("TCP")) {
        if (port == 0)
            return Error{KillSwitchRules::kErrorDomain, KillSwitchRules::InvalidPort,
                         QStringLiteral("The server's port is not known.")};
        return QStringList{
            prefix +
            QStringLiteral("%1 %2 %3 accept").arg(QLatin1String(udp ? "udp" : "tcp"), side).arg(port)};
    }
    if (protocol == QLatin1String("IKEV") || protocol == QLatin1String("IPSEC"))
        return QStringList{prefix + QStringLiteral("udp %1 { 500, 4500 } accept").arg(side),
                           prefix + QStringLiteral("meta l4proto esp accept")};
    return Error{KillSwitchRules::kErrorDomain, KillSwitchRules::UnknownProtocol,
                 QStringLiteral("Unknown VPN protocol \"%1\".").arg(protocol)};
}

bool isKnownProtocol(const QString &protocol) {
    static const QStringList known{QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("WireGuard"),
                                   QStringLiteral("IKEV"), QStringLiteral("IPSEC")};
    return known.contains(protocol);
}

} // namespace

Result<QString> KillSwitchRules::build(const QString &address, const QString &protocol, quint16 port,
                                       const QStringList &dhcpServers) {
    if (!isKnownProtocol(protocol))
        return Error{kErrorDomain, UnknownProtocol,
                     QStringLiteral("Unknown VPN protocol \"%1\".").arg(protocol)};
    if (address.isEmpty()) return build(QList<KillSwitchEndpoint>{}, dhcpServers);
    return build(QList<KillSwitchEndpoint>{{address, protocol, port, true}}, dhcpServers);
}

Result<QString> KillSwitchRules::build(const QList<KillSwitchEndpoint> &endpoints, const QStringList &dhcpServers) {
    QStringList input{QStringLiteral("iifname \"lo\" accept")}, output{QStringLiteral("oifname \"lo\" accept")};
    for (const char *pattern : {kTunnelInterfacePattern, kIpsecInterfacePattern}) {
        input << QStringLiteral("iifname \"%1\" accept").arg(QLatin1String(pattern));
        output << QStringLiteral("oifname \"%1\" accept").arg(QLatin1String(pattern));
    }
    if (endpoints.size() > kMaxEndpoints)
        return Error{kErrorDomain, TooManyEndpoints,
                     QStringLiteral("More than %1 hosts outside the tunnel.").arg(kMaxEndpoints)};
    for (const KillSwitchEndpoint &endpoint : endpoints) {
        if (!isKnownProtocol(endpoint.protocol))
            return Error{kErrorDomain, UnknownProtocol,
                         QStringLiteral("Unknown VPN protocol \"%1\".").arg(endpoint.protocol)};
        auto canonical = canonicalAddress(endpoint.address);
        if (!canonical) return canonical.error();
        const auto &[printed, family] = canonical.value();
        auto in = serverRules(family, printed, endpoint.protocol, endpoint.port, QStringLiteral("saddr"),
                              QStringLiteral("sport"));
        if (!in) return in.error();
        auto out = serverRules(family, printed, endpoint.protocol, endpoint.port, QStringLiteral("daddr"),
                               QStringLiteral("dport"));
        if (!out) return out.error();
        input += in.value();
        output += out.value();
        if (endpoint.echo) {
            // The tunnel's path probe: echo requests out, their replies in, to and from this host alone.
            const QString icmp = family == QLatin1String("ip") ? QStringLiteral("icmp") : QStringLiteral("icmpv6");
            input << QStringLiteral("%1 saddr %2 %3 type echo-reply accept").arg(family, printed, icmp);
            output << QStringLiteral("%1 daddr %2 %3 type echo-request accept").arg(family, printed, icmp);
        }
    }
    if (dhcpServers.size() > kMaxDhcpServers)
        return Error{kErrorDomain, InvalidDhcpServer,
                     QStringLiteral("More than %1 DHCP servers.").arg(kMaxDhcpServers)};
    QStringList servers;
    for (const QString &server : dhcpServers) {
        const auto canonical = canonicalAddress(server);
        if (!canonical || canonical.value().second != QLatin1String("ip"))
            return Error{kErrorDomain, InvalidDhcpServer,
                         QStringLiteral("The DHCP server \"%1\" is not an IPv4 address.").arg(server.left(64))};
        if (!servers.contains(canonical.value().first)) servers << canonical.value().first;
    }
    // Keep the lease and the IPv6 link working while everything else is held,
    // and nothing more: DHCP goes to the broadcast address or to the servers
    // the machine's leases name (a host that merely sends from the server
    // port is none of them), DHCPv6 and neighbour discovery to link-local
    // and multicast addresses only. Any host on these ports would be a way
    // out. The endpoints' rules stay the only output lines that begin with a
    // destination.
    input += QStringList{
        QStringLiteral("udp sport 67 udp dport 68 accept"),
        QStringLiteral("udp sport 547 udp dport 546 ip6 saddr fe80::/10 accept"),
        QStringLiteral("icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert } accept")};
    output << QStringLiteral("udp sport 68 udp dport 67 ip daddr 255.255.255.255 accept");
    if (!servers.isEmpty())
        output << QStringLiteral("udp sport 68 udp dport 67 ip daddr { %1 } accept").arg(servers.join(QStringLiteral(", ")));
    output += QStringList{
        QStringLiteral("udp sport 546 udp dport 547 ip6 daddr { fe80::/10, ff02::1:2, ff05::1:3 } accept"),
        QStringLiteral("icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
                       "ip6 daddr { fe80::/10, ff02::/16 } accept")};

    const QString table =
        QStringLiteral("%1 %2").arg(QLatin1String(kKillSwitchFamily), QLatin1String(kKillSwitchTable));
    QString text;
    // Declaring, deleting and defining in one file replaces our table in a
    // single transaction, whether or not it existed.
    text += QStringLiteral("table %1\ndelete table %1\ntable %1 {\n").arg(table);
    auto chain = [&text](const char *name, const char *hook, const QStringList &rules) {
        text += QStringLiteral("\tchain %1 {\n\t\ttype filter hook %2 priority filter; policy drop;\n")
                    .arg(QLatin1String(name), QLatin1String(hook));
        for (const QString &rule : rules)
            text += QStringLiteral("\t\t") + rule + QLatin1Char('\n');
        text += QStringLiteral("\t}\n");
    };
    chain("input", "input", input);
    chain("output", "output", output);
    text += QStringLiteral("}\n");
    return text;
}

} // namespace vorlan::killswitch
