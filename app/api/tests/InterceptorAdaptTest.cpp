// The request signature and the headers the interceptor adds, per host, path
// and body; and the retry decisions that need no server.
#include "app/api/AccessTokenInterceptor.h"
#include "app/api/Crypto.h"
#include "app/api/DeviceParameters.h"
#include "app/api/Networking.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vorlan::api;

namespace {

// Gives every test the same machine id through a temporary file. The platform UUID is derived from
// that id, and signatures fall back to the UUID, so expected values can be written down and hold
// on any computer.
class InterceptorAdaptTest : public vorlan::api::testing::ApiFixture {
protected:
    // The file is closed before its path is handed over, so that the id has left the write buffer
    // by the time it is read.
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        QFile id(dir.filePath("machine-id"));
        ASSERT_TRUE(id.open(QIODevice::WriteOnly));
        id.write("0123456789abcdef0123456789abcdef\n");
        id.close();
        setMachineIdPath(id.fileName());
    }
    // The path setting outlives the fixture while the temporary directory does not, so it is
    // cleared here, before dir is destroyed.
    void TearDown() override {
        setMachineIdPath({});
        ApiFixture::TearDown();
    }
    QTemporaryDir dir;
};

// The key is the first argument and the message the second. The digest comes back as 64 lower-case
// hex digits, the form the Token header carries.
TEST(Signature, HmacSha256KnownVectors) {
    // RFC 4231, test case 2.
    EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmacSha256Hex("vK7rQ2", "alice"),
              "13f7ff4888404f376df3404a251f31c768bf3224feabbe571f50a3da4ac19b38");
}

// The id comes from the file written in SetUp, and the result has upper-case hex digits grouped
// 8-4-4-4-12. Changing only the second argument must change the result, which shows that this
// value goes into the hash as well.
TEST_F(InterceptorAdaptTest, PlatformUuidIsTheSaltedHashNeverTheMachineId) {
    EXPECT_EQ(platformUUID(), "09E43D0D-4494-6A22-F005-0D3EDDA35D18");
    EXPECT_EQ(platformUUID(), platformUUID());
    EXPECT_FALSE(platformUUID().contains("0123456789", Qt::CaseInsensitive));
    EXPECT_NE(platformUUID("0123456789abcdef0123456789abcdef", "other.app"), platformUUID());
}

struct SignCase {
    const char *name;
    HttpMethod method;
    const char *query; // GET query
    const char *body;  // POST body
    // A nullptr here means that the signature is expected over the platform UUID.
    const char *signedOver;
};

TEST_F(InterceptorAdaptTest, SignsTheUsernameElseThePlatformUuid) {
    const QString uuid = platformUUID();
    // A username counts only if it is a non-empty string: in a JSON object for POST, in the query
    // for GET. A number, a bare JSON string, form text or an empty value falls back to the UUID.
    // With two usernames in the query the first wins, and the value is percent-decoded before
    // signing, so a%20b is signed as "a b".
    const SignCase cases[] = {
        {"post username", HttpMethod::POST, "", R"({"username":"alice","x":1})", "alice"},
        {"post empty username", HttpMethod::POST, "", R"({"username":""})", nullptr},
        {"post numeric username", HttpMethod::POST, "", R"({"username":5})", nullptr},
        {"post no username", HttpMethod::POST, "", R"({"other":"alice"})", nullptr},
        {"post fragment body", HttpMethod::POST, "", R"("alice")", nullptr},
        {"post no body", HttpMethod::POST, "", "", nullptr},
        {"post not json", HttpMethod::POST, "", "username=alice", nullptr},
        {"get first of two", HttpMethod::GET, "username=bob&username=alice", "", "bob"},
        {"get encoded", HttpMethod::GET, "username=a%20b", "", "a b"},
        {"get none", HttpMethod::GET, "user=bob", "", nullptr},
        {"get empty", HttpMethod::GET, "username=", "", nullptr},
    };
    for (const SignCase &c : cases) {
        SCOPED_TRACE(c.name);
        QUrl url("https://" + settings.gatewayHost + "/VORLAN/user/login/v3");
        if (*c.query) url.setQuery(QString::fromLatin1(c.query));
        const QString message = c.signedOver ? QString::fromUtf8(c.signedOver) : uuid;
        EXPECT_EQ(requestSignature(url, c.method, c.body, settings.requestSigningKey),
                  hmacSha256Hex(settings.requestSigningKey, message.toUtf8()));
    }
}

struct HeaderCase {
    const char *name;
    QString url;
    bool expectHeaders;
};

// Both the host and the path decide. The host must match the gateway in full, so a longer name
// that merely begins with it gets nothing.
TEST_F(InterceptorAdaptTest, OnlyGatewayRequestsOutsideTheExemptPathsGetHeaders) {
    vorlan::api::AuthObject session;
    session.accessToken = "access-token-123";
    AppManager::shared().saveSession(session);
    const QString g = "https://" + settings.gatewayHost;
    // The exempt text has to stand at the right place in the path: /auth/token is exempt, but
    // /VORLAN/user/auth/token/x is not, and neither is a request that has the text only in its
    // query.
    const HeaderCase cases[] = {
        {"gateway", g + "/VORLAN/user/profile", true},
        {"token exchange", g + "/auth/token", false},
        {"update check", g + "/VORLAN/app/latest/version/mac", false},
        {"exempt text only in the query", g + "/VORLAN/user/profile?next=auth/token", true},
        {"exempt text inside another path", g + "/VORLAN/user/auth/token/x", true},
        {"object storage", "https://" + settings.objectStorageHost + "/VORLAN/macOS/VORLANVPN.pkg", false},
        {"cdn", "https://" + settings.contentDeliveryHost + "/VORLAN/mac-2.0/assets/v1/remoteconfig", false},
        {"look-alike host", "https://" + settings.gatewayHost + ".evil.example/VORLAN/user/profile", false},
    };
    const AccessTokenInterceptor interceptor(Endpoint::UserInfo1, AccessTokenScope::None);
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request{QUrl(c.url)};
        // A Token set in advance shows both outcomes: on a gateway request the signature replaces
        // it, on the others it must still read "caller", which proves that adapt left it alone.
        request.setRawHeader("Token", "caller");
        // adapt returns the access token it put into the request, or an empty string when it added
        // none.
        const QString sent = interceptor.adapt(request, HttpMethod::GET, {});
        if (c.expectHeaders) {
            EXPECT_EQ(request.rawHeader("Authorization"), "Bearer access-token-123");
            EXPECT_EQ(request.rawHeader("Content-Type"), "application/json");
            EXPECT_EQ(request.rawHeader("Token").size(), 64);
            EXPECT_EQ(sent, "access-token-123");
        } else {
            EXPECT_FALSE(request.hasRawHeader("Authorization"));
            EXPECT_EQ(request.rawHeader("Token"), "caller");
            EXPECT_TRUE(sent.isEmpty());
        }
    }
}

// The header is still added when nobody is signed in, with nothing after "Bearer" and its space.
TEST_F(InterceptorAdaptTest, WithoutSessionTheBearerIsEmpty) {
    QNetworkRequest request{QUrl("https://" + settings.gatewayHost + "/VORLAN/user/profile")};
    AccessTokenInterceptor(Endpoint::UserInfo1, AccessTokenScope::None).adapt(request, HttpMethod::GET, {});
    EXPECT_EQ(request.rawHeader("Authorization"), "Bearer ");
}

struct RetryCase {
    const char *name;
    Endpoint endpoint;
    bool loggedIn;
    const char *refreshToken;
    QString host;
    int status;
    bool expectOwnError; // decline with the given error (else plain decline)
};

// The empty RefreshTransport keeps the test free of a server: every case must be decided before a
// refresh begins, which isRefreshing confirms at the end.
TEST_F(InterceptorAdaptTest, RetryDeclinesWithoutRefreshWhereItMust) {
    const QString g = settings.gatewayHost;
    // The first four cases decline without an error of their own: an exempt endpoint, a signed-out
    // user, or no refresh token. The last two have a usable session but the wrong host or status,
    // and there the decline hands back the error passed in.
    const RetryCase cases[] = {
        {"otp login is exempt", Endpoint::OtpLogin, true, "refresh-token", g, 401, false},
        {"token exchange is exempt", Endpoint::authToken, true, "refresh-token", g, 401, false},
        {"signed out", Endpoint::UserInfo1, false, "refresh-token", g, 401, false},
        {"no refresh token", Endpoint::UserInfo1, true, "", g, 401, false},
        {"other host", Endpoint::UserInfo1, true, "refresh-token", settings.objectStorageHost, 401, true},
        {"not a 401", Endpoint::UserInfo1, true, "refresh-token", g, 500, true},
    };
    for (const RetryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Flag and session are shared state that lasts from one case to the next, so each case
        // writes both anew.
        defaults->setBool("UserPreferences.loggedIn", c.loggedIn);
        AuthObject session;
        session.accessToken = "old";
        session.refreshToken = QString::fromLatin1(c.refreshToken);
        AppManager::shared().saveSession(session);
        const HttpClientError given = unacceptableStatus(c.status);
        // Nothing waits between the call and the check, so a filled value also proves that retry
        // called back before it returned.
        std::optional<AccessTokenInterceptor::Decision> decision;
        AccessTokenInterceptor(c.endpoint, scope(c.endpoint))
            .retry(QUrl("https://" + c.host + "/VORLAN/user/profile"), c.status, given, "old",
                   RefreshTransport{}, [&](AccessTokenInterceptor::Decision d) { decision = d; });
        ASSERT_TRUE(decision.has_value());
        EXPECT_FALSE(decision->retry);
        EXPECT_EQ(decision->failWith.has_value(), c.expectOwnError);
        EXPECT_FALSE(TokenRefresher::shared().isRefreshing());
    }
}

} // namespace
