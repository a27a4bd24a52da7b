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
    const auto forbidden = [](const ProfileDirective &d) {
        for (const char *name :
             {"plugin", "config", "up", "down", "route-up", "tls-verify", "auth-user-pass-verify",
              "client-connect", "management", "cd", "log", "writepid"})
            if (d.name == name) return true;
        // setenv of another name than opt only reaches scripts' environment,
        // never one that changes what a program loads or runs.
        const QByteArray variable = d.arguments.value(0);
        const bool steering = variable == "PATH" || variable == "IFS" || variable == "ENV" ||
                              variable == "BASH_ENV" || variable.startsWith("LD_") ||
                              variable.startsWith("GCONV");
        return (d.name == "setenv" && steering) ||
               (d.name == "script-security" && d.arguments.value(0) != "0" && d.arguments.value(0) != "1");
    };
    for (const ProfileDirective &d : directives.value()) {
        if (forbidden(d)) std::abort();
        if (d.isInline && d.name == "connection") {
            const auto inner = readProfileDirectives(d.arguments.value(0));
            if (!inner) std::abort();
            for (const ProfileDirective &i : inner.value())
                if (forbidden(i)) std::abort();
        }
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
