#pragma once
// A WireGuard server in a lab's server namespace: Debian's wireguard-go on a
// device of its own (wgs<tag>), listening on the lab's server address, its
// tunnel subnet a /24 whose .1 it takes; 10.92.0.1 behind it as for the
// OpenVPN servers. Clients are added by key registration (as the operator's
// service does): each key gets the next address of the subnet. It can be
// restarted (same key, same peers) or made silent (frozen) to test drops.
#include "platform/Error.h"
#include "testing/vpnlab/VpnLab.h"

#include <QJsonObject>
#include <QMap>
#include <mutex>
#include <optional>

namespace vorlan::testing {

struct WireGuardLabOptions {
    quint16 port = 51820;
    QString subnet = QStringLiteral("10.94.0");
    // The server's keepalive towards each client once it knows where the
    // client is: a sign of life every few seconds, so a short silence limit
    // can tell a quiet tunnel from a lost server.
    int keepaliveSeconds = 1;
};

class WireGuardLabServer {
public:
    // Why it cannot run here (the lab's reasons, or wireguard-go/wg missing), or empty.
    static QString unavailableReason();

    WireGuardLabServer(VpnLab &lab, WireGuardLabOptions options = {});
    ~WireGuardLabServer();
    WireGuardLabServer(const WireGuardLabServer &) = delete;
    WireGuardLabServer &operator=(const WireGuardLabServer &) = delete;

    Status start();
    // Kills and starts it again: the same key and the same peers, no sessions.
    Status restart();
    // Freezes (SIGSTOP) or thaws it: a silent server, its address still there.
    void setSilent(bool silent);

    QString publicKey() const { return publicKey_; }
    quint16 port() const { return options_.port; }
    QString device() const { return device_; }
    QString tunnelAddress() const { return options_.subnet + QStringLiteral(".1"); }

    // The key registration: adds the peer (or finds it) and answers
    // {"addresses": ["<subnet>.N/32"], "dns": ["<subnet>.1"]}; none for a bad key.
    std::optional<QJsonObject> registerKey(const QString &publicKey);
    // A new key pair of a client's, registered: wg-quick's form as the SDK
    // builds it, `allowedIPs` through the tunnel. Empty when wg fails.
    QByteArray clientConfig(const QString &allowedIPs = QStringLiteral("0.0.0.0/0"));

private:
    void removeSocket() const;
    Status launch();
    Status addPeer(const QString &publicKey, const QString &address);

    VpnLab &lab_;
    WireGuardLabOptions options_;
    QString device_, privateKeyFile_, publicKey_;
    std::unique_ptr<QProcess> process_;
    std::mutex mutex_;
    QMap<QString, QString> peers_; // public key → address
};

} // namespace vorlan::testing
