// The local stack the application runs against on one machine:
//   vorlan-stack --dir DIR [--lab --tunnel PROGRAM [--helper-caller PROGRAM]...] [--cities N]
// Starts on 127.0.0.1 the identity provider (node + oidc-provider), the
// operator's account operations, the operator API, the inventory service and
// the analytics ingestion; with --lab (root) also an OpenVPN test network in
// namespaces, which the inventory's "DE" data centres point at, and, for the
// callers named, the kill-switch helper on a socket of its own, started on
// demand inside the lab's client namespace and signed as the install step
// signs it. Prints the
// application's settings as NAME=VALUE lines, then READY, and serves until
// SIGINT, SIGTERM or the end of its standard input. Everything it started
// stops when it ends.
#include "testing/accountserver/AccountTestServer.h"
#include "testing/analytics/IngestionServer.h"
#include "testing/apiserver/ApiTestServer.h"
#include "testing/apiserver/TestPki.h"
#include "testing/helpsite/HelpSite.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/notificationstore/AuthServiceStandIn.h"
#include "testing/vpnlab/LabHelper.h"
#include "testing/vpnlab/LabInventory.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

using namespace vorlan::testing;

namespace {

// The demo account: the identity provider's test user signs in, the
// operator's profile names this VPN account, the lab accepts its password.
const char *kRedirectHost = "signin.vorlan.test";
const char *kVpnUser = "vpn-alice";
const char *kVpnPassword = "lab-vpn-password";
const char *kProfile =
    R"({"client_id":7,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"monthly","expiry_date":"2030-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

std::atomic<bool> stopRequested{false};
void onSignal(int) {
    stopRequested = true;
}

void setting(const QString &name, const QString &value) {
    std::printf("%s=%s\n", qPrintable(name), qPrintable(value));
}

void note(const QString &line) {
    std::fprintf(stderr, "[stack] %s\n", qPrintable(line));
}

// Node and the npm package in testing/oidc; the provider prints its port.
std::unique_ptr<QProcess> startIdentityProvider(int &port) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString dir = QStringLiteral(VORLAN_SOURCE_DIR) + QStringLiteral("/testing/oidc");
    if (node.isEmpty()) {
        note(QStringLiteral("node is not installed: no identity provider, signing in will not work"));
        return nullptr;
    }
    if (!QFileInfo::exists(dir + QStringLiteral("/node_modules/oidc-provider/package.json"))) {
        note(QStringLiteral(
            "oidc-provider is missing: run `npm ci` in testing/oidc; signing in will not work"));
        return nullptr;
    }
    auto provider = std::make_unique<QProcess>();
    provider->setWorkingDirectory(dir);
    provider->setProcessChannelMode(QProcess::SeparateChannels);
    provider->start(node, {QStringLiteral("server.mjs"), QStringLiteral("--redirect"),
                           QStringLiteral("dalvex://%1/callback").arg(QString::fromLatin1(kRedirectHost))});
    if (!provider->waitForStarted(10000)) return nullptr;
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("LISTENING (\\d+)"));
    for (int waited = 0; waited < 20000 && provider->state() == QProcess::Running; waited += 100) {
        provider->waitForReadyRead(100);
        output += provider->readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            port = match.captured(1).toInt();
            return provider;
        }
    }
    note(QStringLiteral("the identity provider did not start: ") +
         QString::fromUtf8(provider->readAllStandardError()).left(400));
    provider->kill();
    provider->waitForFinished(2000);
    return nullptr;
}

// The SDK starts this script in the tunnel program's place. The program runs
// in the lab's client namespace (where the lab's servers are reachable), as on a user's machine:
// with a resolver file of its own (where it puts the tunnel's DNS servers;
// the machine's own stays untouched) and a WireGuard socket folder of its own
// (nothing is left in the machine's /run/wireguard), and without the
// machine's systemd-resolved, which cannot serve it. `ip netns exec` gives
// each start a mount namespace of its own, so these mounts end with it.
bool writeTunnelWrapper(const QString &path, const QString &ns, const QString &program) {
    const auto quoted = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
               QLatin1Char('\'');
    };
    const QString resolver = QFileInfo(path).absolutePath() + QStringLiteral("/lab-resolv.conf");
    QFile resolvConf(resolver);
    if (!resolvConf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    resolvConf.write("# The lab client's own resolver file; the tunnel puts its DNS servers here.\n");
    resolvConf.close();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(QStringLiteral("#!/bin/sh\n"
                              "exec ip netns exec %1 sh -c '\n"
                              "mount --bind \"$0\" /etc/resolv.conf || echo \"lab: no resolver file of its own\" >&2\n"
                              "[ -d /run/wireguard ] || mkdir -m 0700 /run/wireguard\n"
                              "mount -t tmpfs -o mode=0700 lab-wireguard /run/wireguard\n"
                              // The machine's systemd-resolved cannot serve a link of another namespace.
                              "[ ! -d /run/systemd/resolve ] || mount -t tmpfs lab-resolve /run/systemd/resolve\n"
                              "exec \"$@\"' %2 %3 \"$@\"\n")
                   .arg(quoted(ns), quoted(resolver), quoted(program))
                   .toUtf8());
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString dir, tunnelProgram;
    QStringList helperCallers;
    bool withLab = false;
    int cities = 0;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--tunnel") && i + 1 < args.size())
            tunnelProgram = args[++i];
        else if (args[i] == QLatin1String("--lab"))
            withLab = true;
        else if (args[i] == QLatin1String("--helper-caller") && i + 1 < args.size())
            helperCallers << args[++i];
        else if (args[i] == QLatin1String("--cities") && i + 1 < args.size())
            cities = args[++i].toInt();
    }
    if (dir.isEmpty() || !QDir(dir).exists()) {
        std::fprintf(stderr, "usage: %s --dir EXISTING_DIR [--lab --tunnel PROGRAM] [--cities N]\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const auto pki = makeTestPki(dir.toStdString());
    if (!pki) {
        note(QStringLiteral("could not make the test certificates"));
        return 1;
    }

    int providerPort = 0;
    auto provider = startIdentityProvider(providerPort);

    // The gateway: the account operations here, every other operation
    // answered by the operator API as the same host would.
    AccountTestServer accounts;
    ApiTestServer::Options apiOptions;
    apiOptions.acceptsToken = [&accounts](const std::string &token) { return accounts.acceptsAccessToken(token); };
    ApiTestServer api(apiOptions);
    accounts.setFallback([&api](const httplib::Request &req, httplib::Response &res) { api.answer(req, res); });
    if (providerPort) accounts.setIdentityProvider("http://127.0.0.1:" + std::to_string(providerPort));
    accounts.setProfile(kProfile);
    accounts.setPassword(kVpnUser, kVpnPassword);
    if (!accounts.start(*pki)) {
        note(QStringLiteral("the account server did not start"));
        return 1;
    }

    if (!api.start(*pki, 0)) {
        note(QStringLiteral("the operator API did not start"));
        return 1;
    }

    HelpSite help;
    if (!help.start(*pki)) {
        note(QStringLiteral("the help site did not start"));
        return 1;
    }

    IngestionServer analytics;
    // The notification store's sign-in, keyed as the bundle's configuration file says.
    AuthServiceStandIn notificationAuth(QStringLiteral("development-placeholder"));
    notificationAuth.acceptCustomToken(QStringLiteral("local-stack-custom-token"), QStringLiteral("alice"));

    std::unique_ptr<VpnLab> lab;
    InventoryOptions inventoryOptions;
    inventoryOptions.cities = cities;
    if (withLab) {
        if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) {
            note(QStringLiteral("no OpenVPN lab: ") + why);
        } else if (auto made =
                       VpnLab::create({{QString::fromLatin1(kVpnUser), QString::fromLatin1(kVpnPassword)}});
                   !made) {
            note(QStringLiteral("no OpenVPN lab: ") + made.error().message);
        } else {
            lab = std::move(made.value());
            VpnLabServer udp;
            udp.port = 1194;
            udp.subnet = QStringLiteral("10.91.0");
            VpnLabServer tcp;
            tcp.port = 443;
            tcp.subnet = QStringLiteral("10.93.0");
            VpnLabTransport overTcp;
            overTcp.tcp = true;
            // Both with tls-crypt; one more server, the country's last, with tls-auth.
            VpnLabServer tlsAuth;
            tlsAuth.port = 1195;
            tlsAuth.subnet = QStringLiteral("10.94.0");
            tlsAuth.controlKey = VpnLabControlKey::TlsAuth;
            const vorlan::Status udpUp = lab->startServer(udp);
            const vorlan::Status tcpUp = lab->startServer(tcp, overTcp);
            const vorlan::Status tlsAuthUp = lab->startServer(tlsAuth);
            if (!udpUp || !tcpUp || !tlsAuthUp || !listLabServers(inventoryOptions, *lab)) {
                note(QStringLiteral("the lab's OpenVPN servers did not start"));
                lab.reset();
            } else {
                inventoryOptions.labUdpPort = udp.port;
                inventoryOptions.labTcpPort = tcp.port;
                inventoryOptions.labTlsAuthUdpPort = tlsAuth.port;
            }
        }
    }

    // WireGuard beside the OpenVPN servers, with the key registration the SDK calls.
    std::unique_ptr<WireGuardLabServer> wireGuard;
    if (lab) {
        if (const QString why = WireGuardLabServer::unavailableReason(); !why.isEmpty()) {
            note(QStringLiteral("no WireGuard server: ") + why);
        } else {
            wireGuard = std::make_unique<WireGuardLabServer>(*lab);
            if (const vorlan::Status up = wireGuard->start(); !up) {
                note(QStringLiteral("no WireGuard server: ") + up.error().message);
                wireGuard.reset();
            } else {
                WireGuardLabServer *server = wireGuard.get();
                inventoryOptions.labWireGuardPublicKey = server->publicKey();
                inventoryOptions.labWireGuardPort = server->port();
                inventoryOptions.registerWireGuardKey = [server](const QString &key) { return server->registerKey(key); };
            }
        }
    }

    // strongSwan's responder beside them, so each protocol the app offers
    // connects: IKEv2, and IPSec (IKEv1 with XAuth, the server's certificate).
    std::unique_ptr<StrongSwanLabServer> strongSwan;
    if (lab) {
        if (const QString why = StrongSwanLabServer::unavailableReason(); !why.isEmpty()) {
            note(QStringLiteral("no IKEv2 or IPSec server: ") + why);
        } else {
            strongSwan = std::make_unique<StrongSwanLabServer>(
                *lab, QMap<QString, QString>{{QString::fromLatin1(kVpnUser), QString::fromLatin1(kVpnPassword)}});
            if (const vorlan::Status up = strongSwan->start(); !up) {
                note(QStringLiteral("no IKEv2 or IPSec server: ") + up.error().message);
                strongSwan.reset();
            } else {
                inventoryOptions.labIkev2Port = 500;
                inventoryOptions.labIpsecPort = 500;
            }
        }
    }

    // The kill switch's helper as the package runs it: on demand from a
    // listening socket, as root, checking its callers' install-time
    // signatures; its rules land in the lab's client namespace only.
    std::unique_ptr<LabHelper> helper;
    if (lab && !helperCallers.isEmpty()) {
        LabHelperOptions helperOptions;
        helperOptions.callers = helperCallers;
        if (const QString why = LabHelper::unavailableReason(); !why.isEmpty()) {
            note(QStringLiteral("no kill-switch helper: ") + why);
        } else if (auto made = LabHelper::create(lab->clientNamespace(), helperOptions); !made) {
            note(QStringLiteral("no kill-switch helper: ") + made.error().message);
        } else {
            helper = std::move(made.value());
        }
    }

    InventoryServer inventory(inventoryOptions);
    if (!inventory.start(*pki)) {
        note(QStringLiteral("the inventory service did not start"));
        return 1;
    }

    // What the application reads (README, "Settings read at run time").
    const QString local = QStringLiteral("127.0.0.1:%1");
    setting(QStringLiteral("VORLAN_API_GATEWAY_HOST"), local.arg(accounts.port()));
    setting(QStringLiteral("VORLAN_API_OBJECT_STORAGE_HOST"), local.arg(api.port()));
    setting(QStringLiteral("VORLAN_API_CONTENT_DELIVERY_HOST"), local.arg(api.port()));
    setting(QStringLiteral("VORLAN_API_CA_FILE"), QString::fromStdString(pki->caCertPath));
    setting(QStringLiteral("VORLAN_OAUTH_TOKEN_URL"),
            QStringLiteral("https://") + local.arg(accounts.port()));
    if (providerPort)
        setting(QStringLiteral("VORLAN_OAUTH_IDENTITY_URL"),
                QStringLiteral("http://") + local.arg(providerPort));
    setting(QStringLiteral("VORLAN_OAUTH_REDIRECT_HOST"), QString::fromLatin1(kRedirectHost));
    setting(QStringLiteral("VORLAN_PRODUCT_WEB_HOST"), local.arg(help.port()));
    setting(QStringLiteral("VORLAN_OPERATOR_WEB_HOST"), local.arg(help.port()));
    // The error bars' support articles.
    setting(QStringLiteral("VORLAN_SUPPORT_HOST"), QStringLiteral("https://") + local.arg(help.port()));
    setting(QStringLiteral("VORLAN_INVENTORY_URL"), inventory.baseURL());
    setting(QStringLiteral("VORLAN_INVENTORY_CA_FILE"), QString::fromStdString(pki->caCertPath));
    if (analytics.isListening()) {
        setting(QStringLiteral("VORLAN_ANALYTICS_URL"), analytics.baseUrl().toString());
        setting(QStringLiteral("VORLAN_ANALYTICS_TOKEN"), QStringLiteral("local-stack"));
    }
    if (notificationAuth.isListening())
        setting(QStringLiteral("VORLAN_NOTIFICATION_AUTH_URL"), notificationAuth.baseUrl().toString());
    if (lab && !tunnelProgram.isEmpty()) {
        const QString wrapper = QDir(dir).filePath(QStringLiteral("tunnel-in-lab.sh"));
        if (writeTunnelWrapper(wrapper, lab->clientNamespace(), tunnelProgram))
            setting(QStringLiteral("VORLAN_TUNNEL_PROGRAM"), wrapper);
        setting(QStringLiteral("STACK_LAB_NAMESPACE"), lab->clientNamespace());
    }
    if (helper) {
        setting(QString::fromLatin1(LabHelper::kSocketVariable), helper->socketPath());
        setting(QStringLiteral("VORLAN_HELPER_SIGNER_KEY"), helper->signerKeyPath());
    }
    setting(QStringLiteral("STACK_SIGN_IN"), providerPort
                                                 ? QStringLiteral("alice@example.com / correct horse")
                                                 : QStringLiteral("unavailable"));
    std::printf("READY\n");
    std::fflush(stdout);

    // Ends on a signal or when whoever started us closes our input.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        stopRequested = true;
    }).detach();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [] {
        if (stopRequested) QCoreApplication::quit();
    });
    poll.start(200);
    app.exec();

    note(QStringLiteral("stopping"));
    inventory.stop();
    api.stop();
    help.stop();
    accounts.stop();
    analytics.stop();
    if (provider) {
        provider->closeWriteChannel();
        provider->terminate();
        if (!provider->waitForFinished(3000)) provider->kill();
        provider->waitForFinished(2000);
    }
    helper.reset(); // deletes its rules and the signatures it wrote
    lab.reset();    // kills what runs in its namespaces and deletes them
    return 0;
}
