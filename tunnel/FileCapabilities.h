#pragma once
// The file capabilities the installed tunnel program carries, all permitted
// only: CAP_NET_ADMIN (raised at start and passed to the tools it runs),
// CAP_DAC_OVERRIDE (for the moment it binds wireguard-go's socket in root's
// /run/wireguard) and CAP_SYS_ADMIN (in charon's child only, for the mount
// namespace with charon's own /run; given up before charon runs).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlan::tunnel {

inline constexpr const char *kTunnelFileCapabilities = "cap_net_admin,cap_dac_override,cap_sys_admin+p";

// Runs `work` with `capability` effective when the program holds it only as
// permitted (the installed program), lowering it again afterwards, and giving
// it up for good when `giveUp`; as root it is simply there. System calls
// only: usable between fork and exec.
template <class Work> auto withPermittedCapability(unsigned capability, bool giveUp, Work work) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    const unsigned bit = 1u << capability;
    const bool raise = ::syscall(SYS_capget, &header, data) == 0 && (data[0].permitted & bit) &&
                       !(data[0].effective & bit);
    if (raise) {
        data[0].effective |= bit;
        ::syscall(SYS_capset, &header, data);
    }
    const auto result = work();
    if (raise) {
        data[0].effective &= ~bit;
        if (giveUp) data[0].permitted &= ~bit;
        ::syscall(SYS_capset, &header, data);
    }
    return result;
}

} // namespace vorlan::tunnel
