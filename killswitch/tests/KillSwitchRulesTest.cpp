// The kill-switch ruleset: byte for byte against a fixture for a known
// server, then what changes with the protocol and the address.
#include "killswitch/KillSwitchRules.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace vorlan::killswitch {
namespace {

// Any change to the generated text fails here, whitespace and rule order included, so a deliberate
// change to build() needs a new fixture with it.
TEST(KillSwitchRules, MatchesTheFixtureForAKnownServer) {
    const QString fixturePath = vorlan::testing::sourceDir() +
                                QStringLiteral("/killswitch/tests/fixtures/killswitch-udp-10.77.0.2.nft");
    QFile fixture(fixturePath);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << qPrintable(fixturePath);
    const auto rules = KillSwitchRules::build(QStringLiteral("10.77.0.2"), QStringLiteral("UDP"), 1194);
    ASSERT_TRUE(rules.ok());
    const QByteArray actual = rules.value().toUtf8();
    // Leaves the generated text in the build directory, where it can be compared with the fixture.
    // The test fails whether or not that file can be written.
    if (actual != fixture.readAll()) {
        const QString actualPath =
            vorlan::testing::buildDir() + QStringLiteral("/killswitch-udp-10.77.0.2.actual.nft");
        QFile out(actualPath);
        if (out.open(QIODevice::WriteOnly)) out.write(actual);
        FAIL() << "generated rules differ from the fixture; see " << qPrintable(actualPath);
    }
}

TEST(KillSwitchRules, ServerRulesFollowProtocolPortAndAddress) {
    // `present` and `absent` are plain substrings, so tabs and line breaks in them carry meaning.
    // "accept\n\t\tip" pins two rules as neighbours, and "\tip daddr" finds only rules that begin
    // with the address, not the DHCP rule that has it after the ports. 2001:0DB8:0:0::0001 must
    // come out in its short form, 2001:db8::1.
    struct Case {
        const char *address;
        const char *protocol;
        quint16 port;
        QStringList present;
        QStringList absent;
    } cases[] = {
        // Only the dialled protocol and port of the server pass, in both directions.
        {"198.51.100.7",
         "TCP",
         443,
         {"ip saddr 198.51.100.7 tcp sport 443 accept", "ip daddr 198.51.100.7 tcp dport 443 accept"},
         {"l4proto", "udp sport 443", "udp dport 443"}},
        {"198.51.100.7",
         "UDP",
         1194,
         {"ip saddr 198.51.100.7 udp sport 1194 accept", "ip daddr 198.51.100.7 udp dport 1194 accept"},
         {"l4proto", "tcp"}},
        {"198.51.100.7", "WireGuard", 51820, {"ip daddr 198.51.100.7 udp dport 51820 accept"}, {"tcp"}},
        // The dialled server's echo requests and their replies, and no other ICMP of it.
        {"198.51.100.7",
         "WireGuard",
         51820,
         {"ip daddr 198.51.100.7 udp dport 51820 accept\n\t\tip daddr 198.51.100.7 icmp type echo-request accept\n",
          "ip saddr 198.51.100.7 udp sport 51820 accept\n\t\tip saddr 198.51.100.7 icmp type echo-reply accept\n"},
         {"icmp accept", "icmp type echo-reply accept\n\t\tudp sport 68", "saddr 198.51.100.7 icmp type echo-request",
          "daddr 198.51.100.7 icmp type echo-reply", "icmpv6 type echo"}},
        {"2001:db8::7",
         "IKEV",
         0,
         {"ip6 daddr 2001:db8::7 meta l4proto esp accept\n\t\tip6 daddr 2001:db8::7 icmpv6 type echo-request accept\n",
          "ip6 saddr 2001:db8::7 icmpv6 type echo-reply accept"},
         {"icmp type", "icmpv6 type echo-request accept\n\t\tip6"}},
        {"198.51.100.7",
         "IKEV",
         0,
         {"ip daddr 198.51.100.7 udp dport { 500, 4500 } accept",
          "ip saddr 198.51.100.7 udp sport { 500, 4500 } accept",
          "ip daddr 198.51.100.7 meta l4proto esp accept", "ip saddr 198.51.100.7 meta l4proto esp accept"},
         {"l4proto udp"}},
        // IKEv2 and IPSec always use their own ports, whatever is passed.
        {"198.51.100.7", "IPSEC", 1194, {"ip daddr 198.51.100.7 udp dport { 500, 4500 } accept"}, {"1194"}},
        {"2001:0DB8:0:0::0001",
         "UDP",
         1194,
         {"ip6 daddr 2001:db8::1 udp dport 1194 accept", "ip6 saddr 2001:db8::1 udp sport 1194"},
         {"\tip daddr", "0DB8"}},
        // No address known: only the tunnel, loopback, DHCP and neighbour discovery pass.
        {"",
         "UDP",
         0,
         {"oifname \"tun*\" accept", "policy drop",
          // DHCPv6 to the link and its servers' groups only.
          "udp sport 546 udp dport 547 ip6 daddr { fe80::/10, ff02::1:2, ff05::1:3 } accept"},
         {"\tip daddr", "\tip saddr", "ip6 daddr 2", "ip6 saddr 2", "udp sport 546 udp dport 547 accept",
          // DHCP and neighbour discovery to any host.
          "udp sport 68 udp dport 67 accept", "nd-neighbor-advert } accept\n\t}\n}"}},
    };
    for (const auto &c : cases) {
        const auto rules =
            KillSwitchRules::build(QString::fromLatin1(c.address), QString::fromLatin1(c.protocol), c.port);
        ASSERT_TRUE(rules.ok()) << c.address << " " << c.protocol;
        const QString &text = rules.value();
        // Declaring the table before deleting it makes the first load work: nft fails to delete a
        // table that does not exist, and the empty declaration creates it.
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("table inet vorlan_killswitch\ndelete table inet vorlan_killswitch\n")));
        // The three are the declaration, the deletion and the new definition. A fourth would mean
        // that the text reaches for another table.
        EXPECT_EQ(text.count(QStringLiteral("table ")), 3) << "only our own table is named";
        // An nft base chain without a policy accepts by default, so both chains must state the
        // drop.
        EXPECT_EQ(text.count(QStringLiteral("policy drop;")), 2);
        for (const QString &line : c.present)
            EXPECT_TRUE(text.contains(line)) << c.protocol << ": " << qPrintable(line);
        for (const QString &line : c.absent)
            EXPECT_FALSE(text.contains(line)) << c.protocol << ": " << qPrintable(line);
    }
}

// Renewals go to the DHCP servers the leases name and to the broadcast
// address; nothing is learned from what arrives.
TEST(KillSwitchRules, DhcpGoesToTheLeasesServersOnly) {
    const struct {
        // `line` has three states: a text is the renewal rule expected, an empty string means that
        // the rules are built without one, and nullopt means that build() refuses the list. A
        // server named twice appears once, at its first place. Each entry must be a full IPv4
        // literal, so text that closes the set and adds a rule is refused, not copied.
        const char *what;
        QStringList servers;
        std::optional<QString> line; // the renewal rule; none: refused
    } cases[] = {
        {"no lease", {}, QString()},
        {"one server", {"192.0.2.1"}, "udp sport 68 udp dport 67 ip daddr { 192.0.2.1 } accept"},
        {"two, one twice", {"192.0.2.1", "10.0.0.1", "192.0.2.1"},
         "udp sport 68 udp dport 67 ip daddr { 192.0.2.1, 10.0.0.1 } accept"},
        {"an IPv6 address", {"2001:db8::1"}, std::nullopt},
        {"not a literal", {"127.1"}, std::nullopt},
        {"rule text", {"192.0.2.1 } accept; ip daddr { 0.0.0.0/0"}, std::nullopt},
        {"too many", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The endpoint is valid in each case, so a refusal can only come from the DHCP servers.
        const auto rules = KillSwitchRules::build(QList<KillSwitchEndpoint>{{"10.77.0.2", "UDP", 1194}}, c.servers);
        ASSERT_EQ(rules.ok(), c.line.has_value());
        if (!rules) {
            // A fifth server is reported with this code as well, not with TooManyEndpoints, which
            // is about endpoints.
            EXPECT_EQ(rules.error().code, KillSwitchRules::InvalidDhcpServer);
            continue;
        }
        const QString &text = rules.value();
        EXPECT_TRUE(text.contains("udp sport 68 udp dport 67 ip daddr 255.255.255.255 accept"));
        // One rule is for the broadcast address. All leased servers share one more rule with a set
        // in it, so two servers still give a count of 2, not 3.
        EXPECT_EQ(text.count("udp sport 68 udp dport 67"), c.line->isEmpty() ? 1 : 2);
        if (!c.line->isEmpty()) EXPECT_TRUE(text.contains(*c.line)) << qPrintable(text);
        // A rule that adds senders to a set would contain "update @", and the set it fills would
        // have to be declared with "set ". Neither may appear: the servers come from the caller
        // alone.
        EXPECT_FALSE(text.contains("update @")) << "a server learned from what arrives";
        EXPECT_FALSE(text.contains("set ")) << qPrintable(text);
    }
}

TEST(KillSwitchRules, RefusesWhatIsNoAddressNoKnownProtocolOrNoPort) {
    // The address ends up inside nft text, so only an exact literal is taken: a trailing space, a
    // prefix length or a shortened form like 10.0.0 is refused. Protocol names are case-sensitive
    // and are checked even when the address is empty, as the "udp" case shows.
    struct Case {
        const char *address;
        const char *protocol;
        quint16 port;
        int code;
    } cases[] = {
        {"10.0.0.1; flush ruleset", "UDP", 1194, KillSwitchRules::InvalidAddress},
        {"vpn.example.com", "UDP", 1194, KillSwitchRules::InvalidAddress},
        {"10.0.0", "UDP", 1194, KillSwitchRules::InvalidAddress},
        {"10.0.0.1 ", "UDP", 1194, KillSwitchRules::InvalidAddress},
        {"10.0.0.1/8", "UDP", 1194, KillSwitchRules::InvalidAddress},
        {"10.0.0.1", "OpenVPN - UDP", 1194, KillSwitchRules::UnknownProtocol},
        {"", "udp", 1194, KillSwitchRules::UnknownProtocol},
        // A server without its port would open every port of it.
        {"10.0.0.1", "UDP", 0, KillSwitchRules::InvalidPort},
        {"10.0.0.1", "TCP", 0, KillSwitchRules::InvalidPort},
        {"10.0.0.1", "WireGuard", 0, KillSwitchRules::InvalidPort},
    };
    for (const auto &c : cases) {
        const auto rules =
            KillSwitchRules::build(QString::fromLatin1(c.address), QString::fromLatin1(c.protocol), c.port);
        // ASSERT, not EXPECT, because the lines below read the error, which a successful result
        // does not have.
        ASSERT_FALSE(rules.ok()) << c.address;
        EXPECT_EQ(rules.error().domain, QLatin1String(KillSwitchRules::kErrorDomain));
        EXPECT_EQ(rules.error().code, c.code) << c.address << " " << c.protocol;
    }
}

// Before the dial: the inventory service's addresses over TCP 443, each in
// both directions, in the order given, and nothing else beyond the
// one-server rules' base.
TEST(KillSwitchRules, AListOfEndpointsLetsEachThroughAndNothingMore) {
    const auto single = KillSwitchRules::build(QStringLiteral("10.77.0.2"), QStringLiteral("UDP"), 1194);
    // `echo` has to be set here: the one-server form treats its host as the dialled server and
    // lets echo requests to it pass.
    const auto listed = KillSwitchRules::build(QList<KillSwitchEndpoint>{{"10.77.0.2", "UDP", 1194, true}});
    ASSERT_TRUE(single.ok() && listed.ok());
    EXPECT_EQ(single.value(), listed.value()) << "one endpoint is the one-server form";
    const auto none = KillSwitchRules::build(QList<KillSwitchEndpoint>{});
    ASSERT_TRUE(none.ok());
    // Without an address the port is not checked, so 0 is accepted, and the result is the text of
    // an empty list.
    EXPECT_EQ(none.value(), KillSwitchRules::build(QString(), QStringLiteral("TCP"), 0).value());

    // Two different TCP ports show that each port stays with its own address, and the capitals in
    // 2001:DB8::10 that the address is rewritten. IKEV needs no port and brings two rules in each
    // direction.
    const auto rules = KillSwitchRules::build(QList<KillSwitchEndpoint>{
        {"192.0.2.10", "TCP", 443}, {"2001:DB8::10", "TCP", 8443}, {"198.51.100.7", "IKEV", 0}});
    ASSERT_TRUE(rules.ok()) << rules.error().message.toStdString();
    const QString &text = rules.value();
    const QStringList ordered{"ip daddr 192.0.2.10 tcp dport 443 accept",
                              "ip6 daddr 2001:db8::10 tcp dport 8443 accept",
                              "ip daddr 198.51.100.7 udp dport { 500, 4500 } accept",
                              "ip daddr 198.51.100.7 meta l4proto esp accept"};
    qsizetype at = 0;
    // Each search starts where the last match was, so a rule that comes too early is not found and
    // gives -1, which fails the check. The max keeps `at` in place then, so one missing rule does
    // not spoil the search for the rest.
    for (const QString &line : ordered) {
        const qsizetype found = text.indexOf(line, at);
        EXPECT_GT(found, at) << qPrintable(line);
        at = std::max(at, found);
    }
    for (const char *line :
         {"ip saddr 192.0.2.10 tcp sport 443 accept", "ip6 saddr 2001:db8::10 tcp sport 8443 accept"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // The two tabs limit the count to rules that begin with the address: one for each TCP endpoint
    // and two for IKEV.
    EXPECT_EQ(text.count(QStringLiteral("\t\tip daddr")) + text.count(QStringLiteral("\t\tip6 daddr")), 4)
        << "four endpoint lines";
    // Counted anywhere in a line, so a further rule with a destination address would show up here:
    // 4 + 1 + 1 + 1 = 7.
    EXPECT_EQ(text.count(QStringLiteral("daddr")), 7)
        << "four endpoint lines, DHCP to the broadcast address (no lease named), one for DHCPv6, one for "
           "neighbour discovery";
    EXPECT_EQ(text.count(QStringLiteral("policy drop;")), 2);
    // A service's host is no server the tunnel probes: no echo to any of them.
    EXPECT_FALSE(text.contains(QStringLiteral("icmp type echo")));
    // Searched on its own, since "icmp type echo" does not occur in "icmpv6 type echo".
    EXPECT_FALSE(text.contains(QStringLiteral("icmpv6 type echo")));
}

TEST(KillSwitchRules, RefusesAListWithABadOrOneEndpointTooMany) {
    QList<KillSwitchEndpoint> many;
    for (int i = 1; i <= KillSwitchRules::kMaxEndpoints; ++i)
        many.append({QStringLiteral("192.0.2.%1").arg(i), "TCP", 443});
    EXPECT_TRUE(KillSwitchRules::build(many).ok());
    struct Case {
        const char *name;
        QList<KillSwitchEndpoint> endpoints;
        int code;
    } cases[] = {
        {"oneTooMany", many + QList<KillSwitchEndpoint>{{"192.0.2.99", "TCP", 443}},
         KillSwitchRules::TooManyEndpoints},
        {"hostName",
         {{"192.0.2.1", "TCP", 443}, {"inventory.example.com", "TCP", 443}},
         KillSwitchRules::InvalidAddress},
        {"prefix", {{"0.0.0.0/0", "TCP", 443}}, KillSwitchRules::InvalidAddress},
        {"empty", {{"", "TCP", 443}}, KillSwitchRules::InvalidAddress},
        {"noPort", {{"192.0.2.1", "TCP", 0}}, KillSwitchRules::InvalidPort},
        {"unknownProtocol", {{"192.0.2.1", "HTTPS", 443}}, KillSwitchRules::UnknownProtocol},
    };
    for (const auto &c : cases) {
        const auto rules = KillSwitchRules::build(c.endpoints);
        ASSERT_FALSE(rules.ok()) << c.name;
        EXPECT_EQ(rules.error().code, c.code) << c.name;
    }
}

} // namespace
} // namespace vorlan::killswitch
