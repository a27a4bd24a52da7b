// One VPN password request: what success stores and hands to the SDK, and
// how every refused reply leaves the current account untouched.
#include "app/account/tests/AccountFixture.h"
#include "app/foundation/StoredRecords.h"

#include <QJsonDocument>

using namespace vorlan;
using namespace vorlan::account;
using namespace vorlan::account::testing;
using vorlan::Error;

namespace {

// Runs one password request at a time against a scripted API and reads what it left in the user
// store, the SDK sink, the tracker and the notifications. Apart from the in-flight test, the
// fixture tests first store an old paid account and queue a password or an error, so a reply that
// replaced something can be told from one that did not. VPNPasswordCryptoService is shared by the
// whole process: a fetch must give its key back, and an active key blocks the next request. The
// closing table decodes replies without the fixture.
const QDateTime kNow = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);

class PasswordFetchTest : public AccountTest {
protected:
    // Its name, password, status and billing cycle differ from what a successful fetch stores
    // (Paid against Active, weekly against monthly), so a leftover value cannot pass for a new
    // one.
    void previousAccount() {
        auto user = makeUser();
        user->setVpnUsername(QString("vpn-old"));
        user->setVpnPassword(QString("old-secret"));
        user->setStatus(foundation::User::Status::Paid);
        user->setBillingCycle(QString("weekly"));
    }
    // Relies on the scripted API answering before fetchVPNPassword returns: no event loop runs
    // here, and the callback writes to a local by reference. With no answer the expectation fails,
    // and an empty result is returned instead of reading an empty optional.
    LoginResult<QString> fetch(const VPNAccount &chosen) {
        std::optional<LoginResult<QString>> out;
        makeAuthentication()->fetchVPNPassword(chosen, [&](LoginResult<QString> r) { out = r; });
        EXPECT_TRUE(out.has_value());
        return out.value_or(LoginResult<QString>{});
    }
};

TEST_F(PasswordFetchTest, SuccessMakesTheAccountCurrentAndHandsItToTheSdk) {
    previousAccount();
    auto server = std::make_shared<vorlan::inventory::Server>("de", vorlan::inventory::ServerType::Country,
                                                              "DE", "Germany");
    // Set to true beforehand, so the false read back at the end shows that the fetch cleared the
    // mark.
    server->setFavorite(true);
    foundation::setEncodedServer(*defaults, server, "AppPreference.recommendedServer");
    makeUser()->setUuid(QString("uuid-9"));
    scripted->passwords.push_back(QString("s3cr3t"));

    // The text "active" must come back as Status::Active; monthly and card come from the account
    // passed in, not from the old one.
    const auto result = fetch(account("vpn-new", "active"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.value, "s3cr3t");
    auto user = makeUser();
    EXPECT_EQ(user->vpnUsername(), QString("vpn-new"));
    EXPECT_EQ(user->vpnPassword(), QString("s3cr3t"));
    EXPECT_EQ(user->status(), foundation::User::Status::Active);
    EXPECT_EQ(user->billingCycle(), QString("monthly"));
    EXPECT_EQ(user->paymentGateway(), QString("card"));
    EXPECT_FALSE(user->isUserNotMigratedToEmail());
    // Only in the keychain: the user defaults hold no copy.
    for (const QString &key : defaults->keys())
        EXPECT_FALSE(defaults->object(key).toString().contains("s3cr3t")) << key.toStdString();
    // The sink must hold the new pair, name and password together, so a new password is not left
    // beside the old name.
    ASSERT_TRUE(sink->credential);
    EXPECT_EQ(*sink->credential, std::make_pair(QString("vpn-new"), QString("s3cr3t")));
    EXPECT_EQ(tracking->identified, "uuid-9");
    EXPECT_TRUE(notifications.contains(kVPNAccountDidChange));
    EXPECT_TRUE(notifications.contains("PreferencesRefreshed"));
    EXPECT_FALSE(foundation::decodedServer(*defaults, "AppPreference.recommendedServer")->favorite());
    // Success has to release the temporary key, or the next request would be refused as already in
    // progress.
    EXPECT_FALSE(VPNPasswordCryptoService::shared().hasActiveKey());
    for (const QString &line : logs)
        EXPECT_FALSE(line.contains("s3cr3t")) << line.toStdString();
}

TEST_F(PasswordFetchTest, RefusedRepliesLeaveThePreviousAccountInPlace) {
    // Each row spoils one part of an otherwise good reply. The error kind is the same for all
    // rows, so the message is what shows which check refused it.
    struct Case {
        const char *name;
        std::function<void(PasswordResponseModel &)> tamper;
        QString message;
    } cases[] = {
        {"expired", [](auto &r) { r.expiresAt = kNow.addSecs(-1); },
         "The VPN password response has expired."},
        {"expiry equal to now", [](auto &r) { r.expiresAt = kNow; },
         "The VPN password response has expired."},
        {"missing expiry", [](auto &r) { r.expiresAt.reset(); },
         "The VPN password response has an invalid expiry."},
        {"missing request id", [](auto &r) { r.requestID.reset(); },
         "The VPN password response has an invalid request ID."},
        {"blank request id", [](auto &r) { r.requestID = "  \n"; },
         "The VPN password response has an invalid request ID."},
        {"another request's reply", [](auto &r) { r.requestID = "f00"; },
         "The VPN password response has an invalid request ID."},
        {"other algorithm", [](auto &r) { r.algorithm = "RSA-OAEP"; },
         "The server returned an unsupported encryption algorithm."},
        {"tampered ciphertext",
         [](auto &r) {
             // Decodes, flips a single bit of the eighth byte and encodes again. The text stays
             // valid base64, so the failure comes from decryption and not from decoding.
             QByteArray bytes = QByteArray::fromBase64(r.secret.toLatin1());
             bytes[7] = char(bytes[7] ^ 0x10);
             r.secret = QString::fromLatin1(bytes.toBase64());
         },
         "Unable to decrypt the VPN password."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture. The sink is emptied separately, so a credential found after
        // the row must come from this row's fetch.
        resetStores();
        sink->credential.reset();
        previousAccount();
        scripted->passwords.push_back(QString("new-secret"));
        scripted->tamper = c.tamper;
        // The scripted API and the code under test get the same fixed clock. Without that, the
        // "expiry equal to now" row would not sit on the boundary: an expiry at the start of 2030
        // counts as past or future depending on the day of the run.
        scripted->now = [] { return kNow; };
        UserAuthentication::Collaborators collaborators = makeAuthentication()->collaborators();
        collaborators.now = [] { return kNow; };
        std::optional<LoginResult<QString>> out;
        UserAuthentication::make(collaborators)->fetchVPNPassword(account("vpn-new"), [&](auto r) {
            out = r;
        });
        ASSERT_TRUE(out && out->error);
        EXPECT_EQ(out->error->kind, LoginError::Kind::UnableToDecryptPassword);
        EXPECT_EQ(out->error->text, c.message);
        auto user = makeUser();
        EXPECT_EQ(user->vpnUsername(), QString("vpn-old"));
        EXPECT_EQ(user->vpnPassword(), QString("old-secret"));
        EXPECT_EQ(user->status(), foundation::User::Status::Paid);
        EXPECT_FALSE(sink->credential);
        // A refused reply must release the key just as success does, or one bad reply would block
        // later requests.
        EXPECT_FALSE(VPNPasswordCryptoService::shared().hasActiveKey());
    }
}

TEST_F(PasswordFetchTest, RequestFailureIsTrackedAndCode1046Recorded) {
    previousAccount();
    // Starts from false, so the true read back below can come only from error 1046.
    makeUser()->setIsUserNotMigratedToEmail(false);
    scripted->passwords.push_back(Error{"Error", 1046, "Please migrate"});
    const auto result = fetch(account("vpn-new"));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->isNotMigratedToEmail());
    EXPECT_TRUE(makeUser()->isUserNotMigratedToEmail());
    EXPECT_EQ(makeUser()->vpnUsername(), QString("vpn-old"));
    const auto *event = tracking->last("app_fetch");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties.value("code").toInt(), 1046);
    // The event names the account that was asked for, vpn-new, while the store still holds
    // vpn-old.
    EXPECT_EQ(event->properties.value("username").toString(), "vpn-new");
    EXPECT_EQ(event->properties.value("reason").toString(), "Please migrate");
}

TEST_F(PasswordFetchTest, UnknownStatusTextKeepsTheStoredStatus) {
    previousAccount();
    scripted->passwords.push_back(QString("pw"));
    // "Suspended" matches no known status. The fetch still succeeds and the stored Paid stays, so
    // an unknown text does not make the password unusable.
    ASSERT_TRUE(fetch(account("vpn-new", "Suspended")).ok());
    EXPECT_EQ(makeUser()->status(), foundation::User::Status::Paid);
}

TEST_F(PasswordFetchTest, SecondRequestWhileOneIsInFlightFailsAndSparesTheFirstKey) {
    // A key made by hand plays the request in flight, since an active key is what marks one.
    ASSERT_TRUE(VPNPasswordCryptoService::shared().generateTemporaryKeyPair().ok());
    const auto tag = VPNPasswordCryptoService::shared().activeTag();
    std::optional<LoginResult<QString>> out;
    makeAuthentication()->fetchPassword("vpn-a", [&](auto r) { out = r; });
    ASSERT_TRUE(out && out->error);
    EXPECT_EQ(out->error->text, "A VPN password request is already in progress.");
    // The refusal comes before the API is called; the unchanged tag then shows that the first
    // request can still decrypt its reply.
    EXPECT_TRUE(scripted->calls.empty());
    EXPECT_EQ(VPNPasswordCryptoService::shared().activeTag(), tag);
}

TEST(PasswordReplyDecodingTest, Table) {
    // A text in "encrypted_password" wins over "password", and null falls back to it: with E and P
    // the secret is E, with null and P it is P. A missing algorithm reads as RSA-OAEP-256. An
    // expiry may end in Z or an offset, but half a second (.5Z) or a word refuses the whole reply.
    struct Case {
        const char *json;
        bool ok;
        QString secret;
        QString algorithm;
    } cases[] = {
        {R"({"encrypted_password":"E","password":"P"})", true, "E", "RSA-OAEP-256"},
        {R"({"password":"P","algorithm":"RSA-OAEP-256"})", true, "P", "RSA-OAEP-256"},
        {R"({"encrypted_password":null,"password":"P"})", true, "P", "RSA-OAEP-256"},
        {R"({"algorithm":"RSA-OAEP-256"})", false, {}, {}},
        {R"({"password":"P","expires_at":"2030-01-01T00:00:00Z"})", true, "P", "RSA-OAEP-256"},
        {R"({"password":"P","expires_at":"2030-01-01T00:00:00+02:00"})", true, "P", "RSA-OAEP-256"},
        {R"({"password":"P","expires_at":"2030-01-01T00:00:00.5Z"})", false, {}, {}},
        {R"({"password":"P","expires_at":"tomorrow"})", false, {}, {}},
        {R"({"password":1})", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = PasswordResponseModel::decode(QJsonDocument::fromJson(c.json).object());
        ASSERT_EQ(decoded.ok(), c.ok);
        // Refused rows hold no value to read; their secret and algorithm columns are fillers.
        if (!c.ok) continue;
        EXPECT_EQ(decoded.value().secret, c.secret);
        EXPECT_EQ(decoded.value().algorithm, c.algorithm);
    }
}

} // namespace
