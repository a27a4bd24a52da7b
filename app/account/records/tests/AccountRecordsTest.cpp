/*
 * Round-trip and rejection tests for the JSON account records. Each test builds a record or a JSON
 * literal, passes it through toJson or the matching FromJson function and compares whole objects,
 * so an extra or renamed key fails as surely as a wrong value. The rejection cases check that a
 * decoder returns an empty optional instead of a half-filled record.
 */
#include "app/account/records/AccountRecords.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vorlan::account;

namespace {
// Text that doesn't parse gives an empty object, which the decoders reject too. Keep the literals
// under EXPECT_FALSE well formed, so that they fail for the reason being tested.
QJsonObject object(const char *text) {
    return QJsonDocument::fromJson(text).object();
}
} // namespace

TEST(AccountRecords, DedicatedIPDetailUsesTheWireKeys) {
    const DedicatedIPDetail detail{"10.1.2.3", "DE", {{"de1.example", "UDP", "dedicated", "1194"}}};
    const QJsonObject expected = object(
        R"({"ip":"10.1.2.3","iso":"DE","hosts":[{"dns":"de1.example","protocol":"UDP","server_type":"dedicated","port_number":"1194"}]})");
    EXPECT_EQ(toJson(detail), expected);
    EXPECT_EQ(dedicatedIPDetailFromJson(expected), detail);
}

TEST(AccountRecords, OneBadHostFailsTheDetail) {
    // The first host is complete and the second has only "dns"; the good one does not save the
    // record.
    EXPECT_FALSE(dedicatedIPDetailFromJson(object(
        R"({"ip":"1","iso":"DE","hosts":[{"dns":"a","protocol":"UDP","server_type":"x","port_number":"1"},{"dns":"b"}]})")));
    // A missing "hosts" key fails, while the empty array in the next check is a valid detail with
    // no hosts.
    EXPECT_FALSE(dedicatedIPDetailFromJson(object(R"({"ip":"1","iso":"DE"})")));
    EXPECT_TRUE(dedicatedIPDetailFromJson(object(R"({"ip":"1","iso":"DE","hosts":[]})")));
}

TEST(AccountRecords, VPNAccountCodesEverythingButTheSelection) {
    // The selection starts as true so that the test can see it get lost on the way through JSON.
    VPNAccount account{"vpn1", "active", "monthly", "card", "2027-01-01", "", true};
    const QJsonObject json = toJson(account);
    EXPECT_EQ(json, object(R"({"vpnusername":"vpn1","status":"active","billingCycle":"monthly",
                               "paymentGateway":"card","expiry":"2027-01-01","expiryReason":""})"));
    auto back = vpnAccountFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isSelected);
    // Equality covers isSelected as well, so it has to be cleared before the decoded account can
    // match.
    account.isSelected = false;
    EXPECT_EQ(*back, account);
}

TEST(AccountRecords, VPNAccountNeedsEveryKey) {
    const char *keys[] = {"vpnusername",    "status", "billingCycle",
                          "paymentGateway", "expiry", "expiryReason"};
    const QJsonObject full = toJson(VPNAccount{"u", "s", "b", "p", "e", "r"});
    for (const char *key : keys) {
        // Names the key in the failure output, since the same two checks run for all six keys.
        SCOPED_TRACE(key);
        QJsonObject missing = full;
        missing.remove(key);
        EXPECT_FALSE(vpnAccountFromJson(missing));
        QJsonObject wrongType = full;
        // All the fields are strings, so the number 3 is the wrong type for each of them.
        wrongType.insert(key, 3);
        EXPECT_FALSE(vpnAccountFromJson(wrongType));
    }
}

TEST(AccountRecords, ActiveAddonSlugIsOptional) {
    const ActiveAddon withSlug{"Dedicated IP", "2027-01-01", "active", QString("dedicated-ip")};
    EXPECT_EQ(activeAddonFromJson(toJson(withSlug)), withSlug);
    const ActiveAddon without{"Port forwarding", "2027-01-01", "active", std::nullopt};
    EXPECT_FALSE(toJson(without).contains("slug"));
    EXPECT_EQ(activeAddonFromJson(toJson(without)), without);
    // A null slug reads as an absent one, but the number 5 in the next check fails the whole
    // add-on.
    EXPECT_EQ(activeAddonFromJson(object(R"({"title":"t","expiry":"e","status":"s","slug":null})")),
              (ActiveAddon{"t", "e", "s", std::nullopt}));
    EXPECT_FALSE(activeAddonFromJson(object(R"({"title":"t","expiry":"e","status":"s","slug":5})")));
    EXPECT_FALSE(activeAddonFromJson(object(R"({"title":"t","expiry":"e"})")));
}
