#pragma once
// Runs the ip(8) commands the network configurator issues over rtnetlink from
// this process: a start needs a dozen of them, and each ip process costs
// milliseconds where a netlink request costs microseconds. Speaks only the
// forms below, with the exit status and messages ip gives; any other command
// (another program, an option it does not know) goes to the fallback runner.
//
//   ip link set dev D up [mtu N]
//   ip -4|-6 addr replace|del A[/P] [peer B[/P]] dev D
//   ip -4|-6 route replace|del PREFIX|default [via G] dev D [table T]
//   ip -4|-6 route replace|del unreachable PREFIX|default [metric M] [table T]
//   ip -4|-6 rule add|del pref N [not] [fwmark M] table T|main [suppress_prefixlength L]
//   ip -4|-6 rule del pref N
//   ip -j -4|-6 route get A [mark M]   (JSON: dst, gateway, dev, prefsrc)
//   ip [-j] -4|-6 route show [table T|main] [proto kernel]
//                                 (text: type, destination, gateway, device in ip's words; JSON: those keys)
//   ip -4|-6 rule show pref N     (ip's lines, for the selectors above)
//   ip -4|-6 route flush table T
// The tunnel program's start checks for a killed tunnel's leftovers with the
// show, delete and flush forms, before its openvpn may read its profile.
#include "tunnel/CommandRunner.h"

#include <memory>

namespace vorlan::tunnel {

class NetlinkCommandRunner : public CommandRunner {
public:
    explicit NetlinkCommandRunner(std::shared_ptr<CommandRunner> fallback);
    CommandResult run(const QStringList &argv) override;

private:
    std::shared_ptr<CommandRunner> fallback_;
};

} // namespace vorlan::tunnel
