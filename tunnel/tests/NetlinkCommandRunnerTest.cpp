// The configurator's ip commands run over netlink do what ip does: checked with
// ip itself, in a network namespace of the test's own (root; skipped otherwise).
#include "testing/TestSupport.h"
#include "tunnel/NetlinkCommandRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sched.h>

namespace vorlan::tunnel {
namespace {

class RecordingRunner : public CommandRunner {
public:
    CommandResult run(const QStringList &argv) override {
        commands << argv.join(' ');
        return {true, 0, "fallback"};
    }
    QStringList commands;
};

class NetlinkCommandRunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!vorlan::testing::namespaceSkipReason().isEmpty()) return;
        // This thread, and the ip processes it starts, leave the machine's network.
        isolated_ = ::unshare(CLONE_NEWNET) == 0;
        isolated_ = isolated_ && ip({"link", "add", "vt0", "type", "veth", "peer", "name", "vt0p"}).succeeded() &&
                    ip({"link", "add", "vt1", "type", "veth", "peer", "name", "vt1p"}).succeeded() &&
                    ip({"link", "set", "vt0p", "up"}).succeeded() && ip({"link", "set", "vt1p", "up"}).succeeded() &&
                    ip({"link", "set", "vt1", "up"}).succeeded() &&
                    ip({"addr", "add", "192.0.2.2/24", "dev", "vt1"}).succeeded() &&
                    ip({"route", "add", "default", "via", "192.0.2.1", "dev", "vt1"}).succeeded();
    }
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty()) GTEST_SKIP() << qPrintable(why);
        ASSERT_TRUE(isolated_) << "no network namespace of the test's own";
    }
    static CommandResult ip(const QStringList &args) { return ProcessCommandRunner().run(QStringList{"ip"} + args); }
    static QString shown(const QStringList &args) { return QString::fromUtf8(ip(args).output); }
    CommandResult netlink(const QString &command) {
        return runner.run(QStringList{"/usr/sbin/ip"} + command.split(' '));
    }

    static inline bool isolated_ = false;
    std::shared_ptr<RecordingRunner> fallback = std::make_shared<RecordingRunner>();
    NetlinkCommandRunner runner{fallback};
};

TEST_F(NetlinkCommandRunnerTest, SetsWhatIpWouldAndUndoesIt) {
    struct Case {
        const char *add;
        const char *undo; // empty: nothing to undo
        QStringList show;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"link set dev vt0 up mtu 1400", "", {"link", "show", "vt0"}, "mtu 1400"},
        {"-4 addr replace 10.91.0.2/24 dev vt0", "-4 addr del 10.91.0.2/24 dev vt0", {"-4", "addr", "show", "vt0"},
         "inet 10.91.0.2/24"},
        {"-4 addr replace 10.92.0.2 peer 10.92.0.1 dev vt0", "-4 addr del 10.92.0.2 peer 10.92.0.1 dev vt0",
         {"-4", "addr", "show", "vt0"}, "inet 10.92.0.2 peer 10.92.0.1/32"},
        {"-6 addr replace fd00:91::2/64 dev vt0", "-6 addr del fd00:91::2/64 dev vt0", {"-6", "addr", "show", "vt0"},
         "inet6 fd00:91::2/64"},
        {"-4 route replace 198.19.0.1/32 via 192.0.2.1 dev vt1", "-4 route del 198.19.0.1/32 via 192.0.2.1 dev vt1",
         {"-4", "route", "show"}, "198.19.0.1 via 192.0.2.1 dev vt1"},
        {"-4 route replace 0.0.0.0/1 dev vt0", "-4 route del 0.0.0.0/1 dev vt0", {"-4", "route", "show"},
         "0.0.0.0/1 dev vt0 scope link"},
        {"-4 route replace default dev vt0 table 22092", "-4 route del default dev vt0 table 22092",
         {"-4", "route", "show", "table", "22092"}, "default dev vt0 scope link"},
        {"-6 route replace default dev vt0 table 22092", "-6 route del default dev vt0 table 22092",
         {"-6", "route", "show", "table", "22092"}, "default dev vt0"},
        {"-4 rule add pref 22090 table main suppress_prefixlength 0",
         "-4 rule del pref 22090 table main suppress_prefixlength 0", {"-4", "rule", "show"},
         "22090:\tfrom all lookup main suppress_prefixlength 0"},
        {"-6 rule add pref 22091 not fwmark 22092 table 22092", "-6 rule del pref 22091 not fwmark 22092 table 22092",
         {"-6", "rule", "show"}, "22091:\tnot from all fwmark 0x564c lookup 22092"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.add);
        const CommandResult added = netlink(QString::fromLatin1(c.add));
        EXPECT_TRUE(added.succeeded()) << added.output.constData();
        EXPECT_TRUE(shown(c.show).contains(QLatin1String(c.expected))) << qPrintable(shown(c.show));
        if (!*c.undo) continue;
        const CommandResult undone = netlink(QString::fromLatin1(c.undo));
        EXPECT_TRUE(undone.succeeded()) << undone.output.constData();
        EXPECT_FALSE(shown(c.show).contains(QLatin1String(c.expected))) << qPrintable(shown(c.show));
    }
    EXPECT_TRUE(fallback->commands.isEmpty()) << qPrintable(fallback->commands.join('\n'));
}

TEST_F(NetlinkCommandRunnerTest, FailsWithIpsStatusAndWords) {
    // The configurator's withdrawal reads these words as "already gone".
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"-4 route del 203.0.113.0/24 dev vt0", "No such process"},
        {"-4 addr del 10.99.0.2/24 dev vt0", "Cannot assign requested address"},
        {"-4 rule del pref 22090 table main suppress_prefixlength 0", "No such file or directory"},
        {"-4 addr replace 10.99.0.2/24 dev tun9", "Cannot find device \"tun9\""},
        {"-4 route replace 10.98.0.0/24 via 203.0.113.1 dev vt1", "RTNETLINK answers:"},
    };
    for (const auto &[command, words] : cases) {
        SCOPED_TRACE(command);
        const CommandResult result = netlink(QString::fromLatin1(command));
        EXPECT_TRUE(result.started);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.contains(words)) << result.output.constData();
    }
    // A second rule with the same preference is refused, as ip refuses it.
    const QString rule = "-4 rule add pref 22091 not fwmark 22092 table 22092";
    EXPECT_TRUE(netlink(rule).succeeded());
    EXPECT_FALSE(netlink(rule).succeeded());
    EXPECT_TRUE(netlink("-4 rule del pref 22091 not fwmark 22092 table 22092").succeeded());
}

TEST_F(NetlinkCommandRunnerTest, RouteQueryAnswersAsIpJson) {
    for (const char *destination : {"198.19.0.1", "192.0.2.7"}) {
        SCOPED_TRACE(destination);
        const CommandResult ours = netlink(QStringLiteral("-j -4 route get ") + destination);
        const CommandResult theirs = ip({"-j", "-4", "route", "get", destination});
        ASSERT_TRUE(ours.succeeded()) << ours.output.constData();
        const QJsonObject a = QJsonDocument::fromJson(ours.output).array().first().toObject();
        const QJsonObject b = QJsonDocument::fromJson(theirs.output).array().first().toObject();
        for (const char *key : {"dst", "gateway", "dev", "prefsrc"})
            EXPECT_EQ(a.value(key), b.value(key)) << key;
    }
    EXPECT_FALSE(netlink("-j -6 route get 2001:db8::1").succeeded()); // no IPv6 route at all
}

TEST_F(NetlinkCommandRunnerTest, OtherCommandsGoToTheFallback) {
    const QStringList others = {
        "/usr/bin/resolvectl dns tun0 10.0.0.1",
        "/usr/sbin/ip -4 route get 198.19.0.1 mark 22092",
        "/usr/sbin/ip -6 route replace unreachable ::/0 table 22092",
        "/usr/sbin/ip -4 addr replace 10.0.0.2/24 dev vt0 scope host",
        "/usr/sbin/ip link set dev vt0 down",
        "/usr/sbin/ip -b batch",
    };
    for (const QString &command : others) EXPECT_EQ(runner.run(command.split(' ')).output, "fallback") << qPrintable(command);
    EXPECT_EQ(fallback->commands, others);
}

} // namespace
} // namespace vorlan::tunnel
