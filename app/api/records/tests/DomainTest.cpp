/*
 * Checks that the host pair survives a trip through JSON and that decoding refuses a record with a
 * missing or non-text host, while an extra key does no harm.
 */
#include "app/api/records/Domain.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using vorlan::api::Domain;
using vorlan::api::domainFromJson;

namespace {
// object() gives an empty object for malformed text and for an array, so a typo in a case would
// look like missing keys. Input that is not an object therefore has to be passed to domainFromJson
// directly, as the last check does.
std::optional<Domain> decode(const char *text) {
    return domainFromJson(QJsonDocument::fromJson(text).object());
}
} // namespace

TEST(Domain, RoundTripsThroughJson) {
    const Domain domain{"auth.example", "services.example"};
    EXPECT_EQ(domainFromJson(toJson(domain)), domain);
    EXPECT_EQ(toJson(domain),
              QJsonDocument::fromJson(R"({"authTokenUrl":"auth.example","servicesUrl":"services.example"})")
                  .object());
}

TEST(Domain, DecodingNeedsBothTexts) {
    struct Case {
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"authTokenUrl":"a","servicesUrl":"s","extra":1})", true},
        {R"({"authTokenUrl":"a"})", false},
        {R"({"servicesUrl":"s"})", false},
        {R"({"authTokenUrl":1,"servicesUrl":"s"})", false},
        {R"({"authTokenUrl":"a","servicesUrl":null})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).has_value(), c.decodes);
    }
    EXPECT_FALSE(domainFromJson(QJsonValue("text")).has_value());
}
