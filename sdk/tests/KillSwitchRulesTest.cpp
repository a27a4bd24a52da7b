// The kill-switch ruleset: byte for byte against a fixture for a known
// server, then what changes with the protocol and the address.
#include "sdk/firewall/KillSwitchRules.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

// The comparison covers the whole UTF-8 text, so a changed tab, line break or rule order fails it
// just as a changed rule does. An intended change to the generated rules therefore needs the
// fixture updated with it.
TEST(KillSwitchRules, MatchesTheFixtureForAKnownServer) {
    const QString fixturePath =
        vorlan::testing::sourceDir() + QStringLiteral("/sdk/tests/fixtures/killswitch-udp-10.77.0.2.nft");
    QFile fixture(fixturePath);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << qPrintable(fixturePath);
    const auto rules = KillSwitchRules::build(QStringLiteral("10.77.0.2"), QStringLiteral("UDP"));
    ASSERT_TRUE(rules.ok());
    const QByteArray actual = rules.value().toUtf8();
    if (actual != fixture.readAll()) {
        const QString actualPath =
            vorlan::testing::buildDir() + QStringLiteral("/killswitch-udp-10.77.0.2.actual.nft");
        QFile out(actualPath);
        // Writing the copy is best effort: if the file cannot be opened, the test still goes on to
        // fail below.
        if (out.open(QIODevice::WriteOnly)) out.write(actual);
        FAIL() << "generated rules differ from the fixture; see " << qPrintable(actualPath);
    }
}

// Each case lists substrings the ruleset must and must not hold. The IPv6 case also pins
// normalisation: 2001:0DB8:0:0::0001 goes in, 2001:db8::1 comes out, and the spelling 0DB8 must
// not survive. IKEV may pass UDP only by ports 500 and 4500, hence no bare "l4proto udp".
TEST(KillSwitchRules, ServerRulesFollowProtocolAndAddress) {
    struct Case {
        const char *address;
        const char *protocol;
        QStringList present;
        QStringList absent;
    } cases[] = {
        {"198.51.100.7",
         "TCP",
         {"ip saddr 198.51.100.7 meta l4proto tcp accept", "ip daddr 198.51.100.7 meta l4proto tcp accept"},
         {"l4proto udp accept\n\t\tudp sport 68"}},
        {"198.51.100.7", "WireGuard", {"ip daddr 198.51.100.7 meta l4proto udp accept"}, {"tcp"}},
        {"198.51.100.7",
         "IKEV",
         {"ip daddr 198.51.100.7 udp dport { 500, 4500 } accept",
          "ip saddr 198.51.100.7 udp sport { 500, 4500 } accept",
          "ip daddr 198.51.100.7 meta l4proto esp accept", "ip saddr 198.51.100.7 meta l4proto esp accept"},
         {"l4proto udp"}},
        {"198.51.100.7", "IPSEC", {"ip daddr 198.51.100.7 udp dport { 500, 4500 } accept"}, {}},
        {"2001:0DB8:0:0::0001",
         "UDP",
         {"ip6 daddr 2001:db8::1 meta l4proto udp accept", "ip6 saddr 2001:db8::1 meta"},
         {"ip daddr", "0DB8"}},
        // No address known: only the tunnel, loopback, DHCP and neighbour discovery pass.
        {"", "UDP", {"oifname \"tun*\" accept", "policy drop"}, {"daddr", "saddr"}},
    };
    for (const auto &c : cases) {
        const auto rules =
            KillSwitchRules::build(QString::fromLatin1(c.address), QString::fromLatin1(c.protocol));
        // Fatal, because the value is read next; a failure here also skips the remaining cases.
        ASSERT_TRUE(rules.ok()) << c.address << " " << c.protocol;
        const QString &text = rules.value();
        // Naming the table before deleting it lets the delete succeed when no such table exists
        // yet, so the same text works for a first load and for a reload.
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("table inet vorlan_killswitch\ndelete table inet vorlan_killswitch\n")));
        // The opening two lines account for two of the three matches, which leaves one for the
        // table's definition.
        EXPECT_EQ(text.count(QStringLiteral("table ")), 3) << "only our own table is named";
        EXPECT_EQ(text.count(QStringLiteral("policy drop;")), 2);
        for (const QString &line : c.present)
            EXPECT_TRUE(text.contains(line)) << c.protocol << ": " << qPrintable(line);
        // The search is case-sensitive and spans the whole text, so "tcp" in the WireGuard case
        // rules out a TCP match in any chain.
        for (const QString &line : c.absent)
            EXPECT_FALSE(text.contains(line)) << c.protocol << ": " << qPrintable(line);
    }
}

// Protocol names match exactly: "udp" is refused where "UDP" is accepted. Its empty address is not
// the error, since the test above builds rules from one. Addresses get no trimming, name lookup or
// prefix length, so even a trailing space is refused.
TEST(KillSwitchRules, RefusesWhatIsNoAddressOrNoKnownProtocol) {
    struct Case {
        const char *address;
        const char *protocol;
        int code;
    } cases[] = {
        {"10.0.0.1; flush ruleset", "UDP", KillSwitchRules::InvalidAddress},
        {"vpn.example.com", "UDP", KillSwitchRules::InvalidAddress},
        {"10.0.0", "UDP", KillSwitchRules::InvalidAddress},
        {"10.0.0.1 ", "UDP", KillSwitchRules::InvalidAddress},
        {"10.0.0.1/8", "UDP", KillSwitchRules::InvalidAddress},
        {"10.0.0.1", "OpenVPN - UDP", KillSwitchRules::UnknownProtocol},
        {"", "udp", KillSwitchRules::UnknownProtocol},
    };
    for (const auto &c : cases) {
        const auto rules =
            KillSwitchRules::build(QString::fromLatin1(c.address), QString::fromLatin1(c.protocol));
        ASSERT_FALSE(rules.ok()) << c.address;
        EXPECT_EQ(rules.error().domain, QLatin1String(KillSwitchRules::kErrorDomain));
        EXPECT_EQ(rules.error().code, c.code) << c.address;
    }
}

} // namespace
} // namespace vorlan::sdk
