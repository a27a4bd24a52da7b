#pragma once
// WireGuard: this device's key pair (WireGuardKeys, kept in the Secret
// Service), its registration with the inventory service (once per run of
// the SDK; the service answers the device's tunnel addresses and DNS), then
// the server's configuration (WireGuardProfile).
#include "sdk/linux/dialplan/ProtocolSession.h"
#include "sdk/linux/wireguard/WireGuardProfile.h"

#include <optional>

namespace vorlan::sdk {

class WireGuardSession : public ProtocolSession {
public:
    QString connectionMethod() const override { return QStringLiteral("WireGuard"); }
    QString tunnelProtocol() const override { return QStringLiteral("wireguard"); }
    // No key registered yet in this run.
    bool needsService() const override { return !assignment_; }
    void prepare(const DialStep &step, const DialContext &context,
                 std::function<void(PreparedDial)> done) override;

private:
    std::optional<WireGuardAssignment> assignment_; // the service's answer to this run's registration
};

} // namespace vorlan::sdk
