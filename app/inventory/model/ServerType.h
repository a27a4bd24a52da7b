#pragma once
// Kinds of selectable location, stored as their integer raw value.
#include <QtGlobal>
#include <optional>

namespace vorlan::inventory {

enum class ServerType : int { Country = 0, City = 1, FastestServer = 2, DedicatedIp = 3, Shortcut = 4 };

inline std::optional<ServerType> serverTypeFromRawValue(qint64 raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ServerType>(raw);
}

} // namespace vorlan::inventory
