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

// Runs one ip command line through the netlink runner and then asks the real ip what the kernel
// holds, so that both must agree on state, exit status and wording. The suite first moves into its
// own network namespace with two veth pairs, and the tests share that namespace, so what one
// leaves there is seen by the next. A recording fallback stands behind the runner: it must stay
// unused for the commands netlink handles, and must receive the rest unchanged.
class RecordingRunner : public CommandRunner {
public:
    CommandResult run(const QStringList &argv) override {
        commands << argv.join(' ');
        // The answer is a success, so a command wrongly passed on would not fail by its status.
        // Tests therefore check the recorded commands or look for this output text.
        return {true, 0, "fallback"};
    }
    QStringList commands;
};

class NetlinkCommandRunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves isolated_ false, which is harmless because SetUp asks for the same
        // skip reason before it looks at isolated_.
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
    // A known reason skips the test, while a namespace or device setup that failed without one is
    // an error. Either way the test body does not run.
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty()) GTEST_SKIP() << qPrintable(why);
        ASSERT_TRUE(isolated_) << "no network namespace of the test's own";
    }
    // The reference side: a real ip process, started from this thread and so inside the same
    // namespace.
    static CommandResult ip(const QStringList &args) { return ProcessCommandRunner().run(QStringList{"ip"} + args); }
    // Only the output is returned, not the status, so a failing ip is noticed only through the
    // text that is compared.
    static QString shown(const QStringList &args) { return QString::fromUtf8(ip(args).output); }
    // The command is split at each single space with no quoting, so a double space would become an
    // empty argument.
    CommandResult netlink(const QString &command) {
        return runner.run(QStringList{"/usr/sbin/ip"} + command.split(' '));
    }

    // Static because the namespace is made once for the suite, while the fixture object is new for
    // each test.
    static inline bool isolated_ = false;
    // Declared before runner, since members are initialised in this order and runner is built from
    // it. A new one for each test starts with no recorded commands.
    std::shared_ptr<RecordingRunner> fallback = std::make_shared<RecordingRunner>();
    NetlinkCommandRunner runner{fallback};
};

TEST_F(NetlinkCommandRunnerTest, SetsWhatIpWouldAndUndoesIt) {
    // One change, the command that reverses it, and the ip query whose output must contain the
    // expected text after the first and lack it after the second.
    struct Case {
        const char *add;
        const char *undo; // empty: nothing to undo
        QStringList show;
        const char *expected;
    };
    // Expected texts are in ip's form, not the command's: mark 22092 prints as 0x564c, a peer
    // without a prefix gains /32, and a /32 route loses it. The first case has no undo, so vt0
    // stays up for the routes that follow; its MTU of 1400 is above the 1280 that IPv6 needs.
    // Metric 4294967295 is the largest 32-bit value, so that route yields to any other default in
    // its table.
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
        // The local networks' rules: their traffic stays off the tunnel.
        {"-4 rule add pref 22090 to 192.0.2.0/30 table main", "-4 rule del pref 22090 to 192.0.2.0/30 table main",
         {"-4", "rule", "show"}, "22090:\tfrom all to 192.0.2.0/30 lookup main"},
        {"-6 rule add pref 22090 to fe80::/10 table main", "-6 rule del pref 22090 to fe80::/10 table main",
         {"-6", "rule", "show"}, "22090:\tfrom all to fe80::/10 lookup main"},
        // A hold's rule goes by its preference alone.
        {"-4 rule add pref 22092 not fwmark 22092 table 22093", "-4 rule del pref 22092", {"-4", "rule", "show"},
         "22092:\tnot from all fwmark 0x564c lookup 22093"},
        {"-4 route replace unreachable default metric 4294967295 table 22092",
         "-4 route del unreachable default metric 4294967295 table 22092", {"-4", "route", "show", "table", "22092"},
         "unreachable default metric 4294967295"},
        {"-6 route replace unreachable default table 22093", "-6 route del unreachable default table 22093",
         {"-6", "route", "show", "table", "22093"}, "unreachable default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.add);
        const CommandResult added = netlink(QString::fromLatin1(c.add));
        EXPECT_TRUE(added.succeeded()) << added.output.constData();
        EXPECT_TRUE(shown(c.show).contains(QLatin1String(c.expected))) << qPrintable(shown(c.show));
        // The test on the first character tells an empty string from a command; the pointer itself
        // is never null here.
        if (!*c.undo) continue;
        const CommandResult undone = netlink(QString::fromLatin1(c.undo));
        EXPECT_TRUE(undone.succeeded()) << undone.output.constData();
        // Undoing each case before the next matters because several share preference 22090 or
        // table 22092.
        EXPECT_FALSE(shown(c.show).contains(QLatin1String(c.expected))) << qPrintable(shown(c.show));
    }
    // Needed besides the status checks, because the fallback also reports success.
    EXPECT_TRUE(fallback->commands.isEmpty()) << qPrintable(fallback->commands.join('\n'));
}

TEST_F(NetlinkCommandRunnerTest, FailsWithIpsStatusAndWords) {
    // The configurator's withdrawal reads these words as "already gone".
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"-4 route del 203.0.113.0/24 dev vt0", "No such process"},
        {"-4 addr del 10.99.0.2/24 dev vt0", "Cannot assign requested address"},
        {"-4 rule del pref 22090 table main suppress_prefixlength 0", "No such file or directory"},
        {"-4 rule del pref 22090 to 192.0.2.0/30 table main", "No such file or directory"},
        {"-4 addr replace 10.99.0.2/24 dev tun9", "Cannot find device \"tun9\""},
        {"-4 route replace 10.98.0.0/24 via 203.0.113.1 dev vt1", "RTNETLINK answers:"},
    };
    for (const auto &[command, words] : cases) {
        SCOPED_TRACE(command);
        const CommandResult result = netlink(QString::fromLatin1(command));
        // A refusal by the kernel must look like an ip that ran and exited with an error, not like
        // a program that could not be started.
        EXPECT_TRUE(result.started);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.contains(words)) << result.output.constData();
    }
    // A second rule with the same preference is refused, as ip refuses it.
    const QString rule = "-4 rule add pref 22091 not fwmark 22092 table 22092";
    // The same rule twice: the first is added, the second refused, so the single deletion below is
    // enough to leave none.
    EXPECT_TRUE(netlink(rule).succeeded());
    EXPECT_FALSE(netlink(rule).succeeded());
    EXPECT_TRUE(netlink("-4 rule del pref 22091 not fwmark 22092 table 22092").succeeded());
    // Local networks share a preference: each rule goes by its own network.
    for (const char *network : {"192.0.2.0/30", "192.0.2.8/30"})
        EXPECT_TRUE(netlink(QStringLiteral("-4 rule add pref 22090 to %1 table main").arg(network)).succeeded());
    EXPECT_TRUE(netlink("-4 rule del pref 22090 to 192.0.2.8/30 table main").succeeded());
    EXPECT_TRUE(shown({"-4", "rule", "show"}).contains("to 192.0.2.0/30")) << qPrintable(shown({"-4", "rule", "show"}));
    EXPECT_FALSE(shown({"-4", "rule", "show"}).contains("to 192.0.2.8/30"));
    // Clears the last rule, since the namespace outlives this test.
    EXPECT_TRUE(netlink("-4 rule del pref 22090 to 192.0.2.0/30 table main").succeeded());
}

TEST_F(NetlinkCommandRunnerTest, RouteQueryAnswersAsIpJson) {
    // Marked packets skip the tunnel's table as openvpn's do.
    ASSERT_TRUE(ip({"-4", "route", "add", "198.19.0.0/16", "dev", "vt0", "table", "22092"}).succeeded());
    ASSERT_TRUE(ip({"-4", "rule", "add", "pref", "22091", "not", "fwmark", "22092", "table", "22092"}).succeeded());
    for (const QString &query : {"198.19.0.1", "192.0.2.7", "198.19.0.1 mark 22092"}) {
        SCOPED_TRACE(qPrintable(query));
        const CommandResult ours = netlink(QStringLiteral("-j -4 route get ") + query);
        const CommandResult theirs = ip(QStringList{"-j", "-4", "route", "get"} + query.split(' '));
        ASSERT_TRUE(ours.succeeded()) << ours.output.constData();
        const QJsonObject a = QJsonDocument::fromJson(ours.output).array().first().toObject();
        const QJsonObject b = QJsonDocument::fromJson(theirs.output).array().first().toObject();
        // Only these keys are compared. One missing from both answers counts as equal, as the
        // gateway is for a directly connected destination.
        for (const char *key : {"dst", "gateway", "dev", "prefsrc"})
            EXPECT_EQ(a.value(key), b.value(key)) << key;
    }
    EXPECT_FALSE(netlink("-j -6 route get 2001:db8::1").succeeded()); // no IPv6 route at all
    // Cleared with ip itself, because the next test fills table 22092 again.
    EXPECT_TRUE(ip({"-4", "rule", "del", "pref", "22091"}).succeeded());
    EXPECT_TRUE(ip({"-4", "route", "flush", "table", "22092"}).succeeded());
}

// What a start asks about a killed tunnel's leftovers, and how it clears them: the same answers as ip's.
TEST_F(NetlinkCommandRunnerTest, ShowsAndClearsLeftoversAsIpDoes) {
    // Both default routes fit in table 22092 because their metrics differ. Two IPv4 rules share
    // preference 22090, so the deletions further down have to take them one at a time.
    const std::vector<QStringList> leftovers = {
        {"-4", "route", "add", "unreachable", "default", "metric", "4294967295", "table", "22092"},
        {"-4", "route", "add", "default", "dev", "vt0", "table", "22092"},
        {"-4", "route", "add", "198.19.7.0/24", "via", "192.0.2.1", "dev", "vt1", "table", "22092"},
        {"-6", "route", "add", "unreachable", "default", "table", "22093"},
        {"-4", "rule", "add", "pref", "22090", "to", "192.0.2.0/24", "table", "main"},
        {"-4", "rule", "add", "pref", "22090", "table", "main", "suppress_prefixlength", "0"},
        {"-6", "rule", "add", "pref", "22092", "not", "fwmark", "22092", "table", "22093"},
    };
    // Made by ip, so the runner has to read and clear state it did not create.
    for (const QStringList &command : leftovers) ASSERT_TRUE(ip(command).succeeded()) << qPrintable(command.join(' '));

    struct Show {
        const char *command;
        bool exact; // else each of our lines begins ip's line
    };
    // The last query matches nothing: preference 22092 is used only by the IPv6 rule. Both outputs
    // are then empty, and an empty answer must still be a success.
    const std::vector<Show> shows = {
        {"-4 route show table 22092", false}, {"-6 route show table 22093", false}, {"-4 rule show pref 22090", true},
        {"-6 rule show pref 22092", true},    {"-4 rule show pref 22092", true},
    };
    for (const Show &show : shows) {
        SCOPED_TRACE(show.command);
        const CommandResult ours = netlink(QString::fromLatin1(show.command));
        const CommandResult theirs = ip(QString::fromLatin1(show.command).split(' '));
        ASSERT_TRUE(ours.succeeded()) << ours.output.constData();
        const QList<QByteArray> a = ours.output.split('\n'), b = theirs.output.split('\n');
        // Stops before the loop, which reads both lists by the same index. Lines are paired by
        // position, so their order has to agree too.
        ASSERT_EQ(a.size(), b.size()) << ours.output.constData() << "\nip:\n" << theirs.output.constData();
        for (qsizetype i = 0; i < a.size(); ++i)
            EXPECT_TRUE(show.exact ? a[i] == b[i].trimmed() : b[i].startsWith(a[i])) << a[i].constData() << " / " << b[i].constData();
    }
    // The kernel's routes of the main table, as JSON.
    for (const char *family : {"-4", "-6"}) {
        SCOPED_TRACE(family);
        // One string serves both sides, so the runner and ip get the same arguments after the
        // program name.
        const QString command = QStringLiteral("-j %1 route show table main proto kernel").arg(QLatin1String(family));
        const QJsonArray a = QJsonDocument::fromJson(netlink(command).output).array();
        const QJsonArray b = QJsonDocument::fromJson(ip(command.split(' ')).output).array();
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            for (const char *key : {"type", "dst", "gateway", "dev", "prefsrc"})
                EXPECT_EQ(a[i].toObject().value(key), b[i].toObject().value(key)) << key;
    }

    // Rules go by preference until none is left; flushed tables are empty.
    for (const char *command : {"-4 rule del pref 22090", "-4 rule del pref 22090", "-6 rule del pref 22092"})
        EXPECT_TRUE(netlink(QString::fromLatin1(command)).succeeded()) << command;
    // The third deletion at preference 22090, after two rules were removed one by one. Its failure
    // and wording are what tell a caller repeating the command that none is left.
    const CommandResult none = netlink("-4 rule del pref 22090");
    EXPECT_FALSE(none.succeeded());
    EXPECT_TRUE(none.output.contains("No such file or directory")) << none.output.constData();
    EXPECT_TRUE(netlink("-4 route flush table 22092").succeeded());
    EXPECT_TRUE(netlink("-6 route flush table 22093").succeeded());
    EXPECT_TRUE(netlink("-4 route flush table 22099").succeeded()); // nothing there (ip says so, and fails)
    // Asked of ip rather than of the runner, so the clearing is confirmed independently.
    for (const QStringList &show : {QStringList{"-4", "route", "show", "table", "22092"},
                                    QStringList{"-6", "route", "show", "table", "22093"},
                                    QStringList{"-4", "rule", "show", "pref", "22090"},
                                    QStringList{"-6", "rule", "show", "pref", "22092"}})
        EXPECT_EQ(shown(show).trimmed(), QString()) << qPrintable(show.join(' '));
    EXPECT_TRUE(shown({"-4", "route", "show"}).contains("default via 192.0.2.1 dev vt1")) << "the main table stays";
    EXPECT_TRUE(fallback->commands.isEmpty()) << qPrintable(fallback->commands.join('\n'));
}

// WireGuard's kernel device: made and removed where ip makes it, refused
// where ip is refused (a kernel without the module).
TEST_F(NetlinkCommandRunnerTest, AWireGuardDeviceIsMadeAndRemovedWhereIpCanMakeOne) {
    // Finds out whether this kernel can make the device at all; the runner is then held to the
    // same result.
    const bool ipMakesOne = ip({"link", "add", "dev", "vwg0", "type", "wireguard"}).succeeded();
    // The probe's device has to go first, or the runner's own attempt would be refused as a
    // duplicate.
    if (ipMakesOne) ASSERT_TRUE(ip({"link", "del", "dev", "vwg0"}).succeeded());
    const CommandResult added = netlink("link add dev vwg0 type wireguard");
    EXPECT_EQ(added.succeeded(), ipMakesOne) << added.output.constData();
    if (ipMakesOne) {
        // The -d option makes ip print the link's kind, which the plain listing leaves out.
        EXPECT_TRUE(shown({"-d", "link", "show", "vwg0"}).contains("wireguard")) << qPrintable(shown({"-d", "link", "show", "vwg0"}));
        EXPECT_FALSE(netlink("link add dev vwg0 type wireguard").succeeded()) << "made twice";
        EXPECT_TRUE(netlink("link del dev vwg0").succeeded());
        EXPECT_FALSE(ip({"link", "show", "vwg0"}).succeeded()) << "left behind";
    } else {
        EXPECT_NE(added.exitCode, 0);
        EXPECT_FALSE(added.output.isEmpty());
    }
    // Holds on both paths: the device was either removed above or never made.
    const CommandResult gone = netlink("link del dev vwg0");
    EXPECT_FALSE(gone.succeeded());
    EXPECT_TRUE(gone.output.contains("Cannot find device \"vwg0\"")) << gone.output.constData();
    EXPECT_TRUE(fallback->commands.isEmpty()) << qPrintable(fallback->commands.join('\n'));
}

TEST_F(NetlinkCommandRunnerTest, OtherCommandsGoToTheFallback) {
    // Mostly near misses of handled commands: a route query without -j, an extra proto, iif or
    // scope, a /33 prefix that IPv4 cannot have, or a link going down. A form the runner does not
    // fully know must be passed on, not carried out in part.
    const QStringList others = {
        "/usr/bin/resolvectl dns tun0 10.0.0.1",
        "/usr/sbin/ip -4 route get 198.19.0.1 mark 22092",
        "/usr/sbin/ip -6 route replace unreachable ::/0 dev vt0 table 22092",
        "/usr/sbin/ip -4 route show table 22092 proto static",
        "/usr/sbin/ip -4 rule add pref 22092 iif lo table 22093",
        "/usr/sbin/ip -4 rule add pref 22090 to 192.0.2.0/33 table main",
        "/usr/sbin/ip -4 addr replace 10.0.0.2/24 dev vt0 scope host",
        "/usr/sbin/ip link set dev vt0 down",
        "/usr/sbin/ip link add dev vt9 type dummy",
        "/usr/sbin/ip -b batch",
    };
    for (const QString &command : others) EXPECT_EQ(runner.run(command.split(' ')).output, "fallback") << qPrintable(command);
    // Comparing the whole lists also checks order, that each command arrived once, and that its
    // words were not altered.
    EXPECT_EQ(fallback->commands, others);
}

} // namespace
} // namespace vorlan::tunnel
