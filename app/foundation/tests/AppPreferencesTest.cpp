/*
 * Checks AppPreferences against the raw keys it stands on: a test writes a value into the defaults
 * or the keychain and reads it through an accessor, or sets it and looks at the key. The objects
 * made by prefs() share the fixture's defaults, so a value stored through one is seen by the next.
 * Much of the checking concerns unusable input, where a value that is absent, of the wrong type or
 * incomplete must give the documented fallback and not a half-read result. Some getters also
 * write, so the key is checked again after reading.
 */
#include "app/foundation/AppPreferences.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/tests/StoreFixture.h"

using namespace vorlan::foundation;
using vorlan::inventory::Server;
using vorlan::inventory::ServerType;
using Appearance = AppPreferences::Appearance;

namespace {

class AppPreferencesTest : public test_support::StoreTest {
protected:
    // Builds a new object over the same defaults on each call. Entries of `info` replace plist
    // entries of the same name or add new ones, as "Release Code" does in the scope token test.
    AppPreferences prefs(QVariantMap info = {}) {
        QVariantMap plist{{"CFBundleShortVersionString", QString("3.1.0")},
                          {"Data Store Version", qint64(5)},
                          {"Default Auth Token Host", QString("auth.test")},
                          {"Default Services Host", QString("services.test")},
                          {"Live Chat URL", QString("https://chat.test/live")}};
        for (auto it = info.begin(); it != info.end(); ++it)
            plist.insert(it.key(), it.value());
        return AppPreferences(defaults, vorlan::platform::Keychain("AppPreferences"), BundleConfig(plist));
    }
};

} // namespace

TEST_F(AppPreferencesTest, PlainAccessorsUseTheirKeys) {
    auto p = prefs();
    p.setMixpanelConnectedProperties(QVariantMap{{"country", QString("DE")}, {"count", qint64(2)}});
    EXPECT_EQ(defaults->dictionaryForKey("AppPreference.mixpanelConnectedProperties"),
              (QVariantMap{{"country", QString("DE")}, {"count", qint64(2)}}));

    p.setLastFeedbackConnectionId(QString("812345678.5"));
    EXPECT_EQ(defaults->stringForKey("AppPreference.lastFeedbackConnectionId"), QString("812345678.5"));
    // Setting no value removes the key; it does not store an empty string.
    p.setLastFeedbackConnectionId(std::nullopt);
    EXPECT_FALSE(defaults->contains("AppPreference.lastFeedbackConnectionId"));

    EXPECT_FALSE(p.onGoingConnectionId());
    defaults->setString("AppPreference.onGoingConnectionId", QString("1.5"));
    EXPECT_EQ(p.onGoingConnectionId(), QString("1.5"));
    // A number under a text key counts as absent and is not turned into "3".
    defaults->setInteger("AppPreference.onGoingConnectionId", 3);
    EXPECT_FALSE(p.onGoingConnectionId());

    p.setExculdedIdentifiersForSwitchServer(QStringList{"a", "b"});
    EXPECT_EQ(defaults->stringArrayForKey("AppPreference.exculdedIdentifiersForSwitchServer"),
              (QStringList{"a", "b"}));
}

TEST_F(AppPreferencesTest, LastConnectionReadsTheCodedRecord) {
    auto p = prefs();
    EXPECT_FALSE(p.lastConnection());
    // Just one of the two closing flags is true, so a coder that swapped them would fail the check
    // on the flag below.
    LastConnection c{"Recent",
                     "City",
                     "Dashboard",
                     "AutoReconnect",
                     Server::make("12", ServerType::City, "US", "NY"),
                     QString("nas"),
                     false,
                     true};
    setEncodedLastConnection(*defaults, c, "AppPreference.lastConnection");
    const auto read = p.lastConnection();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->server->id(), "12");
    EXPECT_EQ(read->nasIdentifier, QString("nas"));
    EXPECT_TRUE(read->isDialedWithOVPNObfuscatedServer);
    // Valid JSON without the required fields makes the whole record absent; no partly filled
    // connection comes back.
    defaults->setData("AppPreference.lastConnection", QByteArray("{}"));
    EXPECT_FALSE(p.lastConnection());
}

TEST_F(AppPreferencesTest, AppInstallTimeFollowsTheVpnUser) {
    auto p = prefs();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The key is the VPN user name followed by ".appInstallTime", so with no user stored it begins
    // with the dot.
    defaults->setDate(".appInstallTime", when);
    EXPECT_EQ(p.appInstallTime(), when);
    defaults->setString("UserPreferences.vpnUsername", QString("vpn1"));
    // Once a user is known, the time stored without a user is not used in its place.
    EXPECT_FALSE(p.appInstallTime());
    defaults->setString("vpn1.appInstallTime", QString("yesterday"));
    EXPECT_FALSE(p.appInstallTime());
    defaults->setDate("vpn1.appInstallTime", when);
    EXPECT_EQ(p.appInstallTime(), when);
}

TEST_F(AppPreferencesTest, UpdateAvailableDefaultsToTheRunningVersion) {
    auto p = prefs();
    // Both versions are the running "3.1.0", so the fallback announces nothing newer; its link is
    // the plist's "Live Chat URL".
    const UpdateAvailable fallback{"3.1.0", "3.1.0", "https://chat.test/live", "", ""};
    EXPECT_EQ(p.updateAvailable(), fallback);
    // This record has four of the five fields. It is refused as a whole: version "4" must not show
    // up beside fallback values.
    defaults->setData(
        "AppPreference.updateAvailable",
        QByteArray(
            R"({"availableVersion":"4","forcedTillVersion":"3","releaseNoteURL":"n","downloadUrl":"d"})"));
    EXPECT_EQ(p.updateAvailable(), fallback);
    const UpdateAvailable stored{"4", "3", "n", "d", "abcd"};
    setEncodedUpdateAvailable(*defaults, stored, "AppPreference.updateAvailable");
    EXPECT_EQ(p.updateAvailable(), stored);
}

TEST_F(AppPreferencesTest, DataStoreVersionStoresTheBundleValueWhenUnset) {
    struct Case {
        const char *why;
        QVariant stored;
        qint64 expected;
    };
    const Case cases[] = {
        {"fresh installation", QVariant(), 5},
        {"stored zero counts as absent", qint64(0), 5},
        {"stored version", qint64(3), 3},
        {"text is not a version", QString("3"), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        defaults->setObject("AppPreference.dataStoreVersion", c.stored);
        EXPECT_EQ(prefs().dataStoreVersion(), c.expected);
        // Reading also stores the result. For the text "3" the getter returns the bundle's 5, and
        // the key holds 5 afterwards.
        EXPECT_EQ(defaults->integerForKey("AppPreference.dataStoreVersion"), c.expected);
    }
}

TEST_F(AppPreferencesTest, AppearanceFromStoredInteger) {
    struct Case {
        QVariant stored;
        Appearance expected;
    };
    // Integers 0 and 1 mean system and light, and the other integers tried, even -1, mean dark. A
    // missing value or the text "1" is no integer and gives system.
    const Case cases[] = {{QVariant(), Appearance::system},  {qint64(0), Appearance::system},
                          {qint64(1), Appearance::light},    {qint64(2), Appearance::dark},
                          {qint64(5), Appearance::dark},     {qint64(-1), Appearance::dark},
                          {QString("1"), Appearance::system}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        defaults->setObject("AppPreference.appearance", c.stored);
        EXPECT_EQ(prefs().appearance(), c.expected);
    }
}

// The retired "selectedThemeTag" counted 1 as dark and 2 as light: carried
// over once into the one key, which wins when both are there.
TEST_F(AppPreferencesTest, ARetiredThemeTagIsCarriedOverOnceAndRemoved) {
    struct Case {
        QVariant tag;
        QVariant stored;
        Appearance expected;
    };
    // An unknown tag such as 7 carries over as system. A stored 0 counts as present, so tag 2
    // beside it stays system and does not become light.
    const Case cases[] = {{qint64(0), QVariant(), Appearance::system}, {qint64(1), QVariant(), Appearance::dark},
                          {qint64(2), QVariant(), Appearance::light},  {qint64(7), QVariant(), Appearance::system},
                          {qint64(1), qint64(1), Appearance::light},   {qint64(2), qint64(0), Appearance::system}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag.toString().toStdString() + " / " + c.stored.toString().toStdString());
        defaults->setObject("selectedThemeTag", c.tag);
        // An invalid QVariant has to clear the key here, since the value carried over in the
        // previous round would otherwise win over the new tag.
        defaults->setObject("AppPreference.appearance", c.stored);
        EXPECT_EQ(prefs().appearance(), c.expected);
        EXPECT_FALSE(defaults->contains("selectedThemeTag"));
        // The carried value is written in the new numbering: tag 1, dark, is stored as 2.
        EXPECT_EQ(defaults->integerForKey("AppPreference.appearance"), qint64(c.expected));
    }
    // Setting an appearance must retire the tag as well, even when no getter was called before.
    defaults->setInteger("selectedThemeTag", 1);
    prefs().setAppearance(Appearance::light);
    EXPECT_FALSE(defaults->contains("selectedThemeTag"));
    EXPECT_EQ(prefs().appearance(), Appearance::light);
}

TEST_F(AppPreferencesTest, AppearanceTitles) {
    // An unknown title gives dark, like an unknown stored integer.
    EXPECT_EQ(AppPreferences::appearanceFromTitle("no such title"), Appearance::dark);
    for (auto a : {Appearance::system, Appearance::light, Appearance::dark})
        EXPECT_EQ(AppPreferences::appearanceFromTitle(AppPreferences::title(a)), a);
    // Without translations a title is its localisation key.
    EXPECT_EQ(AppPreferences::appearanceTitles(),
              (QStringList{"appearance.system.default", "appearance.light", "appearance.dark"}));
}

TEST_F(AppPreferencesTest, PreferredLanguageCode) {
    // Nothing stored: the system's languages against the shipped ones.
    auto &bundle = vorlan::i18n::PrivateBundle::main();
    ASSERT_TRUE(bundle.hasLocalization("pl"));
    // The first preferred language that ships wins: "de-AT" is passed over for "pl", while "fr-FR"
    // alone ends at the development language "en".
    const std::pair<QStringList, const char *> system[] = {
        {{"pl-PL", "en-US"}, "pl"},
        {{"fr-FR"}, "en"},
        {{"de-AT", "pl"}, "pl"},
    };
    for (const auto &entry : system) {
        const QStringList languages = entry.first;
        // Captured by value because the main bundle keeps the provider after this round's list is
        // gone.
        bundle.setPreferredLanguagesProvider([languages] { return languages; });
        EXPECT_EQ(prefs().preferredLanguageCode(), QString::fromLatin1(entry.second))
            << languages.join(',').toStdString();
    }
    // The main bundle is shared by the process, so this last provider stays in force after the
    // test.
    bundle.setPreferredLanguagesProvider([] { return QStringList{QStringLiteral("en-US")}; });
    EXPECT_EQ(prefs().preferredLanguageCode(), "en");
    defaults->setString("AppPreference.preferredLanguageCode", QString("pl"));
    // The stored code wins over the system's list, which still says "en-US".
    EXPECT_EQ(prefs().preferredLanguageCode(), "pl");

    struct Case {
        QStringList available;
        QStringList preferred;
        std::optional<QString> expected;
    };
    // "Base" is not a language and is never chosen, even when preferred. An exact match beats a
    // listed relative: "pt-PT" is found although "pt-BR" comes first. Failing that the region is
    // dropped, so "de-AT" finds "de" once "fr-FR" has found nothing.
    const Case cases[] = {
        {{}, {"pl-PL", "en-US"}, std::nullopt},
        {{"Base"}, {"Base"}, std::nullopt},
        {{"Base", "en", "pl"}, {"pl-PL", "en-US"}, QString("pl")},
        {{"en", "pt-BR", "pt-PT"}, {"pt-PT"}, QString("pt-PT")},
        {{"en", "de"}, {"fr-FR", "de-AT"}, QString("de")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(preferredLocalization(c.available, c.preferred), c.expected);
}

// Observers of "ExtensionStatusChanged" read the status key; they used to get
// the old status because the post came before the store.
TEST_F(AppPreferencesTest, ExtensionStatusIsStoredBeforeThePost) {
    struct Case {
        void (AppPreferences::*set)(qint64);
        const char *key;
        qint64 status;
        bool object;
    };
    // The posted object is true for status 1 and false for 3 and 4, for either extension.
    const Case cases[] = {
        {&AppPreferences::setWgSystemExtensionStatus, "AppPreference.wgSystemExtensionStatus", 1, true},
        {&AppPreferences::setWgSystemExtensionStatus, "AppPreference.wgSystemExtensionStatus", 4, false},
        {&AppPreferences::setOpenVPNSystemExtensionStatus, "AppPreference.openVPNSystemExtensionStatus", 1,
         true},
        {&AppPreferences::setOpenVPNSystemExtensionStatus, "AppPreference.openVPNSystemExtensionStatus", 3,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Posts of the previous round are dropped, so the size check below counts this setter's
        // alone.
        posts.clear();
        // The probe reads the key at the moment of the post, so `probed` holds what an observer
        // would have seen then.
        recordPosts([&](const QString &) { return QVariant(defaults->integerForKey(c.key)); });
        auto p = prefs();
        (p.*c.set)(c.status);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].name, "ExtensionStatusChanged");
        EXPECT_EQ(std::any_cast<bool>(posts[0].object), c.object);
        EXPECT_EQ(posts[0].probed, QVariant(c.status));
    }
}

TEST_F(AppPreferencesTest, ActiveDomainFallsBackToTheConfiguredHosts) {
    auto p = prefs();
    EXPECT_EQ(p.activeDomain(), (vorlan::api::Domain{"auth.test", "services.test"}));
    // Only one of the two hosts is stored. The record is refused whole, so "a" is not paired with
    // the configured services host.
    defaults->setData("AppPreference.activeDomain", QByteArray(R"({"authTokenUrl":"a"})"));
    EXPECT_EQ(p.activeDomain(), (vorlan::api::Domain{"auth.test", "services.test"}));
    setEncodedDomain(*defaults, vorlan::api::Domain{"a2", "s2"}, "AppPreference.activeDomain");
    EXPECT_EQ(p.activeDomain(), (vorlan::api::Domain{"a2", "s2"}));
}

TEST_F(AppPreferencesTest, ScopeTokenItemName) {
    // Item names are built as "AppPreferences.", the release name, "_API_" and the scope.
    keychain->write(QString(), "AppPreferences.PRODUCTION_API_vpn", "tok-prod");
    keychain->write(QString(), "AppPreferences.STAGING_API_vpn", "tok-stage");
    EXPECT_EQ(prefs().scopeToken("vpn"), QString("tok-prod"));
    // A release code that is not text is ignored, so 2 reads the production item just as a missing
    // code does.
    EXPECT_EQ(prefs({{"Release Code", qint64(2)}}).scopeToken("vpn"), QString("tok-prod"));
    EXPECT_EQ(prefs({{"Release Code", QString("STAGING")}}).scopeToken("vpn"), QString("tok-stage"));
    // A scope without an item gives no value; the token of another scope is not used.
    EXPECT_FALSE(prefs().scopeToken("other"));
}
