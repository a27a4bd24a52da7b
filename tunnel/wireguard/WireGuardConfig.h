#pragma once
// A WireGuard client configuration in wg-quick's form, read as wg-quick reads
// it (keys and section names in any case, '#' comments anywhere on a line),
// with one [Peer]: the server. Hooks that run programs and SaveConfig are
// refused naming their line. Also the texts of wireguard-go's configuration
// protocol (UAPI) that set and read it.
#include "platform/Error.h"
#include "tunnel/TunnelNetworkSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::tunnel::wireguard {

// The protocol's timers (whitepaper, section 6.1), in seconds.
inline constexpr int kRekeyAfterTime = 120;
inline constexpr int kRejectAfterTime = 180;
inline constexpr int kRekeyTimeout = 5;
// Our keepalive towards the server: it also makes the client start the next
// handshake within this long of kRekeyAfterTime on a quiet tunnel.
inline constexpr int kPersistentKeepalive = 25;
// A healthy tunnel renews its handshake at most kRekeyAfterTime +
// kPersistentKeepalive after the last one; three handshake attempts
// (kRekeyTimeout each) later the server is taken as gone. Below
// kRejectAfterTime, when the session's keys stop working anyway.
inline constexpr int kSilenceLimit = kRekeyAfterTime + kPersistentKeepalive + 3 * kRekeyTimeout;
static_assert(kSilenceLimit < kRejectAfterTime);

struct WireGuardConfig {
    QByteArray privateKey;    // 32 bytes
    QByteArray peerPublicKey; // 32 bytes
    QByteArray presharedKey;  // 32 bytes, or empty: none
    QString endpointAddress;  // an address literal (resolved from endpointHost when that is set)
    QString endpointHost;     // the Endpoint's host name, when it is not an address
    quint16 endpointPort = 0;
    quint16 listenPort = 0; // 0: any
    QList<IPAddressSetting> addresses;
    QList<IPRoute> allowedIPs;
    QStringList dns;
    QStringList dnsSearch;
    int mtu = 1420;
    int persistentKeepalive = kPersistentKeepalive;
    bool routes = true; // Table = off: the allowed IPs get no routes
};

// Refuses keys wg-quick does not read, values it would not take (error code 1,
// naming the line; never quoting a key), hooks, and a second peer.
Result<WireGuardConfig> parseWireGuardConfig(const QByteArray &text);

// Sets endpointAddress from endpointHost (the first address the system's
// resolver gives); nothing to do when the endpoint is an address.
Status resolveEndpoint(WireGuardConfig &config);

// The UAPI "set" request: our key, the mark on the tunnel's own sockets, and
// the one peer, replacing whatever was there.
QByteArray uapiSetRequest(const WireGuardConfig &config, quint32 firewallMark);

struct PeerStatus {
    qint64 lastHandshakeSeconds = 0; // Unix time; 0: none yet
    quint64 rxBytes = 0, txBytes = 0;
};

// Reads a UAPI "get" answer: the first peer's figures; an error when the
// answer is incomplete or carries a non-zero errno.
Result<PeerStatus> parseUapiGet(const QByteArray &answer);

// The interface's settings: addresses, the allowed IPs as routes into the
// tunnel, DNS and MTU.
TunnelNetworkSettings networkSettings(const WireGuardConfig &config, const QString &device);

} // namespace vorlan::tunnel::wireguard
