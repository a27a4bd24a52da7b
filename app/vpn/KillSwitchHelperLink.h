#pragma once
// While the kill switch is on, the privileged helper stays connected, so a
// connect's first rules load in milliseconds rather than after the helper's
// start and its check of the caller: the user's traffic has no window to
// leave by before them.
#include <functional>
#include <memory>

namespace vorlan::vpn {

class KillSwitchHelperLink {
public:
    // `killSwitchOn` reads the setting; `keepConnected` (on the main queue)
    // opens or closes the link.
    KillSwitchHelperLink(std::function<bool()> killSwitchOn, std::function<void(bool)> keepConnected);
    ~KillSwitchHelperLink();
    KillSwitchHelperLink(const KillSwitchHelperLink &) = delete;
    KillSwitchHelperLink &operator=(const KillSwitchHelperLink &) = delete;

    // Over the standard stores and the SDK's shared firewall manager; lives
    // as long as the process.
    static void startStandard();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vorlan::vpn
