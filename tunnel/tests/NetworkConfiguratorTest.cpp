// The ip and resolvectl commands that settings turn into, and their undoing.
#include "tunnel/LinuxNetworkConfigurator.h"
#include "tunnel/tests/TunnelFakes.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

class ScriptedRunner : public CommandRunner {
public:
    CommandResult run(const QStringList &argv) override {
        commands << argv.join(' ');
        if (argv.contains("get"))
            return {true, 0, R"([{"dst":"198.19.0.1","gateway":"198.18.0.1","dev":"veth0"}])"};
        if (!failOn.isEmpty() && argv.join(' ').contains(failOn))
            return {true, 2, "RTNETLINK answers: File exists"};
        return {true, 0, {}};
    }
    QStringList commands;
    QString failOn;
};

class NetworkConfiguratorTest : public ::testing::Test {
protected:
    std::optional<Error> apply(const std::optional<TunnelNetworkSettings> &settings) {
        std::optional<Error> outcome = Error{"never", -1, {}};
        configurator.apply(settings, [&](std::optional<Error> e) { outcome = e; });
        return outcome;
    }
    static TunnelNetworkSettings settings() {
        TunnelNetworkSettings s;
        s.interfaceName = "tun0";
        s.tunnelRemoteAddress = "198.19.0.1";
        s.mtu = 1400;
        s.ipv4Settings = IPSettings{{{"10.93.0.2", 24, {}}}, {{"0.0.0.0", 1, {}}}, {{"198.19.0.1", 32, {}}}};
        s.dnsSettings = DNSSettings{{"10.93.0.1"}, {"lab.example"}};
        return s;
    }

    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    bool resolved = false;
    QStringList logs;
    LinuxNetworkConfigurator configurator{
        runner, {"ip", "resolvectl", [this] { return resolved; }, [this](const QString &l) { logs << l; }}};
};

TEST_F(NetworkConfiguratorTest, AppliesAndWithdrawsInOrder) {
    EXPECT_FALSE(apply(settings()));
    EXPECT_EQ(runner->commands, (QStringList{
                                    "ip link set dev tun0 up mtu 1400",
                                    "ip -j -4 route get 198.19.0.1",
                                    "ip -4 route replace 198.19.0.1/32 via 198.18.0.1 dev veth0",
                                    "ip -4 addr replace 10.93.0.2/24 dev tun0",
                                    "ip -4 route replace 0.0.0.0/1 dev tun0",
                                }));
    EXPECT_EQ(logs, QStringList{"DNS servers 10.93.0.1 left untouched: systemd-resolved is not running"});

    runner->commands.clear();
    TunnelNetworkSettings pause;
    pause.tunnelRemoteAddress = "0.0.0.0";
    EXPECT_FALSE(apply(pause));
    EXPECT_EQ(runner->commands, (QStringList{
                                    "ip -4 route del 0.0.0.0/1 dev tun0",
                                    "ip -4 addr del 10.93.0.2/24 dev tun0",
                                    "ip -4 route del 198.19.0.1/32 via 198.18.0.1 dev veth0",
                                }));
    runner->commands.clear();
    EXPECT_FALSE(apply(std::nullopt)); // nothing left to withdraw
    EXPECT_TRUE(runner->commands.isEmpty());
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
    EXPECT_TRUE(runner->commands.contains("resolvectl revert tun0"));
    EXPECT_TRUE(runner->commands.contains("ip -4 addr replace 10.93.0.2/24 dev tun0"));
}

TEST_F(NetworkConfiguratorTest, AFailingCommandIsReportedWithItsOutput) {
    runner->failOn = "addr replace";
    const auto error = apply(settings());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, QLatin1String(LinuxNetworkConfigurator::kErrorDomain));
    EXPECT_TRUE(error->message.contains("RTNETLINK answers: File exists")) << error->message.toStdString();
    runner->commands.clear();
    configurator.withdraw(); // what was added before the failure goes
    EXPECT_EQ(runner->commands, QStringList{"ip -4 route del 198.19.0.1/32 via 198.18.0.1 dev veth0"});
}

} // namespace
} // namespace vorlan::tunnel
