#pragma once
// The kill-switch ruleset: loopback, the tunnel interfaces, a short list of
// endpoints (the dialled server over its protocol and port, and echo requests
// to it; before the dial, the inventory service the connection asks first),
// DHCP on the link and IPv6 neighbour discovery to link-local and multicast
// addresses pass; everything else is dropped in both address families.
// The text replaces our table in one nft transaction and touches no other.
// The SDK makes the rules with it; the helper accepts only text it makes.
#include "platform/Error.h"

#include <QString>
#include <QStringList>

namespace vorlan::killswitch {

inline constexpr const char *kKillSwitchFamily = "inet";
inline constexpr const char *kKillSwitchTable = "vorlan_killswitch";
inline constexpr const char *kTunnelInterfacePattern = "tun*";
// strongSwan's userspace ESP path names its tun device itself ("ipsec<n>").
inline constexpr const char *kIpsecInterfacePattern = "ipsec*";

// One host that may be reached outside the tunnel: an address literal, the
// SDK's protocol text and the port (see build below). `echo`: echo requests
// may go to it and its echo replies come back, so a tunnel starting to it can
// find what the way carries (a dialled server; never a service's host).
struct KillSwitchEndpoint {
    QString address;
    QString protocol;
    quint16 port = 0;
    bool echo = false;
    bool operator==(const KillSwitchEndpoint &) const = default;
};

class KillSwitchRules {
public:
    static constexpr const char *kErrorDomain = "KillSwitchRules";
    enum ErrorCode {
        InvalidAddress = 1,
        UnknownProtocol = 2,
        InvalidPort = 3,
        TooManyEndpoints = 4,
        InvalidDhcpServer = 5,
    };
    // More hosts than this are never let through.
    static constexpr qsizetype kMaxEndpoints = 8;
    static constexpr qsizetype kMaxDhcpServers = 4;

    // `address`: the server's IPv4 or IPv6 address, or empty when it is not
    // known (then nothing but the tunnel passes). `protocol`: the SDK's
    // protocol text ("UDP", "TCP", "WireGuard", "IKEV", "IPSEC"). `port`: the
    // server's port that was dialled (1-65535) for UDP, TCP and WireGuard;
    // ignored for IKEV and IPSEC (always 500 and 4500, plus ESP) and when
    // there is no address. The server is the dialled one: its echo requests
    // pass too. The same arguments always give the same text.
    static Result<QString> build(const QString &address, const QString &protocol, quint16 port,
                                 const QStringList &dhcpServers = {});
    // The same rules with each endpoint let through (in the order given);
    // the one-server form above is this with one endpoint (or none), `echo` set.
    // `dhcpServers`: the IPv4 DHCP servers the machine's leases name, the
    // only hosts a renewal may go to (else DHCP goes to the broadcast
    // address only).
    static Result<QString> build(const QList<KillSwitchEndpoint> &endpoints, const QStringList &dhcpServers = {});
};

} // namespace vorlan::killswitch
