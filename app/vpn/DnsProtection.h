#pragma once
// The broadcast that says whether the tunnel's DNS servers are in place.
#include "sdk/DnsProtection.h"

namespace vorlan::vpn::notifications {

// Object: bool. False: lookups go to the resolver the system had, outside the
// tunnel (with the kill switch on they are blocked instead).
inline constexpr const char *kDNSProtection = sdk::kDNSProtectionNotification;

} // namespace vorlan::vpn::notifications
