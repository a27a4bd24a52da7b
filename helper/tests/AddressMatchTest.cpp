/*
 * Checks listingContainsAddress against a small nft-style rule listing, with addresses that are in
 * it and texts that only look as if they were.
 */
#include "helper/AddressMatch.h"

#include <gtest/gtest.h>

namespace vorlan::helper {
namespace {

TEST(AddressMatch, MatchesWholeAddressesOnly) {
    const QString listing =
        QStringLiteral("table inet t {\n chain c {\n  ip daddr 10.0.0.10 accept\n"
                       "  ip saddr { 192.0.2.1, 192.0.2.2 } accept\n"
                       "  ip6 daddr 2001:db8::7 accept\n  ip daddr 172.16.0.0/12 drop\n }\n}\n");
    struct Case {
        const char *address;
        bool present;
    } cases[] = {
        {"10.0.0.10", true},     {"10.0.0.1", false},   {"10.0.0.1.", false}, {"10x0x0x10", false},
        {"10.0.0.1*", false},    {"192.0.2.1", true},   {"192.0.2.2", true},  {"2001:db8::7", true},
        {"2001:DB8:0::7", true}, {"172.16.0.0", false}, {"", false},          {"accept", false},
        {"0.0.0.0", false},      {"ip", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(listingContainsAddress(listing, QString::fromLatin1(c.address)), c.present) << c.address;
}

} // namespace
} // namespace vorlan::helper
