// The installed form: an ordinary user runs the tunnel program, which holds
// CAP_NET_ADMIN as a file capability; openvpn and the tools it starts need it
// as well to make the tun device and set its address and routes.
#include "helper/tests/Signing.h"
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::VpnLab;
using vorlan::testing::VpnLabServer;

TEST(UnprivilegedTunnelTest, AUserConnectsThroughTheFileCapability) {
    // A machine that cannot host the lab skips the test instead of failing it.
    if (const QString reason = VpnLab::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    for (const char *tool : {"setcap", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";

    // Declared before the tunnel: locals are destroyed in reverse order, so the program is killed
    // before its folder is removed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto installed = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), dir.path());
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    const QString wrapper = installed.wrapper;

    auto lab = VpnLab::create({{QStringLiteral("alice"), QStringLiteral("pw")}});
    ASSERT_TRUE(lab) << lab.error().message.toStdString();
    // The last field is true in the tests below, which need the tunnel to take DNS and all
    // traffic. Pinging the server's own tunnel address needs neither.
    const VpnLabServer server{1194, QStringLiteral("10.91.0"), false};
    ASSERT_TRUE(lab.value()->startServer(server));

    testing::TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(lab.value()->clientNamespace(), wrapper));
    tunnel.send(testing::startMessage(lab.value()->clientProfile(server), QStringLiteral("alice"),
                                      QStringLiteral("pw")));
    // This frame also arrives when the start fails, with an "error" entry in it, so its arrival
    // and its content are checked apart.
    const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
    EXPECT_FALSE(completed->contains(QStringLiteral("error"))) << tunnel.allLogs().toStdString();
    // Goes beyond the handshake: the ping gets through only if the tun device has its address and
    // route, which the tools that openvpn starts had to set without root.
    EXPECT_TRUE(lab.value()->pingWithin(lab.value()->clientNamespace(), server.tunnelAddress(), 5s))
        << tunnel.allLogs().right(3000).toStdString();
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    // Comparing with an optional 0 fails for a program that still runs (empty) and for one ended
    // by a signal (-1), not just for another exit code.
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
}

// Neither /etc/resolv.conf nor systemd-resolved takes DNS servers from an
// ordinary user: the helper (root, its callers checked by their signature)
// puts the tunnel's in place and takes them back when the tunnel stops or
// its connection closes (a crash). The tunnel and the helper each run in a
// mount namespace where a file of ours stands over /etc/resolv.conf (and
// folders of ours over /run and /var/lib): the machine's own are never touched.
TEST(UnprivilegedTunnelTest, AUsersDnsGoesThroughTheTunnelAndIsPutBackAfterAStopOrACrash) {
    if (const QString reason = VpnLab::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    for (const char *tool : {"setcap", "setpriv", "tcpdump", "nsenter", "getent"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both sides get this path: the tunnel through its environment, the helper through --socket.
    const QString socket = dir.filePath(QStringLiteral("helper.sock"));
    const auto installed = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), dir.path(),
                                                        {QStringLiteral("VORLAN_HELPER_SOCKET=") + socket});
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    // Signed as the package's install step signs: the helper serves no other program.
    helper::testing::TestSigner signer;
    const QString helperProgram = dir.filePath(QStringLiteral("helpertool"));
    // Both programs are signed as copies inside `dir`, so the built ones stay as they are.
    ASSERT_TRUE(helper::testing::copyExecutable(QStringLiteral(HELPER_PROGRAM), helperProgram));
    ASSERT_TRUE(signer.sign(helperProgram));
    ASSERT_TRUE(signer.sign(dir.filePath(QLatin1String(testing::kInstalledTunnelName))));
    // The helper is started with this key, so it checks its callers against the signer of this
    // test.
    ASSERT_TRUE(signer.writePublicKey(dir.filePath(QStringLiteral("signer.pub"))));

    auto lab = VpnLab::create({{QStringLiteral("alice"), QStringLiteral("pw")}});
    ASSERT_TRUE(lab) << lab.error().message.toStdString();
    const VpnLabServer server{1195, QStringLiteral("10.93.0"), true}; // pushes its DNS server
    ASSERT_TRUE(lab.value()->startServer(server));
    const QString client = lab.value()->clientNamespace();

    const QString work = lab.value()->workDir();
    const QString resolvConf = work + QStringLiteral("/resolv.conf");
    const QString run = work + QStringLiteral("/run"), varLib = work + QStringLiteral("/var-lib");
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(varLib));
    // More than a bare nameserver line: the comment and the options line would be lost if the file
    // were rebuilt from its addresses instead of restored.
    const QByteArray lanResolver = "# the LAN's\nnameserver 198.18.0.1\noptions edns0\n";
    {
        // The block closes the file, and so flushes it, before another process reads it. It is
        // readable by others because the tunnel runs as nobody.
        QFile file(resolvConf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lanResolver);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Reads the file by its real path, outside the mount namespaces. A failed open gives empty
    // bytes, which never equal the original, so the wait below goes on.
    auto readResolvConf = [&] {
        QFile file(resolvConf);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Used for the helper and for the tunnel. Each gets a mount namespace of its own, but the same
    // files lie beneath, so what the helper writes to /etc/resolv.conf is what the tunnel, the
    // lookups and this test read.
    const QStringList privateFiles = testing::privateFilesWrapper(resolvConf, run, varLib);

    // The helper as systemd would start it, one per tunnel (it quits once its last client has gone).
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto startHelper = [&] {
        // A socket file left from the round before would end the wait below at once, before the
        // new helper listens.
        QFile::remove(socket);
        // /bin/false makes nft and systemctl fail if they are called, and the resolvectl path
        // names a file this test does not create, so the DNS change has to go through resolv.conf.
        helper.start(privateFiles.first(),
                     privateFiles.mid(1) +
                         QStringList{helperProgram, "--socket", socket, "--signer-key",
                                     dir.filePath(QStringLiteral("signer.pub")), "--anchor-file",
                                     dir.filePath(QStringLiteral("anchor")), "--nft", "/bin/false",
                                     "--systemctl", "/bin/false", "--resolvectl",
                                     dir.filePath(QStringLiteral("no-resolvectl"))});
        QDeadlineTimer deadline(5000);
        while (!QFile::exists(socket) && !deadline.hasExpired())
            QThread::msleep(20);
        return QFile::exists(socket);
    };

    // Both rounds start from the original resolv.conf, which the end of the first one has to bring
    // back.
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "the tunnel crashes" : "the tunnel stops");
        ASSERT_TRUE(startHelper());
        testing::TunnelProcess tunnel;
        // `privateFiles` runs first inside the client's namespace and ends by running the
        // installed wrapper, which adds the tun node and drops to nobody.
        ASSERT_TRUE(tunnel.start(client, installed.wrapper, privateFiles));
        testing::PacketCapture outside;
        // The flag in the name gives each round its own capture file, so packets of the first are
        // not counted in the second.
        const QString why = outside.start(client, lab.value()->clientVeth(),
                                          work + QStringLiteral("/user-dns-%1.pcap").arg(crash),
                                          QStringLiteral("198.18.0.1"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // Gives the capture time to settle and the wrappers time to finish their mounts: the
        // lookup enters the namespaces that the process has at that moment.
        QThread::msleep(300);
        testing::lookUpFrom(
            tunnel.pid()); // before connecting: the LAN resolver is asked, and the capture sees it
        tunnel.send(testing::startMessage(lab.value()->clientProfile(server), QStringLiteral("alice"),
                                          QStringLiteral("pw")));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
        ASSERT_TRUE(completed && !completed->contains(QStringLiteral("error")))
            << tunnel.allLogs().right(3000).toStdString();
        // The frame may come before or after "startCompleted"; waitFor keeps frames of other
        // types, so the order does not matter.
        const auto dns = tunnel.waitFor(QStringLiteral("dns"), 5s);
        ASSERT_TRUE(dns) << tunnel.allLogs().right(3000).toStdString();
        // toBool(false) makes a missing field count as unprotected.
        EXPECT_TRUE(dns->value(QStringLiteral("protected")).toBool(false))
            << dns->value(QStringLiteral("reason")).toString().toStdString();
        // The newline at the end makes the whole address match, so one ending in .1 is not found
        // in one ending in .10.
        EXPECT_TRUE(readResolvConf().contains("nameserver " + server.tunnelAddress().toUtf8() + "\n"))
            << readResolvConf().toStdString();
        qsizetype before = 0;
        const QStringList leaked = testing::lookupsLeavingOutside(outside, tunnel.pid(), &before);
        // Without this an empty `leaked` would prove nothing, since a capture that sees no packets
        // would give the same.
        EXPECT_GT(before, 0) << "the lookup before connecting was not seen";
        EXPECT_TRUE(leaked.isEmpty()) << leaked.join('\n').toStdString();

        if (crash) {
            ::kill(pid_t(tunnel.pid()), SIGKILL);
            // Collects the killed process; its result is -1 by design and not checked. SIGKILL
            // leaves the program no chance to tidy up, so the restored file has to come from the
            // helper noticing the closed connection.
            tunnel.waitForExit(5s);
        } else {
            tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
            EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
        }
        // The helper puts the file back in its own time, possibly after the tunnel has exited, so
        // the content is polled for up to five seconds before it is compared.
        QDeadlineTimer deadline(5000);
        while (readResolvConf() != lanResolver && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(readResolvConf(), lanResolver) << "the original comes back byte for byte";
        EXPECT_TRUE(helper.waitForFinished(5000)) << "the helper stays after its last client";
        // The same QProcess is started again in the next round, which it refuses while the old
        // process runs.
        if (helper.state() != QProcess::NotRunning) helper.kill(), helper.waitForFinished(2000);
    }
}

// Two users' tunnels would share the computer's routing: a second user's
// start while the first user's tunnel is up is refused with its own error and
// takes nothing of hers, so her traffic stays in her tunnel while his program
// runs and after it has ended (capture on the outer link).
TEST(UnprivilegedTunnelTest, ASecondUsersTunnelIsRefusedAndTheFirstsTrafficStaysInHers) {
    if (const QString reason = VpnLab::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    for (const char *tool : {"setcap", "setpriv", "tcpdump"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";
    // Two folders, because the installed copy, its tun node and its wrapper have fixed names, and
    // the copy does not overwrite an existing file.
    QTemporaryDir hers, his;
    ASSERT_TRUE(hers.isValid() && his.isValid());
    const auto first = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), hers.path());
    // 65534 - 1 = 65533, a second ordinary user id, so the two programs really run as different
    // users.
    const auto second = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), his.path(), {},
                                                     testing::kNobody - 1);
    ASSERT_TRUE(first.error.isEmpty() && second.error.isEmpty())
        << first.error.toStdString() << second.error.toStdString();

    // Bob has a valid account, so his refusal below cannot come from a wrong login.
    auto lab = VpnLab::create(
        {{QStringLiteral("alice"), QStringLiteral("pw")}, {QStringLiteral("bob"), QStringLiteral("pw")}});
    ASSERT_TRUE(lab) << lab.error().message.toStdString();
    const VpnLabServer server{1195, QStringLiteral("10.93.0"), true}; // takes all traffic
    ASSERT_TRUE(lab.value()->startServer(server));
    const QString client = lab.value()->clientNamespace();
    // An address beyond the server: packets to it appear by themselves on the outer link only when
    // they bypass the tunnel.
    const QString internet = QString::fromLatin1(VpnLab::kInternetAddress);

    testing::TunnelProcess alice;
    ASSERT_TRUE(alice.start(client, first.wrapper));
    alice.send(testing::startMessage(lab.value()->clientProfile(server), QStringLiteral("alice"),
                                     QStringLiteral("pw")));
    const auto connected = alice.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(connected && !connected->contains(QStringLiteral("error")))
        << alice.allLogs().right(3000).toStdString();
    // Shows that her tunnel carries traffic before he starts, so that a failure later on can be
    // put down to his attempt.
    ASSERT_TRUE(lab.value()->pingWithin(client, internet, 5s));

    testing::PacketCapture outside;
    // Started before the pings, so that their first packets are covered too.
    const QString why = outside.start(client, lab.value()->clientVeth(),
                                      lab.value()->workDir() + QStringLiteral("/two-users.pcap"),
                                      QStringLiteral("198.18.0.1"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QProcess pings; // her traffic, throughout
    // One ping every 0.05 s for 12 s makes up to about 240, enough to span the half second before
    // he starts, a quick refusal and the two seconds after his program has ended.
    pings.start(QStringLiteral("ip"),
                {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.05", "-w", "12", internet});
    ASSERT_TRUE(pings.waitForStarted(3000));
    QThread::msleep(500);

    testing::TunnelProcess bob;
    // The same network namespace as hers, and so the same routing table, which is what the two
    // tunnels would fight over.
    ASSERT_TRUE(bob.start(client, second.wrapper));
    bob.send(testing::startMessage(lab.value()->clientProfile(server), QStringLiteral("bob"),
                                   QStringLiteral("pw")));
    const auto refused = bob.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(refused) << bob.allLogs().right(3000).toStdString();
    const QJsonObject error = refused->value(QStringLiteral("error")).toObject();
    // The domain tells this refusal from other failures to start, such as a server that does not
    // answer.
    EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), QStringLiteral("TunnelRouting"))
        << bob.allLogs().right(3000).toStdString();
    // A refused start does not end the program: it still waits for a stop and then exits normally.
    bob.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(bob.waitForExit(5s), std::optional<int>(0));
    QThread::msleep(2000); // her traffic after his program has gone

    // ping ends by itself through -w, so the capture is stopped after her last packet and not in
    // the middle of the stream.
    pings.waitForFinished(15000);
    outside.stop();
    // Her tunnel's own UDP packets to the server must show up, otherwise the empty result checked
    // next could come from a capture that saw nothing.
    EXPECT_FALSE(
        outside.read(QStringLiteral("udp and host ") + QString::fromLatin1(VpnLab::kServerWanAddress))
            .isEmpty())
        << "the capture saw nothing";
    // Matches the outer addresses alone: a ping inside the tunnel travels encrypted in packets
    // addressed to the server and is not matched.
    const QStringList leaked = outside.read(QStringLiteral("host ") + internet);
    EXPECT_TRUE(leaked.isEmpty()) << leaked.size() << " of her packets outside her tunnel:\n"
                                  << leaked.mid(0, 10).join('\n').toStdString();
    EXPECT_TRUE(lab.value()->pingWithin(client, internet, 5s)) << "her tunnel still carries her traffic";
    alice.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(alice.waitForExit(5s), std::optional<int>(0));
}

// The program marks its control channel close-on-exec, which the helper takes
// as a connection the program made itself: a connection to a named socket
// (the helper's) passed in as that channel is refused before anything is sent.
TEST(UnprivilegedTunnelTest, TheControlChannelIsOnlyAnUnnamedSocketPair) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("named")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter, because the copy below leaves out the terminating zero; the zeroed struct
    // supplies it as long as one byte stays free.
    ASSERT_LT(path.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds before anyone accepts, because the kernel queues the connection for the listener;
    // that lets one thread play both sides.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    // With the standard streams open, `client` is above 3 since the listener was opened earlier,
    // so dup2 makes a real copy, and that copy survives the exec.
    program.setChildProcessModifier([client] { ::dup2(client, 3); });
    program.start(QStringLiteral(VORLAN_TUNNEL_PROGRAM), {QStringLiteral("--control-fd"), QStringLiteral("3")});
    // The program has to end by itself, with no message sent to it. Its exit also closes its copy
    // of the connection, which the end of file below depends on.
    ASSERT_TRUE(program.waitForFinished(20000));
    // A plain crash or a normal end would not give 2, so the code shows that the program turned
    // the channel down.
    EXPECT_EQ(program.exitCode(), 2) << program.readAll().toStdString();
    ::close(client);
    // By now the program's copy and this process's copy of the client end are closed, so the
    // server end becomes readable in either case: with data if something was sent, otherwise with
    // end of file.
    pollfd entry{server, POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    // 0 is end of file with nothing before it; a single byte sent earlier would make the read
    // return 1.
    EXPECT_EQ(::read(server, &byte, 1), 0) << "the program wrote to the named socket";
    ::close(server);
    ::close(listener);
}

} // namespace
} // namespace vorlan::tunnel
