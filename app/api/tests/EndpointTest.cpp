// URL building for every endpoint, the tables behind it, the query and the
// customer-id substitution.
#include "app/api/Networking.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QUrlQuery>

using namespace vorlan::api;

namespace {

// Names the setting that must supply the URL's host. It is kept apart from the role because the
// gateway host serves both the DialerGateway and the FusionAuth rows, so a correct host alone does
// not prove a correct role.
enum class HostKind { Gateway, Storage, Cdn };

// One endpoint with everything expected of it. The path is the full URL path, which for most rows
// is longer than the endpoint's raw value: "/user/login/v3" is expected as
// "/VORLAN/user/login/v3".
struct Row {
    Endpoint endpoint;
    const char *path; // expected URL path
    HostKind hostKind;
    Host role;
    AccessTokenScope scope;
};

using E = Endpoint;
using H = Host;
using S = AccessTokenScope;
constexpr HostKind G = HostKind::Gateway;

// Two rows stand out. ReferAFriend ends in "/0" because the fixture's fresh defaults hold no
// client id, and authToken is the one path without the "/VORLAN" prefix.
const Row kRows[] = {
    {E::Login, "/VORLAN/user/login/v3", G, H::DialerGateway, S::Authorization},
    {E::Password, "/VORLAN/vpn/account/password", G, H::FusionAuth, S::Authorization},
    {E::Profile, "/VORLAN/user/profile/v3", G, H::DialerGateway, S::User},
    {E::SubmitTicket, "/VORLAN/ticket/create", G, H::DialerGateway, S::None},
    {E::CheckSurvey, "/VORLAN/deviceapi/getAppContent/v3", G, H::DialerGateway, S::Device},
    {E::EmailSignUp, "/VORLAN/user/signup/v3", G, H::DialerGateway, S::Authorization},
    {E::VerifyEmail, "/VORLAN/user/verifyemail/v3", G, H::DialerGateway, S::Authorization},
    {E::RegisterPushToken, "/VORLAN/push/register/v3", G, H::DialerGateway, S::User},
    {E::PushToken, "/VORLAN/user/device/token", G, H::DialerGateway, S::User},
    {E::CheckDedicatedIPStatus, "/VORLAN/status/dedicated/ip", G, H::FusionAuth, S::User},
    {E::KillDedicatedIPSession, "/VORLAN/kill/session/dedicated/ip", G, H::DialerGateway, S::User},
    {E::CheckUpdateMac, "/VORLAN/app/latest/version/mac", G, H::FusionAuth, S::Device},
    {E::CheckUpdateiOS, "/VORLAN/app/latest/version/ios", G, H::FusionAuth, S::Device},
    {E::ReferAFriend, "/VORLAN/refer-a-friend/0", G, H::DialerGateway, S::User},
    {E::UpdateClientEmail, "/VORLAN/user/updateemail/v3", G, H::DialerGateway, S::User},
    {E::GetPublicIpAddress, "/VORLAN/user/ipaddress/v3", G, H::DialerGateway, S::User},
    {E::DedicatedIp, "/VORLAN/user/dedicatedipdetail/v3", G, H::DialerGateway, S::User},
    {E::KillDedicatedSession, "/VORLAN/user/killsession/v3", G, H::DialerGateway, S::User},
    {E::DesiredOutcome, "/VORLAN/user/setdesiredoutcome/v3", G, H::DialerGateway, S::User},
    {E::PortForwarding, "/VORLAN/user/portforwarding/v3", G, H::DialerGateway, S::User},
    {E::FirebaseToken, "/VORLAN/user/firestoretoken/v3", G, H::DialerGateway, S::Authorization},
    {E::AccountStatus, "/VORLAN/user/accountstatus/v3", G, H::DialerGateway, S::Authorization},
    {E::OtherDevices, "/VORLAN/device/setupotherdevices/v3", G, H::DialerGateway, S::Device},
    {E::ReadNotification, "/VORLAN/notification/markread/v3", G, H::DialerGateway, S::User},
    {E::DeleteNotification, "/VORLAN/notification/delete/v3", G, H::DialerGateway, S::User},
    {E::MigrateToEmail, "/VORLAN/user/migrateemail/v3", G, H::DialerGateway, S::Authorization},
    {E::MigrateToken, "/VORLAN/user/importtoken", G, H::DialerGateway, S::Authorization},
    {E::SourceLocation, "/VORLAN/ip2location", G, H::FusionAuth, S::None},
    {E::DownloadUpdateQA, "/VORLAN/mac-2.0/packages/QA/VORLANVPN.pkg", HostKind::Storage, H::S3, S::None},
    {E::DownloadUpdateAlpha, "/VORLAN/mac-2.0/packages/Alpha/VORLANVPN.pkg", HostKind::Storage, H::S3,
     S::None},
    {E::DownloadUpdateBeta, "/VORLAN/mac-2.0/packages/Beta/VORLANVPN.pkg", HostKind::Storage, H::S3, S::None},
    {E::DownloadUpdate, "/VORLAN/macOS/VORLANVPN.pkg", HostKind::Storage, H::S3, S::None},
    {E::UserInfo, "/VORLAN/oauth2/userinfo", G, H::FusionAuth, S::FAUser},
    {E::UserInfo1, "/VORLAN/user/profile", G, H::FusionAuth, S::None},
    {E::authToken, "/auth/token", G, H::FusionAuth, S::None},
    {E::AppSignup, "/VORLAN/app/signup", G, H::FusionAuth, S::Authorization},
    {E::ForgetPassword, "/VORLAN/forgot/password", G, H::FusionAuth, S::Authorization},
    {E::OtpUser, "/VORLAN/auth/otp/user", G, H::FusionAuth, S::Authorization},
    {E::OtpLogin, "/VORLAN/auth/otp/login", G, H::FusionAuth, S::Authorization},
    {E::OtpResend, "/VORLAN/auth/otp/resend", G, H::FusionAuth, S::Authorization},
    {E::OtpVerify, "/VORLAN/auth/otp/verify", G, H::FusionAuth, S::Authorization},
    {E::DownloadRemoteConfig, "/VORLAN/mac-2.0/assets/v1/remoteconfig", HostKind::Cdn, H::RemoteConfiguration,
     S::None},
};

class EndpointTest : public vorlan::api::testing::ApiFixture {};

TEST_F(EndpointTest, EveryEndpointBuildsItsUrlWithOneLogLine) {
    // An endpoint added to allEndpoints() without a row here fails at once, so the table has to
    // grow together with the enum.
    ASSERT_EQ(std::size(kRows), allEndpoints().size());
    Networking networking;
    for (const Row &row : kRows) {
        SCOPED_TRACE(caseName(row.endpoint).toStdString());
        // Cleared for each row so that the log comparison below sees the lines of this endpoint
        // alone.
        logLines.clear();
        const QUrl url = networking.url(row.endpoint);
        EXPECT_EQ(url.scheme(), "https");
        // The expected host is read from the fixture's settings and not written out, so the test
        // follows a change of the built-in hosts.
        const QString expectedHost = row.hostKind == G                   ? settings.gatewayHost
                                     : row.hostKind == HostKind::Storage ? settings.objectStorageHost
                                                                         : settings.contentDeliveryHost;
        EXPECT_EQ(url.host(), expectedHost);
        EXPECT_EQ(url.path(), QString::fromLatin1(row.path));
        EXPECT_FALSE(url.hasQuery());
        // With no items there must be no query at all, not even the bare '?' that an empty query
        // would leave at the end.
        EXPECT_FALSE(url.toString().contains('?'));
        EXPECT_EQ(host(row.endpoint), row.role);
        EXPECT_EQ(scope(row.endpoint), row.scope);
        // Compared after host() and scope() have run too, so the single line also shows that those
        // lookups write nothing to the log.
        EXPECT_EQ(logs(), QStringList{caseName(row.endpoint)});
        // Each raw value must lead back to its own endpoint; two endpoints sharing one raw value
        // would fail here for at least one of them.
        EXPECT_EQ(endpointFromRawValue(rawValue(row.endpoint)), row.endpoint);
    }
}

// Lookup is by exact text: a trailing slash or the "/VORLAN" prefix of the finished URL makes the
// value unknown, and scopes are case-sensitive, so "dialer-api/User" does not match.
TEST_F(EndpointTest, RawValuesMatchWholePathsOnly) {
    EXPECT_EQ(endpointFromRawValue("/user/login/v3"), Endpoint::Login);
    EXPECT_EQ(endpointFromRawValue("/user/login/v3/"), std::nullopt);
    EXPECT_EQ(endpointFromRawValue("/VORLAN/user/login/v3"), std::nullopt);
    EXPECT_EQ(endpointFromRawValue(""), std::nullopt);
    EXPECT_EQ(scopeFromRawValue(""), AccessTokenScope::None);
    EXPECT_EQ(scopeFromRawValue("dialer-api/user"), AccessTokenScope::User);
    EXPECT_EQ(scopeFromRawValue("dialer-api/User"), std::nullopt);
}

TEST_F(EndpointTest, ReferAFriendCarriesTheStoredClientIdAndOnlyInThePath) {
    Networking networking;
    // Stored after Networking was constructed, so the id has to be picked up when the URL is built
    // and not cached by the constructor.
    defaults->setInteger("UserPreferences.clientId", 1234);
    // The query value is deliberately the text "customer_id". Substitution belongs to the path, so
    // the value has to come through untouched while the path ends in 1234.
    const QUrl url = networking.url(Endpoint::ReferAFriend, QueryItems{{"note", "customer_id"}});
    EXPECT_EQ(url.path(), "/VORLAN/refer-a-friend/1234");
    EXPECT_EQ(QUrlQuery(url).queryItemValue("note"), "customer_id");
    EXPECT_EQ(networking.url(Endpoint::Login).path(), "/VORLAN/user/login/v3");
}

TEST_F(EndpointTest, QueryItemsArriveExactlyAsGiven) {
    Networking networking;
    // The first value holds a space and the characters that structure a query. Left unescaped, its
    // '&' would split it into "username=a b" and "c=d+e", giving four items instead of three.
    const QueryItems items{{"username", "a b&c=d+e"}, {"locale", "en"}, {"empty", ""}};
    const QUrl url = networking.url(Endpoint::Password, items);
    const QUrlQuery query(url);
    ASSERT_EQ(query.queryItems().size(), 3);
    // FullyDecoded is needed to get '+' back, since the default decoding leaves "%2B" as it is.
    EXPECT_EQ(query.queryItemValue("username", QUrl::FullyDecoded), "a b&c=d+e");
    EXPECT_EQ(query.queryItemValue("locale"), "en");
    // An item with an empty value is still sent, so a server can tell it from one that was not
    // given.
    EXPECT_TRUE(query.hasQueryItem("empty"));
    // '+' travels encoded, so a server never reads it as a space.
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains("d%2Be"));
}

TEST_F(EndpointTest, HostSettingsMayCarryAPort) {
    // The setting holds host and port as one text. It must be applied before the URL is built,
    // because SetUp has already published the built-in host.
    settings.gatewayHost = "127.0.0.1:8443";
    applySettings();
    Networking networking;
    const QUrl url = networking.url(Endpoint::UserInfo1);
    EXPECT_EQ(url.toString(), "https://127.0.0.1:8443/VORLAN/user/profile");
    // The port is part of the match: the same address with no port, or with 8444 in place of 8443,
    // counts as a different host.
    EXPECT_TRUE(urlIsOnHost(url, "127.0.0.1:8443"));
    EXPECT_FALSE(urlIsOnHost(url, "127.0.0.1"));
    EXPECT_FALSE(urlIsOnHost(url, "127.0.0.1:8444"));
}

} // namespace
