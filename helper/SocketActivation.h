#pragma once
// The listening socket systemd hands over (sd_listen_fds protocol): fd 3 when
// LISTEN_PID names this process and LISTEN_FDS is at least 1.
#include <optional>

namespace vorlan::helper {

// Returns the first passed descriptor and clears the variables so that
// children do not take it for theirs.
std::optional<int> takeActivationSocket();

} // namespace vorlan::helper
