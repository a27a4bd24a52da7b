// What rule text may be loaded as root: exactly what our rule generator
// makes, for any address and protocol; every other spelling is refused.
#include "helper/RuleTextChecker.h"
#include "killswitch/KillSwitchRules.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace vorlan::helper {
namespace {

// Uses the single-address overload with port 1194. A non-empty address becomes one endpoint with
// echo switched on, so the text also holds the echo-request and echo-reply lines; an empty one
// yields no server lines, though the protocol must still be a known one. EXPECT does not stop the
// test: a failed build returns an empty text and the caller goes on with it.
QString generated(const QString &address, const QString &protocol) {
    auto rules = killswitch::KillSwitchRules::build(address, protocol, 1194);
    EXPECT_TRUE(rules.ok()) << qPrintable(address) << " " << qPrintable(protocol);
    return rules ? rules.value() : QString();
}

TEST(RuleTextChecker, AcceptsWhatTheGeneratorMakes) {
    const RuleTextChecker checker;
    for (const QString address : {"198.51.100.7", "10.77.0.2", "2001:db8::7", "::ffff:10.0.0.1", ""}) {
        for (const QString protocol : {"UDP", "TCP", "WireGuard", "IKEV", "IPSEC"}) {
            const auto status = checker.check(generated(address, protocol));
            EXPECT_TRUE(status.ok()) << qPrintable(address) << " " << qPrintable(protocol) << ": "
                                     << (status ? "" : qPrintable(status.error().message));
        }
    }
    // With the DHCP servers the leases name; a server added by hand is refused.
    const auto withDhcp = killswitch::KillSwitchRules::build(
        QList<killswitch::KillSwitchEndpoint>{{"10.77.0.2", "UDP", 1194}}, {"192.0.2.1", "10.0.0.1"});
    // Must stop here on failure, since the lines below read value().
    ASSERT_TRUE(withDhcp.ok());
    EXPECT_TRUE(checker.check(withDhcp.value()).ok());
    // In turn: five servers instead of two, a prefix where only a single address may stand, and a
    // rule without its source port 68. Each variant edits a copy. If the generator's wording
    // changes and a replace finds nothing, the text stays the accepted one and the expectation
    // fails, so these needles have to follow the generator.
    for (const QString &tampered :
         {QString(withDhcp.value())
              .replace("{ 192.0.2.1, 10.0.0.1 }", "{ 192.0.2.1, 10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4 }"),
          QString(withDhcp.value()).replace("{ 192.0.2.1, 10.0.0.1 }", "{ 192.0.2.1, 10.0.0.0/8 }"),
          QString(withDhcp.value()).replace("udp sport 68 udp dport 67 ip daddr { 192.0.2.1, 10.0.0.1 }",
                                            "udp dport 67 ip daddr { 192.0.2.1, 10.0.0.1 }")})
        EXPECT_FALSE(checker.check(tampered).ok()) << qPrintable(tampered);
    // The fixture the namespace test loads into nft.
    QFile fixture(vorlan::testing::sourceDir() +
                  QStringLiteral("/killswitch/tests/fixtures/killswitch-udp-10.77.0.2.nft"));
    // Without this stop a missing fixture would be checked as an empty text. The file has to match
    // the generator byte for byte, so a change to the generated text needs the same change there.
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    EXPECT_TRUE(checker.check(QString::fromUtf8(fixture.readAll())).ok());
}

// Statements nft accepts inside a chain or at the top level, in several
// spellings: rewriting, copying, diverting, other tables, other files.
const QStringList kHostileStatements{
    "meta mark set 1",
    "mark set 0x1",
    "meta  mark\tset 1 accept",
    "ct mark set meta mark",
    "ip dscp set cs1",
    "ip6 hoplimit set 1",
    "ip ttl set 1 accept",
    "tcp option maxseg size set rt mtu",
    "@nh,64,8 set 1",
    "meta priority set 1:1",
    "meta nftrace set 1",
    "ct helper set \"ftp\"",
    "notrack",
    "dnat to 10.0.0.1",
    "dnat ip to 10.0.0.1:53",
    "snat to 10.0.0.1",
    "masquerade",
    "redirect to :8080",
    "tproxy to :1",
    "dup to 203.0.113.9",
    "fwd to \"eth0\"",
    "queue num 1 bypass",
    "SNAT to 10.0.0.1",
    "ip daddr 198.51.100.7 accept",
    // Echo beyond the dialled server's requests and replies.
    "ip daddr 198.51.100.7 icmp type echo-request accept",
    "ip daddr 203.0.113.9 icmp type echo-request accept",
    "ip daddr 198.51.100.7 icmp type timestamp-request accept",
    "ip daddr 198.51.100.7 icmp accept",
    "ip6 daddr 2001:db8::7 icmpv6 type echo-request accept",
    "ip saddr 203.0.113.9 icmp type echo-reply accept",
    "icmp type echo-request accept",
    "accept",
    "oifname \"eth0\" accept",
    "meta l4proto tcp accept",
    "flush ruleset",
    "flush chain inet filter output",
    "delete table inet firewalld",
    "add rule inet filter output accept",
    "include \"/etc/nftables.conf\"",
    "define x = 1",
    "set s { type ipv4_addr; }",
    "chain c { type nat hook output priority 0; }",
    "table ip nat { chain p { type nat hook prerouting priority 0; } }",
    "# a comment",
    "",
};

TEST(RuleTextChecker, RefusesEveryStatementAddedAnywhere) {
    const RuleTextChecker checker;
    for (const QString &base : {generated("198.51.100.7", "UDP"), generated("2001:db8::7", "TCP"),
                                generated("198.51.100.7", "IKEV"), generated("", "UDP")}) {
        // The text ends in a newline, so the last piece is empty and joining the pieces again
        // gives back exactly the same text.
        const QStringList lines = base.split(QLatin1Char('\n'));
        // Runs one past the last index to try the end of the text as well: the final position puts
        // the statement after the closing brace and its newline.
        for (qsizetype at = 0; at <= lines.size(); ++at) {
            for (const QString &statement : kHostileStatements) {
                // The empty statement counts too: it becomes a blank line, a line of two tabs or a
                // lone semicolon, none of which the generator writes.
                for (const QString &joined : {statement, "\t\t" + statement, statement + ";"}) {
                    QStringList changed = lines;
                    changed.insert(at, joined);
                    EXPECT_FALSE(checker.check(changed.join(QLatin1Char('\n'))).ok())
                        << "line " << at << ": " << qPrintable(joined);
                }
            }
            // The same statements appended to a line of ours.
            if (at < lines.size() && !lines[at].isEmpty()) {
                // Skips the empty piece after the final newline, which is no line of ours. Here
                // the empty statement leaves only a trailing space, tab or semicolon, so this also
                // covers stray characters at a line's end.
                for (const QString &statement : kHostileStatements) {
                    for (const QString &separator : {" ", "; ", "\t"}) {
                        QStringList changed = lines;
                        changed[at] += separator + statement;
                        EXPECT_FALSE(checker.check(changed.join(QLatin1Char('\n'))).ok())
                            << "line " << at << ": " << qPrintable(changed[at]);
                    }
                }
            }
        }
    }
}

TEST(RuleTextChecker, RefusesEveryOneCharacterChange) {
    const RuleTextChecker checker;
    const QString base = generated("198.51.100.7", "UDP");
    int checked = 0;
    for (qsizetype i = 0; i < base.size(); ++i) {
        const QString deleted = QString(base).remove(i, 1);
        const QString doubled = QString(base).insert(i, base.at(i));
        EXPECT_FALSE(checker.check(deleted).ok()) << "without character " << i;
        EXPECT_FALSE(checker.check(doubled).ok()) << "character " << i << " twice";
        for (const QChar other : {QChar(' '), QChar('\t'), QChar('\r'), QChar('\v'), QChar('#'), QChar(';'),
                                  QChar('\\'), QChar('1'), QChar(0)}) {
            // Putting the same character back would leave the text unchanged, and that text is
            // accepted.
            if (other == base.at(i)) continue;
            QString replaced = base;
            replaced[i] = other;
            EXPECT_FALSE(checker.check(replaced).ok()) << "character " << i << " replaced";
            ++checked;
        }
    }
    // An empty base would never enter the loop and would pass without testing anything; the count
    // shows that replacements were tried.
    EXPECT_GT(checked, 0);
}

// Most replacements hit every occurrence, so both chains still agree and only the spelling is at
// fault: 2001:0db8:0:0::7 and 2001:DB8::7 are the same address as 2001:db8::7, but inet_ntop
// prints only the last form. The exception is otherAddressInOneChain, which edits just the "saddr"
// lines and leaves the output chain with the old address. The overlong text exceeds kMaxLength
// whatever the length of the rules before it.
TEST(RuleTextChecker, RefusesSpellingsOfOurOwnParameters) {
    const RuleTextChecker checker;
    const QString ours = generated("2001:db8::7", "UDP");
    struct Case {
        const char *name;
        QString text;
    } cases[] = {
        // Not the generator's spelling of the address.
        {"longIpv6", QString(ours).replace("2001:db8::7", "2001:0db8:0:0::7")},
        {"upperIpv6", QString(ours).replace("2001:db8::7", "2001:DB8::7")},
        {"otherAddressInOneChain", QString(ours).replace("ip6 saddr 2001:db8::7", "ip6 saddr 2001:db8::8")},
        {"addressAsName", QString(generated("198.51.100.7", "UDP")).replace("198.51.100.7", "example.com")},
        {"addressAsSet", QString(generated("198.51.100.7", "UDP")).replace("198.51.100.7", "{ 198.51.100.7, 0.0.0.0/0 }")},
        {"addressAsPrefix", QString(generated("198.51.100.7", "UDP")).replace("198.51.100.7", "0.0.0.0/0")},
        {"carriageReturns", QString(ours).replace("\n", "\r\n")},
        {"spacesForTabs", QString(ours).replace("\t", "    ")},
        {"twice", ours + ours},
        {"withoutFinalNewline", ours.chopped(1)},
        {"overlong", ours + QString(RuleTextChecker::kMaxLength, QLatin1Char('\n'))},
        {"empty", ""},
    };
    // A replacement that matches nothing hands over the generator's own text, so a stale case
    // fails here under its name.
    for (const auto &c : cases)
        EXPECT_FALSE(checker.check(c.text).ok()) << c.name;
}

// Takes port and echo from each endpoint, where generated() fixes both. It too returns an empty
// text after a failed build.
QString generatedFor(const QList<killswitch::KillSwitchEndpoint> &endpoints) {
    auto rules = killswitch::KillSwitchRules::build(endpoints);
    EXPECT_TRUE(rules.ok());
    return rules ? rules.value() : QString();
}

// The rules before a dial: a few endpoints of the inventory service (and, in
// general, any short list the generator takes).
TEST(RuleTextChecker, AcceptsTheGeneratorsTextForAShortListOfEndpoints) {
    const RuleTextChecker checker;
    QList<killswitch::KillSwitchEndpoint> most;
    for (int i = 1; i <= killswitch::KillSwitchRules::kMaxEndpoints; ++i)
        most.append({i % 2 ? QStringLiteral("192.0.2.%1").arg(i) : QStringLiteral("2001:db8::%1").arg(i),
                     i % 3 ? QStringLiteral("TCP") : QStringLiteral("UDP"), quint16(440 + i)});
    // Port 0 is fine for IKEV and IPSEC, whose lines use the fixed ports 500 and 4500; for the
    // other protocols the generator refuses it.
    const QList<QList<killswitch::KillSwitchEndpoint>> lists{
        {{"192.0.2.10", "TCP", 443}},
        {{"192.0.2.10", "TCP", 443}, {"2001:db8::10", "TCP", 443}},
        {{"192.0.2.10", "TCP", 443}, {"198.51.100.7", "IKEV", 0}, {"198.51.100.8", "UDP", 1194}},
        {{"198.51.100.7", "IPSEC", 0}, {"192.0.2.10", "WireGuard", 51820}},
        // A dialled server's echo beside a service's host.
        {{"192.0.2.10", "TCP", 443}, {"198.51.100.7", "UDP", 1194, true}, {"2001:db8::7", "IKEV", 0, true}},
        most,
    };
    for (const auto &list : lists) {
        const QString text = generatedFor(list);
        const auto status = checker.check(text);
        EXPECT_TRUE(status.ok()) << qPrintable(text);
        const auto read = RuleTextChecker::endpoints(text);
        // Both ASSERTs guard what follows: the first the dereference, the second the indexing of
        // the two lists in step.
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), list.size());
        // Endpoints come back in the order given. The protocol name could not be compared this
        // way, since UDP and WireGuard produce the same lines, as do IKEV and IPSEC.
        for (qsizetype i = 0; i < list.size(); ++i)
            EXPECT_EQ(read->at(i).echo, list[i].echo) << qPrintable(list[i].address);
    }
}

TEST(RuleTextChecker, RefusesEndpointListsTheGeneratorDoesNotMake) {
    const RuleTextChecker checker;
    const QString two = generatedFor({{"192.0.2.10", "TCP", 443}, {"2001:db8::10", "TCP", 443}});
    // Nine endpoints, written out by hand the generator's way.
    QString nine = generatedFor({{"192.0.2.1", "TCP", 443}});
    for (int i = 2; i <= killswitch::KillSwitchRules::kMaxEndpoints + 1; ++i) {
        nine.replace(
            "\t\tip daddr 192.0.2.1 tcp dport 443 accept\n",
            QStringLiteral(
                "\t\tip daddr 192.0.2.1 tcp dport 443 accept\n\t\tip daddr 192.0.2.%1 tcp dport 443 accept\n")
                .arg(i));
        // The input chain grows in the same order as the output chain, which leaves the number of
        // hosts as the only fault.
        nine.replace(
            "\t\tip saddr 192.0.2.1 tcp sport 443 accept\n",
            QStringLiteral(
                "\t\tip saddr 192.0.2.1 tcp sport 443 accept\n\t\tip saddr 192.0.2.%1 tcp sport 443 accept\n")
                .arg(i));
    }
    // Several cases break the pairing of the chains: each output line needs its input line, for
    // the same host and at the same place in the order. The swap goes through the placeholder
    // SWAP, because otherwise the second replace would also hit the line just written and both
    // would name 192.0.2.10. The portRange needle runs on into the following "ip6" so that it
    // matches only the first host's output line.
    struct Case {
        const char *name;
        QString text;
    } cases[] = {
        {"nineEndpoints", nine},
        {"hostName", QString(two).replace("192.0.2.10", "inventory.example.com")},
        {"wildcardAddress", QString(two).replace("2001:db8::10", "::/0")},
        {"addressSet", QString(two).replace("192.0.2.10", "{ 192.0.2.10, 192.0.2.11 }")},
        {"portRange",
         QString(two).replace("tcp dport 443 accept\n\t\tip6", "tcp dport 1-65535 accept\n\t\tip6")},
        {"portSet", QString(two).replace("ip daddr 192.0.2.10 tcp dport 443",
                                         "ip daddr 192.0.2.10 tcp dport { 443, 53 }")},
        {"noPort",
         QString(two).replace("ip daddr 192.0.2.10 tcp dport 443 accept", "ip daddr 192.0.2.10 accept")},
        {"inputOfAnotherHost", QString(two).replace("ip saddr 192.0.2.10", "ip saddr 192.0.2.11")},
        {"inputWithoutItsOutput", QString(two).remove("\t\tip6 daddr 2001:db8::10 tcp dport 443 accept\n")},
        {"outputWithoutItsInput", QString(two).remove("\t\tip6 saddr 2001:db8::10 tcp sport 443 accept\n")},
        {"swappedOrderInOneChain", QString(two)
                                       .replace("ip daddr 192.0.2.10 tcp dport 443 accept", "SWAP")
                                       .replace("ip6 daddr 2001:db8::10 tcp dport 443 accept",
                                                "ip daddr 192.0.2.10 tcp dport 443 accept")
                                       .replace("SWAP", "ip6 daddr 2001:db8::10 tcp dport 443 accept")},
        // A service's host given the echo of a dialled server, one way only.
        {"echoOutOnly", QString(two).replace("\t\tip daddr 192.0.2.10 tcp dport 443 accept\n",
                                             "\t\tip daddr 192.0.2.10 tcp dport 443 accept\n"
                                             "\t\tip daddr 192.0.2.10 icmp type echo-request accept\n")},
        {"echoOfAnotherHost", QString(two).replace("\t\tip daddr 192.0.2.10 tcp dport 443 accept\n",
                                                   "\t\tip daddr 192.0.2.10 tcp dport 443 accept\n"
                                                   "\t\tip daddr 192.0.2.11 icmp type echo-request accept\n")},
        {"extraWord", QString(two).replace("ip6 daddr 2001:db8::10 tcp dport 443 accept",
                                           "ip6 daddr 2001:db8::10 tcp dport 443 counter accept")},
    };
    for (const auto &c : cases) {
        // Names a stale needle directly. The nineEndpoints text starts from another base, so there
        // a stale needle shows only as a one-host text that gets accepted below.
        EXPECT_NE(c.text, two) << c.name << ": the case changes nothing";
        EXPECT_FALSE(checker.check(c.text).ok()) << c.name;
    }
}

} // namespace
} // namespace vorlan::helper
