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
//   ip -4|-6 rule add|del pref N [not] [fwmark M] table T|main [suppress_prefixlength L]
//   ip -j -4|-6 route get A       (JSON: dst, gateway, dev, prefsrc)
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
