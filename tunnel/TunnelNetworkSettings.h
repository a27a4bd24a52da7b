#pragma once
// Network settings of the tunnel interface (stands in for the packet-tunnel
// settings objects): addresses, routes, MTU and DNS. An absent value means
// "none"; applying settings without addresses withdraws what was applied.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::tunnel {

struct IPAddressSetting {
    QString address;  // "10.8.0.2" or "fd00::2"
    int prefixLength; // 24, 64, …
    QString peer;     // point-to-point peer, empty on subnets
    bool operator==(const IPAddressSetting &) const = default;
};

struct IPRoute {
    QString destination; // network address
    int prefixLength;
    QString gateway; // empty: on-link / through the interface
    bool operator==(const IPRoute &) const = default;
};

struct IPSettings {
    QList<IPAddressSetting> addresses;
    QList<IPRoute> includedRoutes; // sent into the tunnel
    QList<IPRoute> excludedRoutes; // kept outside (through the original gateway)
    bool operator==(const IPSettings &) const = default;
};

struct DNSSettings {
    QStringList servers;
    QStringList searchDomains;
    bool operator==(const DNSSettings &) const = default;
};

struct TunnelNetworkSettings {
    QString tunnelRemoteAddress; // the real server address, "0.0.0.0" when none
    QString interfaceName;       // the tun device; empty keeps the last one
    std::optional<IPSettings> ipv4Settings;
    std::optional<IPSettings> ipv6Settings;
    std::optional<DNSSettings> dnsSettings;
    std::optional<int> mtu;
    // The MTU of the routes into the tunnel where the way to the server carries
    // less than the device's MTU allows (IPv6 routes keep IPv6's least, 1280).
    std::optional<int> routeMtu;
    bool operator==(const TunnelNetworkSettings &) const = default;
};

} // namespace vorlan::tunnel
