// The notification store's sign-in as a test drives it (nothing in the app
// creates the service): the store's app from the bundle's configuration, and
// FirebaseService over the real REST client against the local stand-in of the
// authentication service on loopback.
#include "app/account/FirebaseAuth.h"
#include "app/account/tests/AccountFixture.h"
#include "testing/TestSupport.h"
#include "testing/notificationstore/AuthServiceStandIn.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace vorlan::account {
namespace {

using vorlan::testing::spinUntil;
using namespace std::chrono_literals;

const char *kConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>API_KEY</key><string>key-1</string>
<key>PROJECT_ID</key><string>project-1</string>
<key>GOOGLE_APP_ID</key><string>1:2:linux:3</string>
</dict></plist>)";

class NotificationStoreSignInTest : public testing::AccountTest {
protected:
    void SetUp() override {
        testing::AccountTest::SetUp();
        foundation::FirebaseApp::resetForTesting();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(standIn.isListening());
        qputenv("VORLAN_NOTIFICATION_AUTH_URL", standIn.baseUrl().toString().toUtf8());
    }
    void TearDown() override {
        qunsetenv("VORLAN_NOTIFICATION_AUTH_URL");
        foundation::FirebaseApp::resetForTesting();
        testing::AccountTest::TearDown();
    }
    // A resources folder with (or without) the store's configuration file.
    platform::Bundle resources(bool withConfiguration) {
        if (withConfiguration) {
            QFile file(dir.filePath(QStringLiteral("GoogleService-Info.plist")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(kConfiguration);
        } else {
            QFile::remove(dir.filePath(QStringLiteral("GoogleService-Info.plist")));
        }
        return platform::Bundle(dir.path());
    }
    static foundation::BundleConfig named(const QString &name) {
        return foundation::BundleConfig(QVariantMap{{QStringLiteral("Firebase App Name"), name}});
    }

    QTemporaryDir dir;
    vorlan::testing::AuthServiceStandIn standIn{QStringLiteral("key-1")};
};

TEST_F(NotificationStoreSignInTest, SharedAppIsConfiguredOnceFromTheBundle) {
    const platform::Bundle without = resources(false);
    EXPECT_FALSE(foundation::sharedFirebaseApp(named(QStringLiteral("VORLANVPN")), &without).ok())
        << "no configuration file, no app";
    EXPECT_FALSE(foundation::sharedFirebaseApp(foundation::BundleConfig(QVariantMap{}), &without).ok())
        << "no app name, no app";

    const platform::Bundle with = resources(true);
    const auto first = foundation::sharedFirebaseApp(named(QStringLiteral("VORLANVPN")), &with);
    ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
    EXPECT_EQ(first.value()->name(), QStringLiteral("VORLANVPN"));
    EXPECT_EQ(first.value()->options().apiKey, QStringLiteral("key-1"));
    EXPECT_EQ(first.value()->options().projectId, QStringLiteral("project-1"));
    EXPECT_EQ(first.value()->options().authServiceUrl, standIn.baseUrl());
    // The second use finds the configured app, also without the file now.
    const auto second = foundation::sharedFirebaseApp(named(QStringLiteral("VORLANVPN")), &without);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
}

TEST_F(NotificationStoreSignInTest, SignInWithTheBackendsTokenThenSignOut) {
    const platform::Bundle with = resources(true);
    const auto app = foundation::sharedFirebaseApp(named(QStringLiteral("VORLANVPN")), &with);
    ASSERT_TRUE(app.ok());
    auto auth = std::make_shared<FirebaseAuth>(app.value());
    auto service = FirebaseService::make(scripted, auth, [this] { return makeUser(); });
    const auto loginChanged = [&](bool signedIn) {
        service->loginChanged(platform::Notification{"UserPreferences.LoggedInChanged", signedIn, {}});
    };
    QSignalSpy answered(auth.get(), &FirebaseAuth::authStateChanged);
    standIn.acceptCustomToken(QStringLiteral("custom-alice"), QStringLiteral("uid-alice"));

    // A token the service does not know: the store's own error, signed out.
    scripted->firebaseToken = QString("forged");
    loginChanged(true);
    ASSERT_TRUE(spinUntil([&] { return answered.count() == 1; }, 10s));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_EQ(auth->lastError(), QStringLiteral("INVALID_CUSTOM_TOKEN"));

    // The backend's token signs in; the request is the public interface's.
    scripted->firebaseToken = QString("custom-alice");
    loginChanged(true);
    ASSERT_TRUE(spinUntil([&] { return answered.count() == 2; }, 10s));
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_EQ(auth->currentUserId(), QStringLiteral("uid-alice"));
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().path, QStringLiteral("/v1/accounts:signInWithCustomToken"));
    EXPECT_EQ(requests.back().key, QStringLiteral("key-1"));
    const QJsonObject body = QJsonDocument::fromJson(requests.back().body).object();
    EXPECT_EQ(body.value(QStringLiteral("token")).toString(), QStringLiteral("custom-alice"));
    EXPECT_TRUE(body.value(QStringLiteral("returnSecureToken")).toBool());

    loginChanged(false);
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(auth->currentUserId());
}

TEST_F(NotificationStoreSignInTest, SignOutWhileSigningInWins) {
    const platform::Bundle with = resources(true);
    const auto app = foundation::sharedFirebaseApp(named(QStringLiteral("VORLANVPN")), &with);
    ASSERT_TRUE(app.ok());
    FirebaseAuth auth(app.value());
    standIn.acceptCustomToken(QStringLiteral("custom-bob"), QStringLiteral("uid-bob"));
    auth.signIn(QStringLiteral("custom-bob"));
    auth.signOut();    // the user signed out before the answer came
    QTest::qWait(300); // room for a late answer to arrive
    EXPECT_FALSE(auth.isSignedIn()) << "a late answer signed a signed-out user in";

    // Plain http to a host other than loopback is refused before anything is sent.
    auto remote = app.value()->options();
    remote.authServiceUrl = QUrl(QStringLiteral("http://store.example"));
    FirebaseAuth insecure(foundation::FirebaseApp::configure(QStringLiteral("other"), remote));
    const size_t before = standIn.requests().size();
    insecure.signIn(QStringLiteral("custom-bob"));
    EXPECT_FALSE(insecure.isSignedIn());
    EXPECT_FALSE(insecure.lastError().isEmpty());
    EXPECT_EQ(standIn.requests().size(), before);
}

} // namespace
} // namespace vorlan::account
