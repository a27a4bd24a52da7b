// The profile refresh, the web sign-in's profile step, completing the
// sign-in, and logout's end state.
#include "app/account/FirebaseService.h"
#include "app/account/KillDedicatedSessionModel.h"
#include "app/account/LoginModel.h"
#include "app/account/ProfileModel.h"
#include "app/account/VORLANVPNService.h"
#include "app/account/tests/AccountFixture.h"

#include <QJsonDocument>

using namespace vorlan;
using namespace vorlan::account;
using namespace vorlan::account::testing;
using foundation::User;
using vorlan::Error;

namespace {

// Follows the stored user from the profile reply through sign-in to logout, and adds the reply
// decoders and two services that react to account changes. Decoders are strict and refuse a reply
// as a whole, while saving a decoded profile is lenient about status texts it does not know. Tests
// write through one user object and mostly read through a fresh one from makeUser(), so they see
// what reached the store. Table tests reuse one fixture and must reset stores and recorders in
// each round, unless the rows are meant to build on one another. A profile that fails to decode
// here is reported and replaced by a default one, so the test goes on.
ProfileResponseModel decodeProfile(const char *json) {
    auto decoded = ProfileResponseModel::decode(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message.toStdString());
    return decoded.ok() ? decoded.value() : ProfileResponseModel{};
}

// A complete, valid reply that other tests damage or extend. It leaves out the grace period, the
// billing plan and the dedicated IP detail, and the tests below rely on those gaps.
const char *kProfile = R"({"client_id":42,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"yearly","expiry_date":"2027-05-01","status":"active",
  "client_type":"PAID","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"y"},
  "vpn_username":"vpn-a"})";

class ProfileLogoutTest : public AccountTest {};

TEST_F(ProfileLogoutTest, ProfileRefreshStoresAccountFieldsButKeepsTheChosenAccount) {
    // The model works on this same object, so the checks can read through it. The values set here
    // are the ones that the refresh must keep, replace or remove.
    auto user = makeUser();
    user->setVpnUsername(QString("vpn-b")); // chosen in the account switch
    user->setStatus(User::Status::Paid);
    user->setBillingPlan(QString("old-plan"));
    auto model = ProfileModel::make(scripted, user);

    // The rows run in order on one user with no reset: Paid becomes Expired, then In_active, and
    // the last two rows must leave In_active alone. Moving a row changes what the later ones
    // should expect. Matching is case-sensitive, which is why "Active" counts as unknown.
    struct Case {
        const char *name;
        QString status;
        User::Status stored;
    } cases[] = {
        {"known text", "expired", User::Status::Expired},
        {"in-active", "in-active", User::Status::In_active},
        {"other case", "Active", User::Status::In_active},   // unchanged from the row before
        {"unknown text", "frozen", User::Status::In_active}, // unchanged, never "inactive"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Decoded afresh with just the status replaced, so the "active" in kProfile plays no part
        // in these rows.
        ProfileResponseModel p = decodeProfile(kProfile);
        p.status = c.status;
        model->saveProfile(p);
        EXPECT_EQ(user->status(), c.stored);
    }
    // Two names are kept apart: vpnUsername is the account in use and survives the refresh, while
    // username takes the reply's vpn-a.
    EXPECT_EQ(user->vpnUsername(), QString("vpn-b"));
    EXPECT_EQ(user->username(), QString("vpn-a"));
    EXPECT_EQ(user->clientType(), User::ClientType::Paid);
    EXPECT_TRUE(user->gracePeriod()); // absent "grace_period"
    EXPECT_EQ(user->graceDaysRemaining(), 0);
    EXPECT_FALSE(user->trial());
    EXPECT_FALSE(user->billingPlan()); // absent removes
}

TEST_F(ProfileLogoutTest, ProfileRepliesDecodeStrictly) {
    const std::pair<const char *, bool> cases[] = {
        {kProfile, true},
        {R"({"client_id":"42"})", false},
    };
    for (const auto &[json, ok] : cases)
        EXPECT_EQ(ProfileResponseModel::decode(QJsonDocument::fromJson(json).object()).ok(), ok);
    QJsonObject o = QJsonDocument::fromJson(kProfile).object();
    // toObject() returns a copy, so the shortened gateway has to be put back into the profile to
    // have an effect.
    QJsonObject gateway = o["payment_gateway"].toObject();
    gateway.remove("sku");
    o["payment_gateway"] = gateway;
    EXPECT_FALSE(ProfileResponseModel::decode(o).ok());
    // Starts again from the whole profile; otherwise the missing sku would go on refusing it and
    // hide the next result.
    o = QJsonDocument::fromJson(kProfile).object();
    // An explicit null is accepted just like the missing key in kProfile.
    o["dedicated_ip_detail"] = QJsonValue::Null;
    EXPECT_TRUE(ProfileResponseModel::decode(o).ok());
    // Unlike null, an object is decoded in full, and a detail that cannot be decoded refuses the
    // entire profile instead of being dropped.
    o["dedicated_ip_detail"] = QJsonObject{
        {"ip", "1.2.3.4"},
        {"iso", "DE"},
        {"hosts", QJsonArray{QJsonObject{{"dns", "h"}, {"protocol", "udp"}, {"server_type", "x"}}}}};
    EXPECT_FALSE(ProfileResponseModel::decode(o).ok());
}

// The user-name sign-in check's reply: every key required, unknown texts refused.
TEST(LoginReplyDecodingTest, Table) {
    // The good account entry. Two of the damaged replies below copy it and spoil the copy, so a
    // refusal can be traced to that one change.
    const QJsonObject name{{"username", "vpn-a"},       {"status", "in-active"},  {"billing_cycle", "monthly"},
                           {"payment_gateway", "card"}, {"expiry_date", "2027"}, {"expiry_reason", ""},
                           {"hosting_id", "h-1"}};
    const QJsonObject reply{{"client_id", 42},          {"uuid", "u-1"},  {"is_migrated", true},
                            {"method", "username"},     {"token", "fb"}, {"vpn_usernames", QJsonArray{name}}};
    const auto decoded = LoginAPIResponseModel::decode(reply);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded.value().clientId, 42);
    EXPECT_TRUE(decoded.value().migrated);
    EXPECT_EQ(decoded.value().method, LoginMethod::Username);
    EXPECT_EQ(decoded.value().firebaseToken, "fb");
    // Stops the test here when the list has another length, since the next lines index its first
    // entry.
    ASSERT_EQ(decoded.value().usernames.size(), 1);
    EXPECT_EQ(decoded.value().usernames[0].status, foundation::User::Status::In_active);
    EXPECT_EQ(decoded.value().usernames[0].hostingId, "h-1");

    // Each function damages a valid reply in one place: a key gone, a number sent as text, an
    // unknown method, an object where a list belongs, or a bad account entry.
    const std::function<void(QJsonObject &)> broken[] = {
        [](QJsonObject &o) { o.remove("token"); },
        [](QJsonObject &o) { o["client_id"] = "42"; },
        [](QJsonObject &o) { o["method"] = "phone"; },
        [](QJsonObject &o) { o["vpn_usernames"] = QJsonObject{}; },
        [name](QJsonObject &o) {
            QJsonObject n = name;
            // The sign-in reply refuses an unknown status outright, whereas saveProfile and the
            // password fetch keep the stored one.
            n["status"] = "suspended";
            o["vpn_usernames"] = QJsonArray{n};
        },
        [name](QJsonObject &o) {
            QJsonObject n = name;
            n.remove("hosting_id");
            // The good entry comes first and the damaged one second, so the decoder must look past
            // the first entry, and one bad entry refuses the list instead of being skipped.
            o["vpn_usernames"] = QJsonArray{name, n};
        },
    };
    for (const auto &breakIt : broken) {
        // A fresh copy for each round, so the damage does not add up.
        QJsonObject o = reply;
        breakIt(o);
        EXPECT_FALSE(LoginAPIResponseModel::decode(o).ok()) << QJsonDocument(o).toJson().toStdString();
    }
    // The support ticket's reply takes any object.
    using Support = SupportTicketModel::SupportAPIResponseModel;
    EXPECT_TRUE(Support::decode(QJsonObject{}).ok());
    const auto ticket = Support::decode(QJsonObject{{"result", "success"}, {"id", 7}, {"tid", "T-7"}});
    ASSERT_TRUE(ticket.ok());
    EXPECT_EQ(ticket.value().id, 7);
    EXPECT_EQ(ticket.value().tid, QString("T-7"));
    EXPECT_FALSE(ticket.value().c);
    // Keys may be missing from this reply, but a key that is present must have the right type: id
    // 7 is read, id "7" is refused.
    EXPECT_FALSE(Support::decode(QJsonObject{{"id", "7"}}).ok());
}

TEST_F(ProfileLogoutTest, SignInProfileStepStoresOneUnselectedAccount) {
    auto auth = makeAuthentication();
    auth->saveUserDetails(decodeProfile(kProfile));
    // A new user object reads back from the store, so the values below were written and not merely
    // held by auth.
    auto user = makeUser();
    EXPECT_EQ(user->clientId(), 42);
    EXPECT_EQ(user->email(), QString("alice@example.com"));
    // The profile's name is kept as the login name, while the VPN name stays unset until a
    // password has been fetched for it.
    EXPECT_EQ(user->loginUsername(), QString("vpn-a"));
    EXPECT_FALSE(user->vpnUsername()); // only a fetched password selects the account
    // The reply has no dedicated IP detail, yet a detail with an empty address is stored, so
    // readers have to test the address and not just whether a detail exists.
    ASSERT_TRUE(user->dedicatedIPDetail());
    EXPECT_TRUE(user->dedicatedIPDetail()->ip.isEmpty());
    // The account list is read through PreservedPreferences on the same defaults, the way the
    // logout tests fill and check it.
    const auto accounts = foundation::PreservedPreferences(defaults, *makeUser()).vpnAccounts();
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.first().username, "vpn-a");
    EXPECT_EQ(accounts.first().billingCycle, "yearly");
    EXPECT_TRUE(accounts.first().paymentGateway.isEmpty());
    EXPECT_FALSE(accounts.first().isSelected);
}

// Puts the different callbacks into one list, so a test can check their order and number as well
// as their presence.
class RecordingDelegate : public LoginModelDelegate {
public:
    QStringList calls;
    void updateRequest(bool busy) override { calls.append(busy ? "busy" : "idle"); }
    void showAccountSelection() override { calls.append("selection"); }
    void signInFailed(const LoginError &error) override { calls.append("failed:" + error.asError().message); }
};

TEST_F(ProfileLogoutTest, FailedPasswordFetchDoesNotCompleteTheSignIn) {
    // signedIn decides the expected login flag, the dashboard notification and the number of
    // delegate calls, so both outcomes run through the same checks.
    struct Case {
        const char *name;
        vorlan::Result<QString> password;
        bool signedIn;
    } cases[] = {
        {"password fetched", QString("pw"), true},
        {"request failed", Error{"Error", 500, "down"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetStores();
        notifications.clear();
        // The profile step comes first, as in a real sign-in: it stores the single account that
        // the SingleSubscription route then fetches a password for.
        makeAuthentication()->saveUserDetails(decodeProfile(kProfile));
        scripted->passwords.push_back(c.password);
        auto model = LoginModel::make(makeAuthentication());
        auto delegate = std::make_shared<RecordingDelegate>();
        model->delegate = delegate;
        model->routeAuthenticationCase(
            {UserAuthentication::AuthenticationCase::Kind::SingleSubscription, {}});
        // Login flag and dashboard go together: when the password fetch fails neither may appear,
        // although the profile has already been saved.
        EXPECT_EQ(makeUser()->loggedIn(), c.signedIn);
        EXPECT_EQ(notifications.contains(kShowDashboard), c.signedIn);
        EXPECT_EQ(delegate->calls.first(), "busy");
        // Success makes two calls. Failure makes three, the last being "failed:down" with the
        // message of the scripted error.
        EXPECT_EQ(delegate->calls.size(), c.signedIn ? 2 : 3);
        if (!c.signedIn) EXPECT_EQ(delegate->calls.last(), "failed:down");
    }
}

TEST_F(ProfileLogoutTest, CompleteSignInShowsTheStatusDialogs) {
    // The columns are the row's name, whether an account is stored, its status and the dialog,
    // where an empty text means none. The "no account" row has the status Active, so its dialog
    // can come only from the missing account.
    const std::tuple<const char *, bool, User::Status, QString> cases[] = {
        {"no account", false, User::Status::Active, "subscriptionRequired"},
        {"expired", true, User::Status::Expired, "accountExpired"},
        {"disabled", true, User::Status::Disabled, "accountDisabled"},
        {"active", true, User::Status::Active, ""},
    };
    for (const auto &[name, hasAccount, status, dialog] : cases) {
        SCOPED_TRACE(name);
        resetStores();
        dialogs.clear();
        notifications.clear();
        if (hasAccount) makeUser()->setVpnUsername(QString("vpn-a"));
        makeUser()->setStatus(status);
        makeAuthentication()->completeSignIn();
        // Holds for all four rows: the status dialogs are shown on top of a completed sign-in and
        // do not stop it.
        EXPECT_TRUE(makeUser()->loggedIn());
        EXPECT_FALSE(makeUser()->isUserNotMigratedToFA());
        // Only the first two notifications are compared, dashboard before fetch; others may follow
        // without failing the test.
        EXPECT_EQ(notifications.mid(0, 2), (QStringList{kShowDashboard, kFetchNotifications}));
        // Compares the whole list, so a second dialog fails as surely as a wrong one.
        EXPECT_EQ(dialogs, dialog.isEmpty() ? QStringList{} : QStringList{dialog});
    }
}

class LogoutTest : public AccountTest {
protected:
    // Fills the stores that expectSignedOut later finds empty; without this an empty store would
    // prove nothing about logout. ASSERT_TRUE at the end leaves this helper only, not the test
    // that called it.
    void signedIn() {
        auto user = makeUser();
        user->setLoggedIn(true);
        user->setVpnUsername(QString("vpn-a"));
        user->setVpnPassword(QString("pw"));
        user->setClientId(42);
        user->setEmail(QString("alice@example.com"));
        foundation::PreservedPreferences(defaults, *makeUser()).setVpnAccounts({account("vpn-a")});
        // The session kept by AppManager and the OAuth tokens below are two separate sets, and
        // logout has to clear both.
        api::AuthObject session;
        session.accessToken = "at";
        session.refreshToken = "rt";
        session.customerId = "c";
        api::AppManager::shared().saveSession(session);
        OAuthService::shared().oauth().setTokens("oauth-at", "oauth-rt");
        sink->setKyrelCredential("vpn-a", "pw");
        ASSERT_TRUE(VPNPasswordCryptoService::shared().generateTemporaryKeyPair().ok());
    }
    void logout() {
        auto auth = makeAuthentication();
        // The callback captures auth by value because it can outlive this helper: while connected,
        // logout returns first and goes on when logoutAnswer is called.
        VORLANVPNService::logout(makeUser(), auth->collaborators().eventTracker, [auth] { return auth; });
    }
    // The end state shared by both roads, at once and after confirmation. The counters must be
    // exactly 1, so each round has to set them to zero before it logs out.
    void expectSignedOut() {
        auto user = makeUser();
        EXPECT_FALSE(user->loggedIn());
        EXPECT_FALSE(user->vpnUsername());
        EXPECT_FALSE(user->vpnPassword());
        EXPECT_FALSE(user->email());
        EXPECT_EQ(user->clientId(), 0);
        EXPECT_TRUE(foundation::PreservedPreferences(defaults, *makeUser()).vpnAccounts().isEmpty());
        EXPECT_TRUE(api::AppManager::shared().xrq_accessToken().isEmpty());
        EXPECT_TRUE(api::AppManager::shared().xrq_refreshToken().isEmpty());
        // Looks at the raw keys too: they must be gone from the defaults, not left behind with an
        // empty value.
        EXPECT_FALSE(defaults->contains("oem-at"));
        EXPECT_FALSE(defaults->contains("customer_id"));
        EXPECT_FALSE(OAuthService::shared().oauth().accessToken());
        EXPECT_FALSE(OAuthService::shared().oauth().refreshToken());
        EXPECT_FALSE(VPNPasswordCryptoService::shared().hasActiveKey());
        EXPECT_FALSE(sink->credential);
        EXPECT_EQ(tracking->resets, 1);
        EXPECT_EQ(tracking->clears, 1);
        EXPECT_TRUE(dialogs.contains("removeNotifications"));
        EXPECT_TRUE(dialogs.contains("closePreferences"));
        EXPECT_TRUE(notifications.contains("UserPreferences.LoggedInChanged"));
    }
    // Used twice in a round, while the question is open and after "cancel". Neither may have
    // cleared a store, closed the preferences or disconnected the tunnel.
    void expectUntouched() {
        EXPECT_TRUE(makeUser()->loggedIn());
        EXPECT_EQ(makeUser()->vpnPassword(), QString("pw"));
        EXPECT_EQ(api::AppManager::shared().xrq_accessToken(), "at");
        EXPECT_EQ(OAuthService::shared().oauth().accessToken(), QString("oauth-at"));
        EXPECT_TRUE(VPNPasswordCryptoService::shared().hasActiveKey());
        EXPECT_TRUE(sink->credential);
        EXPECT_FALSE(dialogs.contains("closePreferences"));
        EXPECT_EQ(sink->disconnects, 0);
    }
};

TEST_F(LogoutTest, NotConnectedSignsOutAtOnceAndClearsEverything) {
    // For these three states logout asks nothing and has no tunnel to disconnect, so the
    // signed-out state is complete when logout() returns.
    for (int status : {0, 1, 6}) {
        SCOPED_TRACE(status);
        resetStores();
        dialogs.clear();
        tracking->resets = tracking->clears = 0;
        sink->status = status;
        signedIn();
        logout();
        EXPECT_FALSE(dialogs.contains("confirmLogout"));
        EXPECT_EQ(sink->disconnects, 0);
        expectSignedOut();
    }
}

TEST_F(LogoutTest, WhileConnectedNothingChangesUntilConfirmed) {
    // Pausing and paused hold the tunnel too: confirmed, then disconnected.
    for (int status : {2, 3, 4, 5}) {
        SCOPED_TRACE(status);
        resetStores();
        dialogs.clear();
        tracking->resets = tracking->clears = 0;
        sink->disconnects = 0;
        sink->status = status;
        signedIn();
        logout();
        // The question leaves its callback in logoutAnswer; calling it below plays the user's
        // choice. An empty callback would throw when called, so the test stops here first.
        ASSERT_TRUE(logoutAnswer);
        expectUntouched();
        logoutAnswer(1001); // "cancel"
        expectUntouched();

        // The cancelled question is used up, so logout has to be asked for again before it can be
        // confirmed.
        logout();
        // Set to true just before the answer, so the false below shows that the confirmed logout
        // reset it.
        api::AppManager::shared().lastVPNStateConnected = true;
        logoutAnswer(1000);
        EXPECT_EQ(sink->disconnects, 1);
        EXPECT_FALSE(api::AppManager::shared().lastVPNStateConnected);
        expectSignedOut();
    }
}

TEST_F(ProfileLogoutTest, KillSessionSendsTheStoredUserNameOrEmptyText) {
    // With no stored name the parameter is still sent, as empty text, so the first round expects
    // "" and the second "vpn-a".
    for (const std::optional<QString> &name : {std::optional<QString>(), std::optional<QString>("vpn-a")}) {
        makeUser()->setVpnUsername(name);
        KillDedicatedSessionModel model{makeUser(), scripted};
        bool done = false;
        model.killSession([&](auto r) { done = r.ok(); });
        EXPECT_TRUE(done);
        ASSERT_EQ(scripted->lastParameters.size(), 1);
        EXPECT_EQ(scripted->lastParameters.first().first, "vpn_username");
        EXPECT_EQ(scripted->lastParameters.first().second->toString(), name.value_or(QString()));
    }
}

class RecordingStore : public NotificationStoreAuth {
public:
    QStringList calls;
    void signIn(const QString &token) override { calls.append("signIn:" + token); }
    void signOut() override { calls.append("signOut"); }
};

TEST_F(ProfileLogoutTest, NotificationStoreSignInRoads) {
    auto store = std::make_shared<RecordingStore>();
    // The service asks for the user through a callback, so the changes made to the stored user
    // further down are seen without building it again.
    auto service = FirebaseService::make(scripted, store, [this] { return makeUser(); });
    // The payload travels as std::any, so its type matters: true signs in, false signs out, and a
    // text is ignored.
    const auto loginChanged = [&](std::any object) {
        service->loginChanged(
            platform::Notification{"UserPreferences.LoggedInChanged", std::move(object), {}});
    };
    makeUser()->setUuid(QString("uuid-1"));
    makeUser()->setVpnUsername(QString("vpn-a"));

    scripted->firebaseToken = Error{"Error", 500, "down"};
    loginChanged(true); // no cached token: the request runs, and fails silently
    EXPECT_EQ(scripted->calls, std::vector<QString>{"fetchFirebaseToken"});
    EXPECT_TRUE(store->calls.isEmpty());
    scripted->firebaseToken = QString("fresh");
    loginChanged(true);
    EXPECT_EQ(store->calls, QStringList{"signIn:fresh"});
    EXPECT_FALSE(makeUser()->firestoreToken()); // not cached

    // Set to false first, so the true below must come from vpnAccountChanged.
    makeUser()->setReadNotificationsFromFirestoreCache(false);
    service->vpnAccountChanged({});
    EXPECT_TRUE(makeUser()->readNotificationsFromFirestoreCache());
    EXPECT_EQ(scripted->calls.size(), 2u); // no request on this road

    // With a token stored in the user, the sign-in uses it and makes no request: the call count
    // stays at the 2 reached with "down" and "fresh".
    makeUser()->setFirestoreToken(QString("cached"));
    loginChanged(true);
    loginChanged(QString("not a Bool"));
    loginChanged(false);
    // Of the last three notifications the text leaves no entry, so the list grows by
    // "signIn:cached" and "signOut" alone.
    EXPECT_EQ(store->calls, (QStringList{"signIn:fresh", "signIn:cached", "signOut"}));
    EXPECT_EQ(scripted->calls.size(), 2u);
}

TEST_F(ProfileLogoutTest, UpdateCheckReplyIsAnnouncedThenStored) {
    const auto decoded = CheckUpdateVersionModel::decode(
        QJsonDocument::fromJson(R"({"device":"mac","version":"3.0","release_note_url":null,
                                   "download_url":"https://d/x","app_hash":"ff"})")
            .object());
    ASSERT_TRUE(decoded.ok());
    // The reply's download_url lands in app_binary_url, and a null release note is read as empty
    // text instead of refusing the reply.
    EXPECT_EQ(decoded.value().app_binary_url, QString("https://d/x"));
    EXPECT_TRUE(decoded.value().release_note_url.isEmpty());
    EXPECT_FALSE(
        CheckUpdateVersionModel::decode(QJsonDocument::fromJson(R"({"device":"mac","version":"3"})").object())
            .ok());

    foundation::AppPreferences prefs(defaults, platform::Keychain("AppPreferences"), bundle());
    std::optional<VersionCheckNotice> seen;
    // Starts as true, so an observer that never ran could not pass the check for false.
    bool storedWhenSeen = true;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVersionCheckApiResponded, [&](const platform::Notification &n) {
            if (auto *notice = n.objectAs<VersionCheckNotice>()) seen = *notice;
            // Looks into the defaults at the moment of the notification: the key must still be
            // missing, which proves that the announcement comes before the storing.
            storedWhenSeen = defaults->contains("AppPreference.updateAvailable");
        });
    bool completed = false;
    // The true reaches observers as the notice's silent flag. "2.1.0" is not part of the reply; it
    // is passed in beside it and stored as forcedTillVersion.
    VORLANVPNService::handleUpdateCheckResult(decoded.value(), true, prefs, "2.1.0",
                                              [&](auto r) { completed = r.ok(); });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->silent);
    EXPECT_FALSE(storedWhenSeen);
    EXPECT_TRUE(completed);
    const auto stored = prefs.updateAvailable();
    EXPECT_EQ(stored.availableVersion, "3.0");
    EXPECT_EQ(stored.forcedTillVersion, "2.1.0");
    EXPECT_EQ(stored.downloadUrl, "https://d/x");
    EXPECT_EQ(stored.appHash, "ff");
}

} // namespace
