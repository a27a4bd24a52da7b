#pragma once
// The provider class the tunnel program instantiates; everything is the base's.
#include "tunnel/KyrelPacketTunnelProvider.h"

namespace vorlan::tunnel {

class PacketTunnelProvider : public KyrelPacketTunnelProvider {
public:
    using KyrelPacketTunnelProvider::KyrelPacketTunnelProvider;
};

} // namespace vorlan::tunnel
