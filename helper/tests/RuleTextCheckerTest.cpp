// What rule text may be loaded as root: our table only, filter chains only,
// no statements that rewrite or divert packets.
#include "helper/RuleTextChecker.h"

#include <gtest/gtest.h>

namespace vorlan::helper {
namespace {

struct RuleCase {
    const char *name;
    QString text;
    bool accepted;
};

const QString kChain = QStringLiteral("\tchain output {\n"
                                      "\t\ttype filter hook output priority filter; policy drop;\n"
                                      "\t\toifname \"lo\" accept\n"
                                      "\t\tip daddr 198.51.100.7 udp dport { 500, 4500 } accept\n"
                                      "\t\tmeta l4proto esp counter accept # keep IPsec\n"
                                      "\t}\n");
const QString kTable = QStringLiteral("table inet vorlan_killswitch {\n") + kChain + QStringLiteral("}\n");
const QString kReplace =
    QStringLiteral("table inet vorlan_killswitch\ndelete table inet vorlan_killswitch\n") + kTable;

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, AcceptsOnlyOurTable) {
    const RuleTextChecker checker(QStringLiteral("inet"), QStringLiteral("vorlan_killswitch"));
    const auto status = checker.check(GetParam().text);
    EXPECT_EQ(status.ok(), GetParam().accepted) << (status ? "" : qPrintable(status.error().message));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    ::testing::Values(
        RuleCase{"replaceOurTable", kReplace, true}, RuleCase{"tableOnly", kTable, true},
        RuleCase{"addFlushDelete",
                 "add table inet vorlan_killswitch; flush table inet vorlan_killswitch\n"
                 "delete table inet vorlan_killswitch",
                 true},
        RuleCase{"inputAndForward",
                 "table inet vorlan_killswitch { chain i { type filter hook input priority 0; "
                 "policy accept; iifname \"tun*\" accept; ct state established,related accept; "
                 "reject with icmpx type admin-prohibited }\n chain f { type filter hook forward "
                 "priority filter + 10; jump i } }",
                 true},
        RuleCase{"flushRuleset", "flush ruleset\n" + kTable, false},
        RuleCase{"flushRulesetUpperCase", "FLUSH RULESET\n" + kTable, false},
        RuleCase{"otherTable", "table inet filter { chain c { type filter hook output priority 0; } }",
                 false},
        RuleCase{"otherFamily", "table ip vorlan_killswitch { }", false},
        RuleCase{"deleteOtherTable", kReplace + "delete table inet firewalld\n", false},
        RuleCase{"flushOtherChain", "flush chain inet filter output", false},
        RuleCase{"include", "include \"/etc/nftables.conf\"\n" + kTable, false},
        RuleCase{"includeInsideTable", "table inet vorlan_killswitch { include \"/tmp/x\" }", false},
        RuleCase{"define", "define x = 1\n" + kTable, false},
        RuleCase{"variable", "table inet vorlan_killswitch { chain c { ip daddr $x accept } }", false},
        RuleCase{"natChain", "table inet vorlan_killswitch { chain c { type nat hook output priority 0; } }",
                 false},
        RuleCase{"ingressHook",
                 "table inet vorlan_killswitch { chain c { type filter hook prerouting priority 0; } }",
                 false},
        RuleCase{"redirectStatement",
                 "table inet vorlan_killswitch { chain c { tcp dport 80 redirect to :8080 } }", false},
        RuleCase{"dupStatement", "table inet vorlan_killswitch { chain c { dup to 203.0.113.9 } }", false},
        RuleCase{"queueStatement", "table inet vorlan_killswitch { chain c { queue num 1 } }", false},
        RuleCase{"markSet", "table inet vorlan_killswitch { chain c { meta mark set 1 accept } }", false},
        RuleCase{"setDefinition", "table inet vorlan_killswitch { set s { type ipv4_addr; } }", false},
        RuleCase{"nestedCommand",
                 "table inet vorlan_killswitch { chain c { accept; add rule inet filter x drop } }", false},
        RuleCase{"controlCharacter", "table inet vorlan_killswitch {\x01}", false},
        RuleCase{"carriageReturn", "table inet vorlan_killswitch\r\ndelete table inet vorlan_killswitch",
                 false},
        RuleCase{"nonAscii",
                 QString::fromUtf8("table inet vorlan_killswitch { chain c { comment \"caf\xc3\xa9\" } }"),
                 false},
        RuleCase{"backslash", "table inet vorlan_killswitch { chain c { iifname \"a\\\" accept } }", false},
        RuleCase{"unterminatedQuote", "table inet vorlan_killswitch { chain c { iifname \"lo accept } }",
                 false},
        RuleCase{"unbalancedBraces", "table inet vorlan_killswitch { chain c { accept }", false},
        RuleCase{"commentHidesNothing", "table inet vorlan_killswitch # {\nflush ruleset", false},
        RuleCase{"quotedSeparator",
                 "table inet vorlan_killswitch { chain c { comment \"x;flush ruleset\" } }", true},
        RuleCase{"textAfterTable", "table inet vorlan_killswitch extra", false},
        RuleCase{"badChainName", "table inet vorlan_killswitch { chain \"c d\" { } }", false},
        RuleCase{"empty", "\n\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RuleTextChecker, RefusesOverlongText) {
    const RuleTextChecker checker(QStringLiteral("inet"), QStringLiteral("vorlan_killswitch"));
    EXPECT_FALSE(checker.check(kReplace + QString(RuleTextChecker::kMaxLength, QLatin1Char('\n'))));
}

} // namespace
} // namespace vorlan::helper
