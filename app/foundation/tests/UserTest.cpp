/*
 * Drives the User store through its public getters and setters, then inspects the raw values left
 * in the user defaults and the keychain. Settings with a plain stored form run from one table of
 * keys, defaults and samples, while coded values, secrets, login state and logout have their own
 * tests. A User gets its store from the `defaults` member and, unless told otherwise, its secrets
 * from the shared keychain. `keychain` must therefore be that same shared object for `item` to see
 * what User wrote. Notifications count only from the call to `recordPosts` onwards, so it comes
 * after any setup that should stay unrecorded.
 */
#include "app/foundation/User.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/tests/StoreFixture.h"

#include <QDateTime>
#include <functional>

using namespace vorlan::foundation;
using vorlan::platform::KeychainBackend;
using vorlan::platform::KeychainError;
using vorlan::platform::KeychainResult;

namespace {

// Reaches keychain items without going through User, so a test checks the full item name and not
// just that a getter agrees with its setter.
class UserTest : public test_support::StoreTest {
protected:
    // The error half of the result is dropped, so a failed read looks the same as a missing item.
    // For `apiToken` the item is UserPreferences.com.vorlan.vpn.mac.apiToken.
    std::optional<QString> item(const QString &name) {
        return keychain->read(QString(), "UserPreferences.com.vorlan.vpn.mac." + name).value;
    }
    void putItem(const QString &name, const QString &value) {
        keychain->write(QString(), "UserPreferences.com.vorlan.vpn.mac." + name, value);
    }
};

// One setting of the table: how to read it and write it through the store.
struct Setting {
    // The complete defaults key, prefix included, which pins the name under which the value is
    // stored.
    const char *key;
    QVariant absent;    // what the getter gives with nothing stored
    bool storesDefault; // default-true settings store true on first read
    QVariant sample;    // a value to write, as the store keeps it
    QVariant wrongKind; // a stored value of another kind
    // Both accessors pass QVariant, which lets texts, flags, integers and a double share one
    // table.
    std::function<QVariant(User &)> get;
    std::function<void(User &, const QVariant &)> set;
};

// G and S are deduced as pointers to User members. The wrong kind is the number 7, which the
// getter must report as absent and not turn into the text "7".
template <class G, class S> Setting text(const char *key, G g, S s) {
    return {key,
            QVariant(),
            false,
            QString("sample-text"),
            qint64(7),
            [g](User &u) {
                // Nullopt becomes an invalid QVariant, the same value as `absent` in the text
                // rows.
                const std::optional<QString> v = (u.*g)();
                return v ? QVariant(*v) : QVariant();
            },
            [s](User &u, const QVariant &v) { (u.*s)(v.toString()); }};
}
// The sample is the opposite of the default, so a setter that does nothing cannot pass: a
// default-false flag writes true, a default-true one writes false. The wrong kind is the text
// "true", which must not count as a Boolean.
template <class G, class S> Setting flag(const char *key, G g, S s, bool defaultTrue = false) {
    return {key,
            defaultTrue,
            defaultTrue,
            !defaultTrue,
            QString("true"),
            [g](User &u) { return QVariant((u.*g)()); },
            [s](User &u, const QVariant &v) { (u.*s)(v.toBool()); }};
}
// The wrong kind is the text "42", with the same digits as the sample. A getter that parsed texts
// would give 42, where the test expects the default 0.
template <class G, class S> Setting integer(const char *key, G g, S s) {
    return {key,
            qint64(0),
            false,
            qint64(42),
            QString("42"),
            [g](User &u) { return QVariant(qint64((u.*g)())); },
            [s](User &u, const QVariant &v) { (u.*s)(v.toLongLong()); }};
}

// The rows are bound to no instance, so they work on whichever User the test creates.
// `loggedInTime` is spelled out because it holds a double, which none of the three helpers covers.
// Status, client type, add-ons and the dedicated IP detail are left to later tests, as their
// getters return something other than the stored form.
std::vector<Setting> userSettings() {
    return {
        flag("UserPreferences.loggedIn", &User::loggedIn, &User::setLoggedIn),
        {"UserPreferences.loggedInTime", 0.0, false, 1700000000.5, QString("x"),
         [](User &u) { return QVariant(u.loggedInTime()); },
         [](User &u, const QVariant &v) { u.setLoggedInTime(v.toDouble()); }},
        text("UserPreferences.vpnUsername", &User::vpnUsername, &User::setVpnUsername),
        text("UserPreferences.loginUsername", &User::loginUsername, &User::setLoginUsername),
        flag("UserPreferences.rememberMe", &User::rememberMe, &User::setRememberMe, true),
        integer("UserPreferences.clientId", &User::clientId, &User::setClientId),
        text("UserPreferences.uuid", &User::uuid, &User::setUuid),
        text("UserPreferences.email", &User::email, &User::setEmail),
        text("UserPreferences.username", &User::username, &User::setUsername),
        text("UserPreferences.billingCycle", &User::billingCycle, &User::setBillingCycle),
        text("UserPreferences.billingPlan", &User::billingPlan, &User::setBillingPlan),
        text("UserPreferences.paymentGateway", &User::paymentGateway, &User::setPaymentGateway),
        flag("UserPreferences.recurringGateway", &User::recurringGateway, &User::setRecurringGateway),
        integer("UserPreferences.autoRecurring", &User::autoRecurring, &User::setAutoRecurring),
        text("UserPreferences.signUpDate", &User::signUpDate, &User::setSignUpDate),
        text("UserPreferences.expiryDate", &User::expiryDate, &User::setExpiryDate),
        text("UserPreferences.expiryReason", &User::expiryReason, &User::setExpiryReason),
        text("UserPreferences.gracePeriodExpiry", &User::gracePeriodExpiry, &User::setGracePeriodExpiry),
        integer("UserPreferences.graceDaysRemaining", &User::graceDaysRemaining,
                &User::setGraceDaysRemaining),
        flag("UserPreferences.gracePeriod", &User::gracePeriod, &User::setGracePeriod),
        flag("UserPreferences.trial", &User::trial, &User::setTrial),
        flag("UserPreferences.passwordManager", &User::passwordManager, &User::setPasswordManager),
        text("UserPreferences.loginMethod", &User::loginMethod, &User::setLoginMethod),
        integer("UserPreferences.unreadNotificationCount", &User::unreadNotificationCount,
                &User::setUnreadNotificationCount),
        flag("UserPreferences.readNotificationsFromFirestoreCache",
             &User::readNotificationsFromFirestoreCache, &User::setReadNotificationsFromFirestoreCache),
        flag("UserPreferences.isUserNotMigratedToFA", &User::isUserNotMigratedToFA,
             &User::setIsUserNotMigratedToFA, true),
        flag("UserPreferences.isUserNotMigratedToEmail", &User::isUserNotMigratedToEmail,
             &User::setIsUserNotMigratedToEmail, true),
        flag("UserPreferences.authenticatedViaLogin", &User::authenticatedViaLogin,
             &User::setAuthenticatedViaLogin),
        text("UserPreferences.supportTicketNo", &User::supportTicketNo, &User::setSupportTicketNo),
    };
}

// A keychain that refuses to store anything.
class RefusingKeychain : public KeychainBackend {
public:
    // Answers NotFound, so this backend looks like an empty keychain to a reader and shows its
    // failure only on a write.
    KeychainResult<QString> read(const QString &, const QString &) override {
        return {std::nullopt, KeychainError{KeychainError::Code::NotFound, "absent"}};
    }
    KeychainResult<bool> write(const QString &, const QString &, const QString &) override {
        return {std::nullopt, KeychainError{KeychainError::Code::NoBackend, "no secret service"}};
    }
    KeychainResult<bool> remove(const QString &, const QString &) override { return {true, std::nullopt}; }
};

} // namespace

// Takes a setting through its default, a write, a read by another User and a value of the wrong
// kind. The order matters, because the default can only be seen before the first write.
TEST_F(UserTest, EverySettingKeyDefaultKindAndRoundTrip) {
    for (const auto &setting : userSettings()) {
        SCOPED_TRACE(setting.key);
        // A new store for each row keeps the side effects of one setter, such as the time stamp of
        // `setLoggedIn`, out of the next row. It is not installed as the standard one, so User has
        // to be given it.
        defaults = vorlan::platform::UserDefaults::inMemory();
        User user(defaults);

        // The getter has to run before the `contains` check, since reading is what may store a
        // default of true.
        EXPECT_EQ(setting.get(user), setting.absent);
        EXPECT_EQ(defaults->contains(setting.key), setting.storesDefault);
        if (setting.storesDefault) EXPECT_EQ(defaults->object(setting.key), QVariant(true));

        setting.set(user, setting.sample);
        // Looks at the raw object, so a setter writing under another key fails even if its own
        // getter agrees.
        EXPECT_EQ(defaults->object(setting.key), setting.sample);
        // A second User shows that the value comes from the store and not from a copy in the first
        // object. `get` takes a non-const reference, which cannot bind to a plain temporary;
        // dereferencing the pointer gives an lvalue that lives until the expression ends.
        EXPECT_EQ(setting.get(*std::make_unique<User>(defaults)), setting.sample);

        defaults->setObject(setting.key, setting.wrongKind);
        // A default of true applies only while the key is missing. Once `rememberMe` holds the
        // text "true", the key exists and the getter gives false instead of falling back to true.
        if (!setting.storesDefault)
            EXPECT_EQ(setting.get(user), setting.absent);
        else
            EXPECT_EQ(setting.get(user), QVariant(false)); // a text is no Boolean
    }
}

TEST_F(UserTest, TextSettersWithNoValueRemoveTheKey) {
    User user(defaults);
    // A value has to be there first, or the final check would hold without any removal.
    user.setEmail(QString("a@b.example"));
    user.setEmail(std::nullopt);
    EXPECT_FALSE(defaults->contains("UserPreferences.email"));
}

// Raw texts must match exactly: "in-active" and "inactive" are two different statuses. A missing
// status, an unmatched text and a number read as Unknown.
TEST_F(UserTest, StatusAndClientTypeMapRawTexts) {
    User user(defaults);
    struct StatusCase {
        QVariant stored;
        User::Status expected;
    };
    const StatusCase statuses[] = {
        {QVariant(), User::Status::Unknown},
        {QString("Active"), User::Status::Unknown},
        {QString("in-active"), User::Status::In_active},
        {QString("inactive"), User::Status::Inactive},
        {QString("expired"), User::Status::Expired},
        {QString("paid"), User::Status::Paid},
        {qint64(2), User::Status::Unknown},
    };
    for (const auto &c : statuses) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Written around the User, which serves all the cases, so `status` has to look at the
        // store on each call.
        defaults->setObject("UserPreferences.status", c.stored);
        EXPECT_EQ(user.status(), c.expected);
    }
    user.setStatus(User::Status::Disabled);
    EXPECT_EQ(defaults->stringForKey("UserPreferences.status"), QString("disabled"));

    EXPECT_EQ(user.clientType(), User::ClientType::Empty);
    user.setClientType(User::ClientType::Empty);
    EXPECT_EQ(defaults->stringForKey("UserPreferences.clientType"), QString(""));
    user.setClientType(User::ClientType::Trial);
    EXPECT_EQ(defaults->stringForKey("UserPreferences.clientType"), QString("trial"));
    EXPECT_EQ(user.clientType(), User::ClientType::Trial);
    // Case counts: "trial" was read as Trial just above, while "Trial" falls back to Empty.
    defaults->setString("UserPreferences.clientType", QString("Trial"));
    EXPECT_EQ(user.clientType(), User::ClientType::Empty);
}

TEST_F(UserTest, CodedSettings) {
    User user(defaults);
    // Missing add-ons read as an empty list, whereas a missing detail reads as no value at all.
    EXPECT_TRUE(user.activeAddons().isEmpty());
    EXPECT_FALSE(user.dedicatedIPDetail());
    const QList<vorlan::account::ActiveAddon> addons{{"A", "2027", "active", std::nullopt}};
    user.setActiveAddons(addons);
    EXPECT_EQ(user.activeAddons(), addons);
    EXPECT_TRUE(defaults->arrayForKey("UserPreferences.activeAddons"));
    const vorlan::account::DedicatedIPDetail detail{"1.2.3.4", "DE", {}};
    user.setDedicatedIPDetail(detail);
    // Decoding without User shows that the setter wrote a form `decodedDedicatedIPDetail`
    // understands. A getter and setter that agreed only with each other would fail here.
    EXPECT_EQ(decodedDedicatedIPDetail(*defaults, "UserPreferences.dedicatedIPDetail"), detail);
    EXPECT_EQ(user.dedicatedIPDetail(), detail);
}

// No getter is called before the first checks, so the stored `rememberMe` and the dropped
// passwords are the work of the constructor alone.
TEST_F(UserTest, CreationStoresRememberMeAndDropsLegacyPasswords) {
    defaults->setString("UserPreferences.vpnPassword", QString("old"));
    defaults->setString("UserPreferences.loginPassword", QString("old"));
    User user(defaults);
    EXPECT_EQ(defaults->object("UserPreferences.rememberMe"), QVariant(true));
    EXPECT_FALSE(defaults->contains("UserPreferences.vpnPassword"));
    EXPECT_FALSE(defaults->contains("UserPreferences.loginPassword"));
    // A stored false has to survive the next construction; the constructor fills in true only
    // where the key is missing.
    defaults->setBool("UserPreferences.rememberMe", false);
    User again(defaults);
    EXPECT_FALSE(again.rememberMe());
}

// The legacy token must be in the defaults before the User is built, because the move happens
// during construction.
TEST_F(UserTest, LegacyApiTokenMovesToTheKeychainOnce) {
    defaults->setString("UserPreferences.apiToken", QString("tok-1"));
    User first(defaults);
    EXPECT_EQ(item("apiToken"), QString("tok-1"));
    EXPECT_FALSE(defaults->contains("UserPreferences.apiToken"));
    // Replaces the moved token. With the legacy key gone, the second User has nothing left to
    // move, so tok-2 must stay.
    putItem("apiToken", "tok-2");
    User second(defaults);
    EXPECT_EQ(item("apiToken"), QString("tok-2"));
}

// The legacy key used to be removed even when the keychain refused the token,
// losing the only copy.
TEST_F(UserTest, LegacyApiTokenStaysWhenTheKeychainRefusesIt) {
    defaults->setString("UserPreferences.apiToken", QString("tok-1"));
    // The refusing backend goes to this User alone; the shared in-memory keychain stays in place
    // for `later`.
    User user(defaults, vorlan::platform::Keychain("UserPreferences", std::make_shared<RefusingKeychain>()));
    EXPECT_EQ(defaults->stringForKey("UserPreferences.apiToken"), QString("tok-1"));
    // Built without a keychain argument, so it uses the shared one, which accepts the write. This
    // shows that a failed move is tried again at the next construction and that the key is dropped
    // once the token is stored.
    User later(defaults);
    EXPECT_EQ(item("apiToken"), QString("tok-1"));
    EXPECT_FALSE(defaults->contains("UserPreferences.apiToken"));
}

TEST_F(UserTest, SecretsLiveUnderTheBundleIdentifier) {
    User user(defaults);
    user.setVpnPassword(QString("pw"));
    user.setLoginPassword(QString("login"));
    user.setFirestoreToken(QString("fs"));
    EXPECT_EQ(item("vpnPassword"), QString("pw"));
    EXPECT_EQ(item("loginPassword"), QString("login"));
    EXPECT_EQ(item("firestoreToken"), QString("fs"));
    EXPECT_EQ(user.vpnPassword(), QString("pw"));
    user.setVpnPassword(std::nullopt);
    EXPECT_FALSE(item("vpnPassword"));

    // The User already exists, so its constructor never saw this token and `setApiToken` has to
    // drop it. Left behind, the outdated token would wait there for the next constructor to move.
    defaults->setString("UserPreferences.apiToken", QString("legacy"));
    user.setApiToken(QString("new"));
    EXPECT_EQ(item("apiToken"), QString("new"));
    EXPECT_FALSE(defaults->contains("UserPreferences.apiToken"));
    // The returned name lacks the leading "UserPreferences." that the stored items carry, as
    // `item` shows.
    EXPECT_EQ(user.keychainItemName("x"), "com.vorlan.vpn.mac.x");
}

TEST_F(UserTest, LoggedInSetterStampsAndPosts) {
    User user(defaults);
    // The probe reads the flag while the notification is being handled, so a post sent too early
    // would record the old value.
    recordPosts([&](const QString &) { return QVariant(defaults->boolForKey("UserPreferences.loggedIn")); });
    defaults->setString("user.verifiedEmail", QString("x"));
    // Dividing by 1000.0 gives seconds with a fraction, the unit of `loggedInTime`. The check
    // below allows one second of slack.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    user.setLoggedIn(true);
    EXPECT_GE(defaults->doubleForKey("UserPreferences.loggedInTime"), before - 1);
    EXPECT_FALSE(defaults->contains("user.verifiedEmail"));

    // 5.0 is a marker that no current time could equal. Finding it unchanged shows that
    // `setLoggedIn(false)` does not stamp, just as the verified email must survive it.
    defaults->setDouble("UserPreferences.loggedInTime", 5.0);
    defaults->setString("user.verifiedEmail", QString("x"));
    user.setLoggedIn(false);
    // The second call changes nothing in the store but must still post, which makes three posts:
    // true, false, false.
    user.setLoggedIn(false);
    EXPECT_EQ(defaults->doubleForKey("UserPreferences.loggedInTime"), 5.0);
    EXPECT_TRUE(defaults->contains("user.verifiedEmail"));

    // Stops the test on a mismatch, because the loop indexes the three entries of `expected` by
    // the number of posts.
    ASSERT_EQ(posts.size(), 3u);
    const bool expected[] = {true, false, false};
    for (size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].name, "UserPreferences.LoggedInChanged");
        // The pointer form gives null if the object is not exactly a bool, where the value form on
        // the next line would throw.
        ASSERT_TRUE(std::any_cast<bool>(&posts[i].object));
        EXPECT_EQ(std::any_cast<bool>(posts[i].object), expected[i]);
        EXPECT_EQ(posts[i].probed, QVariant(expected[i])); // stored before the post
    }
}

// Fills the store, logs out and compares what is left. It runs twice because remember me decides
// whether the login name and the login password survive.
TEST_F(UserTest, LogoutEndState) {
    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remember me on" : "remember me off");
        defaults = vorlan::platform::UserDefaults::inMemory();
        User user(defaults);
        user.setVpnUsername(QString("vpn1"));
        user.setLoginUsername(QString("me"));
        user.setRememberMe(remember);
        // The client id selects the account list that logout deletes: 42.vpnAccounts goes and
        // 0.vpnAccounts stays. Logout also resets the id to 0, so it has to use the old id for the
        // deletion; with the new one it would delete the wrong list.
        user.setClientId(42);
        defaults->setArray("42.vpnAccounts", QVariantList{QByteArray("{}")});
        defaults->setArray("0.vpnAccounts", QVariantList{QByteArray("{}")});
        user.setUuid(QString("u"));
        user.setEmail(QString("e@x.example"));
        user.setUsername(QString("name"));
        user.setBillingCycle(QString("monthly"));
        user.setBillingPlan(QString("plan"));
        user.setPaymentGateway(QString("card"));
        user.setRecurringGateway(true);
        user.setAutoRecurring(1);
        user.setSignUpDate(QString("2020"));
        user.setExpiryDate(QString("2030"));
        user.setExpiryReason(QString("r"));
        user.setGracePeriodExpiry(QString("g"));
        user.setGraceDaysRemaining(3);
        user.setGracePeriod(true);
        user.setTrial(true);
        user.setActiveAddons(QList<vorlan::account::ActiveAddon>{{"A", "e", "s", std::nullopt}});
        user.setPasswordManager(true);
        user.setLoginMethod(QString("oidc"));
        user.setDedicatedIPDetail(vorlan::account::DedicatedIPDetail{"1.2.3.4", "DE", {}});
        user.setUnreadNotificationCount(9);
        // This flag and the two migration flags are set to false because logout has to bring them
        // back to true.
        user.setReadNotificationsFromFirestoreCache(false);
        user.setIsUserNotMigratedToFA(false);
        user.setIsUserNotMigratedToEmail(false);
        user.setAuthenticatedViaLogin(true);
        user.setSupportTicketNo(QString("T-1"));
        user.setStatus(User::Status::Active);
        user.setClientType(User::ClientType::Paid);
        // Written straight to the store to avoid the side effects of `setLoggedIn`. The marker
        // 77.0 then shows that logout leaves the login time alone.
        defaults->setBool("UserPreferences.loggedIn", true);
        defaults->setDouble("UserPreferences.loggedInTime", 77.0);
        user.setVpnPassword(QString("pw"));
        user.setLoginPassword(QString("lpw"));
        user.setApiToken(QString("tok"));
        user.setFirestoreToken(QString("fs"));

        // The observer sees the final state: every value reset, every item gone.
        recordPosts([&](const QString &) {
            // After logout the detail key still exists and holds an encoded null, so `contains`
            // alone would give true. The probe asks whether a detail can still be decoded from it.
            return QVariantList{defaults->contains("UserPreferences.dedicatedIPDetail") &&
                                    decodedDedicatedIPDetail(*defaults, "UserPreferences.dedicatedIPDetail"),
                                item("firestoreToken").has_value(),
                                defaults->contains("UserPreferences.loginMethod"),
                                defaults->boolForKey("UserPreferences.isUserNotMigratedToFA")};
        });
        user.logout();

        // One post for the whole logout, however many settings it resets.
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].name, "UserPreferences.LoggedInChanged");
        EXPECT_EQ(std::any_cast<bool>(posts[0].object), false);
        EXPECT_EQ(posts[0].probed, (QVariantList{false, false, false, true}));

        // An invalid QVariant stands for a key that is gone, as opposed to one reset to 0, false
        // or a text.
        const QVariant removed;
        // Logout does not treat the settings alike: `email` is removed, `autoRecurring` goes from
        // 1 to 2, and `username` and `supportTicketNo` keep their values. `rememberMe` ends up
        // true in both passes, even when it was false before.
        const std::vector<std::pair<const char *, QVariant>> expected{
            {"UserPreferences.loggedIn", false},
            {"UserPreferences.loggedInTime", 77.0},
            {"UserPreferences.vpnUsername", removed},
            {"UserPreferences.loginUsername", remember ? QVariant(QString("me")) : removed},
            {"UserPreferences.rememberMe", true},
            {"UserPreferences.clientId", qint64(0)},
            {"UserPreferences.uuid", removed},
            {"UserPreferences.email", removed},
            {"UserPreferences.username", QString("name")},
            {"UserPreferences.status", QString("unknown")},
            {"UserPreferences.clientType", QString("")},
            {"UserPreferences.billingCycle", QString("")},
            {"UserPreferences.billingPlan", removed},
            {"UserPreferences.paymentGateway", QString("")},
            {"UserPreferences.recurringGateway", false},
            {"UserPreferences.autoRecurring", qint64(2)},
            {"UserPreferences.signUpDate", removed},
            {"UserPreferences.expiryDate", removed},
            {"UserPreferences.expiryReason", QString("")},
            {"UserPreferences.gracePeriodExpiry", QString("")},
            {"UserPreferences.graceDaysRemaining", qint64(0)},
            {"UserPreferences.gracePeriod", false},
            {"UserPreferences.trial", true},
            {"UserPreferences.activeAddons", removed},
            {"UserPreferences.passwordManager", true},
            {"UserPreferences.loginMethod", removed},
            {"UserPreferences.dedicatedIPDetail", QByteArray("null")},
            {"UserPreferences.unreadNotificationCount", qint64(0)},
            {"UserPreferences.readNotificationsFromFirestoreCache", true},
            {"UserPreferences.isUserNotMigratedToFA", true},
            {"UserPreferences.isUserNotMigratedToEmail", true},
            {"UserPreferences.authenticatedViaLogin", true},
            {"UserPreferences.supportTicketNo", QString("T-1")},
            {"UserPreferences.apiToken", removed},
            {"42.vpnAccounts", removed},
            {"0.vpnAccounts", QVariantList{QByteArray("{}")}},
        };
        for (const auto &[key, value] : expected)
            EXPECT_EQ(defaults->object(key), value) << key;
        // The stored null decodes to nothing, so the getter reports no detail although the key
        // exists.
        EXPECT_FALSE(user.dedicatedIPDetail());

        EXPECT_FALSE(item("vpnPassword"));
        EXPECT_FALSE(item("apiToken"));
        EXPECT_FALSE(item("firestoreToken"));
        // Compared with the loop variable, since `user.rememberMe()` is already back to true here.
        EXPECT_EQ(item("loginPassword").has_value(), remember);
        // The member and the shared backend are replaced together. Changing just one would leave
        // `item` looking at a different keychain from the next User.
        keychain = KeychainBackend::inMemory();
        KeychainBackend::setShared(keychain);
        // Observer and posts are fixture members and outlive the pass. Without the clear, the
        // second pass would count two posts instead of one.
        observer.reset();
        posts.clear();
    }
}
