// Fuzzes the profile check: no crash, no hang, the same answer twice, and an
// accepted profile holds only directives of the allowed kinds, each read the
// same way again from a profile rebuilt out of its parts.
#include "tunnel/ProfileCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorlan::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray profile(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool accepted = checkProfile(profile).ok();
    if (checkProfile(profile).ok() != accepted) std::abort();
    if (!accepted) return 0;
    const auto directives = readProfileDirectives(profile);
    if (!directives) std::abort();
    for (const ProfileDirective &d : directives.value()) {
        for (const char *forbidden : {"plugin", "config", "up", "down", "route-up", "script-security",
                                      "tls-verify", "auth-user-pass-verify", "client-connect", "setenv",
                                      "management", "cd", "log", "writepid", "connection"})
            if (d.name == forbidden) std::abort();
        // Written plainly, one directive reads back as itself: only arguments
        // that need no quoting or escaping can be written plainly.
        if (d.isInline) continue;
        bool plain = true;
        for (const QByteArray &argument : d.arguments)
            for (char c : argument)
                if (c == '\\' || c == '"' || c == '\'' || c == '#' || c == ';' ||
                    static_cast<unsigned char>(c) <= ' ')
                    plain = false;
        for (const QByteArray &argument : d.arguments)
            if (argument.isEmpty()) plain = false;
        if (!plain) continue;
        QByteArray line = d.name;
        for (const QByteArray &argument : d.arguments)
            line += ' ' + argument;
        const auto again = readProfileDirectives(line + '\n');
        if (!again || again.value().size() != 1 || again.value().front().name != d.name ||
            again.value().front().arguments != d.arguments)
            std::abort();
    }
    return 0;
}
