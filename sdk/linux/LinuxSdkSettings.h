#pragma once
// Deployment settings of the Linux SDK. Each has a default; the environment
// overrides the user defaults, which override the default.
#include "sdk/linux/inventory/AddressDialer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace vorlan::sdk {

struct LinuxSdkSettings {
    static constexpr const char *kDefaultInventoryURL = "https://inventory.vorlan.net";
    // Environment variables and user-defaults keys.
    static constexpr const char *kInventoryURLEnvironment = "VORLAN_INVENTORY_URL";
    static constexpr const char *kInventoryURLKey = "KyrelSDK.inventoryURL";
    static constexpr const char *kInventoryCAEnvironment = "VORLAN_INVENTORY_CA_FILE";
    static constexpr const char *kInventoryCAKey = "KyrelSDK.inventoryCAFile";
    static constexpr const char *kTunnelProgramEnvironment = "VORLAN_TUNNEL_PROGRAM";
    static constexpr const char *kTunnelProgramKey = "KyrelSDK.tunnelProgram";
    static constexpr const char *kTunnelAheadEnvironment = "VORLAN_TUNNEL_AHEAD";
    static constexpr const char *kTunnelAheadKey = "KyrelSDK.tunnelAhead";
    static constexpr const char *kDefaultTunnelProgram =
        "/usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel";

    QString inventoryURL = QString::fromLatin1(kDefaultInventoryURL);
    // Extra certificate authorities (PEM) trusted for the inventory service,
    // besides the system's. Verification stays on.
    QByteArray inventoryCaPem;
    QString tunnelProgram = QString::fromLatin1(kDefaultTunnelProgram);
    // argv put before the tunnel program (e.g. "ip netns exec <ns>"); no shell.
    QStringList launcherPrefix;
    // Start the program through pkexec; unset: only when not root and the
    // program has no file capabilities.
    std::optional<bool> elevate;
    QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
    // Keep one tunnel program (with its openvpn) started and waiting for the
    // next connection, so a connect only sends the start request. Never when
    // the program needs pkexec (that would prompt before anyone connects).
    // Off here; fromEnvironment() turns it on unless "0"/false is set.
    bool tunnelAhead = false;
    // How long after set-up the first waiting program starts (the app's own
    // start goes first).
    std::chrono::milliseconds tunnelAheadDelay{0};
    // The provider's connection time-out, the most one dial waits; the dials
    // of one attempt share twice this.
    int openvpnTimeoutSeconds = 30;
    // How long past openvpnTimeout the SDK waits for the tunnel's answer to a
    // start before it gives that server up itself.
    std::chrono::milliseconds startGrace{5000};
    std::chrono::milliseconds trafficInterval{1000};
    std::chrono::milliseconds pausedPollInterval{2000};
    std::chrono::seconds inventoryLifetime{300};
    int maxDialAttempts = 4;
    // Resolves the inventory host; unset: the system's resolver.
    HostResolver resolveHost;
    // How long a WireGuard server may stay silent (no handshake, no data)
    // before the tunnel reports a drop; unset: the protocol's bound
    // (tunnel/wireguard/WireGuardConfig.h). Tests shorten it.
    std::optional<std::chrono::seconds> wireGuardSilenceLimit;
    // Where strongSwan's charon and its plugins are installed (IKEv2 and
    // IPSec are refused before the dial where they are missing).
    QString strongSwanFolder = QStringLiteral("/usr/lib/ipsec");

    // Defaults, then the standard user defaults, then the environment.
    static LinuxSdkSettings fromEnvironment();
};

} // namespace vorlan::sdk
