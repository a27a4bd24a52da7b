#pragma once
// The firewall mark on openvpn's (and the scramble relay's) packets, and the
// routing table that holds the tunnel's default route: every packet without
// the mark is routed into the tunnel, the marked ones keep to the main table.
#include <QtGlobal>

namespace vorlan::tunnel {

inline constexpr quint32 kTunnelFirewallMark = 0x564c;
inline constexpr int kTunnelRoutingTable = 0x564c;

} // namespace vorlan::tunnel
