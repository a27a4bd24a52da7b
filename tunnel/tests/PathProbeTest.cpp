// What a path carries, told by echoes with the don't-fragment bit: against a
// host in a network namespace of the test's own whose link drops large packets
// without a word (root; skipped otherwise).
#include "testing/TestSupport.h"
#include "tunnel/PathProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <sched.h>

namespace vorlan::tunnel {
namespace {

bool run(const QStringList &argv) {
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class PathProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!vorlan::testing::namespaceSkipReason().isEmpty()) return;
        far_ = QStringLiteral("vorlan-probe-%1").arg(QCoreApplication::applicationPid());
        // This thread leaves the machine's network; the far host gets a namespace of its own.
        isolated_ = ::unshare(CLONE_NEWNET) == 0 && run({"ip", "netns", "add", far_}) &&
                    run({"ip", "link", "add", "pp0", "type", "veth", "peer", "name", "pp1", "netns", far_}) &&
                    run({"ip", "addr", "add", "192.0.2.1/24", "dev", "pp0"}) && run({"ip", "link", "set", "pp0", "up"}) &&
                    run({"ip", "-n", far_, "addr", "add", "192.0.2.2/24", "dev", "pp1"}) &&
                    run({"ip", "-n", far_, "link", "set", "pp1", "up"}) &&
                    run({"ip", "-n", far_, "addr", "add", "2001:db8::2/64", "dev", "pp1", "nodad"}) &&
                    run({"ip", "addr", "add", "2001:db8::1/64", "dev", "pp0", "nodad"});
    }
    static void TearDownTestSuite() {
        if (!far_.isEmpty()) run({"ip", "netns", "del", far_});
    }
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty()) GTEST_SKIP() << qPrintable(why);
        ASSERT_TRUE(isolated_) << "no network namespaces of the test's own";
    }
    void TearDown() override {
        for (const char *table : {"path", "count"})
            run({"ip", "netns", "exec", far_, "nft", "delete", "table", "inet", table});
        run({"nft", "delete", "table", "inet", "path"});
    }
    // Counts the large echo requests that reach the far host.
    static bool countLargeEchoes() {
        return run({"ip", "netns", "exec", far_, "nft", "add", "table", "inet", "count"}) &&
               run({"ip", "netns", "exec", far_, "nft", "add", "chain", "inet", "count", "in",
                    "{ type filter hook prerouting priority -400 ; }"}) &&
               run({"ip", "netns", "exec", far_, "nft", "add", "rule", "inet", "count", "in", "icmp", "type",
                    "echo-request", "ip", "length", ">", "1400", "counter"});
    }
    static int largeEchoes() {
        QProcess list;
        list.start("ip", {"netns", "exec", far_, "nft", "list", "table", "inet", "count"});
        if (!list.waitForFinished(5000)) return -1;
        const QString text = QString::fromLatin1(list.readAllStandardOutput());
        const qsizetype at = text.indexOf("counter packets ");
        return at < 0 ? -1 : text.mid(at + 16).section(' ', 0, 0).toInt();
    }
    // What this end refuses to send (a kill switch).
    static bool hereRefuses(const QString &rule) {
        return run({"nft", "add", "table", "inet", "path"}) &&
               run({"nft", "add", "chain", "inet", "path", "out", "{ type filter hook output priority 0 ; }"}) &&
               run(QStringList{"nft", "add", "rule", "inet", "path", "out"} + rule.split(' '));
    }
    // What the far host drops as it arrives, silently.
    static bool farDrops(const QString &rule) {
        return run({"ip", "netns", "exec", far_, "nft", "add", "table", "inet", "path"}) &&
               run({"ip", "netns", "exec", far_, "nft", "add", "chain", "inet", "path", "in",
                    "{ type filter hook prerouting priority -300 ; }"}) &&
               run(QStringList{"ip", "netns", "exec", far_, "nft", "add", "rule", "inet", "path", "in"} +
                   rule.split(' '));
    }

    static inline QString far_;
    static inline bool isolated_ = false;
};

TEST_F(PathProbeTest, TellsTheLargestPacketThatPassesAndNothingWhereNoneIsAnswered) {
    struct Case {
        const char *name;
        QString address;
        QString dropped; // the far host's rule; empty: none
        int linkMtu;
        std::optional<int> largest;
        std::optional<int> routeMtu; // for a protocol adding 40 bytes
        QString refusedHere = {};     // this end's rule; empty: none
        qint64 withinMs = 2000;
        int largeEchoes = -1;         // IPv4 echoes over 1400 bytes the far host sees; -1: not counted
    };
    for (const Case &c : std::vector<Case>{
             // One large echo each way and no more: on a slow link each waits in front of the handshake.
             {"a clean path", "192.0.2.2", {}, 1500, 1500, std::nullopt, {}, 2000, 1},
             // The first large echo lost: the sizes between follow with the largest again.
             {"a clean path that loses one echo", "192.0.2.2", "ip length > 1400 quota until 2000 bytes drop", 1500,
              1500, std::nullopt},
             {"a black hole over 1200 bytes", "192.0.2.2", "ip length > 1200 drop", 1500, 1200, 1200 - 20 - 40},
             {"a PPPoE-sized one", "192.0.2.2", "ip length > 1492 drop", 1500, 1492, 1492 - 20 - 40},
             {"over IPv6", "2001:db8::2", "ip6 length > 1360 drop", 1500, 1400, 1400 - 40 - 40},
             {"a host that answers no echo", "192.0.2.2", "icmp type echo-request drop", 1500, std::nullopt,
              std::nullopt},
             // Narrower than any link may be: nothing to fit.
             {"a path under the least size", "192.0.2.2", "ip length > 500 drop", 1500, std::nullopt, std::nullopt},
             {"a name, not an address", "vpn.example.com", {}, 0, std::nullopt, std::nullopt},
             // Nothing to wait for.
             {"echoes refused here", "192.0.2.2", {}, 1500, std::nullopt, std::nullopt,
              "icmp type echo-request drop", 200},
         }) {
        if (!c.dropped.isEmpty()) ASSERT_TRUE(farDrops(c.dropped)) << c.name;
        if (!c.refusedHere.isEmpty()) ASSERT_TRUE(hereRefuses(c.refusedHere)) << c.name;
        if (c.largeEchoes >= 0) ASSERT_TRUE(countLargeEchoes()) << c.name;
        QElapsedTimer clock;
        clock.start();
        const PathProbeResult path = probePath(c.address);
        EXPECT_EQ(path.linkMtu, c.linkMtu) << c.name;
        EXPECT_EQ(path.largest, c.largest) << c.name;
        EXPECT_EQ(tunnelRouteMtu(path, 40), c.routeMtu) << c.name;
        EXPECT_EQ(narrowPathLine(path).isEmpty(), !c.routeMtu) << c.name;
        // Bounded: a second at most when nothing answers.
        EXPECT_LT(clock.elapsed(), c.withinMs) << c.name;
        if (c.largeEchoes >= 0) EXPECT_EQ(largeEchoes(), c.largeEchoes) << c.name;
        TearDown();
    }
}

// Started beside the tunnel's handshake, the probe sends its large echo only
// once its answer is asked for (a slow link's handshake does not wait behind
// it), and one nobody asks any more ends without waiting out its time-out.
TEST_F(PathProbeTest, ALargeEchoGoesOnlyOnceTheAnswerIsAskedFor) {
    ASSERT_TRUE(countLargeEchoes());
    PendingPathProbe pending(QStringLiteral("192.0.2.2"), {});
    QThread::msleep(300);
    EXPECT_EQ(largeEchoes(), 0) << "a large echo before the answer was asked for";
    EXPECT_EQ(pending.result().largest, std::optional<int>(1500));
    EXPECT_EQ(largeEchoes(), 1);
    TearDown();

    ASSERT_TRUE(farDrops("icmp type echo-request drop"));
    QElapsedTimer clock;
    clock.start();
    {
        PendingPathProbe abandoned(QStringLiteral("192.0.2.2"), {});
        QThread::msleep(50);
    }
    EXPECT_LT(clock.elapsed(), 600) << "the tunnel's thread waited for a probe nobody needs";
}

} // namespace
} // namespace vorlan::tunnel
