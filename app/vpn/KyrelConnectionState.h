#pragma once
// The application's connection state; raw values are the case order.
#include <QString>
#include <optional>

namespace vorlan::vpn {

enum class KyrelConnectionState : int {
    Connected = 0,
    Connecting = 1,
    Redialing = 2,
    Disconnected = 3,
    Disconnecting = 4,
    UnableToConnect = 5,
    UnableToBrowse = 6,
    Pausing = 7,
    Paused = 8,
};

// 0…8; no state for anything else.
std::optional<KyrelConnectionState> connectionStateFromRawValue(qint64 raw);
// The SDK's getCurrentVPNStatus: 2 Connecting, 3 Connected, 4 Pausing,
// 5 Paused, anything else Disconnected.
KyrelConnectionState stateForStatus(int status);
inline int rawValue(KyrelConnectionState state) {
    return static_cast<int>(state);
}

} // namespace vorlan::vpn
