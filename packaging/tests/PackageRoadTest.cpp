// The installed package as its user runs it: the .deb built from this tree,
// installed with apt into a fresh minimal Debian 12 root (its own mount
// namespace, no systemd running), and its tunnel program run there as uid
// 1000 with only what the package grants, against the lab's OpenVPN,
// WireGuard and strongSwan servers. The package's helper runs there as root,
// started from its socket as its units tell systemd to. The root made by
// mmdebstrap is kept under the build folder for the next run; each run
// installs into a fresh copy.
#include "testing/TestSupport.h"
#include "testing/vpnlab/LabResolver.h"
#include "testing/vpnlab/PacketCapture.h"
#include "testing/vpnlab/SocketUnit.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <csignal>
#include <sys/stat.h>

namespace vorlan::packaging {
namespace {

using namespace std::chrono_literals;
using testing::LabCommandResult;
using testing::LabResolver;
using testing::SocketUnit;
using testing::SocketUnitOptions;
using testing::StrongSwanLabServer;
using testing::VpnLab;
using testing::VpnLabServer;
using testing::VpnLabTransport;
using testing::WireGuardLabServer;

const QString kTunnelProgram = QStringLiteral("/usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel");
const QString kApp = QStringLiteral("/usr/bin/VORLANVPN");
const QString kFirewallShim = QStringLiteral("/tmp/road-firewall-shim.so");
const QString kHelperUnits = QStringLiteral("/lib/systemd/system/com.vorlan.vpn.mac.helpertool");
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("road-pw");
const VpnLabServer kUdpServer{1194, QStringLiteral("10.91.0"), true};
const VpnLabServer kTcpServer{1195, QStringLiteral("10.93.0"), true};
const VpnLabTransport kTcp{true, {}, 0, {}};
constexpr quint16 kTransferPort = 5299;
constexpr uid_t kFirstUser = 1000, kSecondUser = 1001;
const QString kProbeName = QStringLiteral("probe.road-lab.example");
const QString kTunnelAnswer = QStringLiteral("10.92.7.53"); // the resolvers behind the tunnels say this
const QString kOuterAnswer = QStringLiteral("198.18.7.53"); // the network's own resolver says this
const QString kOuterResolver = QStringLiteral("198.18.0.1");

LabCommandResult run(const QStringList &argv, std::chrono::milliseconds timeout = 60s) {
    return VpnLab::run(argv, timeout);
}

// `script` in a mount namespace of its own where `root` is a mount, as a
// booted system's root is, with the machine's /dev and /sys and a /proc; $0
// is the root. /dev/net/tun is the node beside the root, open to all as on a
// desktop (udev makes it 0666; here it may not be).
QStringList inRoot(const QString &root, const QString &script) {
    return {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("r=$0; mount --bind \"$r\" \"$r\" && mount --rbind /dev \"$r/dev\" && mount --bind \"$r/../tun\" \"$r/dev/net/tun\" && "
                           "mount --rbind /sys \"$r/sys\" && mount -t proc proc \"$r/proc\" && ") +
                script,
            root};
}

// A unit file's value of `key` in `section` (the last one given), or `fallback`.
QString unitValue(const QString &unit, const QString &section, const QString &key, const QString &fallback = {}) {
    QString value = fallback, current;
    for (const QString &raw : unit.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) current = line;
        else if (current == QLatin1Char('[') + section + QLatin1Char(']') && line.startsWith(key + QLatin1Char('=')))
            value = line.mid(key.size() + 1).trimmed();
    }
    return value;
}

bool unitYes(const QString &unit, const QString &section, const QString &key) {
    return QStringList{QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("on"), QStringLiteral("1")}
        .contains(unitValue(unit, section, key).toLower());
}

class PackageRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = VpnLab::unavailableReason();
        for (const QString &why : {StrongSwanLabServer::unavailableReason(), WireGuardLabServer::unavailableReason()})
            if (skipReason_.isEmpty()) skipReason_ = why;
        for (const char *tool : {"mmdebstrap", "cpack", "iperf3", "setpriv", "getcap"})
            if (skipReason_.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                skipReason_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        const QString build = qEnvironmentVariable("VORLAN_BUILD_DIR");
        if (skipReason_.isEmpty() && build.isEmpty()) skipReason_ = QStringLiteral("VORLAN_BUILD_DIR is not set");
        if (!skipReason_.isEmpty()) return;
        setupError_ = prepare(build);
    }
    static void TearDownTestSuite() {
        helper_.reset();
        tunnelResolver_.reset();
        outerResolver_.reset();
        if (transfer_) {
            transfer_->kill();
            transfer_->waitForFinished(3000);
        }
        transfer_.reset();
        wireGuard_.reset();
        ikev2_.reset();
        lab_.reset();
        work_.reset();
    }
    void SetUp() override {
        if (!skipReason_.isEmpty()) GTEST_SKIP() << skipReason_.toStdString();
        ASSERT_TRUE(setupError_.isEmpty()) << setupError_.toStdString();
    }

    // Builds the package, makes (or reuses) the minimal root, installs the
    // package there with apt and starts the lab. An error text, or empty.
    static QString prepare(const QString &build) {
        QElapsedTimer clock;
        clock.start();
        const QString cache = build + QStringLiteral("/road-test");
        QDir().mkpath(cache);
        work_ = std::make_unique<QTemporaryDir>(cache + QStringLiteral("/run-XXXXXX"));
        if (!work_->isValid()) return QStringLiteral("no work folder");
        const QString work = work_->path();

        const auto packed = run({QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("cd \"$0\" && exec cpack -G DEB -B \"$1\""), build, work},
                                600s);
        const QStringList debs = QDir(work).entryList({QStringLiteral("vorlan-vpn_*_amd64.deb")});
        if (!packed.ok() || debs.size() != 1) return QStringLiteral("cpack: ") + QString::fromUtf8(packed.output.right(3000));
        std::cout << "package built in " << clock.restart() << " ms" << std::endl;

        // Kept between runs: mmdebstrap takes minutes.
        const QString tarball = cache + QStringLiteral("/bookworm-minbase.tar");
        if (!QFile::exists(tarball)) {
            // The format named: mmdebstrap would take the ".part" name for a folder.
            const auto made = run({QStringLiteral("mmdebstrap"), QStringLiteral("--variant=minbase"),
                                   QStringLiteral("--format=tar"), QStringLiteral("bookworm"),
                                   tarball + QStringLiteral(".part"),
                                   QStringLiteral("http://deb.debian.org/debian")},
                                  1200s);
            if (!made.ok()) {
                QFile::remove(tarball + QStringLiteral(".part"));
                if (made.output.contains("Could not resolve") || made.output.contains("Failed to fetch") ||
                    made.output.contains("Temporary failure"))
                    skipReason_ = QStringLiteral("no Debian mirror reachable: ") +
                                  QString::fromUtf8(made.output.right(300));
                return skipReason_.isEmpty() ? QStringLiteral("mmdebstrap: ") + QString::fromUtf8(made.output.right(3000))
                                             : QString();
            }
            QFile::rename(tarball + QStringLiteral(".part"), tarball);
            std::cout << "minimal root made in " << clock.restart() << " ms" << std::endl;
        }
        root_ = work + QStringLiteral("/root");
        QDir().mkpath(root_);
        if (const auto made = run({QStringLiteral("mknod"), QStringLiteral("-m"), QStringLiteral("0666"),
                                   work + QStringLiteral("/tun"), QStringLiteral("c"), QStringLiteral("10"),
                                   QStringLiteral("200")});
            !made.ok())
            return QStringLiteral("mknod: ") + QString::fromUtf8(made.output);
        if (const auto unpacked = run({QStringLiteral("tar"), QStringLiteral("-C"), root_, QStringLiteral("-xf"), tarball}, 300s);
            !unpacked.ok())
            return QStringLiteral("tar: ") + QString::fromUtf8(unpacked.output);
        if (!QFile::copy(work + QLatin1Char('/') + debs.first(), root_ + QStringLiteral("/tmp/vorlan-vpn.deb")))
            return QStringLiteral("cannot copy the package into the root");

        // apt reaches the mirror by the machine's resolver; the root keeps its own
        // file. The packages it fetches are kept for the next run.
        const QString archives = cache + QStringLiteral("/apt-archives");
        QDir().mkpath(archives + QStringLiteral("/partial"));
        const auto installed = run(
            inRoot(root_, QStringLiteral("mount --bind /etc/resolv.conf \"$r/etc/resolv.conf\" && "
                                         "mount --bind \"$1\" \"$r/var/cache/apt/archives\" && "
                                         "exec chroot \"$r\" sh -c 'apt-get update -qq && "
                                         "DEBIAN_FRONTEND=noninteractive apt-get install -y /tmp/vorlan-vpn.deb'")) +
                QStringList{archives},
            1200s);
        installLog_ = QString::fromUtf8(installed.output);
        if (!installed.ok()) {
            if (installLog_.contains(QLatin1String("Temporary failure resolving")) ||
                installLog_.contains(QLatin1String("Could not resolve")))
                skipReason_ = QStringLiteral("no Debian mirror reachable");
            return skipReason_.isEmpty() ? QStringLiteral("apt-get install: ") + installLog_.right(4000) : QString();
        }
        std::cout << "installed with apt in " << clock.restart() << " ms" << std::endl;

        auto lab = VpnLab::create({{kUser, kPassword}});
        if (!lab) return lab.error().message;
        lab_ = std::move(lab.value());
        for (const auto &[server, transport] :
             {std::pair{kUdpServer, VpnLabTransport{}}, std::pair{kTcpServer, kTcp}})
            if (Status started = lab_->startServer(server, transport); !started) return started.error().message;
        wireGuard_ = std::make_unique<WireGuardLabServer>(*lab_);
        if (Status started = wireGuard_->start(); !started) return started.error().message;
        ikev2_ = std::make_unique<StrongSwanLabServer>(*lab_, QMap<QString, QString>{{kUser, kPassword}});
        if (Status started = ikev2_->start(); !started) return started.error().message;
        // The far end of the transfers, reached through each tunnel.
        transfer_ = std::make_unique<QProcess>();
        transfer_->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), lab_->serverNamespace(),
                                                QStringLiteral("iperf3"), QStringLiteral("-s"), QStringLiteral("-p"),
                                                QString::number(kTransferPort)});
        if (!transfer_->waitForStarted(3000)) return QStringLiteral("iperf3 does not start");
        // Each server's pushed resolver, and the network's own, which the root's resolv.conf names.
        tunnelResolver_ = std::make_unique<LabResolver>(kProbeName);
        outerResolver_ = std::make_unique<LabResolver>(kProbeName);
        const QStringList pushed{kUdpServer.tunnelAddress(), kTcpServer.tunnelAddress(), wireGuard_->tunnelAddress(),
                                 QString::fromLatin1(VpnLab::kInternetAddress)};
        if (!tunnelResolver_->start(*lab_, pushed.join(QLatin1Char(',')), kTunnelAnswer) ||
            !outerResolver_->start(*lab_, kOuterResolver, kOuterAnswer))
            return QStringLiteral("dnsmasq does not start");
        QFile resolvConf(root_ + QStringLiteral("/etc/resolv.conf"));
        if (!resolvConf.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            resolvConf.write("nameserver " + kOuterResolver.toLatin1() + "\n") <= 0)
            return QStringLiteral("cannot write the root's resolv.conf");
        if (const QString why = startHelper(); !why.isEmpty()) return why;
        const QString shim = root_ + kFirewallShim;
        if (!QFile::copy(QStringLiteral(VORLAN_ROAD_FIREWALL_SHIM), shim) ||
            !QFile::setPermissions(shim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
            return QStringLiteral("cannot copy the firewall manager's library into the root");
        std::cout << "lab started in " << clock.restart() << " ms" << std::endl;
        return {};
    }

    // The installed helper as systemd would run it from the package's units:
    // their socket (path, mode, owner) made here and handed over on the first
    // connection, the service's command run as root in the root with a clean
    // environment and its sandboxing, in the lab's client namespace where the
    // tunnels and so the kill switch's rules are.
    static QString startHelper() {
        QFile socketFile(root_ + kHelperUnits + QStringLiteral(".socket"));
        QFile serviceFile(root_ + kHelperUnits + QStringLiteral(".service"));
        if (!socketFile.open(QIODevice::ReadOnly) || !serviceFile.open(QIODevice::ReadOnly))
            return QStringLiteral("the package installed no helper units under ") + kHelperUnits;
        const QString socketUnit = QString::fromUtf8(socketFile.readAll());
        const QString serviceUnit = QString::fromUtf8(serviceFile.readAll());
        const QString listen = unitValue(socketUnit, QStringLiteral("Socket"), QStringLiteral("ListenStream"));
        const QStringList exec = unitValue(serviceUnit, QStringLiteral("Service"), QStringLiteral("ExecStart"))
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!listen.startsWith(QLatin1Char('/')) || exec.isEmpty() || !exec.first().startsWith(QLatin1Char('/')))
            return QStringLiteral("the helper's units name no socket path or no program");
        for (const QString &key : {QStringLiteral("SocketUser"), QStringLiteral("SocketGroup")})
            if (const QString who = unitValue(socketUnit, QStringLiteral("Socket"), key, QStringLiteral("root"));
                who != QLatin1String("root") && who != QLatin1String("0"))
                return QStringLiteral("%1=%2: only root is handled here").arg(key, who);
        if (const QString user = unitValue(serviceUnit, QStringLiteral("Service"), QStringLiteral("User"));
            !user.isEmpty() && user != QLatin1String("root"))
            return QStringLiteral("User=%1: only root is handled here").arg(user);
        bool modeOk = false;
        SocketUnitOptions options;
        options.socketPath = helperSocket_ = root_ + listen;
        options.socketMode = mode_t(
            unitValue(socketUnit, QStringLiteral("Socket"), QStringLiteral("SocketMode"), QStringLiteral("0666"))
                .toUInt(&modeOk, 8));
        if (!modeOk) return QStringLiteral("the socket unit's SocketMode is not octal");
        helperLog_ = work_->filePath(QStringLiteral("helper.log"));
        options.logPath = helperLog_;
        // The root stands for a machine whose network is the lab's client
        // namespace: its resolv.conf is that namespace's own, as ip netns exec
        // mounts one (the helper leaves a file that may be the host's alone).
        QString sandbox = QStringLiteral("mount --bind \"$r/etc/resolv.conf\" \"$r/etc/resolv.conf\" && ");
        if (unitYes(serviceUnit, QStringLiteral("Service"), QStringLiteral("PrivateTmp")))
            sandbox += QStringLiteral("mount -t tmpfs tmpfs \"$r/tmp\" && mount -t tmpfs tmpfs \"$r/var/tmp\" && ");
        QStringList program{QStringLiteral("chroot"), root_};
        if (unitYes(serviceUnit, QStringLiteral("Service"), QStringLiteral("NoNewPrivileges")))
            program << QStringLiteral("setpriv") << QStringLiteral("--no-new-privs");
        // Each step execs the next, so the helper keeps the id LISTEN_PID names.
        options.argv = QStringList{QStandardPaths::findExecutable(QStringLiteral("ip")), QStringLiteral("netns"),
                                   QStringLiteral("exec"), lab_->clientNamespace()} +
                       inRoot(root_, sandbox + QStringLiteral("exec \"$@\"")) + program + exec;
        options.argv[4] = QStandardPaths::findExecutable(options.argv[4]);
        helper_ = std::make_unique<SocketUnit>();
        if (Status listening = helper_->listen(options); !listening) return listening.error().message;
        std::cout << "helper: " << listen.toStdString() << " (mode " << unitValue(socketUnit, QStringLiteral("Socket"),
                                                                                   QStringLiteral("SocketMode")).toStdString()
                  << ") runs " << exec.join(QLatin1Char(' ')).toStdString() << std::endl;
        return {};
    }

    static QByteArray helperLog() {
        QFile log(helperLog_);
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(3000) : QByteArray();
    }

    // A kill-switch command ("enable <address> <protocol> <port>", "disable",
    // "query", or a setDNS of its own: "dns <interface> <server>") sent as the app sends it: the installed app run as `uid` in the
    // root, with its firewall manager preloaded (FirewallShim.cpp), so the
    // helper checks the app's own executable and signature.
    static LabCommandResult firewallAs(uid_t uid, const QString &command) {
        return lab_->runIn(lab_->clientNamespace(),
                           inRoot(root_, QStringLiteral("exec chroot \"$r\" setpriv --reuid=\"$1\" --regid=\"$1\" "
                                                        "--clear-groups env -i PATH=/usr/bin:/bin LD_PRELOAD=\"$3\" "
                                                        "VORLAN_ROAD_FIREWALL=\"$2\" \"$4\"")) +
                               QStringList{QString::number(uid), command, kFirewallShim, kApp},
                           40s);
    }

    // The kill switch's table in the client namespace, as nft lists it (empty: none).
    static QByteArray rules() {
        const auto listed = lab_->runIn(lab_->clientNamespace(),
                                        {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("table"),
                                         QStringLiteral("inet"), QStringLiteral("vorlan_killswitch")},
                                        10s);
        return listed.ok() ? listed.output : QByteArray();
    }

    // Whether a ping leaves by the outer link, past the tunnel, to the network's gateway.
    static bool outsideTheTunnelPasses() {
        return lab_->runIn(lab_->clientNamespace(),
                           {QStringLiteral("ping"), QStringLiteral("-c1"), QStringLiteral("-W1"), QStringLiteral("-I"),
                            lab_->clientVeth(), kOuterResolver},
                           5s)
            .ok();
    }

    static QByteArray resolvConf() {
        QFile file(root_ + QStringLiteral("/etc/resolv.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // The installed tunnel program in the root, as `uid`, in the lab's client namespace.
    static bool startAs(vorlan::tunnel::testing::TunnelProcess &tunnel, uid_t uid) {
        return tunnel.start(
            lab_->clientNamespace(), kTunnelProgram,
            inRoot(root_, QStringLiteral("u=$1; shift 2; exec chroot \"$r\" setpriv --reuid=\"$u\" --regid=\"$u\" "
                                         "--clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR=/tmp \"$@\"")) +
                QStringList{QString::number(uid), QStringLiteral("--")});
    }

    // `argv` in the root as `uid` (in the host's network namespace).
    static LabCommandResult asUser(uid_t uid, const QStringList &argv) {
        return run(inRoot(root_, QStringLiteral("u=$1; shift 2; exec chroot \"$r\" setpriv --reuid=\"$u\" "
                                                "--regid=\"$u\" --clear-groups \"$@\"")) +
                       QStringList{QString::number(uid), QStringLiteral("--")} + argv,
                   20s);
    }

    struct Protocol {
        const char *name;
        QString key;
        std::function<QByteArray()> profile;
        QString far; // an address behind the server, reached only through the tunnel
    };
    static QList<Protocol> protocols() {
        return {
            {"OpenVPN UDP", QStringLiteral("ovpn"), [] { return lab_->clientProfile(kUdpServer); },
             kUdpServer.tunnelAddress()},
            {"OpenVPN TCP", QStringLiteral("ovpn"), [] { return lab_->clientProfile(kTcpServer, kTcp); },
             kTcpServer.tunnelAddress()},
            {"WireGuard", QStringLiteral("wireguard"), [] { return wireGuard_->clientConfig(); }, wireGuard_->tunnelAddress()},
            {"IKEv2", QStringLiteral("ikev2"),
             [] {
                 return QJsonDocument(QJsonObject{{QStringLiteral("server"), QString::fromLatin1(VpnLab::kServerWanAddress)},
                                                  {QStringLiteral("ca"), QString::fromLatin1(lab_->caCertificate())}})
                     .toJson(QJsonDocument::Compact);
             },
             QString::fromLatin1(VpnLab::kInternetAddress)},
        };
    }

    // Connects `protocol` as `uid`; the time from the start request to its completion, or an error.
    static std::optional<qint64> connect(vorlan::tunnel::testing::TunnelProcess &tunnel, uid_t uid,
                                         const Protocol &protocol, QString *why) {
        if (!startAs(tunnel, uid)) {
            *why = QStringLiteral("the program does not start");
            return std::nullopt;
        }
        QElapsedTimer clock;
        clock.start();
        tunnel.send(vorlan::tunnel::testing::startMessage(protocol.key, protocol.profile(), kUser, kPassword, 20));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 40s);
        const qint64 ms = clock.elapsed();
        if (!completed || completed->contains(QStringLiteral("error"))) {
            *why = (completed ? QString::fromUtf8(QJsonDocument(*completed).toJson()) : QStringLiteral("no answer")) +
                   tunnel.allLogs().right(4000);
            return std::nullopt;
        }
        return ms;
    }

    // DNS while connected: the program says it is in place, the root's
    // resolv.conf names the tunnel's resolver (`resolver`), and a lookup in
    // the root as the user is answered by it with no DNS query on the outer
    // link (captured there, and the network's own resolver not asked).
    static void checkDns(vorlan::tunnel::testing::TunnelProcess &tunnel, const char *name, const QString &resolver) {
        const auto told = tunnel.waitFor(QStringLiteral("dns"), 5s);
        ASSERT_TRUE(told) << "the program did not say whether DNS is in place\n" << tunnel.allLogs().right(3000).toStdString();
        const bool applied = told->value(QStringLiteral("protected")).toBool(false);
        const QByteArray file = resolvConf();
        const bool named = file.contains("nameserver " + resolver.toLatin1() + "\n");
        const qsizetype outerBefore = outerResolver_->queries().size();
        const qsizetype tunnelBefore = tunnelResolver_->queries().size();
        testing::PacketCapture outside;
        const QString capturing = outside.start(lab_->clientNamespace(), lab_->clientVeth(),
                                                work_->filePath(QStringLiteral("dns-%1.pcap").arg(tunnel.pid())),
                                                kOuterResolver);
        ASSERT_TRUE(capturing.isEmpty()) << capturing.toStdString();
        const auto looked = lab_->runIn(lab_->clientNamespace(),
                                        inRoot(root_, QStringLiteral("shift; exec chroot \"$r\" setpriv --reuid=1000 "
                                                                     "--regid=1000 --clear-groups \"$@\"")) +
                                            QStringList{QStringLiteral("--"), QStringLiteral("getent"),
                                                        QStringLiteral("ahostsv4"), kProbeName},
                                        10s);
        outside.stop();
        const QStringList outerQueries = outside.read(QStringLiteral("port 53"));
        const bool outerAsked = outerResolver_->queries().size() > outerBefore;
        const bool tunnelAsked = tunnelResolver_->queries().size() > tunnelBefore;
        const QString answer = QString::fromUtf8(looked.output).section(QLatin1Char(' '), 0, 0);
        std::cout << name << ": DNS " << (applied ? "in place" : "not in place")
                  << (!applied ? " (" + told->value(QStringLiteral("reason")).toString().toStdString() + ")" : "")
                  << ", resolv.conf " << (named ? "names " + resolver.toStdString() : std::string("does not name the tunnel's resolver"))
                  << ", answered " << (answer.isEmpty() ? std::string("by none") : answer.toStdString())
                  << (answer == kTunnelAnswer ? " (the tunnel's resolver)" : answer == kOuterAnswer ? " (the outer resolver)" : "")
                  << ", DNS packets on the outer link: " << outerQueries.size() << std::endl;
        EXPECT_TRUE(applied) << told->value(QStringLiteral("reason")).toString().toStdString() << "\nhelper:\n"
                             << helperLog().toStdString();
        EXPECT_TRUE(named) << file.toStdString();
        EXPECT_EQ(answer, kTunnelAnswer) << looked.output.toStdString();
        EXPECT_TRUE(tunnelAsked);
        EXPECT_FALSE(outerAsked) << "the network's own resolver was asked";
        EXPECT_TRUE(outerQueries.isEmpty()) << outerQueries.join(QLatin1Char('\n')).left(2000).toStdString();
    }

    // After a disconnect the root's resolv.conf is what it was, byte for byte
    // (the helper takes it back as the tunnel ends: waited for, bounded).
    static void expectResolvConfBack(const QByteArray &before) {
        QDeadlineTimer deadline(5000);
        while (resolvConf() != before && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(resolvConf(), before) << "helper:\n" << helperLog().toStdString();
    }

    static void stop(vorlan::tunnel::testing::TunnelProcess &tunnel) {
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel.waitForExit(15s), std::optional<int>(0)) << tunnel.allLogs().right(2000).toStdString();
    }

    static inline QString skipReason_, setupError_, root_, installLog_, helperLog_, helperSocket_;
    static inline std::unique_ptr<QTemporaryDir> work_;
    static inline std::unique_ptr<VpnLab> lab_;
    static inline std::unique_ptr<WireGuardLabServer> wireGuard_;
    static inline std::unique_ptr<StrongSwanLabServer> ikev2_;
    static inline std::unique_ptr<QProcess> transfer_;
    static inline std::unique_ptr<LabResolver> tunnelResolver_, outerResolver_;
    // The helper's socket, and the helper started from it.
    static inline std::unique_ptr<SocketUnit> helper_;
};

// What apt did on a minimal system: no kernel image (WireGuard runs in
// wireguard-go), no system-wide strongSwan daemon enabled or even installed;
// what the package itself set up.
TEST_F(PackageRoad, AptInstallsNoKernelImageAndNoStrongSwanUnitAndThePackagesGrants) {
    const QRegularExpression newPackages(QStringLiteral("The following NEW packages will be installed:\\n((?:  .*\\n)+)"));
    const QStringList installed =
        newPackages.match(installLog_).captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::cout << "apt-get install: " << installed.size() << " new packages" << std::endl;
    EXPECT_FALSE(installed.isEmpty()) << installLog_.left(3000).toStdString();
    for (const QString &package : installed) {
        EXPECT_FALSE(package.startsWith(QLatin1String("linux-image"))) << package.toStdString();
        EXPECT_FALSE(package.contains(QLatin1String("dkms"))) << package.toStdString();
        EXPECT_NE(package, QLatin1String("strongswan-starter"));
        EXPECT_NE(package, QLatin1String("charon-systemd"));
    }
    const auto units = run({QStringLiteral("find"), root_ + QStringLiteral("/etc/systemd"),
                            root_ + QStringLiteral("/usr/lib/systemd/system"), root_ + QStringLiteral("/lib/systemd/system"),
                            QStringLiteral("-iname"), QStringLiteral("*strongswan*")});
    EXPECT_TRUE(units.output.trimmed().isEmpty()) << units.output.toStdString();

    const auto caps = run({QStringLiteral("getcap"), root_ + kTunnelProgram});
    EXPECT_TRUE(caps.output.contains("cap_dac_override,cap_net_admin,cap_sys_admin=p")) << caps.output.toStdString();
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(root_ + QStringLiteral("/run/wireguard")).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);

    const auto version = asUser(kFirstUser, {kTunnelProgram, QStringLiteral("--version")});
    std::cout << "tunnel program: " << version.output.toStdString();
    EXPECT_TRUE(version.ok());
    EXPECT_TRUE(version.output.startsWith("com.vorlan.vpn.mac.packet-tunnel ")) << version.output.toStdString();
}

// Each protocol for an ordinary user: connected, pings through, 10 MB each way.
TEST_F(PackageRoad, EachProtocolConnectsForAnOrdinaryUserAndCarriesTraffic) {
    const QByteArray resolvConfBefore = resolvConf();
    for (const Protocol &protocol : protocols()) {
        SCOPED_TRACE(protocol.name);
        vorlan::tunnel::testing::TunnelProcess tunnel;
        QString why;
        const auto ms = connect(tunnel, kFirstUser, protocol, &why);
        ASSERT_TRUE(ms) << why.toStdString();
        std::cout << protocol.name << ": connected in " << *ms << " ms" << std::endl;
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), protocol.far, 5s)) << tunnel.allLogs().right(3000).toStdString();
        for (const bool reverse : {false, true}) {
            QStringList argv{QStringLiteral("iperf3"), QStringLiteral("-c"), protocol.far, QStringLiteral("-p"),
                             QString::number(kTransferPort), QStringLiteral("-n"), QStringLiteral("10M")};
            if (reverse) argv << QStringLiteral("-R");
            auto moved = lab_->runIn(lab_->clientNamespace(), argv, 60s);
            // iperf3's one server may still be closing the last test when the
            // next control connection comes (it resets it, before or after the
            // cookie): asked once more.
            if (!moved.ok() && (moved.output.contains("unable to receive control message") ||
                                moved.output.contains("Connection reset by peer"))) {
                QThread::msleep(1000);
                std::cout << protocol.name << ": iperf3's server was not ready, asked again" << std::endl;
                moved = lab_->runIn(lab_->clientNamespace(), argv, 60s);
            }
            EXPECT_TRUE(moved.ok()) << (reverse ? "download: " : "upload: ") << moved.output.right(1500).toStdString();
            const QRegularExpression rate(QStringLiteral("([0-9.]+ [KMG]bits/sec).*receiver"));
            std::cout << protocol.name << (reverse ? ": 10 MB down at " : ": 10 MB up at ")
                      << rate.match(QString::fromUtf8(moved.output)).captured(1).toStdString() << std::endl;
        }
        checkDns(tunnel, protocol.name, protocol.far);
        stop(tunnel);
        expectResolvConfBack(resolvConfBefore);
    }
}

// A tunnel program that crashes cannot take its DNS back itself: its
// connection to the helper closes, and the helper puts the root's
// resolv.conf back byte for byte.
TEST_F(PackageRoad, AfterATunnelCrashTheResolvConfComesBack) {
    const Protocol udp = protocols()[0];
    const QByteArray before = resolvConf();
    vorlan::tunnel::testing::TunnelProcess tunnel;
    QString why;
    ASSERT_TRUE(connect(tunnel, kFirstUser, udp, &why)) << why.toStdString();
    const auto told = tunnel.waitFor(QStringLiteral("dns"), 5s);
    ASSERT_TRUE(told && told->value(QStringLiteral("protected")).toBool(false)) << tunnel.allLogs().right(3000).toStdString();
    EXPECT_TRUE(resolvConf().contains("nameserver " + udp.far.toLatin1() + "\n")) << resolvConf().toStdString();
    ASSERT_EQ(::kill(pid_t(tunnel.pid()), SIGKILL), 0);
    tunnel.waitForExit(5s);
    expectResolvConfBack(before);
}

// The kill switch as the app loads it while connected, through the
// package's helper started from its socket: as uid 1000, from the installed
// app's process. While the rules are loaded traffic past the tunnel is
// dropped and the tunnel still carries; lifted, traffic passes again and the
// table is gone.
TEST_F(PackageRoad, TheKillSwitchLoadsAndLiftsThroughTheSocketActivatedHelper) {
    const Protocol udp = protocols()[0];
    vorlan::tunnel::testing::TunnelProcess tunnel;
    QString why;
    ASSERT_TRUE(connect(tunnel, kFirstUser, udp, &why)) << why.toStdString();
    EXPECT_TRUE(outsideTheTunnelPasses()) << "the outer link is not reachable even before the kill switch";

    QElapsedTimer clock;
    clock.start();
    const auto loaded = firewallAs(kFirstUser, QStringLiteral("enable %1 UDP %2")
                                                   .arg(QLatin1String(VpnLab::kServerWanAddress))
                                                   .arg(kUdpServer.port));
    std::cout << "kill switch loaded through the helper in " << clock.elapsed() << " ms: "
              << loaded.output.trimmed().toStdString() << std::endl;
    ASSERT_TRUE(loaded.ok() && loaded.output.startsWith("done")) << loaded.output.toStdString() << "\nhelper:\n"
                                                                 << helperLog().toStdString();
    EXPECT_GT(helper_->starts(), 0) << "the helper was never started from its socket";
    const QByteArray table = rules();
    EXPECT_TRUE(table.contains(VpnLab::kServerWanAddress)) << table.toStdString();
    EXPECT_FALSE(outsideTheTunnelPasses()) << "a ping left past the tunnel under the kill switch";
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), udp.far, 5s)) << "the tunnel no longer carries";
    EXPECT_EQ(firewallAs(kFirstUser, QStringLiteral("query")).output.trimmed(), "loaded");

    const auto lifted = firewallAs(kFirstUser, QStringLiteral("disable"));
    EXPECT_TRUE(lifted.ok() && lifted.output.startsWith("done")) << lifted.output.toStdString();
    EXPECT_TRUE(rules().isEmpty()) << rules().toStdString();
    EXPECT_TRUE(outsideTheTunnelPasses()) << "still blocked after the lift";
    EXPECT_EQ(firewallAs(kFirstUser, QStringLiteral("query")).output.trimmed(), "not loaded");

    // The same injected app may not point the machine's names elsewhere: the
    // helper takes setDNS only from the tunnel program the kernel keeps closed to its user.
    const QByteArray names = resolvConf();
    const auto steered = firewallAs(kFirstUser, QStringLiteral("dns tun0 10.66.6.6"));
    std::cout << "setDNS from the app with a library preloaded: " << steered.output.trimmed().toStdString()
              << std::endl;
    EXPECT_EQ(steered.output.trimmed(), "status -4") << helperLog().toStdString();
    EXPECT_EQ(resolvConf(), names);
    EXPECT_TRUE(helperLog().contains("@Helper setDNS refused: only the tunnel program may change the DNS"))
        << helperLog().toStdString();
    stop(tunnel);

    // Idle, the helper quits and leaves the socket it was handed as it was;
    // the next caller starts it again from there.
    QDeadlineTimer idle(10000);
    while (helper_->pid() != 0 && !idle.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(helper_->pid(), 0) << "the helper stays after its last client";
    struct stat socket {};
    ASSERT_EQ(::stat(QFile::encodeName(helperSocket_).constData(), &socket), 0) << helperSocket_.toStdString();
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0666u);
    EXPECT_EQ(socket.st_uid, 0u);
    const int starts = helper_->starts();
    EXPECT_EQ(firewallAs(kFirstUser, QStringLiteral("query")).output.trimmed(), "not loaded") << helperLog().toStdString();
    EXPECT_EQ(helper_->starts(), starts + 1);
}

// Two users' tunnels: neither can own, read or remove what the other's
// WireGuard tunnel uses (the folder is root's, each socket its user's alone),
// nor her DNS or kill switch; and the second user's tunnel, beside the first
// or refused, leaves the first user's traffic in her tunnel (this needs each
// tunnel to keep its own routes and rules). Her resolv.conf stays until she
// disconnects.
TEST_F(PackageRoad, ASecondUsersTunnelComesAndGoesBesideTheFirst) {
    const Protocol wireGuard = protocols()[2];
    const Protocol udp = protocols()[0];
    const QByteArray resolvConfBefore = resolvConf();
    vorlan::tunnel::testing::TunnelProcess first, second;
    QString why;
    ASSERT_TRUE(connect(first, kFirstUser, wireGuard, &why)) << why.toStdString();
    checkDns(first, "WireGuard, first user", wireGuard.far);
    const QByteArray hersResolvConf = resolvConf();
    const auto loaded = firewallAs(kFirstUser, QStringLiteral("enable %1 WireGuard %2")
                                                   .arg(QLatin1String(VpnLab::kServerWanAddress))
                                                   .arg(wireGuard_->port()));
    ASSERT_TRUE(loaded.ok() && loaded.output.startsWith("done")) << loaded.output.toStdString() << "\nhelper:\n"
                                                                 << helperLog().toStdString();
    const QByteArray hersRules = rules();
    ASSERT_FALSE(hersRules.isEmpty());

    const QString socket = QStringLiteral("/run/wireguard/tunwg%1.sock").arg(first.pid() % 10000000);
    // The pid seen here is the wrapper's; the program exec'd in its place keeps it.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(root_ + socket).constData(), &info), 0) << socket.toStdString();
    EXPECT_EQ(info.st_uid, kFirstUser);
    EXPECT_EQ(info.st_mode & 077, 0u);
    struct Attempt {
        const char *what;
        QStringList argv;
    };
    for (const Attempt &attempt :
         {Attempt{"remove the socket", {QStringLiteral("rm"), QStringLiteral("-f"), socket}},
          Attempt{"write to the socket", {QStringLiteral("test"), QStringLiteral("-w"), socket}},
          Attempt{"read the socket", {QStringLiteral("test"), QStringLiteral("-r"), socket}},
          Attempt{"put a file in the folder", {QStringLiteral("touch"), QStringLiteral("/run/wireguard/x.sock")}},
          Attempt{"take the folder", {QStringLiteral("chmod"), QStringLiteral("0777"), QStringLiteral("/run/wireguard")}},
          Attempt{"write her resolv.conf", {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral(": > /etc/resolv.conf")}}}) {
        SCOPED_TRACE(attempt.what);
        EXPECT_FALSE(asUser(kSecondUser, attempt.argv).ok());
    }
    EXPECT_TRUE(QFile::exists(root_ + socket));
    // Her kill switch, through the helper from his app: neither lifted, replaced nor seen.
    for (const QString &command : {QStringLiteral("disable"), QStringLiteral("query"),
                                   QStringLiteral("enable %1 UDP %2").arg(QLatin1String(VpnLab::kServerWanAddress)).arg(kUdpServer.port)}) {
        SCOPED_TRACE(command.toStdString());
        const auto refused = firewallAs(kSecondUser, command);
        EXPECT_FALSE(refused.ok()) << refused.output.toStdString();
        EXPECT_TRUE(refused.output.contains("FirewallManager 8")) << refused.output.toStdString();
    }

    // The second tunnel either runs beside the first, or is refused with an
    // error that says another user's VPN is connected; never a silent loss.
    if (connect(second, kSecondUser, udp, &why)) {
        std::cout << "second user: connected beside the first" << std::endl;
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), udp.far, 5s));
        stop(second);
    } else {
        const QRegularExpression refusal(QStringLiteral("[^\"\\n]*another user[^\"\\n]*"),
                                         QRegularExpression::CaseInsensitiveOption);
        std::cout << "second user: refused: " << refusal.match(why).captured(0).toStdString() << std::endl;
        EXPECT_TRUE(why.contains(QLatin1String("another user"), Qt::CaseInsensitive)) << why.toStdString();
    }
    // Her DNS and her rules as she left them.
    EXPECT_EQ(resolvConf(), hersResolvConf);
    EXPECT_EQ(rules(), hersRules);
    const auto lifted = firewallAs(kFirstUser, QStringLiteral("disable"));
    EXPECT_TRUE(lifted.ok() && lifted.output.startsWith("done")) << lifted.output.toStdString();

    // Her traffic still in her tunnel: answered, and none of it on the outer link.
    testing::PacketCapture outside;
    const QString capturing = outside.start(lab_->clientNamespace(), lab_->clientVeth(),
                                            work_->filePath(QStringLiteral("outer.pcap")), kOuterResolver);
    ASSERT_TRUE(capturing.isEmpty()) << capturing.toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), wireGuard.far, 5s)) << first.allLogs().right(3000).toStdString();
    outside.stop();
    const QStringList leaked = outside.read(QStringLiteral("host ") + wireGuard.far);
    std::cout << "first user's packets on the outer link after the second disconnected: " << leaked.size() << std::endl;
    EXPECT_TRUE(leaked.isEmpty()) << leaked.join(QLatin1Char('\n')).left(2000).toStdString();
    EXPECT_FALSE(first.allLogs().contains(QLatin1String("stopped"))) << first.allLogs().right(3000).toStdString();
    EXPECT_EQ(resolvConf(), hersResolvConf) << "her resolv.conf went before she disconnected";
    stop(first);
    expectResolvConfBack(resolvConfBefore);
}

} // namespace
} // namespace vorlan::packaging
