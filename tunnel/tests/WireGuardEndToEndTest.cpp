// WireGuard through the tunnel program against the lab's wireguard-go server,
// as root: the kernel's device where the kernel has WireGuard, wireguard-go
// where it does not (each test skips where the machine cannot show its path);
// the pushed DNS server answers the lookups while connected, the outer one
// before and after, resolv.conf comes back byte for byte and IPv6 never
// passes beside the tunnel. Also the kernel path's own commands (ip, then wg
// over the device) for real, wireguard-go standing in for the kernel's device.
#include "testing/TestSupport.h"
#include "testing/vpnlab/LabResolver.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"
#include "tunnel/tests/TunnelProcess.h"

#include "tunnel/ControlProtocol.h"
#include "tunnel/wireguard/WireGuardAdapter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::LabResolver;
using vorlan::testing::VpnLab;
using vorlan::testing::WireGuardLabServer;

const QString kProbeName = QStringLiteral("probe.wg-lab.example");
const QString kTunnelAnswer = QStringLiteral("10.94.0.53"); // the resolver behind the tunnel says this
const QString kOuterAnswer = QStringLiteral("198.18.0.53"); // the network's own resolver says this
const QString kOuterResolver = QStringLiteral("198.18.0.1");
const QString kServerV6 = QStringLiteral("fd00:198:18::1");
const QString kFarV6 = QStringLiteral("fd00:92::1"); // beyond the outer link's router
const QString kWgQuickServerName = QStringLiteral("wg-server.lab.example"); // the outer resolver knows it

// Why the kernel cannot make a WireGuard device here, or empty.
QString kernelWithoutWireGuard(const VpnLab &lab) {
    const QString probe = QStringLiteral("wgprobe%1").arg(::getpid() % 100000);
    const auto added =
        lab.runIn(lab.clientNamespace(), {"ip", "link", "add", "dev", probe, "type", "wireguard"});
    if (added.ok()) {
        lab.runIn(lab.clientNamespace(), {"ip", "link", "del", "dev", probe});
        return {};
    }
    return QStringLiteral("the kernel has no WireGuard (ip link add … type wireguard: %1)")
        .arg(QString::fromUtf8(added.output.trimmed()));
}

class WireGuardEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = vorlan::testing::namespaceSkipReason();
        if (skipReason_.isEmpty()) skipReason_ = WireGuardLabServer::unavailableReason();
        for (const char *tool : {"dnsmasq", "tcpdump", "nsenter"})
            if (skipReason_.isEmpty() &&
                QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
                skipReason_ = QStringLiteral("%1 is not installed").arg(tool);
        if (!skipReason_.isEmpty()) return;
        auto lab = VpnLab::create({{"alice", "unused"}});
        if (!lab) {
            setupError_ = lab.error().message;
            return;
        }
        lab_ = std::move(lab.value());
        server_ = std::make_unique<WireGuardLabServer>(*lab_);
        if (Status started = server_->start(); !started) {
            setupError_ = started.error().message;
            return;
        }
        tunnelResolver_ = std::make_unique<LabResolver>(kProbeName);
        outerResolver_ = std::make_unique<LabResolver>(kProbeName);
        if (!tunnelResolver_->start(*lab_, server_->tunnelAddress(), kTunnelAnswer) ||
            !outerResolver_->start(*lab_, kOuterResolver, kOuterAnswer,
                                   {kWgQuickServerName + "/" + VpnLab::kServerWanAddress}))
            setupError_ = QStringLiteral("dnsmasq does not start");
        // IPv6 to outside by the outer link's router only: the tunnel carries none.
        for (const QStringList &argv :
             {QStringList{"ip", "-n", lab_->serverNamespace(), "addr", "add", kServerV6 + "/64", "dev",
                          lab_->serverVeth(), "nodad"},
              QStringList{"ip", "-n", lab_->serverNamespace(), "addr", "add", kFarV6 + "/128", "dev", "lo"},
              QStringList{"ip", "-n", lab_->clientNamespace(), "addr", "add", "fd00:198:18::2/64", "dev",
                          lab_->clientVeth(), "nodad"},
              QStringList{"ip", "-n", lab_->clientNamespace(), "-6", "route", "add", "default", "via",
                          kServerV6}})
            if (!VpnLab::run(argv).ok()) setupError_ = argv.join(' ');
    }
    static void TearDownTestSuite() {
        tunnelResolver_.reset();
        outerResolver_.reset();
        server_.reset();
        lab_.reset();
    }
    void SetUp() override {
        if (!skipReason_.isEmpty()) GTEST_SKIP() << skipReason_.toStdString();
        ASSERT_TRUE(setupError_.isEmpty()) << setupError_.toStdString();
    }

    // A key pair of the client's, registered with the server: wg-quick's
    // form as the SDK builds it, with every address through the tunnel.
    static QByteArray clientConfig(const QString &allowedIPs = QStringLiteral("0.0.0.0/0")) {
        return server_->clientConfig(allowedIPs);
    }

    // Start, a lookup and a ping through the tunnel, IPv6 kept in, stop: the
    // device, its routes and rules and the socket gone, resolv.conf as it was.
    void connectLookUpAndStop(bool expectKernel) {
        const QString client = lab_->clientNamespace();
        const QString dir = lab_->workDir() + QStringLiteral("/wg-%1").arg(expectKernel);
        const QString resolvConf = dir + "/resolv.conf", run = dir + "/run", varLib = dir + "/var-lib";
        ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
        // Not what the program would write: a comment, an option, no final newline.
        const QByteArray original =
            "# the network's own\nnameserver " + kOuterResolver.toLatin1() + "\noptions timeout:1 attempts:1";
        {
            QFile file(resolvConf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
        }
        auto readResolvConf = [&] {
            QFile file(resolvConf);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The program in a mount namespace of its own: the test's resolv.conf,
        // /run (wireguard-go's socket folder) and /var/lib.
        const QStringList wrapper = testing::privateFilesWrapper(resolvConf, run, varLib);
        testing::TunnelProcess tunnel;
        ASSERT_TRUE(tunnel.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM), wrapper));
        // A lookup through the system's resolver by a program of the client's
        // network that sees the same resolv.conf as the tunnel program.
        auto lookUp = [&] {
            const auto answer =
                lab_->runIn(client, {"unshare", "-m", "sh", "-c",
                                     R"(mount --bind "$1" /etc/resolv.conf && exec getent ahostsv4 "$2")",
                                     "sh", resolvConf, kProbeName});
            return QString::fromUtf8(answer.output).section(' ', 0, 0);
        };
        EXPECT_EQ(lookUp(), kOuterAnswer) << outerResolver_->log().toStdString();
        EXPECT_TRUE(lab_->ping(client, kFarV6)) << "no IPv6 to start with";
        const QString rulesBefore = QString::fromUtf8(lab_->runIn(client, {"ip", "rule"}).output) +
                                    QString::fromUtf8(lab_->runIn(client, {"ip", "-6", "rule"}).output);
        // Ours and the test's; not the kernel's own (the link's addresses come as DAD ends).
        auto routes = [&] {
            const QString all =
                QString::fromUtf8(lab_->runIn(client, {"ip", "-4", "route", "show", "table", "all"}).output +
                                  lab_->runIn(client, {"ip", "-6", "route", "show", "table", "all"}).output);
            QStringList lines = all.split('\n', Qt::SkipEmptyParts);
            lines.removeIf([](const QString &line) { return line.contains(" proto kernel "); });
            return lines.join('\n').toStdString();
        };
        const std::string routesBefore = routes();

        testing::PacketCapture outside;
        const QString why = outside.start(client, lab_->clientVeth(), dir + "/outer.pcap", kOuterResolver);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QByteArray config = clientConfig();
        ASSERT_FALSE(config.isEmpty());
        const QVariantMap configuration{
            {"wireguard", config}, {"AppGroup", "group.com.vorlan.vpn"}, {"openvpnTimeout", 15}};
        tunnel.send({{"type", "start"}, {"providerConfiguration", control::variantToJson(configuration)}});
        const auto completed = tunnel.waitFor("startCompleted", 25s);
        ASSERT_TRUE(completed && !completed->contains("error")) << tunnel.allLogs().right(3000).toStdString();
        EXPECT_EQ(tunnel.allLogs().contains("opened (kernel WireGuard)"), expectKernel)
            << tunnel.allLogs().right(3000).toStdString();
        EXPECT_EQ(tunnel.allLogs().contains("opened (wireguard-go)"), !expectKernel);
        const QString device = QStringLiteral("tunwg%1").arg(tunnel.pid() % 10000000);
        const QByteArray details = lab_->runIn(client, {"ip", "-d", "link", "show", "dev", device}).output;
        EXPECT_EQ(details.contains("wireguard"), expectKernel) << details.toStdString();

        EXPECT_TRUE(lab_->pingWithin(client, server_->tunnelAddress(), 5s));
        EXPECT_TRUE(readResolvConf().contains("nameserver " + server_->tunnelAddress().toLatin1() + "\n"))
            << readResolvConf().toStdString();
        EXPECT_FALSE(readResolvConf().contains(kOuterResolver.toLatin1()));
        const qsizetype tunnelQueries = tunnelResolver_->queries().size();
        const qsizetype outerQueries = outerResolver_->queries().size();
        EXPECT_EQ(lookUp(), kTunnelAnswer);
        const QStringList asked = tunnelResolver_->queries();
        EXPECT_GT(asked.size(), tunnelQueries);
        // From the tunnel's own address: the query came through it.
        EXPECT_TRUE(asked.last().contains("from 10.94.0.")) << asked.last().toStdString();
        EXPECT_EQ(outerResolver_->queries().size(), outerQueries) << "the outer resolver was asked";
        EXPECT_FALSE(lab_->ping(client, kFarV6)) << "IPv6 passed beside the tunnel";
        outside.stop();
        // On the outer link: no lookup, no IPv6 to outside, no UDP but the tunnel's.
        for (const QString &filter :
             {QStringLiteral("port 53"), "ip6 and host " + kFarV6, QStringLiteral("udp and not port 51820")})
            EXPECT_EQ(outside.read(filter), QStringList{}) << filter.toStdString();

        tunnel.send({{"type", "stop"}});
        EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
        EXPECT_EQ(readResolvConf(), original);
        EXPECT_TRUE(vorlan::testing::spinUntil(
            [&] {
                return !lab_->runIn(client, {"ip", "link", "show", "dev", device}).ok();
            },
            5s))
            << device.toStdString() << " is still there";
        EXPECT_EQ(QString::fromUtf8(lab_->runIn(client, {"ip", "rule"}).output) +
                      QString::fromUtf8(lab_->runIn(client, {"ip", "-6", "rule"}).output),
                  rulesBefore);
        EXPECT_EQ(routes(), routesBefore);
        EXPECT_EQ(QDir(run + "/wireguard").entryList(QDir::Files | QDir::System), QStringList{});
        EXPECT_EQ(lookUp(), kOuterAnswer);
        EXPECT_TRUE(lab_->ping(client, kFarV6));
        if (qEnvironmentVariableIsSet("VORLAN_TEST_VERBOSE")) std::cerr << tunnel.allLogs().toStdString();
        EXPECT_FALSE(tunnel.allLogs().contains(QString::fromLatin1(config.mid(25, 44))))
            << "the key reached a log";
    }

    static inline QString skipReason_, setupError_;
    static inline std::unique_ptr<VpnLab> lab_;
    static inline std::unique_ptr<WireGuardLabServer> server_;
    static inline std::unique_ptr<LabResolver> tunnelResolver_, outerResolver_;
};

TEST_F(WireGuardEndToEnd, TheKernelsDeviceCarriesTheTunnelWhereTheKernelHasWireGuard) {
    if (const QString why = kernelWithoutWireGuard(*lab_); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    connectLookUpAndStop(true);
}

TEST_F(WireGuardEndToEnd, WireguardGoCarriesTheTunnelWhereTheKernelHasNoWireGuard) {
    if (kernelWithoutWireGuard(*lab_).isEmpty())
        GTEST_SKIP() << "the kernel has WireGuard: the program takes the kernel's device, not wireguard-go";
    connectLookUpAndStop(false);
}

// A server set up as wg(8) and wireguard-go's README show (a key pair each, a
// preshared key, the server's file for `wg setconf`), and the client's file
// as a server panel exports it for wg-quick: every key wg-quick reads, in
// mixed case, with comments, a host name as endpoint. It connects, and the
// device carries the preshared key and the listen port.
TEST_F(WireGuardEndToEnd, AWgQuickFileWithEveryKeyWgQuickReadsConnects) {
    const QString client = lab_->clientNamespace(), server = lab_->serverNamespace();
    const QString dir = lab_->workDir() + "/wg-quick";
    const QString resolvConf = dir + "/resolv.conf", run = dir + "/run", varLib = dir + "/var-lib";
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
    {
        QFile file(resolvConf);
        const QByteArray outer = "nameserver " + kOuterResolver.toLatin1() + "\noptions timeout:1 attempts:2\n";
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(outer) == outer.size());
    }
    auto key = [] { return VpnLab::run({"wg", "genkey"}).output.trimmed(); };
    auto publicKey = [](const QByteArray &privateKey) {
        QProcess pub;
        pub.start("wg", {"pubkey"});
        pub.write(privateKey + "\n");
        pub.closeWriteChannel();
        pub.waitForFinished(5000);
        return pub.readAllStandardOutput().trimmed();
    };
    const QByteArray serverKey = key(), clientKey = key(), psk = VpnLab::run({"wg", "genpsk"}).output.trimmed();
    ASSERT_EQ(serverKey.size(), 44);
    ASSERT_EQ(psk.size(), 44);
    const QString device = QStringLiteral("wgq%1").arg(::getpid() % 100000);
    const QByteArray serverConf = "[Interface]\nPrivateKey = " + serverKey + "\nListenPort = 51830\n\n[Peer]\n"
                                  "PublicKey = " + publicKey(clientKey) + "\nPresharedKey = " + psk +
                                  "\nAllowedIPs = 10.95.0.2/32\n";
    {
        QFile file(dir + "/server.conf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(serverConf) == serverConf.size());
    }
    // wireguard-go keeps its socket under /run: one of its own, in a mount
    // namespace that lives as long as it does.
    const auto started = VpnLab::run(
        {"ip", "netns", "exec", server, "unshare", "-m", "sh", "-c",
         R"(mount --make-rprivate / && mount -t tmpfs tmpfs /run && wireguard-go "$1" && )"
         R"(wg setconf "$1" "$2" && ip address add 10.95.0.1/24 dev "$1" && ip link set "$1" up)",
         "sh", device, dir + "/server.conf"});
    ASSERT_TRUE(started.ok()) << started.output.toStdString();
    struct RemoveDevice {
        QString ns, device;
        ~RemoveDevice() { VpnLab::run({"ip", "-n", ns, "link", "del", device}); }
    } removeDevice{server, device};

    const QByteArray file = "# exported from the server's panel\n[interface]\nprivatekey = " + clientKey +
                            "   # this device's\nADDRESS = 10.95.0.2/32\nDns = 10.95.0.53, corp.example\n"
                            "mtu = 1380\nListenPort = 51999\nTable = auto\nFwMark = off\n\n[PEER]\n"
                            "PublicKey = " + publicKey(serverKey) + "\npresharedkey = " + psk +
                            "\nEndpoint = " + kWgQuickServerName.toLatin1() +
                            ":51830 # by name\nAllowedIPs = 10.95.0.0/24\npersistentkeepalive = 15\n";
    testing::TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(client, QStringLiteral(VORLAN_TUNNEL_PROGRAM),
                             testing::privateFilesWrapper(resolvConf, run, varLib)));
    const QVariantMap configuration{{"wireguard", file}, {"AppGroup", "group.com.vorlan.vpn"}, {"openvpnTimeout", 15}};
    tunnel.send({{"type", "start"}, {"providerConfiguration", control::variantToJson(configuration)}});
    const auto completed = tunnel.waitFor("startCompleted", 25s);
    ASSERT_TRUE(completed && !completed->contains("error")) << tunnel.allLogs().right(3000).toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, "10.95.0.1", 5s));
    // The client's device, through the socket in the program's own /run.
    const QString clientDevice = QStringLiteral("tunwg%1").arg(tunnel.pid() % 10000000);
    const QString shown = QString::fromUtf8(
        lab_->runIn(client, {"unshare", "-m", "sh", "-c", R"(mount --bind "$1" /run && exec wg show "$2")", "sh",
                             run, clientDevice})
            .output);
    EXPECT_TRUE(shown.contains("preshared key: (hidden)")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("listening port: 51999")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("persistent keepalive: every 15 seconds")) << shown.toStdString();
    QFile written(resolvConf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray resolv = written.readAll();
    EXPECT_TRUE(resolv.contains("nameserver 10.95.0.53") && resolv.contains("search corp.example"))
        << resolv.toStdString();
    tunnel.send({{"type", "stop"}});
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
}

// The adapter's kernel path, run in the lab's client namespace: ip's
// "link add … type wireguard" answered by starting wireguard-go there (this
// kernel may have no module), every other command for real, so wg sets the
// device from our text on its input and its dump says when the handshake came.
class InNamespace : public wireguard::ToolRunner {
public:
    explicit InNamespace(QString ns) : ns_(std::move(ns)) {}
    CommandResult run(const QStringList &argv, const QByteArray &input) override {
        commands << argv.mid(0, 3).join(' ');
        QStringList command = argv;
        if (argv.mid(0, 3) == QStringList{"ip", "link", "add"} && argv.endsWith("wireguard"))
            command = {"wireguard-go", argv.at(4)}; // it goes to the background once the device is there
        return runner_.run(QStringList{"ip", "netns", "exec", ns_} + command, input);
    }
    QStringList commands;

private:
    QString ns_;
    wireguard::ProcessToolRunner runner_;
};

class NamespaceDelegate : public OpenVPNClientDelegate {
public:
    NamespaceDelegate(const VpnLab &lab, QString address) : lab_(lab), address_(std::move(address)) {}
    void configureTunnel(const std::optional<TunnelNetworkSettings> &settings,
                         SettingsCompletion completion) override {
        const QString ns = lab_.clientNamespace(), device = settings->interfaceName;
        QList<QStringList> commands{{"ip", "addr", "add", address_, "dev", device},
                                    {"ip", "link", "set", device, "up"}};
        for (const IPRoute &route : settings->ipv4Settings->includedRoutes)
            commands.append({"ip", "route", "add",
                             route.destination + '/' + QString::number(route.prefixLength), "dev", device});
        for (const QStringList &argv : commands)
            if (!lab_.runIn(ns, argv).ok()) return completion(Error{"test", 1, argv.join(' ')});
        completion(std::nullopt);
    }
    void handleError(const ProviderError &error) override {
        events << "error " + error.userInfo.value(kOpenVPNAdapterErrorMessageKey).toString();
    }
    void handleEvent(const QString &event, const QString &) override { events << event; }
    void handleClockTick() override {}
    void handleLogMessage(const QString &) override {}
    QStringList events;

private:
    const VpnLab &lab_;
    QString address_;
};

TEST_F(WireGuardEndToEnd, TheKernelPathsCommandsSetAndReadARealDevice) {
    const QString client = lab_->clientNamespace();
    const QByteArray config = clientConfig(server_->tunnelAddress().section('.', 0, 2) + ".0/24");
    ASSERT_FALSE(config.isEmpty());
    const QString address =
        QString::fromLatin1(config).split(QLatin1Char('\n')).filter("Address = ").value(0).mid(10);
    auto tools = std::make_shared<InNamespace>(client);
    NamespaceDelegate delegate(*lab_, address);
    wireguard::WireGuardAdapter adapter({{}, QStringLiteral("wg"), tools, 1000ms});
    adapter.setDelegate(&delegate);
    OpenVPNConfiguration configuration;
    configuration.fileContent = config;
    ASSERT_FALSE(adapter.applyConfiguration(configuration));
    adapter.connect();
    ASSERT_TRUE(adapter.inKernel()) << delegate.events.join('\n').toStdString();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return delegate.events.contains("CONNECTED"); }, 10s))
        << delegate.events.join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, server_->tunnelAddress(), 5s));
    const QByteArray shown = lab_->runIn(client, {"wg", "show", adapter.device()}).output;
    EXPECT_TRUE(shown.contains("fwmark: 0x564c")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("endpoint: 198.19.0.1:51820")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("persistent keepalive: every 25 seconds")) << shown.toStdString();
    EXPECT_EQ(delegate.events, (QStringList{"CONNECTING", "CONNECTED"}));

    adapter.disconnect();
    EXPECT_EQ(tools->commands.first(), "ip link add");
    EXPECT_EQ(tools->commands.mid(1, 2),
              (QStringList{"wg setconf " + adapter.device(), "wg show " + adapter.device()}));
    EXPECT_EQ(tools->commands.last(), "ip link del");
    EXPECT_TRUE(vorlan::testing::spinUntil(
        [&] {
            return !lab_->runIn(client, {"ip", "link", "show", "dev", adapter.device()}).ok();
        },
        5s));
    // wireguard-go, left without its device, ends and takes its socket along.
    EXPECT_TRUE(vorlan::testing::spinUntil(
        [&] { return !QFile::exists(QStringLiteral("/run/wireguard/%1.sock").arg(adapter.device())); }, 5s));
}

} // namespace
} // namespace vorlan::tunnel
