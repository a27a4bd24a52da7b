#pragma once
// The lab's OpenVPN servers behind a local inventory service (as "DE"), and
// the Linux SDK dialling them with the tunnel program inside the lab's client
// namespace: what the app-level tests connect through.
#include "platform/Error.h"
#include "sdk/KyrelManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"

#include <QTemporaryDir>
#include <memory>

namespace vorlan::testing {

struct LabSdkOptions {
    QString tunnelProgram;  // the built tunnel program
    bool tcpServer = false; // also an OpenVPN server over TCP (port 443, 10.93.0.x)
    int openvpnTimeoutSeconds = 15;
    // Also a WireGuard server (port 51820, 10.94.0.x) in the inventory, with
    // the key registration; the silence limit the SDK gives its tunnels.
    bool wireGuardServer = false;
    std::optional<std::chrono::seconds> wireGuardSilenceLimit;
    // Also a strongSwan IKEv2 responder (ports 500 and 4500, 10.95.0.x) in the inventory.
    bool ikev2Server = false;
    // Also IPSec (IKEv1 with XAuth) on that responder, in the inventory as
    // "IPSEC" on port 500; the servers prove themselves by the pre-shared key
    // when `ipsecByKey`, else by their certificate.
    bool ipsecServer = false;
    bool ipsecByKey = false;
    // The SDK runs in the lab's client namespace, as on a user's machine, and
    // the inventory service in the server namespace (kInventoryAddress): what
    // the SDK measures and dials it reaches over the lab's link.
    bool sdkInClientNamespace = false;
    // The addresses the inventory's "DE" data centres take in turn; empty:
    // the lab server's.
    QStringList labAddresses;
    // What the UDP server pushes beyond its subnet.
    bool redirectGateway = false;
    QStringList pushedRoutes = {};
    // argv the tunnel program runs under inside the client namespace (e.g.
    // unshare and mounts of a mount namespace of its own); no shell.
    QStringList tunnelWrapper = {};
    // How long the SDK keeps the inventory (0: every connection asks the service).
    std::optional<std::chrono::seconds> inventoryLifetime = {};
};

class LabSdk {
public:
    static inline const QString kUser = QStringLiteral("alice");
    static inline const QString kPassword = QStringLiteral("correct-horse");
    static inline const QString kInventoryAddress = QStringLiteral("198.19.0.2");

    // A lab with a UDP server on 1194 (10.91.0.x), the inventory listing it,
    // and an SDK manager holding the lab user's credential.
    static Result<std::unique_ptr<LabSdk>> create(const LabSdkOptions &options);
    ~LabSdk();

    VpnLab &lab() { return *lab_; }
    InventoryServer &inventory() { return *inventory_; }
    WireGuardLabServer *wireGuard() { return wireGuard_.get(); }
    StrongSwanLabServer *ikev2() { return ikev2_.get(); }
    const std::shared_ptr<sdk::LinuxKyrelManager> &manager() const { return manager_; }
    // What the manager was made with (another process may make its own).
    const sdk::LinuxSdkSettings &settings() const { return settings_; }
    static sdk::KyrelConfiguration configuration();

private:
    LabSdk() = default;
    std::unique_ptr<VpnLab> lab_;
    std::unique_ptr<WireGuardLabServer> wireGuard_;
    std::unique_ptr<StrongSwanLabServer> ikev2_;
    QTemporaryDir pkiDir_;
    std::unique_ptr<InventoryServer> inventory_;
    sdk::LinuxSdkSettings settings_;
    std::shared_ptr<sdk::LinuxKyrelManager> manager_;
};

} // namespace vorlan::testing
