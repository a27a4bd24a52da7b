#pragma once
// The kill-switch ruleset for one VPN server: loopback, the tunnel interfaces,
// the server itself over the dialled protocol and port, DHCP and IPv6
// neighbour discovery pass; everything else is dropped in both address
// families.
// The text replaces our table in one nft transaction and touches no other.
#include "platform/Error.h"

#include <QString>

namespace vorlan::sdk {

inline constexpr const char *kKillSwitchFamily = "inet";
inline constexpr const char *kKillSwitchTable = "vorlan_killswitch";
inline constexpr const char *kTunnelInterfacePattern = "tun*";

class KillSwitchRules {
public:
    static constexpr const char *kErrorDomain = "KillSwitchRules";
    enum ErrorCode { InvalidAddress = 1, UnknownProtocol = 2, InvalidPort = 3 };

    // `address`: the server's IPv4 or IPv6 address, or empty when it is not
    // known (then nothing but the tunnel passes). `protocol`: the SDK's
    // protocol text ("UDP", "TCP", "WireGuard", "IKEV", "IPSEC"). `port`: the
    // server's port that was dialled (1-65535) for UDP, TCP and WireGuard;
    // ignored for IKEV and IPSEC (always 500 and 4500, plus ESP) and when
    // there is no address. The same arguments always give the same text.
    static Result<QString> build(const QString &address, const QString &protocol, quint16 port);
};

} // namespace vorlan::sdk
