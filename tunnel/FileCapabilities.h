#pragma once
// The file capabilities the installed tunnel program carries, all permitted
// only: CAP_NET_ADMIN (raised at start and passed to the tools it runs),
// CAP_DAC_OVERRIDE (for the moment it binds wireguard-go's socket in root's
// /run/wireguard) and CAP_SYS_ADMIN (in charon's child only, for the mount
// namespace with charon's own /run; given up before charon runs).
namespace vorlan::tunnel {
inline constexpr const char *kTunnelFileCapabilities = "cap_net_admin,cap_dac_override,cap_sys_admin+p";
} // namespace vorlan::tunnel
