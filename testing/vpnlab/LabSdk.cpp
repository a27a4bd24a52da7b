/*
 * Assembles a complete SDK test environment: VPN servers in a lab, an inventory service that lists
 * them, and an SDK manager that reads the inventory and starts its tunnels in the client
 * namespace. The order follows what each part needs: server keys and ports go into the inventory
 * options, and the running inventory's URL and authority go into the manager's settings. When a
 * step fails, create returns its error and the half-built object is destroyed with the parts it
 * has.
 */
#include "testing/vpnlab/LabSdk.h"

#include "testing/apiserver/TestPki.h"
#include "testing/vpnlab/DelayedHost.h"
#include "testing/vpnlab/LabInventory.h"

#include <QFile>
#include <optional>

namespace vorlan::testing {

namespace {
Error labSdkError(const QString &message) {
    return Error{QStringLiteral("LabSdk"), 1, message};
}
} // namespace

sdk::KyrelConfiguration LabSdk::configuration() {
    sdk::KyrelConfiguration configuration;
    configuration.appGroupIdentifier = "group.com.vorlan.vpn.mac";
    configuration.tunnelProviderBundleIdentifier = "com.vorlan.vpn.mac.packet-tunnel";
    return configuration;
}

Result<std::unique_ptr<LabSdk>> LabSdk::create(const LabSdkOptions &options) {
    std::unique_ptr<LabSdk> made(new LabSdk);
    auto lab = VpnLab::create({{kUser, kPassword}});
    if (!lab) return lab.error();
    made->lab_ = std::move(lab.value());
    VpnLabServer udp;
    udp.port = 1194;
    udp.subnet = QStringLiteral("10.91.0");
    udp.redirectGateway = options.redirectGateway;
    udp.pushedRoutes = options.pushedRoutes;
    // The redirect and pushed routes from the options apply to this UDP server; the TCP one below
    // gets neither.
    if (Status started = made->lab_->startServer(udp); !started) return started.error();
    if (options.tcpServer) {
        VpnLabServer tcp;
        tcp.port = 443;
        // A subnet of its own, so its tunnel addresses do not overlap the UDP server's 10.91.0.
        tcp.subnet = QStringLiteral("10.93.0");
        VpnLabTransport overTcp;
        overTcp.tcp = true;
        if (Status started = made->lab_->startServer(tcp, overTcp); !started) return started.error();
    }

    if (options.wireGuardServer) {
        made->wireGuard_ = std::make_unique<WireGuardLabServer>(*made->lab_);
        if (Status started = made->wireGuard_->start(); !started) return started.error();
    }

    if (options.ikev2Server || options.ipsecServer) {
        // One strongSwan server covers both options, which is why both ports are given to the
        // inventory as 500 below.
        made->ikev2_ = std::make_unique<StrongSwanLabServer>(*made->lab_, QMap<QString, QString>{{kUser, kPassword}});
        if (Status started = made->ikev2_->start(); !started) return started.error();
    }

    if (!made->pkiDir_.isValid()) return labSdkError(QStringLiteral("no folder for the PKI"));
    const auto pki = makeTestPki(made->pkiDir_.path().toStdString());
    if (!pki) return labSdkError(QStringLiteral("no test PKI"));
    InventoryOptions inventory;
    // Has to come before the labAddresses step, because it sets labAddress to the lab's default,
    // which that step may replace.
    if (!listLabServers(inventory, *made->lab_)) return labSdkError(QStringLiteral("no lab CA"));
    inventory.labUdpPort = 1194;
    if (options.tcpServer) inventory.labTcpPort = 443;
    if (WireGuardLabServer *wireGuard = made->wireGuard_.get()) {
        inventory.labWireGuardPublicKey = wireGuard->publicKey();
        inventory.labWireGuardPort = wireGuard->port();
        // The callback holds a plain pointer to the WireGuard server, so the inventory must be
        // gone before that server is.
        inventory.registerWireGuardKey = [wireGuard](const QString &key) { return wireGuard->registerKey(key); };
    }
    if (options.ikev2Server) inventory.labIkev2Port = 500;
    if (options.ipsecServer) inventory.labIpsecPort = 500;
    if (options.ipsecByKey) inventory.ipsecPsk = QString::fromLatin1(StrongSwanLabServer::kIpsecPsk);
    if (!options.labAddresses.isEmpty()) {
        // With addresses A, B and C, A becomes the main one and B and C the further ones; with a
        // single address the further list is empty.
        inventory.labAddress = options.labAddresses.first();
        inventory.moreLabAddresses = options.labAddresses.mid(1);
    }
    std::optional<TestPki> servicePki = *pki;
    if (options.sdkInClientNamespace) {
        // The service's certificate names its address in the server namespace.
        VpnLab &lab = *made->lab_;
        const QString cert = lab.workDir() + "/inventory.pem", key = lab.workDir() + "/inventory-key.pem";
        // The address must exist on the server namespace's loopback before the service can bind to
        // it. The certificate names it as an IP entry in subjectAltName, since a client that
        // connects by address checks that entry.
        for (const QStringList &argv :
             {QStringList{"ip", "-n", lab.serverNamespace(), "addr", "add", kInventoryAddress + "/32", "dev",
                          "lo"},
              QStringList{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                          "2", "-subj", "/CN=vorlan-lab-inventory", "-addext",
                          "subjectAltName=IP:" + kInventoryAddress}})
            if (const auto r = VpnLab::run(argv); !r.ok())
                return labSdkError(argv.mid(0, 3).join(' ') + ": " + QString::fromUtf8(r.output));
        QFile certFile(cert);
        if (!certFile.open(QIODevice::ReadOnly))
            return labSdkError(QStringLiteral("no inventory certificate"));
        const std::string pem = certFile.readAll().toStdString();
        // The certificate is self-signed, so the same file serves as authority and as server
        // certificate, and its PEM is what the SDK is told to accept.
        servicePki = TestPki{cert.toStdString(), cert.toStdString(), key.toStdString(), pem};
        inventory.bindAddress = kInventoryAddress;
    }
    // Stays false when the namespace cannot be entered, so the one check after the call covers
    // that as well as a failed start.
    bool started = false;
    const auto startInventory = [&] {
        made->inventory_ = std::make_unique<InventoryServer>(inventory);
        started = made->inventory_->start(*servicePki);
    };
    // A socket belongs to the network namespace of the thread that opens it, so the server has to
    // be made and started on a thread inside the namespace, not moved there later.
    if (options.sdkInClientNamespace)
        runInNamespace(made->lab_->serverNamespace(), startInventory);
    else
        startInventory();
    if (!started) return labSdkError(QStringLiteral("the inventory server did not start"));

    sdk::LinuxSdkSettings settings;
    settings.inventoryURL = made->inventory_->baseURL();
    settings.inventoryCaPem = QByteArray::fromStdString(servicePki->caPem);
    settings.tunnelProgram = options.tunnelProgram;
    settings.launcherPrefix = {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                               made->lab_->clientNamespace()};
    // Added after the ip netns exec part, so the wrapper too runs inside the client namespace.
    settings.launcherPrefix += options.tunnelWrapper;
    settings.elevate = false;
    settings.openvpnTimeoutSeconds = options.openvpnTimeoutSeconds;
    settings.wireGuardSilenceLimit = options.wireGuardSilenceLimit;
    // Without a value the SDK's own default stays in place.
    if (options.inventoryLifetime) settings.inventoryLifetime = *options.inventoryLifetime;
    made->settings_ = settings;
    const auto makeManager = [&] {
        made->manager_ = sdk::LinuxKyrelManager::make(configuration(), settings);
    };
    if (options.sdkInClientNamespace)
        runInNamespace(made->lab_->clientNamespace(), makeManager);
    else
        makeManager();
    // The manager is still null when runInNamespace could not enter the namespace and so never ran
    // makeManager.
    if (!made->manager_) return labSdkError(QStringLiteral("cannot enter the client namespace"));
    made->manager_->setKyrelCredential(sdk::KyrelCredential::initWithUsername(kUser, kPassword));
    return made;
}

// Users go before what they use: the manager reads the inventory, the inventory's callback points
// at the WireGuard server, and both VPN servers were built on the lab, which therefore goes last.
LabSdk::~LabSdk() {
    manager_.reset();
    inventory_.reset();
    wireGuard_.reset();
    ikev2_.reset();
    lab_.reset();
}

} // namespace vorlan::testing
