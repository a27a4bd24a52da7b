/*
 * Checks how bundle settings are read from a property map into typed results, and how the distance
 * between two dates becomes whole weeks. Most cases build a BundleConfig straight from a
 * QVariantMap: an empty map stands for a dictionary without the key, std::nullopt for no
 * dictionary at all, so the two failures stay apart. One table of text readers serves both the
 * error cases and the check of the repository's real Info.plist. Some results also depend on
 * process environment variables, so the tests set, clear or restore them around the reads, and the
 * order of those calls matters.
 */
#include "app/foundation/BundleConfig.h"
#include "app/foundation/CalendarWeeks.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace vorlan::foundation;
using vorlan::Result;

namespace {

// Pairs a plist key with its reader. std::function can call a pointer to member with the config as
// argument, so the table lists the member functions directly.
struct TextReader {
    const char *key;
    std::function<Result<QString>(const BundleConfig &)> read;
};

const std::vector<TextReader> &textReaders() {
    static const std::vector<TextReader> readers{
        {"Firebase App Name", &BundleConfig::firebaseAppName},
        {"CFBundleShortVersionString", &BundleConfig::shortVersion},
        {"Kyrel Secret Key", &BundleConfig::sdkSecretKey},
        {"Application Bundle identifier", &BundleConfig::applicationBundleIdentifier},
        {"Launcher Bundle identifier", &BundleConfig::launcherBundleIdentifier},
        {"Packet Tunnel Identifier", &BundleConfig::packetTunnelIdentifier},
        {"Wireguard Packet Tunnel Identifier", &BundleConfig::wireguardPacketTunnelIdentifier},
        {"Packet Tunnel Group", &BundleConfig::packetTunnelGroup},
    };
    return readers;
}

} // namespace

TEST(BundleConfig, TextReadersReportMissingOrIllTypedValues) {
    // A non-empty environment value takes precedence over the map, so one inherited from the shell
    // would break the checks for the secret key row.
    qunsetenv(BundleConfig::kSecretKeyEnvironment);
    for (const auto &reader : textReaders()) {
        SCOPED_TRACE(reader.key);
        const auto present = reader.read(BundleConfig(QVariantMap{{reader.key, QString("value")}}));
        ASSERT_TRUE(present);
        EXPECT_EQ(present.value(), "value");

        const auto missing = reader.read(BundleConfig(QVariantMap{}));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().code, BundleConfig::MissingKey);
        EXPECT_TRUE(missing.error().message.contains(reader.key));

        // The kind is checked, not converted: the integer 3 is refused as WrongKind and does not
        // become the text "3".
        const auto number = reader.read(BundleConfig(QVariantMap{{reader.key, qint64(3)}}));
        ASSERT_FALSE(number);
        EXPECT_EQ(number.error().code, BundleConfig::WrongKind);

        const auto noPlist = reader.read(BundleConfig(std::nullopt));
        ASSERT_FALSE(noPlist);
        EXPECT_EQ(noPlist.error().code, BundleConfig::NoInfoDictionary);
    }
}

TEST(BundleConfig, ReleaseCodeFallsBackToProduction) {
    // This reader has no error result. A wrong kind, a missing key and a missing dictionary all
    // give the same default text.
    EXPECT_EQ(BundleConfig(QVariantMap{{"Release Code", qint64(5)}}).releaseCode(), "PRODUCTION");
    EXPECT_EQ(BundleConfig(QVariantMap{}).releaseCode(), "PRODUCTION");
    EXPECT_EQ(BundleConfig(std::nullopt).releaseCode(), "PRODUCTION");
    EXPECT_EQ(BundleConfig(QVariantMap{{"Release Code", QString("STAGING")}}).releaseCode(), "STAGING");
}

TEST(BundleConfig, VersionAndBuild) {
    const BundleConfig config(
        QVariantMap{{"CFBundleShortVersionString", QString("2.0")}, {"CFBundleVersion", QString("7")}});
    EXPECT_EQ(config.versionAndBuild().value(), "2.0 (7)");
    // Both parts are required: a version without a build is an error, not "2.0 ()". The build must
    // also be text, so the integer 7 below fails although it would print the same.
    EXPECT_FALSE(BundleConfig(QVariantMap{{"CFBundleShortVersionString", QString("2.0")}}).versionAndBuild());
    EXPECT_FALSE(BundleConfig(QVariantMap{{"CFBundleShortVersionString", QString("2.0")},
                                          {"CFBundleVersion", qint64(7)}})
                     .versionAndBuild());
}

TEST(BundleConfig, DataStoreVersionIsAnInteger) {
    EXPECT_EQ(BundleConfig(QVariantMap{{"Data Store Version", qint64(3)}}).dataStoreVersion().value(), 3);
    // The integer reader is just as strict in the other direction: the text "3" is not parsed.
    EXPECT_EQ(BundleConfig(QVariantMap{{"Data Store Version", QString("3")}}).dataStoreVersion().error().code,
              BundleConfig::WrongKind);
    EXPECT_EQ(BundleConfig(QVariantMap{}).dataStoreVersion().error().code, BundleConfig::MissingKey);
}

TEST(BundleConfig, SecretKeyFromTheEnvironmentWins) {
    const BundleConfig config(QVariantMap{{"Kyrel Secret Key", QString("from-plist")}});
    // The config already exists when the variable is set, so this also shows that the environment
    // is read on each call and not at construction.
    qputenv(BundleConfig::kSecretKeyEnvironment, "from-env");
    EXPECT_EQ(config.sdkSecretKey().value(), "from-env");
    EXPECT_EQ(BundleConfig(QVariantMap{}).sdkSecretKey().value(), "from-env");
    // An empty variable counts as unset, and the plist value comes through again.
    qputenv(BundleConfig::kSecretKeyEnvironment, "");
    EXPECT_EQ(config.sdkSecretKey().value(), "from-plist");
    qunsetenv(BundleConfig::kSecretKeyEnvironment);
    EXPECT_EQ(config.sdkSecretKey().value(), "from-plist");
}

TEST(BundleConfig, ApplicationSupportPathIsTheDataFolderPlusIdentifier) {
    QTemporaryDir home;
    // qgetenv returns a null array for an unset variable and an empty, non-null one for a variable
    // set to nothing. The restore at the end relies on that difference.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const BundleConfig config(QVariantMap{{"Application Bundle identifier", QString("com.vorlan.vpn.mac")}});
    EXPECT_EQ(config.applicationSupportPath().value(), home.path() + "/com.vorlan.vpn.mac");
    EXPECT_FALSE(QDir(home.path() + "/com.vorlan.vpn.mac").exists()); // not created here
    // Without an identifier the result is an error, not the bare data folder.
    EXPECT_FALSE(BundleConfig(QVariantMap{}).applicationSupportPath());
    // A failed EXPECT does not leave the test, so this restore still runs and later tests see the
    // original folder.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

// The Info.plist of the repository carries every key the readers need.
TEST(BundleConfig, RepositoryInfoPlistIsComplete) {
    // An environment value would hide a secret key missing from the plist.
    qunsetenv(BundleConfig::kSecretKeyEnvironment);
    const BundleConfig main = BundleConfig::main();
    for (const auto &reader : textReaders())
        EXPECT_TRUE(reader.read(main)) << reader.key;
    // MainBundle returns plain values instead of results. These texts must change together with
    // the Info.plist.
    EXPECT_EQ(MainBundle::applicationBundleIdentifier(), "com.vorlan.vpn.mac");
    EXPECT_EQ(MainBundle::launcherBundleIdentifier(), "com.vorlan.vpn.mac.VORLANVPNLauncher");
    EXPECT_EQ(MainBundle::packetTunnelIdentifier(), "com.vorlan.vpn.mac.packet-tunnel");
    EXPECT_EQ(MainBundle::wireguardPacketTunnelIdentifier(), "com.vorlan.vpn.mac.wireguard-tunnel");
    EXPECT_EQ(MainBundle::packetTunnelGroup(), "group.com.vorlan.vpn.mac");
    EXPECT_EQ(MainBundle::releaseCode(), "PRODUCTION");
    EXPECT_EQ(MainBundle::dataStoreVersion(), 1);
    EXPECT_EQ(MainBundle::versionAndBuild(), "1.0.0 (1)");
    EXPECT_EQ(MainBundle::firebaseAppName(), "VORLANVPN");
    // Hexadecimal text: a 32-byte AES key and a 12-byte IV.
    EXPECT_EQ(QByteArray::fromHex(main.text("Response Decryption Key").value().toLatin1()).size(), 32);
    // fromHex skips characters that are not hexadecimal digits, so the size counts decoded bytes:
    // 24 digits give 12.
    EXPECT_EQ(QByteArray::fromHex(main.text("Response Decryption IV").value().toLatin1()).size(), 12);
    EXPECT_TRUE(main.text("Application Name"));
    EXPECT_FALSE(main.defaultAuthTokenHost().isEmpty());
    EXPECT_FALSE(main.defaultServicesHost().isEmpty());
    EXPECT_FALSE(main.liveChatURL().isEmpty());
}

TEST(BundleConfigDeathTest, BrokenBuildStopsWithTheKeyInTheMessage) {
    // This style runs the test program again for the dying statement instead of only forking,
    // which holds up when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second argument is matched against what the dying process writes to standard error.
    EXPECT_DEATH(valueOrFatal(BundleConfig(QVariantMap{}).firebaseAppName()), "Firebase App Name");
}

TEST(CalendarWeeks, WholeWeeksWithoutSign) {
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 0));
    struct Case {
        const char *why;
        QDateTime date;
        qint64 weeks;
    };
    // Elapsed time is divided by seven days, cut to a whole number and stripped of its sign: 20
    // days give 2, 13 days give 1. The time of day counts too, so 7 days less a minute is 0
    // although the dates lie seven apart.
    const Case cases[] = {
        {"today", now, 0},
        {"20 days ago", now.addDays(-20), 2},
        {"13 days ahead", now.addDays(13), 1},
        {"a week ago", now.addDays(-7), 1},
        {"a minute short of a week", now.addDays(7).addSecs(-60), 0},
        {"a minute short of two weeks ago", now.addDays(-14).addSecs(60), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(weekOfMonth(c.date, now), c.weeks);
    }
    // An invalid date yields 0 instead of an error.
    EXPECT_EQ(weekOfMonth(QDateTime(), now), 0);
}
