#pragma once
// Whether the tunnel's DNS servers are in place, posted by the SDK on the
// process notification center (platform::NotificationCenter::defaultCenter())
// from its callback thread: at the tunnel's first settings and at each
// change. Object: bool. False: lookups go to the resolver the system had,
// outside the tunnel.

namespace vorlan::sdk {

inline constexpr const char *kDNSProtectionNotification = "KyrelDNSProtectionNotification";

} // namespace vorlan::sdk
