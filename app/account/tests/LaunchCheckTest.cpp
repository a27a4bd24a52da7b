// The launch-time decision: token and e-mail migrations, missing password,
// missing account, each outcome, against a scripted operator API.
#include "app/account/tests/AccountFixture.h"

using namespace vorlan;
using namespace vorlan::account;
using namespace vorlan::account::testing;
using vorlan::Error;
using Kind = UserAuthentication::AppLaunchCase::Kind;

namespace {

// Runs checkAppLaunch against scripted server answers and records which launch case, if any,
// reaches the callback. signedIn() stores a state that needs no request; a test then changes part
// of it, so the requests seen come from that change. Answers have to be scripted before the run,
// since run() returns whatever has arrived when checkAppLaunch comes back. Stored preferences,
// dialogs, tracking events and the credential sink are examined afterwards. The e-mail migration
// has a second stage: it waits at a consent question until the test calls consentAnswer.
ProfileResponseModel profile(const QString &vpnUsername) {
    ProfileResponseModel p;
    p.email = "alice@example.com";
    p.vpnUsername = vpnUsername;
    p.client_id = 42;
    p.status = "active";
    p.billingCycle = "yearly";
    p.expiryDate = "2027-05-01";
    p.clientType = "Paid";
    return p;
}

class LaunchCheckTest : public AccountTest {
protected:
    // A signed-in user, both migrations done, one stored account selected with its password.
    void signedIn() {
        auto user = makeUser();
        user->setLoggedIn(true);
        // Both flags are written explicitly because an absent one counts as not migrated: the
        // fresh-installation case removes them, and both the token migration and the probe run.
        user->setIsUserNotMigratedToFA(false);
        user->setIsUserNotMigratedToEmail(false);
        user->setUuid(QString("uuid-1"));
        user->setClientId(42);
        user->setVpnUsername(QString("vpn-a"));
        user->setVpnPassword(QString("old-secret"));
        // The name matches the selected vpnUsername; a user name without a stored account takes a
        // different road, as the vpn-gone case shows.
        foundation::PreservedPreferences(defaults, *makeUser()).setVpnAccounts({account("vpn-a")});
    }
    std::optional<UserAuthentication::AppLaunchCase> run(bool *signedOut = nullptr) {
        std::optional<UserAuthentication::AppLaunchCase> result;
        // The callback writes to a local by reference, so it has to fire before checkAppLaunch
        // returns. No value afterwards means that no case was delivered.
        makeAuthentication()->checkAppLaunch([&](UserAuthentication::AppLaunchCase c) { result = c; },
                                             [signedOut] {
                                                 if (signedOut) *signedOut = true;
                                             });
        return result;
    }
};

TEST_F(LaunchCheckTest, DecisionTable) {
    struct Case {
        const char *name;
        std::function<void(LaunchCheckTest &)> arrange;
        std::optional<Kind> expected; // none: no case delivered
        // The complete request list in order; an empty list means that no request may be sent.
        std::vector<QString> calls;
        std::function<void(LaunchCheckTest &)> check;
    };
    const Error failure{"Error", 500, "server down"};
    // The code decides the road: a probe failing with 500 still ends in Authenticated, while 1046
    // leads to the consent question.
    const Error notMigrated{"Error", 1046, "not migrated"};
    const Case cases[] = {
        {"everything in place: no request", [](auto &) {}, Kind::Authenticated, {}, {}},
        {"token migration fails",
         [&](auto &t) {
             makeUser()->setIsUserNotMigratedToFA(true);
             // The failed migration ends the check: no probe follows, and the flag stays set.
             t.scripted->tokenMigration = failure;
         },
         Kind::MigrateToFAError,
         {"migrateToken"},
         [](auto &t) { EXPECT_TRUE(t.makeUser()->isUserNotMigratedToFA()); }},
        {"fresh installation migrates the token first",
         [](auto &t) {
             t.defaults->remove("UserPreferences.isUserNotMigratedToFA");
             t.defaults->remove("UserPreferences.isUserNotMigratedToEmail");
             t.scripted->tokenMigration = MigrateTokenResponseModel{"tok", "ref"};
             t.scripted->passwords.push_back(QString("probe-ok"));
         },
         Kind::Authenticated,
         {"migrateToken", "fetchPassword:vpn-a"},
         [](auto &t) {
             EXPECT_FALSE(t.makeUser()->isUserNotMigratedToFA());
             EXPECT_FALSE(t.makeUser()->isUserNotMigratedToEmail());
             EXPECT_EQ(OAuthService::shared().oauth().accessToken(), QString("tok"));
             EXPECT_EQ(OAuthService::shared().oauth().refreshToken(), QString("ref"));
             // The probe only reads the password: the stored one stays.
             EXPECT_EQ(t.makeUser()->vpnPassword(), QString("old-secret"));
         }},
        {"e-mail check skipped without uuid; missing password fetched",
         [](auto &t) {
             t.defaults->remove("UserPreferences.uuid");
             // The flag alone would start the probe, but without a uuid it is skipped. The one
             // scripted password therefore goes to the real fetch and is stored.
             t.makeUser()->setIsUserNotMigratedToEmail(true);
             t.makeUser()->setVpnPassword(std::nullopt);
             t.scripted->passwords.push_back(QString("fresh"));
         },
         Kind::Authenticated,
         {"fetchPassword:vpn-a"},
         [](auto &t) {
             EXPECT_EQ(t.makeUser()->vpnPassword(), QString("fresh"));
             ASSERT_TRUE(t.sink->credential);
             EXPECT_EQ(t.sink->credential->first, "vpn-a");
         }},
        {"no stored password: the probe's key is gone before the fetch",
         [](auto &t) {
             // The e-mail flag is false here, yet two fetches are expected: with a uuid present, a
             // missing password is enough to start the probe. Answers are taken in order, so the
             // probe gets the first and the second is stored. A key left over from the probe would
             // make the crypto service refuse the next request as already in progress.
             t.makeUser()->setVpnPassword(std::nullopt);
             t.scripted->passwords.push_back(QString("probe-ok"));
             t.scripted->passwords.push_back(QString("fresh"));
         },
         Kind::Authenticated,
         {"fetchPassword:vpn-a", "fetchPassword:vpn-a"},
         [](auto &t) {
             EXPECT_EQ(t.makeUser()->vpnPassword(), QString("fresh"));
             ASSERT_TRUE(t.sink->credential);
             EXPECT_EQ(t.sink->credential->first, "vpn-a");
         }},
        {"failing probe never blocks the user",
         [&](auto &t) {
             t.makeUser()->setIsUserNotMigratedToEmail(true);
             // The probe's error is not passed on, and the flag stays set.
             t.scripted->passwords.push_back(failure);
         },
         Kind::Authenticated,
         {"fetchPassword:vpn-a"},
         [](auto &t) { EXPECT_TRUE(t.makeUser()->isUserNotMigratedToEmail()); }},
        {"probe 1046, consent proceed, migration 1422, password fetched",
         [&](auto &t) {
             t.makeUser()->setIsUserNotMigratedToEmail(true);
             t.scripted->passwords.push_back(notMigrated);
             t.scripted->passwords.push_back(QString("migrated-secret"));
             t.scripted->emailMigration = Error{"Error", 1422, "already migrated"};
         },
         std::nullopt,
         {"fetchPassword:vpn-a"},
         [](auto &t) {
             // This run ends at the consent question, with one request and no case;
             // EmailMigrationRoads covers what follows an answer.
             EXPECT_TRUE(t.dialogs.contains("migrateConsent"));
             EXPECT_TRUE(t.makeUser()->isUserNotMigratedToEmail()); // recorded by the probe
         }},
        {"selected user name without password or account",
         [](auto &t) {
             // No stored account has this name, so there is nothing to fetch a password for and
             // the check ends without a request. Removing the uuid keeps the probe out of the way.
             t.makeUser()->setVpnUsername(QString("vpn-gone"));
             t.makeUser()->setVpnPassword(std::nullopt);
             t.makeUser()->setIsUserNotMigratedToEmail(false);
             t.defaults->remove("UserPreferences.uuid");
         },
         Kind::InvalidUserDetails,
         {},
         {}},
        {"selected account whose password fetch fails",
         [&](auto &t) {
             t.makeUser()->setVpnPassword(std::nullopt);
             t.defaults->remove("UserPreferences.uuid");
             t.scripted->passwords.push_back(failure);
         },
         Kind::VpnPasswordError,
         {"fetchPassword:vpn-a"},
         [](auto &t) {
             // After a failed fetch nothing half-done may remain: no stored password and no
             // credential handed to the sink.
             EXPECT_FALSE(t.makeUser()->vpnPassword());
             EXPECT_FALSE(t.sink->credential);
         }},
        {"no account at all: profile fails",
         [&](auto &t) {
             // Both the selected name and the stored accounts have to go before the profile is
             // requested. With only the name removed, as in the last case, the check ends in
             // Authenticated without a request.
             t.defaults->remove("UserPreferences.vpnUsername");
             foundation::PreservedPreferences(t.defaults, *t.makeUser()).setVpnAccounts({});
             t.scripted->profile = failure;
         },
         Kind::UserInfoError,
         {"fetchProfile"},
         {}},
        {"no account at all: profile lists one",
         [](auto &t) {
             t.defaults->remove("UserPreferences.vpnUsername");
             foundation::PreservedPreferences(t.defaults, *t.makeUser()).setVpnAccounts({});
             t.scripted->profile = profile("vpn-new");
         },
         Kind::Authenticated,
         {"fetchProfile"},
         [](auto &t) {
             const auto accounts = foundation::PreservedPreferences(t.defaults, *t.makeUser()).vpnAccounts();
             ASSERT_EQ(accounts.size(), 1);
             EXPECT_EQ(accounts.first().username, "vpn-new");
             // The account from the profile is stored but not selected, although the outcome is
             // already Authenticated.
             EXPECT_FALSE(accounts.first().isSelected);
         }},
        {"no user name selected but stored accounts",
         [](auto &t) { t.defaults->remove("UserPreferences.vpnUsername"); },
         Kind::Authenticated,
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the order matters: clear the stores, write the signed-in
        // state, then let arrange change it. An unused password left from an earlier case would
        // answer the wrong fetch.
        resetStores();
        scripted->calls.clear();
        scripted->passwords.clear();
        dialogs.clear();
        sink->credential.reset();
        signedIn();
        c.arrange(*this);
        const auto result = run();
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->kind, *c.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
        EXPECT_EQ(scripted->calls, c.calls);
        // Holds for failures and for the run waiting at the consent question too. The service is
        // shared, so a leftover key would carry over into the next case.
        EXPECT_FALSE(VPNPasswordCryptoService::shared().hasActiveKey());
        if (c.check) c.check(*this);
    }
}

TEST_F(LaunchCheckTest, SignedOutUserGetsNoCase) {
    // signedIn() is not called, so the stores have no logged-in user. The second callback reports
    // this, and the first stays silent.
    bool signedOut = false;
    EXPECT_FALSE(run(&signedOut).has_value());
    EXPECT_TRUE(signedOut);
    EXPECT_TRUE(scripted->calls.empty());
}

TEST_F(LaunchCheckTest, EmailMigrationRoads) {
    struct Case {
        const char *name;
        // Handed to consentAnswer as it is: false proceeds with the migration, true chooses
        // logout.
        std::optional<bool> consentLogout;
        std::optional<vorlan::Result<MigrateToEmailResponseModel>> migration;
        std::optional<vorlan::Result<QString>> password;
        bool matchingAccount = true;
        std::optional<Kind> expected;
        // The expected "not migrated" flag after the run, so false means the migration is
        // complete.
        bool emailFlag;
        bool bar;
    };
    // Only the first row completes: the migration is accepted, with 1422 counted as success, and
    // the new password is read. If that password fails, the result is MigrateToEmailError and the
    // flag stays set, even though the server accepted the migration. With only vpn-b stored for
    // the selected vpn-a, the user still gets in, but without the flag cleared or the bar shown.
    const Case cases[] = {
        {"proceed, 1422 counts as accepted", false, Error{"Error", 1422, "already"}, QString("new"), true,
         Kind::Authenticated, false, true},
        {"proceed, migration refused", false, Error{"Error", 500, "refused"}, std::nullopt, true,
         Kind::MigrateToEmailError, true, false},
        {"proceed, password after migration fails", false, MigrateToEmailResponseModel{},
         Error{"Error", 7, "x"}, true, Kind::MigrateToEmailError, true, false},
        {"proceed, no matching account", false, MigrateToEmailResponseModel{}, std::nullopt, false,
         Kind::Authenticated, true, false},
        {"logout: request sent, outcome dropped", true, MigrateToEmailResponseModel{}, QString("new"), true,
         std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetStores();
        scripted->calls.clear();
        scripted->passwords.clear();
        notifications.clear();
        tracking->events.clear();
        // Emptied so that the check for a consent question below cannot pass on the function left
        // by the previous case.
        consentAnswer = {};
        signedIn();
        makeUser()->setIsUserNotMigratedToEmail(true);
        if (!c.matchingAccount)
            foundation::PreservedPreferences(defaults, *makeUser()).setVpnAccounts({account("vpn-b")});
        // The first answer goes to the probe and opens the consent question; a second one, if
        // scripted, serves the fetch after the migration.
        scripted->passwords.push_back(Error{"Error", 1046, "not migrated"});
        if (c.password) scripted->passwords.push_back(*c.password);
        scripted->emailMigration = c.migration;
        std::optional<UserAuthentication::AppLaunchCase> result;
        makeAuthentication()->checkAppLaunch([&](UserAuthentication::AppLaunchCase r) { result = r; });
        ASSERT_TRUE(consentAnswer);
        EXPECT_FALSE(result.has_value());
        // The rest of the check runs inside this call, so the outcome can be read straight after
        // it. Before it, no case may have been delivered.
        consentAnswer(*c.consentLogout);
        EXPECT_EQ(result.has_value(), c.expected.has_value());
        if (c.expected && result) EXPECT_EQ(result->kind, *c.expected);
        // The migration request is expected on the logout road as well; there only its outcome is
        // withheld.
        EXPECT_TRUE(std::find(scripted->calls.begin(), scripted->calls.end(), "migrateToEmail") !=
                    scripted->calls.end());
        EXPECT_EQ(makeUser()->isUserNotMigratedToEmail(), c.emailFlag);
        EXPECT_EQ(notifications.contains(kShowNotification), c.bar);
        if (c.bar) {
            const auto *event = tracking->last("app_view_topbar");
            ASSERT_TRUE(event);
            EXPECT_EQ(event->properties.value("message").toString(),
                      "Migration Complete You can use the app now. Check your email for further details");
            EXPECT_EQ(event->properties.value("persistent").toBool(), true);
        }
    }
}

TEST_F(LaunchCheckTest, RefreshFailureAfterTokenMigrationIsOnlyTracked) {
    signedIn();
    // The e-mail flag is off and a password is stored, so the token migration is the only step
    // this launch has to do.
    makeUser()->setIsUserNotMigratedToFA(true);
    scripted->tokenMigration = MigrateTokenResponseModel{"tok", "ref"};
    // The refresh goes to a token endpoint nobody answers.
    std::optional<UserAuthentication::AppLaunchCase> result;
    auto auth = makeAuthentication(); // the tracking needs the service still alive
    auth->checkAppLaunch([&](UserAuthentication::AppLaunchCase r) { result = r; });
    // The case is delivered before the refresh has finished, so a slow or failing token endpoint
    // does not hold up the launch.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::Authenticated);
    EXPECT_EQ(tracking->count("app_request_swap_token"), 1);
    // The failure arrives later through the event loop, so the test keeps it running for up to ten
    // seconds until the event is counted.
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] { return tracking->count("app_fail_fetch_user_details") == 1; }, std::chrono::seconds(10)));
    const auto *event = tracking->last("app_fail_fetch_user_details");
    EXPECT_EQ(event->properties.value("method").toString(), "fa_already_logged_in");
    EXPECT_EQ(event->properties.value("action").toString(), "refresh token");
}

} // namespace
