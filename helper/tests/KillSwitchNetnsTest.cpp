// The kill switch for real: nftables in network namespaces this test makes.
// The client namespace has an outside link (with the VPN server and another
// host behind it) and a tunnel-like link named tun0. With the generated rules
// loaded only the tunnel, loopback and the server's protocol pass.
#include "FakeTools.h"
#include "helper/CommandDispatcher.h"
#include "helper/ToolRunner.h"
#include "platform/KeyedArchive.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace vorlan::helper {
namespace {

// These addresses must agree with those given to the links in `create` and, for the server, with
// the fixture's rules.
const char *kServer = "10.77.0.2";      // allowed (UDP) by the fixture rules
const char *kOutsideHost = "10.77.0.3"; // same link, not allowed
const char *kTunnelPeer = "10.78.0.2";  // behind tun0

// A status of -1 covers a program that did not start, timed out or crashed. The text mixes
// standard output and standard error, so a failed step can be reported with its message.
struct Output {
    int status = -1;
    QString text;
};

Output run(const QString &program, const QStringList &args, const QByteArray &input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) return {};
    if (!input.isEmpty()) process.write(input);
    // Closing the channel gives the program end of input; "nft -f -" reads until then and would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash QProcess has no meaningful exit code, so it is replaced by -1 and cannot be
    // taken for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Owns two network namespaces, the client's and the one on the far side of both links. The process
// id in their names keeps test programs running side by side apart.
class Namespaces {
public:
    Namespaces()
        : client_(QStringLiteral("vks-c-%1").arg(::getpid())),
          peer_(QStringLiteral("vks-p-%1").arg(::getpid())) {}
    // The results are ignored, since a namespace may be missing when `create` stopped early.
    // Deleting the namespaces takes the virtual links inside them along.
    ~Namespaces() {
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), client_});
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), peer_});
    }

    // Builds the topology; returns what failed, or nothing.
    QString create() {
        const QString c = client_, p = peer_;
        // The order matters: namespaces come before the links that join them, and links before
        // their addresses. "eth0" and "tun0" are both veth pairs, so only the name makes the
        // second one look like a tunnel to the rules. The loopback link starts down in a new
        // namespace and is needed for the ping to 127.0.0.1.
        const QList<QStringList> steps = {
            {"netns", "add", c},
            {"netns", "add", p},
            {"-n", c, "link", "add", "eth0", "type", "veth", "peer", "name", "peer0", "netns", p},
            {"-n", c, "link", "add", "tun0", "type", "veth", "peer", "name", "tpeer0", "netns", p},
            {"-n", c, "addr", "add", "10.77.0.1/24", "dev", "eth0"},
            {"-n", c, "addr", "add", "10.78.0.1/24", "dev", "tun0"},
            {"-n", p, "addr", "add", "10.77.0.2/24", "dev", "peer0"},
            {"-n", p, "addr", "add", "10.77.0.3/24", "dev", "peer0"},
            {"-n", p, "addr", "add", "10.78.0.2/24", "dev", "tpeer0"},
            {"-n", c, "link", "set", "lo", "up"},
            {"-n", c, "link", "set", "eth0", "up"},
            {"-n", c, "link", "set", "tun0", "up"},
            {"-n", p, "link", "set", "lo", "up"},
            {"-n", p, "link", "set", "peer0", "up"},
            {"-n", p, "link", "set", "tpeer0", "up"},
        };
        // Stops at the first failing step and returns it with the output of "ip"; the destructor
        // removes whatever was already made.
        for (const QStringList &step : steps) {
            const Output out = run(QStringLiteral("ip"), step);
            if (out.status != 0) return step.join(' ') + QStringLiteral(": ") + out.text;
        }
        return {};
    }

    // One packet and a wait of one second, so a dropped ping costs about a second and does not
    // hang.
    bool ping(const char *address) const {
        return inClient({QStringLiteral("ping"), QStringLiteral("-c1"), QStringLiteral("-W1"),
                         QString::fromLatin1(address)})
                   .status == 0;
    }

    Output inClient(const QStringList &command, const QByteArray &input = {}) const {
        return run(QStringLiteral("ip"),
                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), client_} + command, input);
    }

    QString client() const { return client_; }

private:
    QString client_;
    QString peer_;
};

// Packs a command the way the dispatcher takes it: one list with the command's name first and its
// arguments after it.
QByteArray commandArchive(const QStringList &words) {
    QVariantList list;
    for (const QString &word : words)
        list.append(word);
    return platform::KeyedArchive::archive(list).value();
}

// Discards the log lines; these tests look only at replies and at real traffic.
class NullProxy : public ClientProxy {
public:
    void logWithStdOut(const QString &) override {}
    void logWithStdErr(const QString &) override {}
};

// Both ways of driving nftables: the library in the helper's own process
// (here on a thread entered into the client namespace), and an nft program.
class KillSwitchNetns : public ::testing::TestWithParam<bool> {};

TEST_P(KillSwitchNetns, BlocksAllButTunnelAndServerAndLeavesOtherTablesAlone) {
    if (const QString reason = vorlan::testing::namespaceSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << qPrintable(reason);
    // True drives nftables through the library, false through a program. Everything after `send`
    // is the same for both.
    const bool library = GetParam();
    // Namespaces work here (the shared check made some), so a failure now is ours.
    Namespaces ns;
    const QString failed = ns.create();
    ASSERT_TRUE(failed.isEmpty()) << qPrintable(failed);

    QFile fixture(vorlan::testing::sourceDir() +
                  QStringLiteral("/killswitch/tests/fixtures/killswitch-udp-10.77.0.2.nft"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QString rules = QString::fromUtf8(fixture.readAll());

    // A table of someone else's, with a rule of its own.
    ASSERT_EQ(ns.inClient({"nft", "-f", "-"}, "table inet other_guard {\n chain out {\n"
                                              "  type filter hook output priority 10; policy accept;\n"
                                              "  ip daddr 192.0.2.99 accept\n }\n}\n")
                  .status,
              0);
    // Taken before the kill switch touches anything, and compared again after a refused load and
    // after the rules are lifted.
    const QString otherTable = ns.inClient({"nft", "list", "table", "inet", "other_guard"}).text;
    // Without this check, a broken topology would make the later blocked ping look like a working
    // kill switch.
    ASSERT_TRUE(ns.ping(kOutsideHost)) << "the topology does not pass traffic before the kill switch";

    QTemporaryDir dir;
    // Stands in for nft and passes its arguments on unchanged, but runs the real program inside
    // the client namespace. Otherwise the rules would land in the namespace of the test itself.
    const QString nft = testing::FakeTool::writeScript(
        dir.path(), QStringLiteral("nft-in-namespace"),
        QStringLiteral("exec /usr/sbin/ip netns exec '%1' /usr/sbin/nft \"$@\"\n").arg(ns.client()));
    DispatcherSettings settings;
    if (!library) settings.nftPath = nft;
    settings.anchorFilePath = dir.filePath(QStringLiteral("etc/anchor"));
    ToolRunner runner;
    auto proxy = std::make_shared<NullProxy>();
    CommandDispatcher dispatcher(
        settings, [proxy] { return proxy; }, runner);
    // "ip netns add" leaves a file with the namespace's name here; an open descriptor of it is
    // what setns takes.
    const int namespaceFd =
        ::open(QFile::encodeName(QStringLiteral("/run/netns/") + ns.client()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(namespaceFd, 0);
    const auto closeNamespace = qScopeGuard([namespaceFd] { ::close(namespaceFd); });
    // Sends one command and returns its reply as a number, hiding whether the answer comes at once
    // or later.
    auto send = [&](const QStringList &command) {
        std::optional<QVariant> reply;
        if (library) {
            // The library answers before the call returns.
            std::thread inNamespace([&] {
                if (::setns(namespaceFd, CLONE_NEWNET) != 0) return;
                dispatcher.connectWithPaths(
                    {}, commandArchive(command), [&](const QVariant &v) { reply = v; }, 0);
            });
            inNamespace.join();
        } else {
            dispatcher.connectWithPaths(
                {}, commandArchive(command), [&](const QVariant &v) { reply = v; }, 0);
            // With a program the reply comes after the call has returned, so it is waited for, up
            // to 20 seconds.
            vorlan::testing::spinUntil([&] { return reply.has_value(); }, std::chrono::seconds(20));
        }
        return reply.value_or(QVariant(QStringLiteral("no reply"))).toLongLong();
    };

    ASSERT_EQ(send({"enableFirewall", rules}), 0);
    EXPECT_FALSE(ns.ping(kOutsideHost)) << "traffic outside the tunnel must be dropped";
    EXPECT_TRUE(ns.ping(kTunnelPeer)) << "traffic through the tunnel must pass";
    EXPECT_TRUE(ns.ping("127.0.0.1")) << "loopback must pass";
    EXPECT_EQ(send({"isVPNFirewallEnabled", kServer}), 0);
    EXPECT_EQ(send({"isVPNFirewallEnabled", "10.77.0.22"}), 1);
    EXPECT_EQ(send({"isVPNFirewallEnabled", "10.77.0"}), 1);
    EXPECT_EQ(send({"isAnyFirewallEnabled"}), 0);

    // Loading again replaces the table rather than adding to it.
    const QString listing = ns.inClient({"nft", "list", "table", "inet", "vorlan_killswitch"}).text;
    ASSERT_EQ(send({"enableFirewall", rules}), 0);
    // Rules added a second time would make the listing longer than the one taken after the first
    // load.
    EXPECT_EQ(ns.inClient({"nft", "list", "table", "inet", "vorlan_killswitch"}).text, listing);

    // Refused text changes nothing.
    EXPECT_EQ(send({"enableFirewall", "flush ruleset\n"}), kReplyRulesRefused);
    // "flush ruleset" would have removed every table. The host is still blocked and the other
    // table is unchanged, so the text was turned down before it reached nftables.
    EXPECT_FALSE(ns.ping(kOutsideHost));
    EXPECT_EQ(ns.inClient({"nft", "list", "table", "inet", "other_guard"}).text, otherTable);

    ASSERT_EQ(send({"disableFirewall"}), 0);
    EXPECT_TRUE(ns.ping(kOutsideHost)) << "traffic must pass again once the kill switch is off";
    EXPECT_EQ(send({"isAnyFirewallEnabled"}), 1);
    EXPECT_EQ(send({"isVPNFirewallEnabled", kServer}), 1);
    EXPECT_EQ(send({"disableFirewall"}), 0) << "clearing an absent table is no error";
    EXPECT_EQ(ns.inClient({"nft", "list", "table", "inet", "other_guard"}).text, otherTable);
}

// Runs the test once for each way. The names end up in the test names, where GoogleTest accepts
// only letters, digits and underscores and needs each one to be different.
INSTANTIATE_TEST_SUITE_P(Ways, KillSwitchNetns, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Library" : "Program";
                         });

} // namespace
} // namespace vorlan::helper
