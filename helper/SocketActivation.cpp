/*
 * Takes over listening sockets passed by systemd, provided the environment names this very
 * process.
 */
#include "helper/SocketActivation.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vorlan::helper {

std::optional<int> takeActivationSocket() {
    constexpr int kFirstDescriptor = 3;
    const char *pidText = std::getenv("LISTEN_PID");
    const char *countText = std::getenv("LISTEN_FDS");
    std::optional<int> result;
    if (pidText && countText) {
        char *end = nullptr;
        const long pid = std::strtol(pidText, &end, 10);
        // The whole text must be a number: "123x" stops at the x and is rejected.
        const bool pidOk = end && *end == '\0' && pid == static_cast<long>(::getpid());
        const long count = std::strtol(countText, &end, 10);
        if (pidOk && end && *end == '\0' && count >= 1) {
            // Each passed descriptor is marked close-on-exec, though just the first is returned,
            // so programs started later inherit none of them.
            for (long i = 0; i < count; ++i)
                ::fcntl(kFirstDescriptor + static_cast<int>(i), F_SETFD, FD_CLOEXEC);
            result = kFirstDescriptor;
        }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return result;
}

} // namespace vorlan::helper
