// The session store: what is kept where, restore and migration of plain
// tokens, refresh merges and logout.
#include "app/api/AppManager.h"
#include "app/api/tests/ApiTestSupport.h"

using namespace vorlan::api;
using vorlan::platform::KeychainBackend;

namespace {

class SessionStoreTest : public vorlan::api::testing::ApiFixture {
protected:
    std::optional<QString> secret(const QString &item) { return keychain->read(QString(), item).value; }
    AppManager &manager() { return AppManager::shared(); }
    static AuthObject full() {
        AuthObject a;
        a.accessToken = "access-1";
        a.refreshToken = "refresh-1";
        a.tokenType = "Bearer";
        a.accessTokenExpiry = 3600;
        a.refreshTokenExpiry = 86400;
        a.customerId = "cust-9";
        return a;
    }
};

TEST_F(SessionStoreTest, SaveKeepsTokensInTheKeychainOnly) {
    manager().saveSession(full());
    EXPECT_EQ(manager().xrq_accessToken(), "access-1");
    EXPECT_EQ(manager().xrq_refreshToken(), "refresh-1");
    EXPECT_EQ(manager().customer_id(), "cust-9");
    EXPECT_EQ(secret("oem-at"), "access-1");
    EXPECT_EQ(secret("oem-rt"), "refresh-1");
    EXPECT_FALSE(defaults->contains("oem-at"));
    EXPECT_FALSE(defaults->contains("oem-rt"));
    EXPECT_EQ(defaults->integerForKey("oem-ate"), 3600);
    EXPECT_EQ(defaults->integerForKey("oem-rte"), 86400);
    EXPECT_EQ(defaults->stringForKey("oem_type"), "Bearer");
    EXPECT_EQ(defaults->stringForKey("customer_id"), "cust-9");
    EXPECT_TRUE(defaults->dateForKey("access_token_created_at").has_value());
}

TEST_F(SessionStoreTest, AbsentValuesAreStoredEmpty) {
    manager().saveSession(full());
    AuthObject partial;
    partial.accessToken = QString();
    manager().saveSession(partial);
    EXPECT_EQ(manager().xrq_accessToken(), "");
    EXPECT_EQ(manager().xrq_refreshToken(), "");
    EXPECT_EQ(defaults->object("oem-ate"), QVariant(qint64(0)));
    EXPECT_EQ(defaults->object("oem-rte"), QVariant(qint64(0)));
    EXPECT_EQ(secret("oem-rt"), "");
}

TEST_F(SessionStoreTest, RestartRestoresAndKeepsTheReceivedMoment) {
    manager().saveSession(full());
    const auto stamp = defaults->dateForKey("access_token_created_at");
    manager().resetForTesting();
    manager().loadSession();
    EXPECT_EQ(manager().xrq_accessToken(), "access-1");
    EXPECT_EQ(manager().xrq_tokenType(), "Bearer");
    EXPECT_EQ(manager().customer_id(), "cust-9");
    EXPECT_EQ(manager().xrq_expiry(), 3600);
    EXPECT_EQ(manager().xrq_createdAt(), stamp);
}

TEST_F(SessionStoreTest, RestoreWithNothingOrBadValuesChangesNothing) {
    manager().loadSession();
    EXPECT_TRUE(defaults->keys().isEmpty());
    defaults->setDate("access_token_created_at", QDateTime::currentDateTimeUtc());
    manager().loadSession();
    EXPECT_EQ(defaults->keys(), QStringList{"access_token_created_at"});
    keychain->write(QString(), "oem-at", "tok");
    defaults->setString("oem-ate", "soon");
    manager().loadSession();
    EXPECT_EQ(manager().xrq_accessToken(), "");
    EXPECT_EQ(defaults->stringForKey("oem-ate"), "soon");
}

TEST_F(SessionStoreTest, PlainTokensOfEarlierVersionsMoveToTheKeychain) {
    defaults->setString("oem-at", "legacy-access");
    defaults->setString("oem-rt", "legacy-refresh");
    defaults->setInteger("oem-ate", 5);
    manager().loadSession();
    EXPECT_EQ(manager().xrq_accessToken(), "legacy-access");
    EXPECT_EQ(manager().xrq_refreshToken(), "legacy-refresh");
    EXPECT_EQ(secret("oem-at"), "legacy-access");
    EXPECT_EQ(secret("oem-rt"), "legacy-refresh");
    EXPECT_FALSE(defaults->contains("oem-at"));
    EXPECT_FALSE(defaults->contains("oem-rt"));
}

// A keychain that refuses writes.
class RefusingKeychain : public KeychainBackend {
public:
    vorlan::platform::KeychainResult<QString> read(const QString &, const QString &) override {
        return {std::nullopt,
                vorlan::platform::KeychainError{vorlan::platform::KeychainError::Code::NotFound, ""}};
    }
    vorlan::platform::KeychainResult<bool> write(const QString &, const QString &, const QString &) override {
        return {std::nullopt,
                vorlan::platform::KeychainError{vorlan::platform::KeychainError::Code::NoBackend, ""}};
    }
    vorlan::platform::KeychainResult<bool> remove(const QString &, const QString &) override {
        return {true, {}};
    }
};

TEST_F(SessionStoreTest, PlainTokensStayWhenTheKeychainRefusesThem) {
    KeychainBackend::setShared(std::make_shared<RefusingKeychain>());
    defaults->setString("oem-at", "legacy-access");
    manager().loadSession();
    EXPECT_EQ(manager().xrq_accessToken(), "legacy-access");
    EXPECT_EQ(defaults->stringForKey("oem-at"), "legacy-access");
}

TEST_F(SessionStoreTest, RefreshKeepsWhatTheReplyLeavesOut) {
    manager().saveSession(full());
    AuthObject refreshed;
    refreshed.accessToken = "access-2";
    manager().saveRefreshedSession(refreshed);
    EXPECT_EQ(manager().xrq_accessToken(), "access-2");
    EXPECT_EQ(manager().xrq_refreshToken(), "refresh-1");
    EXPECT_EQ(manager().xrq_refreshToken_expiry(), 86400);
    EXPECT_EQ(manager().customer_id(), "cust-9");
    EXPECT_EQ(secret("oem-rt"), "refresh-1");
    refreshed.refreshToken = "refresh-2";
    refreshed.customerId = "cust-10";
    manager().saveRefreshedSession(refreshed);
    EXPECT_EQ(manager().xrq_refreshToken(), "refresh-2");
    EXPECT_EQ(manager().customer_id(), "cust-10");
}

TEST_F(SessionStoreTest, ClearRemovesEverythingIncludingRefreshedScopeTokens) {
    std::map<QString, QString> scopeTokens;
    environment.storeScopeToken = [&](const QString &k, const QString &v) {
        scopeTokens[k] = v;
        return true;
    };
    environment.removeScopeToken = [&](const QString &k) { scopeTokens.erase(k); };
    applyEnvironment();
    manager().saveSession(full());
    ApiEnvironment::current().storeScopeToken("PRODUCTION_API_", "refreshed");
    ApiEnvironment::current().storeScopeToken("PRODUCTION_API_dialer-api/user", "refreshed");
    manager().lastVPNStateConnected = true;
    manager().isPingSortingEnabled = true;
    manager().clearSession(*defaults);
    EXPECT_TRUE(scopeTokens.empty());
    EXPECT_EQ(manager().xrq_accessToken(), "");
    EXPECT_EQ(secret("oem-at"), std::nullopt);
    EXPECT_EQ(secret("oem-rt"), std::nullopt);
    for (const char *key :
         {"oem-at", "oem-ate", "access_token_created_at", "oem-rt", "oem-rte", "oem_type", "customer_id"})
        EXPECT_FALSE(defaults->contains(key)) << key;
    EXPECT_TRUE(manager().lastVPNStateConnected);
    EXPECT_TRUE(manager().isPingSortingEnabled);
    manager().loadSession();
    EXPECT_EQ(manager().xrq_accessToken(), "");
    manager().lastVPNStateConnected = false;
    manager().isPingSortingEnabled = false;
}

} // namespace

namespace {

// The same store over the real Secret Service (gnome-keyring of scripts/with-session.sh).
class SessionStoreKeyringTest : public vorlan::api::testing::ApiFixture {};

TEST_F(SessionStoreKeyringTest, PlainTokensMigrateIntoTheRealKeyring) {
    if (qEnvironmentVariableIsEmpty("VORLAN_SECRET_SERVICE"))
        GTEST_SKIP()
            << "needs the gnome-keyring session of scripts/with-session.sh (VORLAN_SECRET_SERVICE unset)";
    auto real = KeychainBackend::secretService(QStringLiteral("VORLANVPN-api-test"));
    KeychainBackend::setShared(real);
    defaults->setString("oem-at", "legacy-access");
    defaults->setString("oem-rt", "legacy-refresh");
    AppManager::shared().loadSession();
    EXPECT_EQ(real->read(QString(), "oem-at").value, "legacy-access");
    EXPECT_EQ(real->read(QString(), "oem-rt").value, "legacy-refresh");
    EXPECT_FALSE(defaults->contains("oem-at"));
    EXPECT_FALSE(defaults->contains("oem-rt"));
    AppManager::shared().clearSession(*defaults);
    EXPECT_EQ(real->read(QString(), "oem-at").value, std::nullopt);
    EXPECT_EQ(real->read(QString(), "oem-rt").value, std::nullopt);
}

// The bindings to the foundation: Info.plist values and the stores.
TEST_F(SessionStoreKeyringTest, DefaultEnvironmentReadsTheBundleAndStores) {
    const ApiEnvironment env = ApiEnvironment::defaults();
    EXPECT_EQ(env.releaseCode(), "PRODUCTION");
    EXPECT_FALSE(env.shortVersion().isEmpty());
    EXPECT_FALSE(env.applicationIdentifier().isEmpty());
    const Domain builtIn = env.activeDomain(*defaults);
    EXPECT_FALSE(builtIn.servicesUrl.isEmpty());
    env.setActiveDomain(*defaults, Domain{"a.example", "s.example"});
    EXPECT_EQ(env.activeDomain(*defaults), (Domain{"a.example", "s.example"}));
    env.setActiveDomain(*defaults, std::nullopt);
    EXPECT_EQ(env.activeDomain(*defaults), builtIn);
}

} // namespace
