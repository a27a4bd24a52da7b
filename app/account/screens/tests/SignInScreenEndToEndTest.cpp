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
#include "testing/oidc/OidcPeer.h"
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
// The username in here must match the one given to setPassword() in SetUp(), otherwise the
// password request asks for an account the server has no password for.
const char *kProfileBody =
    R"({"client_id":7,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"monthly","expiry_date":"2027-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

// Claims success without starting a browser, so the screen behaves as if the page were open while
// the test takes the address from the list and visits it itself.
struct CapturingOpener : URLOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl &url) override {
        opened.push_back(url);
        return true;
    }
};

class SignInScreenEndToEndTest : public ScreensTest {
protected:
    // The order follows the ports. The provider starts first because the account server and the
    // OAuth settings both need its port; the account server starts next because the API settings
    // need its own. The skip comes after the base SetUp(), so TearDown() can always undo the base
    // in full.
    void SetUp() override {
        ScreensTest::SetUp();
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
        server.setPassword("vpn-alice", "pw of alice");
        ASSERT_TRUE(server.start(*pki));
        api::ApiSettings settings = api::ApiSettings::builtIn();
        settings.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        api::ApiSettings::setCurrent(settings);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // setCaCertificates() replaces the whole list, so this client accepts only certificates
        // issued under the test's own authority, which is generated anew in the temporary
        // directory.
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

    // Also runs after a skip or a failed assertion in SetUp(), when networking may still be null.
    // The client goes before the servers it talks to, and the settings changed for the whole
    // process return to their built-in values.
    void TearDown() override {
        networking.reset();
        server.stop();
        provider.stop();
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        OAuthService::shared().oauth().forgetTokens();
        ScreensTest::TearDown();
    }

    // The user's browser: follows redirects, fills the provider's form, allows access.
    std::optional<QUrl> driveBrowser(QUrl url) {
        return vorlan::testing::driveLoginBrowser(std::move(url), QStringLiteral("dalvex"),
                                                  QStringLiteral("alice@example.com"),
                                                  QStringLiteral("correct horse"));
    }

    vorlan::testing::OidcTestProvider provider;
    int providerPort = 0;
    QTemporaryDir dir;
    vorlan::testing::AccountTestServer server;
    std::unique_ptr<api::Networking> networking;
    std::shared_ptr<CapturingOpener> opener;
};

TEST_F(SignInScreenEndToEndTest, TheButtonSignsInThroughTheProvider) {
    // The API is built on a plain pointer to the fixture's networking object. That works because
    // the screen is a local of the test and is destroyed before TearDown() resets the object.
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
    // With S256 the login page only receives a hash of the verifier; the verifier itself is sent
    // later, with the code.
    EXPECT_EQ(QUrlQuery(page).queryItemValue("code_challenge_method"), "S256");

    const auto redirect = driveBrowser(page);
    ASSERT_TRUE(redirect) << "the provider did not send the browser back";
    // True says that the service took the address, not that the sign-in worked: the replay at the
    // end returns true as well.
    ASSERT_TRUE(OAuthService::shared().handleRedirect(*redirect));
    EXPECT_TRUE(login->isEnabled());
    // The code exchange, the profile and the password are separate requests that need the event
    // loop, so the test spins it. The limit of 30 seconds is twice the transfer timeout of 15,
    // which lets a stalled request fail and name its dialog in the message.
    ASSERT_TRUE(spinUntil([&] { return makeUser()->loggedIn(); }, std::chrono::seconds(30)))
        << dialogIdentifiers().join(",").toStdString();

    auto user = makeUser();
    EXPECT_EQ(user->email(), QString("alice@example.com"));
    EXPECT_EQ(user->vpnUsername(), QString("vpn-alice"));
    // This text is set only on the account server, so finding it in the user's store shows that
    // the password request ran to its end.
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
