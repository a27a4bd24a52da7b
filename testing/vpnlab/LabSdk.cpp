#include "testing/vpnlab/LabSdk.h"

#include "testing/apiserver/TestPki.h"
#include "testing/vpnlab/LabInventory.h"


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
    if (Status started = made->lab_->startServer(udp); !started) return started.error();
    if (options.tcpServer) {
        VpnLabServer tcp;
        tcp.port = 443;
        tcp.subnet = QStringLiteral("10.93.0");
        VpnLabTransport overTcp;
        overTcp.tcp = true;
        if (Status started = made->lab_->startServer(tcp, overTcp); !started) return started.error();
    }

    if (options.wireGuardServer) {
        made->wireGuard_ = std::make_unique<WireGuardLabServer>(*made->lab_);
        if (Status started = made->wireGuard_->start(); !started) return started.error();
    }

    if (!made->pkiDir_.isValid()) return labSdkError(QStringLiteral("no folder for the PKI"));
    const auto pki = makeTestPki(made->pkiDir_.path().toStdString());
    if (!pki) return labSdkError(QStringLiteral("no test PKI"));
    InventoryOptions inventory;
    if (!listLabServers(inventory, *made->lab_)) return labSdkError(QStringLiteral("no lab CA"));
    inventory.labUdpPort = 1194;
    if (options.tcpServer) inventory.labTcpPort = 443;
    if (WireGuardLabServer *wireGuard = made->wireGuard_.get()) {
        inventory.labWireGuardPublicKey = wireGuard->publicKey();
        inventory.labWireGuardPort = wireGuard->port();
        inventory.registerWireGuardKey = [wireGuard](const QString &key) { return wireGuard->registerKey(key); };
    }
    made->inventory_ = std::make_unique<InventoryServer>(inventory);
    if (!made->inventory_->start(*pki))
        return labSdkError(QStringLiteral("the inventory server did not start"));

    sdk::LinuxSdkSettings settings;
    settings.inventoryURL = made->inventory_->baseURL();
    settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
    settings.tunnelProgram = options.tunnelProgram;
    settings.launcherPrefix = {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                               made->lab_->clientNamespace()};
    settings.elevate = false;
    settings.openvpnTimeoutSeconds = options.openvpnTimeoutSeconds;
    settings.wireGuardSilenceLimit = options.wireGuardSilenceLimit;
    made->manager_ = sdk::LinuxKyrelManager::make(configuration(), settings);
    made->manager_->setKyrelCredential(sdk::KyrelCredential::initWithUsername(kUser, kPassword));
    return made;
}

LabSdk::~LabSdk() {
    manager_.reset();
    inventory_.reset();
    wireGuard_.reset();
    lab_.reset();
}

} // namespace vorlan::testing
