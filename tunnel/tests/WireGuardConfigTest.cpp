// The WireGuard configuration the tunnel program accepts (the SDK's, and
// nothing beyond its keys), the UAPI texts, the interface's settings, and
// when a peer counts as connected, alive or silent.
#include "tunnel/wireguard/WireGuardAdapter.h"
#include "tunnel/wireguard/WireGuardConfig.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel::wireguard {
namespace {

const QByteArray kKeyA = QByteArray(32, 'a'), kKeyB = QByteArray(32, 'b');

QByteArray config(const QByteArray &extraInterface = {}, const QByteArray &extraPeer = {}) {
    return "[Interface]\nPrivateKey = " + kKeyA.toBase64() + "\nAddress = 10.94.0.2/32, fd00:94::2/128\n" +
           "DNS = 10.94.0.1\n" + extraInterface + "\n[Peer]\nPublicKey = " + kKeyB.toBase64() +
           "\nEndpoint = 198.19.0.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n" + extraPeer;
}

TEST(WireGuardConfig, ReadsTheSdksConfigurationAndRefusesEverythingElse) {
    const auto parsed = parseWireGuardConfig(config());
    ASSERT_TRUE(parsed) << parsed.error().message.toStdString();
    EXPECT_EQ(parsed.value().privateKey, kKeyA);
    EXPECT_EQ(parsed.value().peerPublicKey, kKeyB);
    EXPECT_EQ(parsed.value().endpointAddress, "198.19.0.1");
    EXPECT_EQ(parsed.value().endpointPort, 51820);
    EXPECT_EQ(parsed.value().dns, QStringList{"10.94.0.1"});
    EXPECT_EQ(parsed.value().persistentKeepalive, kPersistentKeepalive);
    ASSERT_TRUE(parseWireGuardConfig(config({}, "Endpoint = [2001:db8::1]:443\n")));

    struct Case {
        const char *what;
        QByteArray text;
    };
    const Case refused[] = {
        {"a hook that runs a program", config("PostUp = touch /tmp/x\n")},
        {"a second peer", config({}, "[Peer]\nPublicKey = " + kKeyA.toBase64() + "\n")},
        {"a short key", config({}, "PublicKey = YWJj\n")},
        {"a host name as endpoint", config({}, "Endpoint = vpn.example:51820\n")},
        {"an endpoint without port", config({}, "Endpoint = 198.19.0.1\n")},
        {"an address with a scope", config("Address = fe80::1%eth0/64\n")},
        {"a prefix out of range", config({}, "AllowedIPs = 10.0.0.0/33\n")},
        {"a DNS name", config("DNS = dns.example\n")},
        {"an MTU too small for IPv6", config("MTU = 576\n")},
        {"a setting outside a section", "PrivateKey = " + kKeyA.toBase64() + "\n" + config()},
        {"no endpoint", config().replace("Endpoint = 198.19.0.1:51820\n", "")},
    };
    for (const Case &c : refused) {
        const auto result = parseWireGuardConfig(c.text);
        EXPECT_FALSE(result) << c.what;
        if (!result) EXPECT_FALSE(result.error().message.contains(kKeyA.toBase64())) << c.what;
    }
}

TEST(WireGuardConfig, SetsKeyMarkAndOnePeerAndReadsTheFirstPeersFigures) {
    const auto parsed = parseWireGuardConfig(config({}, "Endpoint = [2001:db8::1]:443\n"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(uapiSetRequest(parsed.value(), 22092),
              "set=1\nprivate_key=" + kKeyA.toHex() + "\nfwmark=22092\nreplace_peers=true\npublic_key=" +
                  kKeyB.toHex() +
                  "\nendpoint=[2001:db8::1]:443\npersistent_keepalive_interval=25\nreplace_allowed_ips=true\n"
                  "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n\n");

    const QByteArray answer = "private_key=" + kKeyA.toHex() + "\nlisten_port=40000\npublic_key=" + kKeyB.toHex() +
                              "\nlast_handshake_time_sec=1700000000\nrx_bytes=92\ntx_bytes=148\n"
                              "public_key=" + kKeyA.toHex() + "\nrx_bytes=5\nerrno=0\n\n";
    const auto status = parseUapiGet(answer);
    ASSERT_TRUE(status) << status.error().message.toStdString();
    EXPECT_EQ(status.value().lastHandshakeSeconds, 1700000000);
    EXPECT_EQ(status.value().rxBytes, 92u);
    EXPECT_EQ(status.value().txBytes, 148u);
    EXPECT_FALSE(parseUapiGet("errno=0\n\n")) << "no peer";
    EXPECT_FALSE(parseUapiGet("public_key=00\nerrno=19\n\n"));
    EXPECT_FALSE(parseUapiGet("public_key=00\nrx_bytes=1\n")) << "cut short";
}

TEST(WireGuardConfig, SettingsCarryIPv6OnlyWhereTheTunnelHasIt) {
    const auto both = parseWireGuardConfig(config());
    ASSERT_TRUE(both);
    const TunnelNetworkSettings settings = networkSettings(both.value(), "tunwg1");
    EXPECT_EQ(settings.interfaceName, "tunwg1");
    ASSERT_TRUE(settings.ipv4Settings && settings.ipv6Settings);
    EXPECT_EQ(settings.ipv4Settings->includedRoutes, (QList<IPRoute>{{"0.0.0.0", 0, {}}}));
    EXPECT_EQ(settings.ipv6Settings->addresses, (QList<IPAddressSetting>{{"fd00:94::2", 128, {}}}));
    EXPECT_EQ(settings.dnsSettings->servers, QStringList{"10.94.0.1"});

    auto v4 = parseWireGuardConfig(config().replace(", fd00:94::2/128", "").replace(", ::/0", ""));
    ASSERT_TRUE(v4);
    // No IPv6 settings: the configurator makes IPv6 unreachable beside the tunnel.
    EXPECT_FALSE(networkSettings(v4.value(), "tunwg1").ipv6Settings);
}

TEST(WireGuardPeerWatch, ConnectedOnTheFirstHandshakeSilentOnlyAfterTheLimitWithoutASign) {
    PeerWatch watch(std::chrono::seconds(4));
    using V = PeerWatch::Verdict;
    struct Step {
        qint64 handshake;
        quint64 rx;
        qint64 atMs;
        V expected;
    };
    const Step steps[] = {
        {0, 0, 0, V::Waiting},          {0, 0, 9000, V::Waiting},     {100, 92, 9500, V::Connected},
        {100, 92, 13000, V::Alive},     {100, 124, 13400, V::Alive},  // keepalive from the server
        {100, 124, 17300, V::Alive},    {100, 124, 17500, V::Silent}, // 4.1 s without a sign
        {220, 216, 17600, V::Alive},                                   // a new handshake: alive again
    };
    for (const Step &s : steps)
        EXPECT_EQ(watch.observe({s.handshake, s.rx, 0}, s.atMs), s.expected) << "at " << s.atMs;
    static_assert(kSilenceLimit == 160 && kSilenceLimit < kRejectAfterTime);
}

} // namespace
} // namespace vorlan::tunnel::wireguard
