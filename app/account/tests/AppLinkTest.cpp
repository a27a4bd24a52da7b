// The addresses the app opens: fixed paths on the configured hosts, https
// only, and the sign-in links as the sign-in flow builds them.
#include "app/account/AppLink.h"
#include "app/account/OAuthService.h"
#include "app/foundation/BundleConfig.h"

#include <gtest/gtest.h>

namespace vorlan::account {
namespace {

// Compares the text of appLinkURL's results with literal addresses, so a changed path, query or
// fragment fails here. One test uses the default hosts, one replaces both through environment
// variables, and the last holds the sign-in links against the text OAuthService builds. The
// default-host checks need those variables unset.
TEST(AppLinkTest, EveryLinkIsItsFixedPathOnTheDefaultHosts) {
    struct Case {
        AppLink link;
        const char *address;
    };
    const std::vector<Case> cases = {
        {AppLink::liveChat, "https://www.vorlan.example/Home/LiveChat?linkId=382"},
        {AppLink::account, "https://vorlan.example/#account"},
        {AppLink::inviteFriend, "https://www.vorlan.example/invite-friend/"},
        {AppLink::downloads, "https://vorlan.example/#downloads"},
        {AppLink::readMore, "https://www.vorlan.example/Home/PageDetail?ItemId=395&linkId=1042"},
        {AppLink::support, "https://www.vorlan.example/Home/Support"},
        {AppLink::home, "https://www.vorlan.example/"},
        {AppLink::termsOfService, "https://vorlan.example/terms-of-services/"},
        {AppLink::privacyPolicy, "https://vorlan.example/privacy-policy/"},
        {AppLink::refundPolicy, "https://vorlan.example/refund-policy/"},
        {AppLink::faq, "https://vorlan.example/#faqs"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(appLinkURL(c.link).toString(), QString::fromLatin1(c.address)) << c.address;
    // One live-chat address: the setting the stored update offer's default reads.
    EXPECT_EQ(appLinkURL(AppLink::liveChat).toString(), foundation::BundleConfig::main().liveChatURL());
    // Only the scheme and the start of the path are fixed for the store page; the digits after
    // "id" are left open.
    EXPECT_TRUE(appLinkURL(AppLink::appStorePage).toString().startsWith("https://"));
    EXPECT_TRUE(appLinkURL(AppLink::appStorePage).path().startsWith("/us/app/vorlan-vpn/id"));
}

TEST(AppLinkTest, ConfiguredWebHostsServeTheirPagesLiveChatIncluded) {
    // The port is part of the value and has to come out as host plus port. appLinkURL must see a
    // value set while the process is running, so a host kept from an earlier call would fail here.
    qputenv("VORLAN_OPERATOR_WEB_HOST", "127.0.0.1:8443");
    qputenv("VORLAN_PRODUCT_WEB_HOST", "127.0.0.1:8443");
    EXPECT_EQ(appLinkURL(AppLink::liveChat).toString(), QStringLiteral("https://127.0.0.1:8443/Home/LiveChat?linkId=382"));
    EXPECT_EQ(appLinkURL(AppLink::support).toString(), QStringLiteral("https://127.0.0.1:8443/Home/Support"));
    EXPECT_EQ(appLinkURL(AppLink::account).toString(), QStringLiteral("https://127.0.0.1:8443/#account"));
    // The checks above are EXPECT, which carry on after a failure, so the cleanup is still
    // reached. An ASSERT there could return early and leave the loopback host set for later tests.
    qunsetenv("VORLAN_OPERATOR_WEB_HOST");
    qunsetenv("VORLAN_PRODUCT_WEB_HOST");
}

TEST(AppLinkTest, TheSignInLinksAreTheSignInFlowsAddresses) {
    const QString plain = appLinkURL(AppLink::signIn).toString();
    EXPECT_EQ(plain, OAuthService::authorizeText(true));
    EXPECT_TRUE(plain.contains("/realms/VORLAN/protocol/openid-connect/auth?client_id=apps&response_type=code"
                               "&redirect_uri=dalvex"))
        << plain.toStdString();
    // The light variant is the plain address with one more query parameter at the end, nothing
    // reordered.
    EXPECT_EQ(appLinkURL(AppLink::signInLight).toString(), plain + "&mode=light");
}

} // namespace
} // namespace vorlan::account
