// The running application finishes a web sign-in whose redirect a second
// start hands over, and the account layer's bindings: the logout question
// while any connection is held (paused ones included) and its answers.
#include "app/account/VORLANVPNService.h"
#include "app/account/tests/AccountFixture.h"
#include "app/shell/AccountBindings.h"
#include "app/shell/SignInRoad.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/tests/ShellFixture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUrlQuery>

namespace vorlan::shell {
namespace {

using account::testing::AccountTest;

// The values matter to the checks below: vpn_username "vpn-a" must come back as the user's VPN
// name and as the first half of the stored credential.
const char *kProfile = R"({"client_id":42,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"yearly","expiry_date":"2027-05-01","status":"active",
  "client_type":"PAID","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"y"},
  "vpn_username":"vpn-a"})";

// Adds nothing to AccountTest; it only gives these tests their own suite name.
class SignInHandOverTest : public AccountTest {};

// Drives the whole path inside one process: the second instance passes its arguments to the
// listening one, whose openRedirect feeds the URL to OAuthService, and the scripted exchange,
// profile and password results stand in for the server.
TEST_F(SignInHandOverTest, RedirectFromASecondStartCompletesTheSignIn) {
    struct Case {
        const char *name;
        bool matchingState;
        std::optional<Error> passwordError;
        bool signedIn;
    } cases[] = {
        {"signs in", true, std::nullopt, true},
        {"redirect of another attempt", false, std::nullopt, false},
        {"password not fetched", true, Error{"Error", 500, "down"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture, so stores, recorded calls and queued passwords are emptied
        // first. A result left over from the stale case could otherwise reach the password failure
        // case, and the exchangeCode count would add up across cases.
        resetStores();
        scripted->calls.clear();
        scripted->passwords.clear();
        api::AuthenticationResponse exchanged;
        exchanged.body.accessToken = QStringLiteral("at");
        exchanged.body.refreshToken = QStringLiteral("rt");
        scripted->exchange = exchanged;
        scripted->profile =
            account::ProfileResponseModel::decode(QJsonDocument::fromJson(kProfile).object()).value();
        scripted->passwords.push_back(c.passwordError ? Result<QString>(*c.passwordError)
                                                      : Result<QString>(QStringLiteral("pw")));

        auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
        auto road = SignInRoad::install(alerts, [this] { return makeAuthentication(); });
        // An attempt is begun in the stale case too, so its redirect is refused for a state that
        // differs from the pending one, not because nothing was pending. The matching state is
        // read back from the page's own query.
        const QUrl page = account::OAuthService::shared().oauth().beginAuthorization();
        const QString state = c.matchingState ? QUrlQuery(page).queryItemValue(QStringLiteral("state"))
                                              : QStringLiteral("stale");

        // The process id keeps test processes running at the same time from reaching each other's
        // instance.
        const QString name = QStringLiteral("vorlan-signin-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance running(name);
        running.openRedirect = [](const QUrl &url) { account::OAuthService::shared().handleRedirect(url); };
        ASSERT_TRUE(running.listen());
        const QString redirect = account::OAuthService::shared().oauth().redirectURI() +
                                 QStringLiteral("?code=abc&state=") + state;
        SingleInstance second(name);
        // The list is laid out like a command line, with the program name first and the redirect
        // second.
        ASSERT_TRUE(second.handOverToRunningInstance({QStringLiteral("VORLANVPN"), redirect}));

        // Waits for either ending, a signed-in user or an alert, so failing cases finish without
        // running into the timeout.
        ASSERT_TRUE(
            vorlan::testing::spinUntil([&] { return makeUser()->loggedIn() || !alerts->requests.empty(); }));
        EXPECT_EQ(makeUser()->loggedIn(), c.signedIn);
        // A failed sign-in must show an alert and a successful one must show none.
        EXPECT_EQ(alerts->requests.empty(), c.signedIn);
        EXPECT_FALSE(road->inProcess());
        if (c.signedIn) {
            EXPECT_EQ(makeUser()->vpnUsername(), QString("vpn-a"));
            EXPECT_EQ(sink->credential, (std::pair<QString, QString>{"vpn-a", "pw"}));
        }
        // A redirect is answered once: the exchange never runs for a stale one.
        EXPECT_EQ(std::count(scripted->calls.begin(), scripted->calls.end(), "exchangeCode"),
                  c.matchingState ? 1 : 0);
    }
}

// Statuses 0 and 1 log out directly, while 2 to 5 must ask first. With both answers tried for the
// asking ones, that makes ten runs.
TEST_F(SignInHandOverTest, LogoutAsksWhileAnyConnectionIsHeld) {
    struct Case {
        int status;
        bool asks;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, true}};
    for (const Case &c : cases) {
        for (int answer : {ui::kAlertSecondButton, ui::kAlertFirstButton}) {
            // Without a question the answer is never used, so one pass is enough.
            if (!c.asks && answer == ui::kAlertSecondButton) continue;
            SCOPED_TRACE(::testing::Message() << "status " << c.status << " answer " << answer);
            resetStores();
            makeUser()->setLoggedIn(true);
            auto vpn = std::make_shared<test_support::FakeVpnControl>();
            vpn->status = c.status;
            auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
            // The fakes go in before logout runs, so that its question and its disconnect land on
            // this pass's objects.
            account::AccountEnvironment::setCurrent(makeAccountEnvironment({vpn, alerts, {}}));

            auto auth = makeAuthentication();
            account::VORLANVPNService::logout(makeUser(), auth->collaborators().eventTracker,
                                              [auth] { return auth; });
            // Must be an ASSERT, since front() below needs a recorded request.
            ASSERT_EQ(alerts->requests.size(), c.asks ? 1u : 0u);
            if (c.asks) {
                const ui::AlertRequest &asked = alerts->requests.front().request;
                EXPECT_EQ(asked.title, QStringLiteral("logout.connected.alert.title"));
                EXPECT_EQ(asked.buttons.value(0), QStringLiteral("logout.connected.alert.primary.button"));
                EXPECT_TRUE(makeUser()->loggedIn()); // nothing before the answer
                alerts->answerLast(answer);
            }
            // Status 3 with the second button gives false: still logged in, no disconnect. With
            // the first button it gives true: logged out, one disconnect. Status 1 is confirmed
            // without asking and logs out with no disconnect.
            const bool confirmed = !c.asks || answer == ui::kAlertFirstButton;
            EXPECT_EQ(makeUser()->loggedIn(), !confirmed);
            EXPECT_EQ(vpn->disconnects, c.asks && confirmed ? 1 : 0);
        }
    }
}

} // namespace
} // namespace vorlan::shell
