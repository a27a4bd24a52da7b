// The ip and resolvectl commands that settings turn into, and their undoing.
#include "tunnel/LinuxNetworkConfigurator.h"
#include "tunnel/tests/TunnelFakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

// PID 1's namespace as the tests see it: this process's own (the machine's
// PID 1 may be unreadable, which counts as another namespace).
const QString kHostNamespace = QStringLiteral("/proc/self/ns/net");

class ScriptedRunner : public CommandRunner {
public:
    CommandResult run(const QStringList &argv) override {
        commands << argv.join(' ');
        if (argv.contains("get"))
            return {true, 0, R"([{"dst":"198.19.0.1","gateway":"198.18.0.1","dev":"veth0"}])"};
        // What a killed tunnel left: its table (22092) and a hold's rule (pref 22092).
        if (argv.contains("show") && argv.contains("22092"))
            return {true, 0, argv.contains("rule") ? holdRules : argv.contains("-6") ? table6 : table4};
        // The kernel's connected routes: the local network, the tunnel's own, link-local.
        if (argv.contains("show") && argv.contains("-4"))
            return {true, 0, lan4};
        if (argv.contains("show") && argv.contains("-6"))
            return {true, 0, lan6};
        if (!failOn.isEmpty() && argv.join(' ').contains(failOn)) return {true, 2, failure};
        return {true, 0, {}};
    }
    QStringList commands;
    QByteArray lan4 = R"([{"dst":"192.168.1.0/24","dev":"wlan0","protocol":"kernel","scope":"link"},
                          {"dst":"10.93.0.0/24","dev":"tun0","protocol":"kernel","scope":"link"}])";
    QByteArray lan6 = R"([{"dst":"2001:db8:1::/64","dev":"wlan0","protocol":"kernel"},
                          {"dst":"fe80::/64","dev":"wlan0","protocol":"kernel"}])";
    QByteArray table4, table6, holdRules;
    QString failOn;
    QByteArray failure = "RTNETLINK answers: File exists";
};

class NetworkConfiguratorTest : public ::testing::Test {
protected:
    std::optional<Error> apply(const std::optional<TunnelNetworkSettings> &settings) {
        std::optional<Error> outcome = Error{"never", -1, {}};
        configurator.apply(settings, [&](std::optional<Error> e) { outcome = e; });
        return outcome;
    }
    // Everything into the tunnel, as a pushed redirect-gateway asks.
    static TunnelNetworkSettings settings(const QString &address = "10.93.0.2") {
        TunnelNetworkSettings s;
        s.interfaceName = "tun0";
        s.tunnelRemoteAddress = "198.19.0.1";
        s.mtu = 1400;
        s.ipv4Settings = IPSettings{{{address, 24, {}}}, {{"0.0.0.0", 0, {}}}, {}};
        s.dnsSettings = DNSSettings{{"10.93.0.1"}, {"lab.example"}};
        return s;
    }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    bool resolved = false;
    QStringList logs;
    std::shared_ptr<ResolvConfFile> resolvConf = std::make_shared<ResolvConfFile>(
        ResolvConfFile::Paths{dir.filePath("resolv.conf"), dir.filePath("kept"), dir.filePath("no-netns"),
                              kHostNamespace});
    std::vector<std::optional<QString>> dnsReports;
    LinuxNetworkConfigurator configurator{
        runner,
        {"ip", "resolvectl", [this] { return resolved; }, [this](const QString &l) { logs << l; }, resolvConf,
         [] { return true; },
         [this](const std::optional<QString> &notApplied) { dnsReports.push_back(notApplied); }, nullptr}};
};

// A tunnel killed while it took everything leaves its rules and table; the
// next start turns them into a hold that blocks what the tunnel blocked until
// its own settings are in, and a tunnel that took only some routes leaves
// nothing to hold.
TEST_F(NetworkConfiguratorTest, AKilledTunnelsBlockIsHeldUntilTheNextSettingsAreIn) {
    const QStringList hold4 = {"ip -4 route replace unreachable default table 22093",
                               "ip -4 rule add pref 22092 not fwmark 22092 table 22093"};
    const QStringList release = {"ip -4 rule del pref 22092", "ip -4 route flush table 22093",
                                 "ip -6 rule del pref 22092", "ip -6 route flush table 22093"};
    struct Case {
        const char *name;
        QByteArray table4, table6, holdRules;
        bool held;
    };
    const std::vector<Case> cases = {
        {"took everything of IPv4", "unreachable default metric 4294967295\n", {}, {}, true},
        {"took some routes", "10.8.0.0/24 dev tun0 scope link\n", {}, {}, false},
        {"a hold of an earlier start", {}, {}, "22092:\tnot from all fwmark 0x564c lookup 22093\n", true},
        {"nothing left", {}, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runner->commands.clear();
        runner->table4 = c.table4;
        runner->table6 = c.table6;
        runner->holdRules = c.holdRules;
        EXPECT_EQ(configurator.restoreLeftovers(), c.held);
        EXPECT_EQ(configurator.holding(), c.held);
        const QStringList started = runner->commands;
        // The hold is in place before the old rules and table go.
        const qsizetype flushed = started.indexOf("ip -4 route flush table 22092");
        ASSERT_GE(flushed, 0) << started.join('\n').toStdString();
        EXPECT_EQ(started.contains(hold4.first()), c.held);
        EXPECT_EQ(started.contains(hold4.last()), c.held && c.holdRules.isEmpty()); // one hold rule
        if (c.held) EXPECT_LT(started.indexOf(hold4.first()), flushed);
        if (started.contains(hold4.last())) EXPECT_LT(started.indexOf(hold4.last()), flushed);
        runner->holdRules.clear();
        runner->table4.clear();

        // The next tunnel's settings: every route and rule of its own first, then the hold goes.
        runner->commands.clear();
        EXPECT_FALSE(apply(settings()));
        const qsizetype released = runner->commands.indexOf(release.first());
        EXPECT_EQ(released >= 0, c.held) << runner->commands.join('\n').toStdString();
        if (c.held)
            EXPECT_GT(released, runner->commands.indexOf(
                                    "ip -4 rule add pref 22091 not fwmark 22092 table 22092"));
        EXPECT_FALSE(configurator.holding());
        EXPECT_FALSE(configurator.withdraw());
    }
    // A hold with no settings after it goes with the withdrawal, or when released.
    runner->table4 = "unreachable default metric 4294967295\n";
    ASSERT_TRUE(configurator.restoreLeftovers());
    runner->commands.clear();
    EXPECT_FALSE(configurator.withdraw());
    for (const QString &command : release)
        EXPECT_TRUE(runner->commands.contains(command)) << command.toStdString();
    ASSERT_TRUE(configurator.restoreLeftovers());
    configurator.releaseHold();
    EXPECT_FALSE(configurator.holding());
}

// A stop for a redial leaves what the tunnel took blocked by a hold (the
// client's services and only address literals let through it), put in before
// the tunnel's own rules go; the next program takes it over and lets it go
// once its own settings are in. A tunnel that took only some routes holds nothing.
TEST_F(NetworkConfiguratorTest, AStopForARedialHoldsWhatTheTunnelTookUntilTheNextIsIn) {
    const QStringList pass = {"198.19.0.2", "2001:db8::5", "no-address", "10.0.0.0/8", "198.19.0.2 table 1"};
    const QStringList hold = {"ip -4 route replace unreachable default table 22093",
                              "ip -4 rule add pref 22092 to 198.19.0.2 table main",
                              "ip -4 rule add pref 22092 not fwmark 22092 table 22093",
                              "ip -6 route replace unreachable default table 22093",
                              "ip -6 rule add pref 22092 to 2001:db8::5 table main",
                              "ip -6 rule add pref 22092 not fwmark 22092 table 22093"};
    TunnelNetworkSettings split = settings();
    split.ipv4Settings->includedRoutes = {{"10.8.0.0", 24, {}}};
    struct Case {
        const char *name;
        TunnelNetworkSettings settings;
        bool held;
    };
    for (const Case &c :
         std::vector<Case>{{"took everything", settings(), true}, {"took some routes", split, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(apply(c.settings));
        runner->commands.clear();
        EXPECT_EQ(configurator.withdrawHolding(pass), c.held);
        EXPECT_EQ(configurator.holding(), c.held);
        const QStringList &done = runner->commands;
        const qsizetype tunnelRuleGone =
            done.indexOf("ip -4 rule del pref 22091 not fwmark 22092 table 22092");
        ASSERT_GE(tunnelRuleGone, 0) << done.join('\n').toStdString();
        qsizetype last = -1;
        for (const QString &command : hold) {
            const qsizetype at = done.indexOf(command);
            EXPECT_EQ(at >= 0, c.held) << command.toStdString();
            if (!c.held) continue;
            EXPECT_GT(at, last) << command.toStdString(); // exceptions before the block
            last = at;
        }
        if (c.held) EXPECT_LT(last, tunnelRuleGone);
        EXPECT_EQ(done.filter("pref 22092 to").size(), c.held ? 2 : 0) << done.join('\n').toStdString();
        EXPECT_FALSE(done.contains("ip -4 rule del pref 22092")) << "the hold stays";
        configurator.releaseHold();
    }

    // The next program: a hold in place is taken over with the start and goes
    // once the settings are in; one stopped again for a redial keeps it.
    runner->holdRules = "22092:\tnot from all fwmark 0x564c lookup 22093\n";
    configurator.restoreLeftovers(pass);
    EXPECT_TRUE(configurator.holding());
    runner->commands.clear();
    EXPECT_TRUE(configurator.withdrawHolding(pass));
    EXPECT_TRUE(runner->commands.filter("22093").isEmpty()) << "the hold in place serves";
    runner->commands.clear();
    EXPECT_FALSE(apply(settings()));
    EXPECT_GT(runner->commands.indexOf("ip -4 rule del pref 22092"),
              runner->commands.indexOf("ip -4 rule add pref 22091 not fwmark 22092 table 22092"));
    EXPECT_FALSE(configurator.holding());
    runner->holdRules.clear();
    EXPECT_FALSE(configurator.withdraw());
}

// A path narrower than its link: the routes into the tunnel carry what fits,
// and the device too unless it carries IPv6 (never below IPv6's least there).
TEST_F(NetworkConfiguratorTest, ANarrowPathSizesTheTunnelsRoutesAndItsDevice) {
    struct Case {
        const char *name;
        std::optional<int> deviceMtu, routeMtu;
        bool ipv6;
        QStringList expected; // besides the address, rules and DNS
    };
    for (const Case &c : std::vector<Case>{
             {"a clean path", 1400, std::nullopt, false,
              {"ip link set dev tun0 up mtu 1400", "ip -4 route replace default dev tun0 table 22092"}},
             {"IPv4 only", 1400, 1099, false,
              {"ip link set dev tun0 up mtu 1099", "ip -4 route replace default dev tun0 table 22092 mtu lock 1099"}},
             {"no MTU of its own", std::nullopt, 1099, false,
              {"ip link set dev tun0 up mtu 1099", "ip -4 route replace default dev tun0 table 22092 mtu lock 1099"}},
             {"a path wider than the device", 1400, 1420, false,
              {"ip link set dev tun0 up mtu 1400", "ip -4 route replace default dev tun0 table 22092 mtu lock 1420"}},
             {"with IPv6", 1420, 1145, true,
              {"ip link set dev tun0 up mtu 1280", "ip -4 route replace default dev tun0 table 22092 mtu lock 1145",
               "ip -6 route replace default dev tun0 table 22092 mtu lock 1280"}},
         }) {
        runner->commands.clear();
        TunnelNetworkSettings s = settings();
        s.mtu = c.deviceMtu;
        s.routeMtu = c.routeMtu;
        if (c.ipv6) s.ipv6Settings = IPSettings{{{"fd00:93::2", 64, {}}}, {{"::", 0, {}}}, {}};
        EXPECT_FALSE(apply(s)) << c.name;
        for (const QString &command : c.expected)
            EXPECT_TRUE(runner->commands.contains(command)) << c.name << ": " << command.toStdString() << " in\n"
                                                            << runner->commands.join('\n').toStdString();
        // Taken back without the size: a route is deleted by what it leads to.
        EXPECT_FALSE(apply(std::nullopt)) << c.name;
        EXPECT_TRUE(runner->commands.contains("ip -4 route del default dev tun0 table 22092")) << c.name;
    }
}

TEST_F(NetworkConfiguratorTest, AppliesReappliesWithoutAGapAndWithdrawsInOrder) {
    const QStringList queries{"ip -j -4 route show table main proto kernel",
                              "ip -j -6 route show table main proto kernel"};
    const QStringList routes{
        "ip -4 route replace default dev tun0 table 22092",
        // A socket bound to the outer interface gets no route rather than the main table's.
        "ip -4 route replace unreachable default metric 4294967295 table 22092",
        // IPv4 only: IPv6 answers unreachable rather than leaving outside.
        "ip -6 route replace unreachable default table 22092",
    };
    EXPECT_FALSE(apply(settings()));
    EXPECT_EQ(runner->commands, (queries + QStringList{"ip link set dev tun0 up mtu 1400",
                                                      "ip -4 addr replace 10.93.0.2/24 dev tun0"} +
                                    routes +
                                    QStringList{
                                        // The rules last, once the table is complete; the
                                        // local network's own prefixes keep to the main table.
                                        "ip -4 rule del pref 22090 to 192.168.1.0/24 table main",
                                        "ip -4 rule add pref 22090 to 192.168.1.0/24 table main",
                                        "ip -4 rule del pref 22091 not fwmark 22092 table 22092",
                                        "ip -4 rule add pref 22091 not fwmark 22092 table 22092",
                                        "ip -6 rule del pref 22090 to 2001:db8:1::/64 table main",
                                        "ip -6 rule add pref 22090 to 2001:db8:1::/64 table main",
                                        "ip -6 rule del pref 22090 to fe80::/10 table main",
                                        "ip -6 rule add pref 22090 to fe80::/10 table main",
                                        "ip -6 rule del pref 22091 not fwmark 22092 table 22092",
                                        "ip -6 rule add pref 22091 not fwmark 22092 table 22092",
                                    }));
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();

    // The same settings again (openvpn reconnected): nothing is removed, not even for a moment.
    runner->commands.clear();
    EXPECT_FALSE(apply(settings()));
    EXPECT_EQ(runner->commands, (queries + QStringList{"ip link set dev tun0 up mtu 1400",
                                                       "ip -4 addr replace 10.93.0.2/24 dev tun0"} +
                                     routes));

    // A new address: the old one goes only after the new one is there.
    runner->commands.clear();
    EXPECT_FALSE(apply(settings("10.93.0.7")));
    EXPECT_EQ(runner->commands, (queries + QStringList{"ip link set dev tun0 up mtu 1400",
                                                       "ip -4 addr replace 10.93.0.7/24 dev tun0"} +
                                     routes + QStringList{"ip -4 addr del 10.93.0.2/24 dev tun0"}));

    runner->commands.clear();
    TunnelNetworkSettings pause;
    pause.tunnelRemoteAddress = "0.0.0.0";
    EXPECT_FALSE(apply(pause));
    EXPECT_EQ(runner->commands, (QStringList{
                                    "ip -6 rule del pref 22091 not fwmark 22092 table 22092",
                                    "ip -6 rule del pref 22090 to fe80::/10 table main",
                                    "ip -6 rule del pref 22090 to 2001:db8:1::/64 table main",
                                    "ip -4 rule del pref 22091 not fwmark 22092 table 22092",
                                    "ip -4 rule del pref 22090 to 192.168.1.0/24 table main",
                                    "ip -6 route del unreachable default table 22092",
                                    "ip -4 route del unreachable default metric 4294967295 table 22092",
                                    "ip -4 route del default dev tun0 table 22092",
                                    "ip -4 addr del 10.93.0.7/24 dev tun0",
                                }));
    runner->commands.clear();
    EXPECT_FALSE(apply(std::nullopt)); // nothing left to withdraw
    EXPECT_TRUE(runner->commands.isEmpty());
}

// IPv6 is held back only when IPv4 goes wholly into a tunnel that does not carry IPv6.
TEST_F(NetworkConfiguratorTest, IPv6IsBlockedOutsideAnIPv4OnlyTunnel) {
    const QString block = "ip -6 route replace unreachable default table 22092";
    struct Case {
        const char *name;
        std::optional<IPSettings> ipv4, ipv6;
        bool blocked;
    };
    const IPSettings v4All{{{"10.93.0.2", 24, {}}}, {{"0.0.0.0", 0, {}}}, {}};
    const IPSettings v4Split{{{"10.93.0.2", 24, {}}}, {{"10.93.0.0", 16, {}}}, {}};
    const IPSettings v6All{{{"fd00::2", 64, {}}}, {{"::", 0, {}}}, {}};
    const IPSettings v6Split{{{"fd00::2", 64, {}}}, {{"fd00::", 48, {}}}, {}};
    for (const Case &c : {Case{"IPv4 everything, no IPv6", v4All, {}, true},
                          Case{"IPv4 everything, some IPv6", v4All, v6Split, true},
                          Case{"both everything", v4All, v6All, false},
                          Case{"IPv4 split", v4Split, {}, false}}) {
        SCOPED_TRACE(c.name);
        runner->commands.clear();
        TunnelNetworkSettings s = settings();
        s.ipv4Settings = c.ipv4;
        s.ipv6Settings = c.ipv6;
        EXPECT_FALSE(apply(s));
        EXPECT_EQ(runner->commands.contains(block), c.blocked) << runner->commands.join('\n').toStdString();
        EXPECT_EQ(runner->commands.contains("ip -6 route replace default dev tun0 table 22092"),
                  c.ipv6 == v6All);
        EXPECT_FALSE(configurator.withdraw());
    }
}

TEST_F(NetworkConfiguratorTest, AWithdrawalReportsWhatStaysButNotWhatIsGoneAlready) {
    EXPECT_FALSE(apply(settings()));
    runner->failOn = "addr del";
    runner->failure = "RTNETLINK answers: Cannot assign requested address"; // the device took it along
    EXPECT_FALSE(configurator.withdraw());
    EXPECT_FALSE(apply(settings()));
    runner->failure = "RTNETLINK answers: Operation not permitted";
    const auto error = configurator.withdraw();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains("Operation not permitted")) << error->message.toStdString();
}

TEST_F(NetworkConfiguratorTest, WithoutResolvedDnsGoesIntoResolvConfAndComesBack) {
    {
        QFile original(dir.filePath("resolv.conf"));
        ASSERT_TRUE(original.open(QIODevice::WriteOnly));
        original.write("nameserver 192.168.1.1\n");
    }
    auto read = [&] {
        QFile file(dir.filePath("resolv.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_FALSE(apply(settings()));
    EXPECT_TRUE(read().contains("nameserver 10.93.0.1\nsearch lab.example\n")) << read().toStdString();
    EXPECT_FALSE(read().contains("192.168.1.1"));
    EXPECT_FALSE(apply(settings("10.93.0.7"))); // a reconnection keeps the original kept
    TunnelNetworkSettings noDns = settings();
    noDns.dnsSettings.reset();
    EXPECT_FALSE(apply(noDns)); // settings without DNS put the original back
    EXPECT_EQ(read(), QByteArray("nameserver 192.168.1.1\n"));
    EXPECT_FALSE(apply(settings()));
    EXPECT_FALSE(configurator.withdraw());
    EXPECT_EQ(read(), QByteArray("nameserver 192.168.1.1\n"));
    EXPECT_TRUE(QDir(dir.filePath("kept")).entryList({"*.orig"}, QDir::System | QDir::Files).isEmpty());
}

// Whether the DNS servers are in place is told after each apply that brings
// them: a resolv.conf that cannot be written (here, its folder is gone) says why.
TEST_F(NetworkConfiguratorTest, DnsThatCannotBeWrittenIsReported) {
    {
        QFile original(dir.filePath("resolv.conf"));
        ASSERT_TRUE(original.open(QIODevice::WriteOnly));
        original.write("nameserver 192.168.1.1\n");
    }
    EXPECT_FALSE(apply(settings()));
    ASSERT_EQ(dnsReports.size(), 1u);
    EXPECT_EQ(dnsReports.back(), std::nullopt);
    EXPECT_FALSE(configurator.withdraw());

    std::vector<std::optional<QString>> reports;
    LinuxNetworkConfigurator unwritable{
        runner,
        {"ip", "resolvectl", [this] { return resolved; }, [](const QString &) {},
         std::make_shared<ResolvConfFile>(ResolvConfFile::Paths{dir.filePath("gone/resolv.conf"),
                                                                dir.filePath("kept"),
                                                                dir.filePath("no-netns"), kHostNamespace}),
         [] { return true; },
         [&](const std::optional<QString> &notApplied) { reports.push_back(notApplied); }, nullptr}};
    std::optional<Error> outcome = Error{"never", -1, {}};
    unwritable.apply(settings(), [&](std::optional<Error> e) { outcome = e; });
    EXPECT_FALSE(outcome) << "the tunnel itself still comes up";
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports.back().has_value());
    EXPECT_FALSE(reports.back()->isEmpty());
    resolved = true; // systemd-resolved takes them
    unwritable.apply(settings(), [&](std::optional<Error> e) { outcome = e; });
    EXPECT_FALSE(outcome);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), std::nullopt);
}

// An ordinary user's tunnel hands its DNS to a delegate (the helper), whether
// or not systemd-resolved runs: neither takes it from this user directly.
// What the delegate put in place is taken back once, when the settings drop
// their DNS or are withdrawn; one it refused is told and never taken back.
TEST_F(NetworkConfiguratorTest, AnOrdinaryUsersDnsGoesThroughItsDelegateAndIsTakenBack) {
    struct Delegate : DnsDelegate {
        std::optional<QString> refusal;
        QStringList calls;
        std::optional<QString> set(const QString &device, const QStringList &servers,
                                   const QStringList &domains) override {
            calls << "set " + device + " " + servers.join(',') + " " + domains.join(',');
            return refusal;
        }
        void revert() override { calls << "revert"; }
    };
    for (const bool resolvedRuns : {false, true}) {
        SCOPED_TRACE(resolvedRuns ? "systemd-resolved runs" : "no systemd-resolved");
        resolved = resolvedRuns;
        auto delegate = std::make_shared<Delegate>();
        std::vector<std::optional<QString>> reports;
        LinuxNetworkConfigurator userTunnel{
            runner,
            {"ip", "resolvectl", [this] { return resolved; }, [](const QString &) {}, resolvConf,
             [] { return true; },
             [&](const std::optional<QString> &notApplied) { reports.push_back(notApplied); }, delegate}};
        runner->commands.clear();
        std::optional<Error> outcome = Error{"never", -1, {}};
        userTunnel.apply(settings(), [&](std::optional<Error> e) { outcome = e; });
        EXPECT_FALSE(outcome);
        EXPECT_EQ(delegate->calls, QStringList{"set tun0 10.93.0.1 lab.example"});
        EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt}));
        EXPECT_FALSE(QFile::exists(dir.filePath("resolv.conf")));
        for (const QString &command : runner->commands)
            EXPECT_FALSE(command.startsWith("resolvectl")) << command.toStdString();
        TunnelNetworkSettings noDns = settings();
        noDns.dnsSettings.reset();
        userTunnel.apply(noDns, [&](std::optional<Error> e) { outcome = e; });
        EXPECT_EQ(delegate->calls.mid(1), QStringList{"revert"});
        userTunnel.apply(settings(), [&](std::optional<Error> e) { outcome = e; });
        EXPECT_FALSE(userTunnel.withdraw());
        EXPECT_EQ(delegate->calls.mid(2), (QStringList{"set tun0 10.93.0.1 lab.example", "revert"}));

        delegate->calls.clear();
        delegate->refusal = QStringLiteral("the helper cannot be reached");
        userTunnel.apply(settings(), [&](std::optional<Error> e) { outcome = e; });
        EXPECT_FALSE(outcome) << "the tunnel itself still comes up";
        EXPECT_EQ(reports.back(), delegate->refusal);
        EXPECT_FALSE(userTunnel.withdraw());
        EXPECT_EQ(delegate->calls, QStringList{"set tun0 10.93.0.1 lab.example"});
    }
}

TEST_F(NetworkConfiguratorTest, UsesResolvedWhenItRunsAndTheLastInterfaceWhenNoneIsNamed) {
    resolved = true;
    TunnelNetworkSettings s = settings();
    s.interfaceName.clear();
    EXPECT_TRUE(apply(s)); // no interface known yet
    EXPECT_FALSE(apply(settings()));
    EXPECT_TRUE(runner->commands.contains("resolvectl dns tun0 10.93.0.1"));
    EXPECT_TRUE(runner->commands.contains("resolvectl domain tun0 lab.example"));
    runner->commands.clear();
    EXPECT_FALSE(apply(s));
    EXPECT_FALSE(runner->commands.contains("resolvectl revert tun0")); // still wanted
    EXPECT_TRUE(runner->commands.contains("ip -4 addr replace 10.93.0.2/24 dev tun0"));
    s.dnsSettings.reset();
    runner->commands.clear();
    EXPECT_FALSE(apply(s));
    EXPECT_TRUE(runner->commands.contains("resolvectl revert tun0"));
}

TEST_F(NetworkConfiguratorTest, AFailingCommandIsReportedWithItsOutput) {
    runner->failOn = "addr replace";
    TunnelNetworkSettings s = settings();
    s.ipv4Settings->excludedRoutes = {{"198.19.0.1", 32, {}}};
    const auto error = apply(s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, QLatin1String(LinuxNetworkConfigurator::kErrorDomain));
    EXPECT_TRUE(error->message.contains("RTNETLINK answers: File exists")) << error->message.toStdString();
    runner->commands.clear();
    configurator.withdraw(); // what was added before the failure goes
    EXPECT_EQ(runner->commands, QStringList{"ip -4 route del 198.19.0.1/32 via 198.18.0.1 dev veth0 table 22092"});
}

// Pushed routes live in the tunnel's table, the local network's prefixes keep
// to the main table by rules of their own: a pushed route within the local
// network is refused with a note, and nothing is ever replaced or removed in
// the main table.
TEST_F(NetworkConfiguratorTest, PushedRoutesNeverTakeOrTouchTheLocalNetwork) {
    struct Case {
        const char *name;
        IPRoute pushed;
        bool applied;
    };
    for (const Case &c : {Case{"equal to the local network", {"192.168.1.0", 24, {}}, false},
                          Case{"within it", {"192.168.1.128", 25, {}}, false},
                          Case{"a host in it", {"192.168.1.7", 32, {}}, false},
                          Case{"around it (the local network is more specific)", {"192.168.0.0", 16, {}}, true},
                          Case{"beside it", {"10.20.0.0", 16, {}}, true}}) {
        SCOPED_TRACE(c.name);
        runner->commands.clear();
        logs.clear();
        TunnelNetworkSettings s = settings();
        s.ipv4Settings->includedRoutes = {c.pushed};
        EXPECT_FALSE(apply(s));
        const QString route = QStringLiteral("%1/%2 dev tun0 table 22092").arg(c.pushed.destination).arg(c.pushed.prefixLength);
        EXPECT_EQ(runner->commands.contains("ip -4 route replace " + route), c.applied)
            << runner->commands.join('\n').toStdString();
        EXPECT_EQ(logs.size(), c.applied ? 0 : 1) << logs.join('\n').toStdString();
        if (!c.applied) EXPECT_TRUE(logs.value(0).contains("192.168.1.0/24 on wlan0")) << logs.value(0).toStdString();
        EXPECT_FALSE(configurator.withdraw());
        for (const QString &command : std::as_const(runner->commands))
            if (command.contains(" route ") && !command.contains(" show ") && !command.contains(" get "))
                EXPECT_TRUE(command.endsWith(" table 22092")) << command.toStdString();
    }
}

TEST(ResolvConfFileTest, OnlyAddressesBecomeNameserverLinesInTheirUsualForm) {
    QStringList lines;
    for (const QByteArray &line :
         ResolvConfFile::contents({"10.93.0.1", "2001:DB8:0:0::1", " 192.0.2.1 ", "bogus", "256.1.1.1",
                                   "1.2.3.4\nnameserver 6.6.6.6", "fd00::1/64", ""},
                                  {})
             .split('\n'))
        if (line.startsWith("nameserver")) lines << QString::fromLatin1(line);
    EXPECT_EQ(lines, (QStringList{"nameserver 10.93.0.1", "nameserver 2001:db8::1", "nameserver 192.0.2.1"}));
}

TEST(ResolvConfFileTest, KeepsTheOriginalFileOrLinkAndPutsItBackOnlyOverItsOwnFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("resolv.conf");
    const ResolvConfFile::Paths paths{path, dir.filePath("kept"), dir.filePath("no-netns"), kHostNamespace};
    auto read = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto writeOriginal = [&](const QByteArray &text) {
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    };

    // A regular file: its text and mode come back.
    writeOriginal("nameserver 192.168.1.1\n");
    {
        ResolvConfFile file(paths);
        EXPECT_FALSE(
            file.write({"10.93.0.1", "bogus\nnameserver 6.6.6.6", "fd00::1"}, {"lab.example", "x y"}));
        EXPECT_EQ(read(), ResolvConfFile::contents({"10.93.0.1", "fd00::1"}, {"lab.example"}));
        EXPECT_FALSE(read().contains("6.6.6.6")); // a value that is no address gets no line
        EXPECT_FALSE(QFileInfo(dir.filePath("kept")).permissions() & (QFile::ReadOther | QFile::ReadGroup));
    }
    // The tunnel crashed: the next one's start puts the original back.
    EXPECT_FALSE(ResolvConfFile(paths).restore());
    EXPECT_EQ(read(), QByteArray("nameserver 192.168.1.1\n"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);
    EXPECT_TRUE(QDir(dir.filePath("kept")).entryList({"*.orig"}, QDir::System | QDir::Files).isEmpty());
    EXPECT_FALSE(ResolvConfFile(paths).restore()); // nothing kept: nothing to do

    // A symbolic link (a resolver manager's file): the link comes back, not a copy.
    ASSERT_TRUE(QFile::remove(path));
    writeOriginal("x");
    QFile::rename(path, dir.filePath("managed.conf"));
    ASSERT_TRUE(QFile::link(dir.filePath("managed.conf"), path));
    ResolvConfFile linked(paths);
    EXPECT_FALSE(linked.write({"10.93.0.1"}, {}));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(linked.restore());
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), dir.filePath("managed.conf"));

    // Someone else replaced our file meanwhile: theirs stays, the stale original is dropped.
    writeOriginal("nameserver 192.168.1.1\n");
    ResolvConfFile replaced(paths);
    EXPECT_FALSE(replaced.write({"10.93.0.1"}, {}));
    writeOriginal("nameserver 172.16.0.1\n");
    EXPECT_FALSE(replaced.restore());
    EXPECT_EQ(read(), QByteArray("nameserver 172.16.0.1\n"));
    EXPECT_TRUE(QDir(dir.filePath("kept")).entryList({"*.orig"}, QDir::System | QDir::Files).isEmpty());
}

// Two tunnels, each with a resolv.conf of its own (namespaces with their own
// file), keep an original each; a file of ours with no backup (kept where a
// reboot cleared it, or lost) never stays: the last original, else the
// system's resolver, else no server at all replaces it.
TEST(ResolvConfFileTest, EachFileKeepsItsOwnOriginalAndAnOrphanOfOursNeverStays) {
    QTemporaryDir dir;
    auto paths = [&](const QString &name) {
        ResolvConfFile::Paths p{dir.filePath(name), dir.filePath("kept"), dir.filePath("no-netns"), kHostNamespace};
        p.systemResolvers = {dir.filePath("system/stub-resolv.conf")};
        return p;
    };
    auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto writeFile = [&](const QString &name, const QByteArray &text) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile::remove(dir.filePath(name));
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    writeFile("a.conf", "nameserver 192.168.1.1\n");
    writeFile("b.conf", "nameserver 172.16.0.1\n");
    EXPECT_FALSE(ResolvConfFile(paths("a.conf")).write({"10.93.0.1"}, {}));
    EXPECT_FALSE(ResolvConfFile(paths("b.conf")).write({"10.94.0.1"}, {}));
    EXPECT_FALSE(ResolvConfFile(paths("a.conf")).restore());
    EXPECT_FALSE(ResolvConfFile(paths("b.conf")).restore());
    EXPECT_EQ(read("a.conf"), QByteArray("nameserver 192.168.1.1\n"));
    EXPECT_EQ(read("b.conf"), QByteArray("nameserver 172.16.0.1\n"));

    // A file of ours whose backup is gone: the last original put back returns.
    EXPECT_FALSE(ResolvConfFile(paths("a.conf")).write({"10.93.0.1"}, {}));
    for (const QString &kept : QDir(dir.filePath("kept")).entryList({"*.orig"}, QDir::Files | QDir::System))
        ASSERT_TRUE(QFile::remove(dir.filePath("kept/" + kept)));
    EXPECT_FALSE(ResolvConfFile(paths("a.conf")).restore());
    EXPECT_EQ(read("a.conf"), QByteArray("nameserver 192.168.1.1\n"));

    // Never an original known: the system's own resolver settings, as a link.
    writeFile("c.conf", ResolvConfFile::contents({"10.95.0.1"}, {}));
    writeFile("system/stub-resolv.conf", "nameserver 127.0.0.53\n");
    EXPECT_FALSE(ResolvConfFile(paths("c.conf")).restore());
    EXPECT_EQ(QFileInfo(dir.filePath("c.conf")).symLinkTarget(), dir.filePath("system/stub-resolv.conf"));
    // Nor any of the system's: no server rather than the tunnel's.
    QFile::remove(dir.filePath("c.conf"));
    QFile::remove(dir.filePath("system/stub-resolv.conf"));
    writeFile("c.conf", ResolvConfFile::contents({"10.95.0.1"}, {}));
    EXPECT_FALSE(ResolvConfFile(paths("c.conf")).restore());
    EXPECT_FALSE(read("c.conf").contains("nameserver"));
    EXPECT_FALSE(read("c.conf").isEmpty());
    // That placeholder is ours too, never an original: a tunnel over it and
    // its end keep nothing of it, and once the system has a resolver file an
    // orphan of ours becomes that, not the placeholder.
    const QByteArray placeholder = read("c.conf");
    EXPECT_FALSE(ResolvConfFile(paths("c.conf")).write({"10.96.0.1"}, {}));
    EXPECT_FALSE(ResolvConfFile(paths("c.conf")).restore());
    EXPECT_EQ(read("c.conf"), placeholder);
    for (const QString &kept : QDir(dir.filePath("kept")).entryList(QDir::Files | QDir::System)) {
        QFile file(dir.filePath("kept/" + kept));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_NE(file.readAll(), placeholder) << kept.toStdString();
    }
    writeFile("system/stub-resolv.conf", "nameserver 127.0.0.53\n");
    writeFile("c.conf", ResolvConfFile::contents({"10.95.0.1"}, {}));
    EXPECT_FALSE(ResolvConfFile(paths("c.conf")).restore());
    EXPECT_EQ(QFileInfo(dir.filePath("c.conf")).symLinkTarget(), dir.filePath("system/stub-resolv.conf"));
}

// Where PID 1's network namespace cannot be read (a container, a hardened
// /proc), this may be a namespace of its own: the host's file is left alone.
TEST(ResolvConfFileTest, WhenTheHostsNamespaceCannotBeToldTheFileIsLeftAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("resolv.conf");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("nameserver 192.168.1.1\n");
    }
    ResolvConfFile::Paths paths{path, dir.filePath("kept"), dir.filePath("no-netns")};
    paths.initNetworkNamespace = dir.filePath("unreadable/ns/net");
    const auto error = ResolvConfFile(paths).write({"10.93.0.1"}, {});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains("left alone")) << error->message.toStdString();
    QFile unchanged(path);
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), QByteArray("nameserver 192.168.1.1\n"));
}

TEST(ResolvConfFileTest, InANetworkNamespaceOfItsOwnTheHostsFileIsLeftAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("resolv.conf");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("nameserver 192.168.1.1\n");
    }
    // ip(8)'s folder of named namespaces, holding the one this process runs in.
    ASSERT_TRUE(QDir(dir.path()).mkdir("netns"));
    ASSERT_TRUE(QFile::link("/proc/self/ns/net", dir.filePath("netns/lab")));
    ResolvConfFile file({path, dir.filePath("kept"), dir.filePath("netns"), kHostNamespace});
    const auto error = file.write({"10.93.0.1"}, {});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains("left alone")) << error->message.toStdString();
    QFile unchanged(path);
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), QByteArray("nameserver 192.168.1.1\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("kept")));
}

} // namespace
} // namespace vorlan::tunnel
