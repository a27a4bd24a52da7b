// What a path carries, told by echoes with the don't-fragment bit: against a
// host in a network namespace of the test's own whose link drops large packets
// without a word (root; skipped otherwise).
#include "testing/TestSupport.h"
#include "tunnel/PathProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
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
        run({"ip", "netns", "exec", far_, "nft", "delete", "table", "inet", "path"});
        run({"nft", "delete", "table", "inet", "path"});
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
    };
    for (const Case &c : std::vector<Case>{
             {"a clean path", "192.0.2.2", {}, 1500, 1500, std::nullopt},
             {"a black hole over 1200 bytes", "192.0.2.2", "ip length > 1200 drop", 1500, 1200, 1200 - 20 - 40},
             {"a PPPoE-sized one", "192.0.2.2", "ip length > 1492 drop", 1500, 1492, 1492 - 20 - 40},
             {"over IPv6", "2001:db8::2", "ip6 length > 1360 drop", 1500, 1400, 1400 - 40 - 40},
             {"a host that answers no echo", "192.0.2.2", "icmp type echo-request drop", 1500, std::nullopt,
              std::nullopt},
             {"a name, not an address", "vpn.example.com", {}, 0, std::nullopt, std::nullopt},
             // Nothing to wait for.
             {"echoes refused here", "192.0.2.2", {}, 1500, std::nullopt, std::nullopt,
              "icmp type echo-request drop", 200},
         }) {
        if (!c.dropped.isEmpty()) ASSERT_TRUE(farDrops(c.dropped)) << c.name;
        if (!c.refusedHere.isEmpty()) ASSERT_TRUE(hereRefuses(c.refusedHere)) << c.name;
        QElapsedTimer clock;
        clock.start();
        const PathProbeResult path = probePath(c.address);
        EXPECT_EQ(path.linkMtu, c.linkMtu) << c.name;
        EXPECT_EQ(path.largest, c.largest) << c.name;
        EXPECT_EQ(tunnelRouteMtu(path, 40), c.routeMtu) << c.name;
        EXPECT_EQ(narrowPathLine(path).isEmpty(), !c.routeMtu) << c.name;
        // Bounded: a second at most when nothing answers.
        EXPECT_LT(clock.elapsed(), c.withinMs) << c.name;
        TearDown();
    }
}

} // namespace
} // namespace vorlan::tunnel
