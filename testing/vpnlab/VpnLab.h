#pragma once
// A throw-away OpenVPN test network: two network namespaces joined by a veth
// pair, a PKI made on the spot (EC keys), and OpenVPN servers that check user
// names and passwords with a script of the lab's own.
//
//   client ns  vl<tag>c0 198.18.0.2/30, default route via 198.18.0.1
//   server ns  vl<tag>s0 198.18.0.1/30; on lo: 198.19.0.1 (where the servers
//              listen) and 10.92.0.1 (the "internet" behind the server)
//
// The server namespace drops whatever arrives on the veth for 10.0.0.0/8, so
// tunnel addresses and 10.92.0.1 can be reached only through a tunnel. The
// client namespace reaches the server's address only through its default
// route, so a tunnel that takes every route must keep a host route for it.
// Only the namespaces the lab makes are touched; the destructor kills what
// runs in them and deletes them, also after a failed set-up.
#include "platform/Error.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

namespace vorlan::testing {

struct LabCommandResult {
    int exitCode = -1;
    QByteArray output;
    bool ok() const { return exitCode == 0; }
};

// The control-channel key a server and its clients share, as operators set
// their servers up: tls-crypt unless told.
enum class VpnLabControlKey { TlsCrypt, TlsAuth, None };

struct VpnLabServer {
    quint16 port = 1194;
    QString subnet = QStringLiteral("10.91.0"); // a /24; the server takes .1
    bool redirectGateway = false;
    VpnLabControlKey controlKey = VpnLabControlKey::TlsCrypt;
    bool clientCertificate = false; // clients must show a certificate of the lab's authority
    bool passwords = true;          // clients must give a user name and password
    QStringList pushedRoutes = {}; // "network netmask", each pushed as a route
    QString tunnelAddress() const { return subnet + QStringLiteral(".1"); }
};

// How a server is reached, beyond the plain UDP default.
struct VpnLabTransport {
    bool tcp = false; // proto tcp-server / tcp-client instead of udp
    // Scrambling in front of the server: a relay program (the tunnel's test
    // relay) listening on relayPort, given "METHOD [KEY]" as its last arguments.
    // Clients then connect to relayPort with the same scramble option.
    QString relayProgram;
    quint16 relayPort = 0;
    QStringList scramble; // e.g. {"obfuscate", "KEY"}
};

class VpnLab {
public:
    static constexpr const char *kServerWanAddress = "198.19.0.1";
    // The other end of the client's link: a host outside that is no server
    // (the kill switch lets echo to the dialled server out, not to it).
    static constexpr const char *kLinkPeerAddress = "198.18.0.1";
    static constexpr const char *kInternetAddress = "10.92.0.1";

    // Why the lab cannot run here (not root, no namespaces), or empty.
    static QString unavailableReason();

    // users: user name → password the servers accept.
    static Result<std::unique_ptr<VpnLab>> create(const QMap<QString, QString> &users);
    ~VpnLab();
    VpnLab(const VpnLab &) = delete;
    VpnLab &operator=(const VpnLab &) = delete;

    // Starts a server (and its scrambling relay, if any) and waits (bounded) until it is ready.
    Status startServer(const VpnLabServer &server, const VpnLabTransport &transport = {});
    // A client profile for that server (no credentials in it, no scramble option), every key and
    // certificate inline.
    QByteArray clientProfile(const VpnLabServer &server, const VpnLabTransport &transport = {}) const;
    // The lab's keys and client credentials (PEM), as a profile or an inventory carries them.
    QByteArray tlsCryptKey() const { return readWorkFile(QStringLiteral("tc.key")); }
    QByteArray tlsAuthKey() const { return readWorkFile(QStringLiteral("ta.key")); }
    QByteArray clientCertificate() const { return readWorkFile(QStringLiteral("client.crt")); }
    QByteArray clientKey() const { return readWorkFile(QStringLiteral("client.key")); }
    QByteArray caCertificate() const { return readWorkFile(QStringLiteral("ca.crt")); }

    QString clientNamespace() const { return clientNs_; }
    QString serverNamespace() const { return serverNs_; }
    QString clientVeth() const { return clientVeth_; }
    QString serverVeth() const { return serverVeth_; }
    QString workDir() const { return dir_; }

    // Runs argv (no shell) inside a namespace, bounded in time.
    LabCommandResult runIn(const QString &ns, const QStringList &argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // One echo request with a one-second wait.
    bool ping(const QString &ns, const QString &address) const;
    // Pings until an answer comes or `timeout` passes.
    bool pingWithin(const QString &ns, const QString &address, std::chrono::milliseconds timeout) const;

    // Runs argv (no shell) in the host namespace, bounded in time.
    static LabCommandResult run(const QStringList &argv,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    VpnLab() = default;
    Status build(const QMap<QString, QString> &users);
    Status makePki();
    Status startRelay(const VpnLabServer &server, const VpnLabTransport &transport);
    QByteArray readWorkFile(const QString &name) const;

    QString tag_;
    QString serverNs_, clientNs_, serverVeth_, clientVeth_;
    QString dir_;
    std::vector<std::unique_ptr<QProcess>> servers_;
    QStringList namespacesMade_;
};

// Process ids named in /proc/<pid>/task/*/children.
QList<qint64> childProcesses(qint64 pid);
// The first process in network namespace `ns` whose name (comm) is `name`, or 0.
qint64 processInNamespace(const QString &ns, const QByteArray &name);

} // namespace vorlan::testing
