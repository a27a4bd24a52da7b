// Every HTTP client of the application against a server that redirects to
// another origin (another port on loopback): requests never follow, so no
// token reaches the other origin and nothing it answers is taken; downloads
// follow only to https.
#include "app/account/FirebaseAuth.h"
#include "app/account/tests/AccountFixture.h"
#include "app/api/Networking.h"
#include "app/foundation/FirebaseApp.h"
#include "app/foundation/analytics/MixpanelClient.h"
#include "sdk/linux/inventory/InventoryClient.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/LoopbackOrigin.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace vorlan::account {
namespace {

using vorlan::testing::LoopbackOrigin;
using vorlan::testing::spinUntil;
using namespace std::chrono_literals;

// Points one client at a time at a loopback origin that redirects to a second one, then waits in
// spinUntil for the client to report. The request logs of the two origins show whether it
// followed, and the client's own state shows whether it took anything from the second.
// OAuthService and FirebaseApp are shared by the process, so their tests reset them for each
// status and again at the end. The list includes 307 and 308 because they ask a client to repeat
// method and body, which would carry a token along.
const int kRedirects[] = {301, 302, 303, 307, 308};

// What the other origin answers when it is reached: a session of its own.
const std::string kForeignTokens =
    R"({"access_token":"foreign-access","refresh_token":"foreign-refresh","idToken":"foreign-id",)"
    R"("refreshToken":"foreign-refresh","localId":"foreign-user","expiresIn":"3600"})";

class RedirectPolicyTest : public testing::AccountTest {
protected:
    // The base fixture comes first. The assertions matter because origins() and trusting() use pki
    // without checking it.
    void SetUp() override {
        testing::AccountTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki);
    }
    // Two origins of one kind (http, or https with the test PKI); the first redirects.
    struct Pair {
        // Held by pointer, so returning a Pair moves the pointers while the running origins stay
        // where they are.
        std::unique_ptr<LoopbackOrigin> first, second;
    };
    // A null PKI makes an origin plain http. The redirect is set after both have started, because
    // its target is the second origin's address.
    Pair origins(bool firstHttps, bool secondHttps, int status) {
        Pair p{std::make_unique<LoopbackOrigin>(firstHttps ? &*pki : nullptr),
               std::make_unique<LoopbackOrigin>(secondHttps ? &*pki : nullptr)};
        EXPECT_TRUE(p.first->start() && p.second->start());
        // A good answer full of foreign tokens: a client that did follow would succeed and give
        // itself away in its state.
        p.second->setReply(200, "application/json", kForeignTokens);
        p.first->redirectTo(status, p.second->origin());
        return p;
    }
    // Replaces the list of authorities with the test one, so certificates of the https origins are
    // accepted.
    QSslConfiguration trusting() const {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        return ssl;
    }
    static QUrl url(const LoopbackOrigin &origin, const char *path) {
        return QUrl(QString::fromStdString(origin.origin()) + QLatin1String(path));
    }

    QTemporaryDir dir;
    std::optional<vorlan::testing::TestPki> pki;
};

TEST_F(RedirectPolicyTest, TokenRefreshNeitherSendsNorTakesTokensAcrossOrigins) {
    for (int status : kRedirects) {
        SCOPED_TRACE(status);
        Pair p = origins(false, false, status);
        OAuthSettings settings = OAuthSettings::builtIn();
        // Only the token address changes; the other settings stay as built in.
        settings.tokenBase = url(*p.first, "");
        OAuthSettings::setCurrent(settings);
        // Drops what the previous round left in the shared service, and must come before setTokens
        // so that the known pair is in place for the refresh.
        OAuthService::shared().resetForTesting();
        OAuthService::shared().oauth().setTokens(QStringLiteral("access-0"), QStringLiteral("refresh-0"));

        std::optional<Result<bool>> outcome;
        OAuthService::shared().refreshTokens([&](Result<bool> r) { outcome = std::move(r); });
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 10s));
        EXPECT_FALSE(outcome->ok());
        ASSERT_EQ(p.first->requests().size(), 1u);
        // The refresh token did go to the first origin, so the empty log of the second is not due
        // to a request without a token.
        EXPECT_NE(p.first->requests()[0].body.find("refresh-0"), std::string::npos);
        // The message reads requests()[0], which exists whenever it is needed: it is built only if
        // the check fails, that is when the list is not empty.
        EXPECT_TRUE(p.second->requests().empty()) << "followed to the other origin with body '"
                                                  << p.second->requests()[0].body << "'";
        // A failed refresh keeps the old pair: neither the foreign tokens nor empty ones may take
        // its place.
        EXPECT_EQ(OAuthService::shared().oauth().accessToken(), QStringLiteral("access-0"));
        EXPECT_EQ(OAuthService::shared().oauth().refreshToken(), QStringLiteral("refresh-0"));
    }
    OAuthService::shared().oauth().forgetTokens();
    OAuthSettings::setCurrent(OAuthSettings::builtIn());
    OAuthService::shared().resetForTesting();
}

TEST_F(RedirectPolicyTest, NotificationStoreSignInStaysWithItsService) {
    for (int status : kRedirects) {
        SCOPED_TRACE(status);
        Pair p = origins(false, false, status);
        // The same app name is configured in each round with a new address, so the app of the
        // previous round has to go first.
        foundation::FirebaseApp::resetForTesting();
        foundation::FirebaseOptions options;
        options.apiKey = QStringLiteral("key-1");
        options.projectId = QStringLiteral("project-1");
        options.googleAppId = QStringLiteral("1:2:linux:3");
        options.authServiceUrl = url(*p.first, "");
        FirebaseAuth auth(foundation::FirebaseApp::configure(QStringLiteral("redirects"), options));
        int answers = 0;
        // Connected before signIn so that no answer is missed; the first state change ends the
        // wait.
        QObject::connect(&auth, &FirebaseAuth::authStateChanged, [&] { ++answers; });
        auth.signIn(QStringLiteral("custom-token-1"));
        ASSERT_TRUE(spinUntil([&] { return answers > 0; }, 10s));
        EXPECT_FALSE(auth.isSignedIn()) << "signed in as " << auth.currentUserId().value_or("").toStdString();
        EXPECT_EQ(p.first->requests().size(), 1u);
        EXPECT_TRUE(p.second->requests().empty());
    }
    foundation::FirebaseApp::resetForTesting();
}

TEST_F(RedirectPolicyTest, AnalyticsEventsStayWithTheirServer) {
    for (int status : kRedirects) {
        SCOPED_TRACE(status);
        Pair p = origins(false, false, status);
        analytics::MixpanelOptions options;
        options.token = QStringLiteral("abcdef");
        options.serverUrl = url(*p.first, "");
        options.dataDirectory = dir.path();
        // The rounds share one data directory, so each gets its own instance name, redirects-301
        // and so on.
        options.instanceName = QStringLiteral("redirects-%1").arg(status);
        analytics::MixpanelClient client(options);
        // Gives flush() an event to send; the single request at the first origin confirms that it
        // left.
        client.track(QStringLiteral("app_launched"), std::nullopt);
        std::optional<bool> delivered;
        QObject::connect(&client, &analytics::MixpanelClient::flushFinished, [&](bool ok) { delivered = ok; });
        client.flush();
        ASSERT_TRUE(spinUntil([&] { return delivered.has_value(); }, 10s));
        EXPECT_FALSE(*delivered);
        EXPECT_EQ(p.first->requests().size(), 1u);
        EXPECT_TRUE(p.second->requests().empty());
    }
}

TEST_F(RedirectPolicyTest, InventoryRequestsStayWithTheService) {
    for (int status : kRedirects) {
        SCOPED_TRACE(status);
        // Both origins use https and the client is given the test authority, so a refused
        // certificate cannot be what keeps the second origin's log empty.
        Pair p = origins(true, true, status);
        sdk::InventoryClient client(QString::fromStdString(p.first->origin()),
                                    QByteArray::fromStdString(pki->caPem));
        std::optional<Result<QByteArray>> answer;
        client.post(QStringLiteral("/wireguard/keys"), {}, R"({"public_key":"k"})",
                    [&](Result<QByteArray> r) { answer = std::move(r); });
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10s));
        // Leaves open whether the client reports the redirect as an error or as an answer; what
        // must not appear is content from the second origin.
        EXPECT_FALSE(answer->ok() && answer->value().contains("foreign"));
        EXPECT_EQ(p.first->requests().size(), 1u);
        EXPECT_TRUE(p.second->requests().empty());
    }
}

TEST_F(RedirectPolicyTest, DownloadsFollowOnlyToHttps) {
    // The scheme of the target decides, not that of the start: http to https is followed, while
    // http to http is refused although nothing is downgraded.
    struct Case {
        const char *name;
        bool firstHttps, secondHttps;
        bool followed;
    } cases[] = {
        {"https to https elsewhere", true, true, true},
        {"https to http", true, false, false},
        {"http to http elsewhere", false, false, false},
        {"http to https", false, true, true},
    };
    for (const Case &c : cases) {
        for (int status : {302, 307}) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << status);
            Pair p = origins(c.firstHttps, c.secondHttps, status);
            // Replaces the token reply set by origins() with a body that can be recognised in the
            // downloaded file.
            p.second->setReply(200, "application/octet-stream", "package-bytes");
            api::Networking networking;
            // Needed for the https rows: without it a download could fail on the certificate and
            // look like a refused redirect.
            networking.setSslConfiguration(trusting());
            networking.setDownloadDirectory(dir.filePath(QStringLiteral("downloads")));
            std::optional<Result<QString>> result;
            networking.download(url(*p.first, "/packages/vorlan.deb"), {},
                                [&](Result<QString> r) { result = std::move(r); });
            ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 10s));
            EXPECT_EQ(p.second->requests().size(), c.followed ? 1u : 0u);
            // An assertion, because the next lines read the path from the result, which exists
            // only on success.
            ASSERT_EQ(result->ok(), c.followed);
            if (c.followed) {
                QFile file(result->value());
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), "package-bytes");
                // Followed rounds download the same package into the same directory, so the file
                // is removed to let the next one start without it.
                file.remove();
            }
        }
    }
}

} // namespace
} // namespace vorlan::account
