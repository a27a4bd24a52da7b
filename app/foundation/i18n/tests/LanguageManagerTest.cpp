/*
 * Drives the switch of interface language from the stored choice down to the text on screen. A
 * LanguageManager is built over in-memory defaults and the fixture's own bundle, and its effect is
 * read back from the "SelectedAppLanguage" key, the bundle's attached code, Qt's own translate()
 * and the notifications collected in the fixture. The system's languages come from a plain list,
 * so a test steers the standard lookup by assigning to it.
 */
#include "app/foundation/i18n/LanguageManager.h"

#include "platform/NotificationCenter.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vorlan;
using namespace vorlan::i18n;

namespace {

class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = platform::UserDefaults::inMemory();
        // The lambda reads the list when it is called, not when it is installed, so a test may
        // assign new languages at any point without setting the provider again.
        bundle.setPreferredLanguagesProvider([this] { return preferred; });
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            LanguageManager::kLanguageDidChangeNotification, [this](const platform::Notification &n) {
                posted.append(n.userInfo.value("language").toString());
            });
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    PrivateBundle bundle;
    QStringList preferred{"en-US", "en"};
    QStringList posted;
    // Members are destroyed in reverse order, so the token goes before the list its callback
    // appends to.
    platform::ObserverToken observer;
};

TEST_F(LanguageManagerTest, ShipsEnglishAndPolish) {
    EXPECT_TRUE(bundle.hasLocalization("en"));
    EXPECT_TRUE(bundle.hasLocalization("pl"));
}

TEST_F(LanguageManagerTest, SwitchingLanguageChangesLookedUpTextsAtRunTime) {
    LanguageManager manager(defaults, bundle);
    manager.apply(manager.currentLanguage());
    EXPECT_EQ(bundle.localizedString("appearance.dark"), "Dark");
    EXPECT_EQ(QCoreApplication::translate("Localizable", "appearance.dark"), "Dark");

    // The regional code is reduced before use: "pl-PL" is stored and posted as "pl".
    manager.setCurrentLanguage("pl-PL");
    EXPECT_EQ(defaults->stringForKey("SelectedAppLanguage"), "pl");
    EXPECT_EQ(posted, QStringList{"pl"});
    EXPECT_EQ(bundle.localizedString("appearance.dark"), "Ciemny");
    EXPECT_EQ(QCoreApplication::translate("Localizable", "appearance.dark"), "Ciemny");

    manager.setCurrentLanguage("pl"); // unchanged: nothing stored, nothing posted
    EXPECT_EQ(posted, QStringList{"pl"});

    manager.setCurrentLanguage("en");
    EXPECT_EQ(bundle.localizedString("general.specificlocation.title"), "Specific Location");
    EXPECT_EQ(posted, (QStringList{"pl", "en"}));
}

TEST_F(LanguageManagerTest, CurrentLanguageReading) {
    LanguageManager manager(defaults, bundle);
    preferred = {"de-AT", "en"};
    // The region is cut from the first preferred language without asking whether it ships; only an
    // empty list gives "en".
    EXPECT_EQ(manager.currentLanguage(), "de");
    preferred = {};
    EXPECT_EQ(manager.currentLanguage(), "en");
    defaults->setString("SelectedAppLanguage", QStringLiteral("pl-PL"));
    // A stored code is returned as it stands, unlike a code passed to setCurrentLanguage(), which
    // is reduced first.
    EXPECT_EQ(manager.currentLanguage(), "pl-PL");
}

TEST_F(LanguageManagerTest, UnknownStoredCodeFallsBackToTheStandardLookup) {
    preferred = {"de-AT", "en"};
    for (const QString stored : {"pl-PL", "de", "../../../etc/passwd", "", "pl/../en", "xx"}) {
        SCOPED_TRACE(stored.toStdString());
        defaults->setString("SelectedAppLanguage", stored);
        LanguageManager manager(defaults, bundle);
        manager.apply(manager.currentLanguage());
        // The code is attached unchanged even when no table has that name. "pl-PL" therefore does
        // not find the "pl" table, and the text comes from the preferred list, where "en" is the
        // first that ships.
        EXPECT_EQ(bundle.attachedLanguage(), stored);
        EXPECT_EQ(bundle.localizedString("appearance.light"), "Light");
        EXPECT_EQ(QCoreApplication::translate("Localizable", "appearance.light"), "Light");
    }
    // The standard lookup follows the system's languages when one ships.
    preferred = {"pl-PL"};
    // "xx" is still attached from the last round, so the new preferred list alone turns the text
    // Polish, with no further apply().
    EXPECT_EQ(bundle.localizedString("appearance.light"), "Jasny");
}

TEST_F(LanguageManagerTest, MissingKeysGiveTheKeyOrTheDefaultNotAnotherLanguage) {
    LanguageManager manager(defaults, bundle);
    manager.setCurrentLanguage("pl");
    EXPECT_EQ(bundle.localizedString("no.such.key"), "no.such.key");
    EXPECT_EQ(bundle.localizedString("no.such.key", "Fallback"), "Fallback");
    EXPECT_EQ(bundle.localizedString("appearance.dark", {}, "NoSuchTable"), "appearance.dark");
    EXPECT_EQ(bundle.localizedString("appearance.dark", {}, "../Localizable"), "appearance.dark");
}

TEST_F(LanguageManagerTest, ApplyingAgainSwitchesTheBundleOnlyOnce) {
    LanguageManager manager(defaults, bundle);
    manager.apply("en");
    const int switches = LanguageManager::bundleSwitchCount();
    manager.apply("pl");
    EXPECT_EQ(LanguageManager::bundleSwitchCount(), switches);
    // The count must be 1 even if other tests in the same process applied a language earlier.
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(bundle.attachedLanguage(), "pl");
}

TEST_F(LanguageManagerTest, EveryShippedLanguageTranslatesEveryEnglishKey) {
    QFile english(vorlan::testing::sourceDir() + "/app/resources/translations/Localizable_en.ts");
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(english.readAll());
    QStringList keys;
    static const QRegularExpression source(QStringLiteral("<source>([^<]+)</source>"));
    for (auto it = source.globalMatch(text); it.hasNext();)
        keys.append(it.next().captured(1));
    // Without this check an empty key list would let the loops below pass while comparing nothing.
    ASSERT_GE(keys.size(), 8);
    for (const QString &code : bundle.localizations()) {
        bundle.attachLanguage(code);
        for (const QString &key : keys)
            // A sentinel default tells a missing entry from one whose text is the key itself.
            EXPECT_NE(bundle.localizedString(key, QStringLiteral("\x01missing")), QStringLiteral("\x01missing"))
                << code.toStdString() << " " << key.toStdString();
    }
}

} // namespace
