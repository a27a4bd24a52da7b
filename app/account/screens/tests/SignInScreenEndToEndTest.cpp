// The sign-in screen end to end, offscreen: its button opens the login page
// of a real OpenID Connect provider (oidc-provider under node, loopback), a
// scripted browser signs in, the "dalvex" redirect comes back through the
// OAuth service, and the screen exchanges the code, fetches the one
// account's password from the operator's stand-in and completes the sign-in.
#include "app/account/screens/LoginViewController.h"
#include "app/account/screens/tests/ScreensFixture.h"
#include "app/api/ApiSettings.h"
#include "app/api/Networking.h"
#include "testing/TestSupport.h"
#include "testing/accountserver/AccountTestServer.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace vorlan::account::screens::testing {
namespace {

using vorlan::testing::spinUntil;

const QString kRedirectHost = QStringLiteral("signin.vorlan.test");
const char *kProfileBody =
    R"({"client_id":7,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"monthly","expiry_date":"2027-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

struct CapturingOpener : URLOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl &url) override {
        opened.push_back(url);
        return true;
    }
};

class SignInScreenEndToEndTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString oidcDir = vorlan::testing::sourceDir() + QStringLiteral("/testing/oidc");
        if (node.isEmpty()) GTEST_SKIP() << "node is not installed (needed for the oidc-provider test peer)";
        if (!QFileInfo::exists(oidcDir + QStringLiteral("/node_modules/oidc-provider/package.json")))
            GTEST_SKIP() << "oidc-provider is not installed: run npm ci in testing/oidc";
        provider.setWorkingDirectory(oidcDir);
        provider.setProgram(node);
        provider.setArguments({QStringLiteral("server.mjs"), QStringLiteral("--redirect"),
                               QStringLiteral("dalvex://") + kRedirectHost + QStringLiteral("/callback")});
        provider.start();
        ASSERT_TRUE(provider.waitForStarted(10000));
        QByteArray output;
        ASSERT_TRUE(spinUntil(
            [&] {
                output += provider.readAllStandardOutput();
                return output.contains("LISTENING ");
            },
            std::chrono::seconds(20)));
        providerPort =
            QRegularExpression("LISTENING (\\d+)").match(QString::fromUtf8(output)).captured(1).toInt();
        ASSERT_GT(providerPort, 0);

        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki);
        server.setIdentityProvider("http://127.0.0.1:" + std::to_string(providerPort));
        server.setProfile(kProfileBody);
        server.setPassword("vpn-alice", "pw of alice");
        ASSERT_TRUE(server.start(*pki));
        api::ApiSettings settings = api::ApiSettings::builtIn();
        settings.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        api::ApiSettings::setCurrent(settings);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking = std::make_unique<api::Networking>();
        networking->setSslConfiguration(ssl);
        networking->setTransferTimeout(std::chrono::seconds(15));

        OAuthSettings oauth = OAuthSettings::builtIn();
        oauth.identityBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(providerPort));
        oauth.redirectHost = kRedirectHost;
        OAuthSettings::setCurrent(oauth);
        OAuthService::shared().resetForTesting();
        opener = std::make_shared<CapturingOpener>();
        OAuthService::shared().setURLOpener(opener);
    }

    void TearDown() override {
        networking.reset();
        server.stop();
        if (provider.state() != QProcess::NotRunning) {
            provider.kill();
            provider.waitForFinished(5000);
        }
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        OAuthService::shared().oauth().forgetTokens();
        ScreensTest::TearDown();
    }

    // The user's browser: follows redirects, fills the provider's form, allows access.
    std::optional<QUrl> driveBrowser(QUrl url) {
        QNetworkAccessManager browser;
        std::optional<QByteArray> form;
        for (int step = 0; step < 16; ++step) {
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            request.setTransferTimeout(10000);
            QNetworkReply *reply;
            if (form) {
                request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
                reply = browser.post(request, *form);
            } else {
                reply = browser.get(request);
            }
            form.reset();
            if (!spinUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(15)))
                return std::nullopt;
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            if (status >= 300 && status < 400) {
                const QUrl next = url.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
                if (next.scheme() == kRedirectScheme) return next;
                url = next;
                continue;
            }
            if (status != 200) return std::nullopt;
            const auto action = QRegularExpression(R"re(action="([^"]+)")re").match(QString::fromUtf8(body));
            const auto prompt =
                QRegularExpression(R"re(name="prompt" value="(\w+)")re").match(QString::fromUtf8(body));
            if (!action.hasMatch() || !prompt.hasMatch()) return std::nullopt;
            QUrlQuery fields;
            fields.addQueryItem("prompt", prompt.captured(1));
            if (prompt.captured(1) == "login") {
                fields.addQueryItem("login", "alice@example.com");
                fields.addQueryItem("password", "correct horse");
            }
            form = fields.toString(QUrl::FullyEncoded).toUtf8();
            url = url.resolved(QUrl(action.captured(1)));
        }
        return std::nullopt;
    }

    QProcess provider;
    int providerPort = 0;
    QTemporaryDir dir;
    vorlan::testing::AccountTestServer server;
    std::unique_ptr<api::Networking> networking;
    std::shared_ptr<CapturingOpener> opener;
};

TEST_F(SignInScreenEndToEndTest, TheButtonSignsInThroughTheProvider) {
    auto accountApi = AccountApi::overNetworking(networking.get());
    LoginViewController screen(std::make_unique<LoginScreenModel>(screensEnvironment(accountApi)));
    screen.resize(750, 500);
    screen.show();
    runScheduled(); // the intro ends
    ASSERT_TRUE(screen.model().loginViewShown());
    auto *login = ui::outlet<QPushButton>(&screen, "btnLogin");
    ASSERT_TRUE(login && login->isVisible());

    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_FALSE(login->isEnabled()); // one web session at a time
    const QUrl page = opener->opened.front();
    EXPECT_EQ(QUrlQuery(page).queryItemValue("code_challenge_method"), "S256");

    const auto redirect = driveBrowser(page);
    ASSERT_TRUE(redirect) << "the provider did not send the browser back";
    ASSERT_TRUE(OAuthService::shared().handleRedirect(*redirect));
    EXPECT_TRUE(login->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return makeUser()->loggedIn(); }, std::chrono::seconds(30)))
        << dialogIdentifiers().join(",").toStdString();

    auto user = makeUser();
    EXPECT_EQ(user->email(), QString("alice@example.com"));
    EXPECT_EQ(user->vpnUsername(), QString("vpn-alice"));
    EXPECT_EQ(user->vpnPassword(), QString("pw of alice"));
    EXPECT_TRUE(presenter->requests.empty()) << dialogIdentifiers().join(",").toStdString();
    EXPECT_FALSE(screen.model().requestInProcess());
    EXPECT_FALSE(ui::outlet<QWidget>(&screen, "activityIndicator")->isVisible());

    // The same redirect again is a replay: refused, with the failure dialog.
    ASSERT_TRUE(OAuthService::shared().handleRedirect(*redirect));
    EXPECT_FALSE(presenter->requests.empty()); // no sign-in is pending any more
}

} // namespace
} // namespace vorlan::account::screens::testing
