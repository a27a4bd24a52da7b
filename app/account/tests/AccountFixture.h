/*
 * Gives each test a private copy of the state that account code normally shares across the
 * process. SetUp() remembers the current stores, installs empty ones and points the API, OAuth and
 * account environments at recording doubles; TearDown() takes all of that back. The factories then
 * build users and authentication objects over those same stores, so what one object writes another
 * can read. The doubles answer before the call returns, which lets a test script the replies, run
 * a step and read the records without an event loop. Dialogs that ask a question are the
 * exception: their answer callbacks are kept until the test calls them.
 */
#pragma once
// Fresh stores for every account test (in-memory user defaults; the keychain
// in memory, or the real Secret Service of scripts/with-session.sh where a
// test asks for it), a recording analytics client, a recording SDK sink and a
// scripted operator API.
#include "app/account/AccountEnvironment.h"
#include "app/account/AccountLog.h"
#include "app/account/OAuthService.h"
#include "app/account/UserAuthentication.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiLog.h"
#include "app/api/AppManager.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/accountserver/PasswordSealing.h"

#include <QDateTime>
#include <QStringList>
#include <deque>
#include <gtest/gtest.h>

namespace vorlan::account::testing {

// Both the API environment and bundle() use this value, so code that reads the identifier from
// either side sees the same one.
inline const QString kBundleId = QStringLiteral("com.vorlan.vpn.mac");

// Keeps the events, the last identity and two counters; the remaining calls do nothing.
// Completions run inside the call, so code that continues in one has finished by the time the call
// returns.
class RecordingTracking : public analytics::EventTracking {
public:
    struct Event {
        QString name;
        analytics::Properties properties;
    };
    std::vector<Event> events;
    int resets = 0, clears = 0;
    QString identified;

    void setGeolocateByIP(bool) override {}
    bool geolocateByIP() const override { return false; }
    void time(const QString &) override {}
    // An event sent without properties is stored with an empty map, so a test cannot tell the two
    // cases apart.
    void track(const QString &event, const std::optional<analytics::Properties> &properties) override {
        events.push_back({event, properties.value_or(analytics::Properties{})});
    }
    void identify(const QString &distinctId, bool, std::function<void()> completion) override {
        identified = distinctId;
        if (completion) completion();
    }
    void registerSuperProperties(const analytics::Properties &) override {}
    void clearStoredProperties() override { ++clears; }
    void reset(std::function<void()> completion) override {
        ++resets;
        if (completion) completion();
    }
    void flush() override {}
    // The name has to match exactly. Each comparison adds 0 or 1, so for the events a, b, a the
    // count of "a" is 2.
    int count(const QString &name) const {
        int n = 0;
        for (const auto &e : events)
            n += e.name == name;
        return n;
    }
    // Searches from the newest event back and returns null if the name never occurred. The pointer
    // leads into the vector, so it must not be used after another event has been tracked.
    const Event *last(const QString &name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
};

// One object plays both roles: SetUp() installs it as the credential sink and as the connection
// control, so a test finds credentials and disconnects in one place.
class RecordingSink : public VPNCredentialSink, public VPNConnectionControl {
public:
    // Empty both before the first credential and after a clear; the clears counter tells these
    // apart.
    std::optional<std::pair<QString, QString>> credential;
    // The test sets status to choose what currentVPNStatus() reports. Disconnecting only counts
    // and leaves status as it is, so code that waits for a change needs the test to make it.
    int clears = 0, disconnects = 0, status = 0;
    void setKyrelCredential(const QString &u, const QString &p) override { credential = {u, p}; }
    void clearKyrelCredential() override {
        credential.reset();
        ++clears;
    }
    int currentVPNStatus() override { return status; }
    void disconnectVPN() override { ++disconnects; }
};

// The operator's operations, answered from scripts. The password reply is
// sealed for the public key the request carried, like the real server does.
class ScriptedApi : public AccountApi {
public:
    // One entry per request in the order of the calls. Password requests carry the username, as in
    // "fetchPassword:vpn-alice", so a test can check which accounts were asked for.
    std::vector<QString> calls;
    // An answer left unset comes back as error 1 in the domain "test", so an unplanned request
    // fails at once and does not hang. An answer that is set stays set and serves every further
    // call, unlike the password queue below.
    std::optional<Result<api::AuthenticationResponse>> exchange;
    std::optional<Result<ProfileResponseModel>> profile;
    std::optional<Result<MigrateTokenResponseModel>> tokenMigration;
    std::optional<Result<MigrateToEmailResponseModel>> emailMigration;
    // One answer per password request, in order: a password, or an error.
    std::deque<Result<QString>> passwords;
    // Changes the sealed reply before it is handed back (tests of refusals).
    std::function<void(PasswordResponseModel &)> tamper;
    // The clock behind the expiry of a password reply, which is this time plus 60 seconds. A test
    // that sets it two minutes back therefore gets a reply that ran out one minute ago.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Overwritten by each request that stores its parameters; migrateToEmail() does not, so after
    // it this still holds those of an earlier call.
    api::ParameterChanges lastParameters;

    void exchangeCode(const api::ParameterChanges &p, Completion<api::AuthenticationResponse> done) override {
        calls.push_back("exchangeCode");
        lastParameters = p;
        done(exchange.value_or(Error{"test", 1, "no exchange scripted"}));
    }
    void fetchProfile(Completion<ProfileResponseModel> done) override {
        calls.push_back("fetchProfile");
        done(profile.value_or(Error{"test", 1, "no profile scripted"}));
    }
    // Uses up one queue entry per call, whether it is a password or an error. With a password and
    // then an error queued, the first call can succeed, the second returns the error and the third
    // reports that nothing is scripted. The header is the caller's public key, a PEM text in
    // base64, and the request id goes back unchanged so that the caller can match the reply to its
    // request.
    void fetchPassword(const QString &username, const QString &header, const QString &requestId,
                       Completion<PasswordResponseModel> done) override {
        calls.push_back("fetchPassword:" + username);
        if (passwords.empty()) return done(Error{"test", 1, "no password scripted"});
        // Copied and removed before any callback runs, because the callback may ask for the next
        // password straight away and must then find the next entry.
        Result<QString> next = passwords.front();
        passwords.pop_front();
        if (!next.ok()) return done(next.error());
        const QByteArray pem = QByteArray::fromBase64(header.toLatin1());
        const auto sealed = vorlan::testing::sealPassword(pem.toStdString(), next.value().toStdString());
        // Error 2 marks a key that could not be used for sealing, as opposed to error 1 for a
        // missing script. The queue entry is already spent at this point.
        if (!sealed) return done(Error{"test", 2, "bad public key"});
        PasswordResponseModel reply{QString::fromStdString(*sealed), "RSA-OAEP-256", requestId,
                                    now().addSecs(60)};
        // Runs on the finished reply, so a test can spoil any one field, such as the request id or
        // the expiry, and leave the others valid.
        if (tamper) tamper(reply);
        done(reply);
    }
    void migrateToken(const api::ParameterChanges &p, Completion<MigrateTokenResponseModel> done) override {
        calls.push_back("migrateToken");
        lastParameters = p;
        done(tokenMigration.value_or(Error{"test", 1, "no migration scripted"}));
    }
    void migrateToEmail(const api::ParameterChanges &,
                        Completion<MigrateToEmailResponseModel> done) override {
        calls.push_back("migrateToEmail");
        done(emailMigration.value_or(Error{"test", 1, "no migration scripted"}));
    }
    // Has no script and always succeeds; a test can only look at the recorded call and its
    // parameters.
    void killDedicatedSession(const api::ParameterChanges &p, Completion<bool> done) override {
        calls.push_back("killDedicatedSession");
        lastParameters = p;
        done(true);
    }
    std::optional<Result<QString>> firebaseToken;
    void fetchFirebaseToken(const api::ParameterChanges &p, Completion<QString> done) override {
        calls.push_back("fetchFirebaseToken");
        lastParameters = p;
        done(firebaseToken.value_or(Error{"test", 1, "no token scripted"}));
    }
    void checkUpdate(Completion<CheckUpdateVersionModel> done) override {
        calls.push_back("checkUpdate");
        done(Error{"test", 1, "no update scripted"});
    }
};

class AccountTest : public ::testing::Test {
public:
    // The current stores are saved before anything is replaced. The new stores go in before the
    // shared services are reset, so a reset that touches a store works on the test's own and not
    // on the one saved.
    void SetUp() override {
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        // A virtual call, which reaches the override of a derived fixture because SetUp() runs
        // after construction is complete.
        platform::KeychainBackend::setShared(keychainBackend());
        api::AppManager::shared().resetForTesting();
        api::ApiEnvironment environment = api::ApiEnvironment::defaults();
        // Fixed values take the place of those of the machine, so requests and logs read the same
        // wherever the tests run.
        environment.shortVersion = [] { return QStringLiteral("2.1.0"); };
        environment.versionAndBuild = [] { return QStringLiteral("2.1.0 (57)"); };
        environment.releaseCode = [] { return QStringLiteral("PRODUCTION"); };
        environment.applicationIdentifier = [] { return kBundleId; };
        environment.preferredLanguageCode = [] { return QStringLiteral("en"); };
        environment.currentThemeName = [] { return QStringLiteral("dark"); };
        environment.trackApiResponseTime = [](const QVariantMap &) {};
        environment.currentVPNStatus = [] { return 0; };
        api::ApiEnvironment::setCurrent(environment);
        api::setApiLogSink([this](const QString &line) { logs.append(line); });
        setAccountLogSink([this](const QString &line) { logs.append(line); });
        // Token refreshes of these tests go to a loopback port nobody answers.
        OAuthSettings oauth = OAuthSettings::builtIn();
        oauth.tokenBase = QUrl(QStringLiteral("http://127.0.0.1:9"));
        OAuthSettings::setCurrent(oauth);
        OAuthService::shared().resetForTesting();
        // The password key belongs to a shared service, so it is dropped here and again in
        // TearDown(); no test starts with the key of another.
        VPNPasswordCryptoService::shared().deleteTemporaryKey();

        sink = std::make_shared<RecordingSink>();
        AccountEnvironment env;
        env.credentialSink = sink;
        env.connection = sink;
        env.dialogs.showSubscriptionRequired = [this] { dialogs.append("subscriptionRequired"); };
        env.dialogs.showAccountExpiredWithReason = [this] { dialogs.append("accountExpired"); };
        env.dialogs.showAccountDisabled = [this] { dialogs.append("accountDisabled"); };
        env.dialogs.showMigrateConsentFailed = [this](std::function<void(bool)> answer) {
            dialogs.append("migrateConsent");
            // The answer is stored and not called, so the flow stops at the dialog until the test
            // calls consentAnswer with true or false. The logout confirmation below works the same
            // way with a number.
            consentAnswer = std::move(answer);
        };
        env.dialogs.confirmLogout = [this](std::function<void(int)> answer) {
            dialogs.append("confirmLogout");
            logoutAnswer = std::move(answer);
        };
        env.closePreferenceWindows = [this] { dialogs.append("closePreferences"); };
        env.removeDeliveredNotifications = [this] { dialogs.append("removeNotifications"); };
        AccountEnvironment::setCurrent(env);

        tracking = std::make_shared<RecordingTracking>();
        scripted = std::make_shared<ScriptedApi>();
        posted = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &n) { notifications.append(n.name); });
    }

    // The observer, the log sinks and the dialog callbacks all point into this fixture, so they
    // are removed before it is destroyed. The saved stores return last, which keeps the resets
    // above them on the test's stores.
    void TearDown() override {
        posted.reset();
        VPNPasswordCryptoService::shared().deleteTemporaryKey();
        OAuthService::shared().resetForTesting();
        OAuthSettings::setCurrent(OAuthSettings::builtIn());
        AccountEnvironment::setCurrent({});
        setAccountLogSink({});
        api::setApiLogSink({});
        api::ApiEnvironment::setCurrent(api::ApiEnvironment::defaults());
        api::AppManager::shared().resetForTesting();
        platform::KeychainBackend::setShared(savedKeychain_);
        platform::UserDefaults::setStandard(savedDefaults_);
    }

    // Empty stores again (between the cases of a table).
    void resetStores() {
        // Objects made earlier keep the old store through their own pointer, so users and
        // authentications have to be created again after this. Logs, dialogs, notifications and
        // scripted answers are not cleared and carry over into the next case.
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(keychainBackend());
        OAuthService::shared().resetForTesting();
        api::AppManager::shared().resetForTesting();
    }

    // The hook for a fixture that needs another keychain. It is called in SetUp() and again by
    // resetStores(), so an override has to hand out an empty store each time for the cases of a
    // table to stay independent.
    virtual std::shared_ptr<platform::KeychainBackend> keychainBackend() {
        return platform::KeychainBackend::inMemory();
    }

    foundation::BundleConfig bundle() const {
        return foundation::BundleConfig(QVariantMap{{"Application Bundle identifier", kBundleId}});
    }
    // Returns a new object on each call, but always over the current defaults and the same
    // keychain name. That is why a test can write through one makeUser() and check the result
    // through another.
    std::shared_ptr<foundation::User> makeUser() const {
        return std::make_shared<foundation::User>(defaults, platform::Keychain("UserPreferences"), bundle());
    }
    // The tracker receives the same two preference objects as the authentication, so they must be
    // filled in before it is built. The user object is separate from those a test creates itself
    // and meets them only in the stores.
    std::shared_ptr<UserAuthentication> makeAuthentication(std::shared_ptr<AccountApi> over = nullptr) {
        UserAuthentication::Collaborators c;
        c.networkingManager = over ? over : scripted;
        c.user = makeUser();
        c.preference = std::make_shared<foundation::PreservedPreferences>(defaults, *makeUser());
        c.appPreference = std::make_shared<foundation::AppPreferences>(
            defaults, platform::Keychain("AppPreferences"), bundle());
        c.eventTracker = std::make_shared<analytics::EventTracker>(tracking, c.appPreference, c.preference,
                                                                   QStringLiteral("PRODUCTION"));
        return UserAuthentication::make(std::move(c));
    }
    // Only the name and the status vary, so accounts in a list differ in just what the test is
    // about.
    static VPNAccount account(const QString &name, const QString &status = "active") {
        VPNAccount a;
        a.username = name;
        a.status = status;
        a.billingCycle = "monthly";
        a.paymentGateway = "card";
        a.expiryDate = "2027-01-01";
        a.expiryReason = "";
        return a;
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<RecordingTracking> tracking;
    std::shared_ptr<ScriptedApi> scripted;
    // Logs collects the lines of both the API and the account log. Dialogs also holds window and
    // notification clean-up, so a test can check the order across them, such as "confirmLogout"
    // before "closePreferences".
    QStringList logs, dialogs, notifications;
    // Both answers are empty until their dialog has been shown, and calling an empty std::function
    // throws, so check the dialogs list first.
    std::function<void(bool)> consentAnswer;
    std::function<void(int)> logoutAnswer;
    platform::ObserverToken posted;

private:
    // What was installed before the test, held here so that it stays alive while the replacements
    // are in use.
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
};

} // namespace vorlan::account::testing
