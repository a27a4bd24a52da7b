#pragma once
// A local HTTPS stand-in for the inventory service (sdk/README.md): a
// generated, realistic inventory (dozens of countries, hundreds of cities and
// data centres, each with OpenVPN UDP and TCP ports, some scrambled), the
// recommended location and the connected location. Listens on 127.0.0.1 unless told.
#include "testing/apiserver/TestPki.h"

#include <QJsonObject>
#include <QStringList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace vorlan::testing {

struct InventoryOptions {
    quint32 seed = 7;
    int countries = 40;
    // At least this many cities in all: made-up cities are added to the
    // countries in turn (benchmarks of a large inventory).
    int cities = 0;
    QString caPem;          // the OpenVPN servers' authority, put in the "openvpn" block
    QString verifyX509Name; // the OpenVPN servers' certificate name
    // Control-channel keys (PEM): "tlsCrypt" in the "openvpn" block for every
    // server; a lab data centre with a tls-auth server of its own (below)
    // carries "tlsAuth" in its own block.
    QString tlsCryptKey;
    QString tlsAuthKey;
    // The country whose data centres point at a lab server (empty: none).
    QString labCountry;
    QString labAddress;
    // More lab addresses: the lab country's data centres take the lab address
    // and these in turn (latency tests: a near, a far and a silent server).
    QStringList moreLabAddresses;
    quint16 labUdpPort = 1194;
    quint16 labTcpPort = 443;
    // A WireGuard server for the lab country's data centres (empty key: none):
    // each gets a "WireGuard" endpoint with this port and public key.
    QString labWireGuardPublicKey;
    quint16 labWireGuardPort = 51820;
    QStringList labWireGuardAllowedIPs; // empty: the endpoint lists none (everything)
    quint16 labIkev2Port = 0;           // an "IKEV" endpoint on the lab's servers; 0: none
    quint16 labIpsecPort = 0;           // an "IPSEC" endpoint on the lab's servers; 0: none
    QString ipsecPsk; // the IPSec servers' pre-shared key in the "openvpn" block (empty: their certificate)
    // The stand-in for the operator's key registration, POST /v1/wireguard/keys
    // {"publicKey": "…"}: the device's addresses and DNS, or none (400). Not
    // set: 404. Runs on the server's thread.
    std::function<std::optional<QJsonObject>(const QString &publicKey)> registerWireGuardKey;
    // The lab country's last data centre is a tls-auth server on this UDP port (0: none).
    quint16 labTlsAuthUdpPort = 0;
    QString recommendedCountry = QStringLiteral("DE");
    // Where it listens; another address is for a test that reaches the service
    // through a lab's namespaces (started from a thread in the namespace).
    QString bindAddress = QStringLiteral("127.0.0.1");
};

// The inventory document the server hands out.
QJsonObject generateInventory(const InventoryOptions &options);

class InventoryServer {
public:
    explicit InventoryServer(InventoryOptions options);
    ~InventoryServer();

    // Starts on the bind address (port 0 = any free port). False when it cannot.
    bool start(const TestPki &pki, int port = 0);
    void stop();
    int port() const { return port_; }
    QString baseURL() const { return QStringLiteral("https://%1:%2").arg(options_.bindAddress).arg(port_); }
    const QJsonObject &inventory() const { return inventory_; }
    // From now on the document names `address` for the lab's servers (a
    // server moved while clients keep the old document).
    void moveLabServers(const QString &address);

    std::atomic<bool> failing{false}; // every request answers 503
    std::atomic<int> requestCount{0};
    // Client connections that carried a request (by the client's address and port).
    int clientConnections() const;

private:
    InventoryOptions options_;
    QJsonObject inventory_;
    std::mutex documentMutex_;
    std::string document_; // what GET /v1/inventory answers
    mutable std::mutex connectionsMutex_;
    std::set<std::pair<std::string, int>> connections_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace vorlan::testing
