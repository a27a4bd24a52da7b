// The whole web sign-in, headless: the login page of a real OpenID Connect
// provider (oidc-provider under node, on loopback), our own login form
// posted by HTTP, the redirect to "dalvex://…" handed to the OAuth service,
// the code exchange with the PKCE verifier, the profile, the VPN account and
// its password sealed by the operator's stand-in, and the credential handed
// to a fake SDK.
#include "app/account/AccountApi.h"
#include "app/account/LoginModel.h"
#include "app/account/tests/AccountFixture.h"
#include "app/api/ApiSettings.h"
#include "app/api/Networking.h"
#include "testing/TestSupport.h"
#include "testing/oidc/OidcPeer.h"
#include "testing/accountserver/AccountTestServer.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace vorlan;
using namespace vorlan::account;
using namespace vorlan::account::testing;
using vorlan::testing::spinUntil;

namespace {

// The callback address the provider is started with, the OAuth settings and the check of the
// returned redirect share this host; a difference between them would end the sign-in at the
// redirect.
const QString kRedirectHost = QStringLiteral("signin.vorlan.test");
// The ampersand, the space and the non-ASCII letters would expose a step that encodes or escapes
// the password wrongly on its way from the server to the stored user and the sink.
const QString kVpnPassword = QStringLiteral("Tr0ub4dor&3 ünï");

// The client id 7, the e-mail address, the active status and the VPN user name come back as
// expected values at the end of the first test.
const char *kProfileBody =
    R"({"client_id":7,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"monthly","expiry_date":"2027-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

// Runs three parties in one test: the provider on loopback, the account server that is told the
// provider's address, and the client code, whose process-wide settings are pointed at both.
class SignInEndToEndTest : public AccountTest {
protected:
    // The variable only has to exist; even an empty value selects the Secret Service.
    std::shared_ptr<vorlan::platform::KeychainBackend> keychainBackend() override {
        // The real Secret Service when the session script provides one.
        if (qEnvironmentVariableIsSet("VORLAN_SECRET_SERVICE"))
            return vorlan::platform::KeychainBackend::secretService(QStringLiteral("VORLANVPN-account-test"));
        return vorlan::platform::KeychainBackend::inMemory();
    }

    // The order follows the ports: the provider must run before its port can be given to the
    // account server and the OAuth settings, and the server must run before its port can become
    // the gateway host.
    void SetUp() override {
        AccountTest::SetUp();
        // Skipping here also skips the test body, but googletest still calls TearDown, which
        // therefore has to cope with a provider, a server and a client that were never started.
        if (auto reason = vorlan::testing::OidcTestProvider::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        QString error;
        ASSERT_TRUE(provider.start(QStringLiteral("dalvex://") + kRedirectHost + QStringLiteral("/callback"), &error))
            << error.toStdString();
        providerPort = provider.port();

        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki);
        server.setIdentityProvider("http://127.0.0.1:" + std::to_string(providerPort));
        server.setProfile(kProfileBody);
        server.setPassword("vpn-alice", kVpnPassword.toStdString());
        ASSERT_TRUE(server.start(*pki));

        vorlan::api::ApiSettings settings = vorlan::api::ApiSettings::builtIn();
        settings.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        vorlan::api::ApiSettings::setCurrent(settings);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities instead of adding to it, so the client accepts
        // only certificates that lead back to the test's own CA.
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking = std::make_unique<vorlan::api::Networking>();
        networking->setSslConfiguration(ssl);
        networking->setTransferTimeout(std::chrono::seconds(15));

        OAuthSettings oauth = OAuthSettings::builtIn();
        oauth.identityBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(providerPort));
        oauth.redirectHost = kRedirectHost;
        OAuthSettings::setCurrent(oauth);
        // The service is one object for the whole process, so anything an earlier test left in it
        // would be met by this one.
        OAuthService::shared().resetForTesting();
        // Stands in for the desktop browser: the address is recorded and success reported, while
        // the tests themselves play the browser through driveBrowser.
        struct Capture : URLOpener {
            std::vector<QUrl> opened;
            bool open(const QUrl &url) override {
                opened.push_back(url);
                return true;
            }
        };
        opener = std::make_shared<Capture>();
        OAuthService::shared().setURLOpener(opener);
    }

    // The client goes before the servers it talks to, and the user's password is cleared before
    // the base fixture is torn down, because makeUser comes from there.
    void TearDown() override {
        networking.reset();
        server.stop();
        provider.stop();
        vorlan::api::ApiSettings::setCurrent(vorlan::api::ApiSettings::builtIn());
        // Secrets this test wrote to a real keyring go again.
        makeUser()->setVpnPassword(std::nullopt);
        OAuthService::shared().oauth().forgetTokens();
        AccountTest::TearDown();
    }

    // Gives the redirect back to the app, or nullopt when the login does not lead there. The last
    // HTTP status stays in lastStatus, for example 401 after a wrong password.
    std::optional<QUrl> driveBrowser(QUrl url, const QString &login, const QString &password) {
        return vorlan::testing::driveLoginBrowser(std::move(url), kRedirectScheme, login, password, &lastStatus);
    }

    vorlan::testing::OidcTestProvider provider;
    int providerPort = 0;
    int lastStatus = 0;
    QTemporaryDir dir;
    vorlan::testing::AccountTestServer server;
    std::unique_ptr<vorlan::api::Networking> networking;
    std::shared_ptr<URLOpener> opener;
};

// Outcomes are collected in order and counted after each step: index 0 is the forged redirect, 1
// the real sign-in, 2 the replay. An extra or missing callback therefore shows up at the next
// count.
TEST_F(SignInEndToEndTest, WebSignInStoresSessionProfileAccountAndPassword) {
    auto accountApi = AccountApi::overNetworking(networking.get());
    auto auth = makeAuthentication(accountApi);
    std::vector<UserAuthentication::AuthenticationCase> outcomes;
    OAuthService::shared().setRedirectHandler([&](const QUrl &redirect) {
        auth->authenticate(redirect,
                           [&](UserAuthentication::AuthenticationCase c) { outcomes.push_back(c); });
    });

    ASSERT_TRUE(OAuthService::shared().startSignIn());
    // The address the browser was given.
    const QUrl loginPage = OAuthService::shared().oauth().settings().value("authorize_uri").toString();
    EXPECT_TRUE(loginPage.toString().contains("client_id=apps&response_type=code&redirect_uri=dalvex://"));
    EXPECT_TRUE(loginPage.toString().contains("&mode=light"));

    // Drive it: a wrong password stays on the provider; the right one comes back.
    const QUrl started = OAuthService::shared().oauth().beginAuthorization();
    const QUrlQuery startedQuery(started);
    EXPECT_EQ(startedQuery.queryItemValue("code_challenge_method"), "S256");
    // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits,
    // and at 6 bits a character that takes 43 characters.
    EXPECT_EQ(startedQuery.queryItemValue("code_challenge").size(), 43);
    EXPECT_FALSE(driveBrowser(started, "alice@example.com", "wrong").has_value());
    EXPECT_EQ(lastStatus, 401);
    // The same address is used again after the refused password, so a failed attempt must not use
    // up the pending authorization.
    const auto redirect = driveBrowser(started, "alice@example.com", "correct horse");
    ASSERT_TRUE(redirect) << "the provider did not send the browser back";
    EXPECT_EQ(redirect->host(), kRedirectHost);
    const QString code = QUrlQuery(*redirect).queryItemValue("code");
    // The log check at the end relies on this too: QString::contains is true for an empty string,
    // so an empty code would seem to be in each line.
    ASSERT_FALSE(code.isEmpty());

    // A forged state is refused and leaves the real sign-in pending.
    QUrl forged = *redirect;
    // Only the state is exchanged; the code stays genuine, so the refusal can be put down to the
    // state alone.
    QUrlQuery forgedQuery(forged);
    forgedQuery.removeAllQueryItems("state");
    forgedQuery.addQueryItem("state", "forged");
    forged.setQuery(forgedQuery);
    // The return value says whether the address is ours, not whether the sign-in worked: a refusal
    // still returns true and arrives as an outcome. It arrives before the call returns, hence no
    // spinning before the count.
    ASSERT_TRUE(OAuthService::shared().handleRedirect(forged));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, UserAuthentication::AuthenticationCase::Kind::UserInfoError);
    // Another host is not ours: the call returns false and must add no outcome, or the wait for
    // exactly two outcomes below would fail.
    EXPECT_FALSE(OAuthService::shared().handleRedirect(QUrl("dalvex://elsewhere/callback?code=x")));

    ASSERT_TRUE(OAuthService::shared().handleRedirect(*redirect));
    // The exchange and the profile need network replies, so the event loop has to run. The wait of
    // 20 seconds is longer than the 15 second transfer timeout, which lets a stalled request
    // report its own error first.
    ASSERT_TRUE(spinUntil([&] { return outcomes.size() == 2; }, std::chrono::seconds(20)));
    ASSERT_EQ(outcomes[1].kind, UserAuthentication::AuthenticationCase::Kind::SingleSubscription)
        << (outcomes[1].error ? outcomes[1].error->message.toStdString() : "");

    // The same redirect once more (a replay) is refused.
    ASSERT_TRUE(OAuthService::shared().handleRedirect(*redirect));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[2].kind, UserAuthentication::AuthenticationCase::Kind::UserInfoError);

    // The sign-in model fetches the account's password and completes the sign-in.
    auto model = LoginModel::make(auth);
    // The redirect handler above only collects outcomes, so the accepted one is passed to the
    // model by hand.
    model->routeAuthenticationCase(outcomes[1]);
    ASSERT_TRUE(spinUntil([&] { return makeUser()->loggedIn(); }, std::chrono::seconds(20)));

    auto user = makeUser();
    EXPECT_EQ(vorlan::api::AppManager::shared().xrq_accessToken().toStdString(),
              server.lastIssuedAccessToken());
    EXPECT_EQ(vorlan::api::AppManager::shared().customer_id(), "cust-7");
    EXPECT_EQ(user->clientId(), 7);
    EXPECT_EQ(user->email(), QString("alice@example.com"));
    EXPECT_EQ(user->vpnUsername(), QString("vpn-alice"));
    EXPECT_EQ(user->vpnPassword(), kVpnPassword);
    EXPECT_EQ(user->status(), foundation::User::Status::Active);
    EXPECT_EQ(foundation::PreservedPreferences(defaults, *makeUser()).vpnAccounts().size(), 1);
    ASSERT_TRUE(sink->credential);
    EXPECT_EQ(*sink->credential, std::make_pair(QString("vpn-alice"), kVpnPassword));
    // The key that protected the password in transit must be gone once the password has been
    // delivered.
    EXPECT_FALSE(VPNPasswordCryptoService::shared().hasActiveKey());

    // What went over the wire.
    bool sawVerifier = false, sawKey = false;
    // Both flags are assigned, not accumulated, so with several requests to one path the last one
    // decides.
    for (const auto &request : server.requests()) {
        if (request.path == "/auth/token")
            sawVerifier = request.body.find("code_verifier") != std::string::npos;
        // The key header and the request id have to be in the same request; the length is a lower
        // bound that a missing or cut-off key fails.
        if (request.path == "/VORLAN/vpn/account/password")
            sawKey = request.header("x-public-key").size() > 500 && !request.param("request_id").empty();
    }
    EXPECT_TRUE(sawVerifier);
    EXPECT_TRUE(sawKey);
    // Neither the code, the tokens nor the password reach a log line.
    for (const QString &line : logs) {
        EXPECT_FALSE(line.contains(code)) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromStdString(server.lastIssuedAccessToken())))
            << line.toStdString();
        EXPECT_FALSE(line.contains(kVpnPassword)) << line.toStdString();
    }
}

// Calls exchangeCode directly, without the redirect handler, so nothing but the token exchange is
// under test.
TEST_F(SignInEndToEndTest, ProviderChecksTheCodeVerifier) {
    auto accountApi = AccountApi::overNetworking(networking.get());
    auto auth = makeAuthentication(accountApi);
    const QUrl started = OAuthService::shared().oauth().beginAuthorization();
    const auto redirect = driveBrowser(started, "alice@example.com", "correct horse");
    ASSERT_TRUE(redirect);
    auto grant = OAuthService::shared().oauth().acceptRedirect(*redirect);
    ASSERT_TRUE(grant.ok());
    AuthorizationGrant stolen = grant.value();
    // The code is genuine and unused, so the wrong verifier is the one reason left for a refusal.
    stolen.codeVerifier = makeCodeVerifier(); // someone who saw the code but not our verifier
    // Empty means no answer yet, which keeps a missing reply apart from a failed exchange.
    std::optional<vorlan::Result<vorlan::api::AuthenticationResponse>> exchanged;
    auth->exchangeCode(stolen, [&](auto r) { exchanged = r; });
    ASSERT_TRUE(spinUntil([&] { return exchanged.has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(exchanged->ok());
    // Checked on the server side as well: the refusal must come from there, with no token issued,
    // and not merely from the client.
    EXPECT_TRUE(server.lastIssuedAccessToken().empty());
}

} // namespace
