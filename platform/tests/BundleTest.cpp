/*
 * Reads fixture bundles and checks how their property lists turn into QVariants, how resource
 * files are found and how the main bundle is chosen. The fixtures sit in the source tree, so the
 * expected values here and the plist files there must change together. The last test alters
 * process-wide state, the environment and the main bundle, and resets both before it ends.
 */
#include "platform/Bundle.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <plist/plist.h>

using vorlan::platform::Bundle;

namespace {
QString fixture(const QString &name) {
    return vorlan::testing::sourceDir() + QStringLiteral("/platform/tests/fixtures/") + name;
}
} // namespace

TEST(Bundle, ReadsEveryPlistKindAsTheStoredKinds) {
    Bundle bundle(fixture(QStringLiteral("bundle-valid")));
    ASSERT_TRUE(bundle.infoDictionary().has_value());
    struct Row {
        const char *key;
        QVariant expected;
    };
    // The expected types matter as much as the values: whole numbers are qint64, also inside a
    // list, and text stays QString. The blob is given with its length of 4 because its first byte
    // is zero and would otherwise end the literal.
    const Row rows[] = {
        {"CFBundleShortVersionString", QVariant(QStringLiteral("1.2.3"))},
        {"Data Store Version", QVariant(qint64(3))},
        {"Offset", QVariant(qint64(-7))},
        {"Release Code", QVariant(QStringLiteral("STAGING"))},
        {"Enabled", QVariant(true)},
        {"Disabled", QVariant(false)},
        {"Ratio", QVariant(0.25)},
        {"Built", QVariant(QDateTime(QDate(2026, 12, 16), QTime(8, 0), QTimeZone::utc()))},
        {"Blob", QVariant(QByteArray("\x00\x01\x02\xff", 4))},
        {"Languages", QVariant(QVariantList{QStringLiteral("en"), qint64(2)})},
        {"Nested",
         QVariant(QVariantMap{{QStringLiteral("Inner"), QVariantMap{{QStringLiteral("Flag"), true}}}})},
        {"Ünïcode", QVariant(QStringLiteral("Zürich"))},
    };
    for (const Row &row : rows) {
        const QVariant value = bundle.object(QString::fromUtf8(row.key));
        // The type is compared on its own because QVariant equality converts between number kinds:
        // a qint64 3 equals a double 3.0, so the value check alone would miss a changed kind.
        EXPECT_EQ(value.typeId(), row.expected.typeId()) << row.key;
        EXPECT_EQ(value, row.expected) << row.key;
    }
    // Twelve rows plus the identifier make 13 entries. A key added to the fixture without a row
    // here fails this line.
    EXPECT_EQ(bundle.infoDictionary()->size(), qsizetype(std::size(rows)) + 1); // + bundle identifier
    EXPECT_FALSE(bundle.object(QStringLiteral("Absent")).isValid());
}

// Values keep the kind the file gives them; readers decide what a wrong kind means.
TEST(Bundle, WrongKindsAreReportedAsTheyAre) {
    Bundle bundle(fixture(QStringLiteral("bundle-wrong-kinds")));
    EXPECT_EQ(bundle.object(QStringLiteral("Release Code")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(bundle.object(QStringLiteral("Data Store Version")).typeId(), QMetaType::QString);
    EXPECT_EQ(bundle.object(QStringLiteral("Response Decryption Key")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(bundle.object(QStringLiteral("Application Bundle identifier")).typeId(),
              QMetaType::QVariantList);
}

TEST(Bundle, NoInfoDictionaryWhenTheFileIsMissingOrNotADictionary) {
    // Three ways to have no dictionary: a root of another kind, a file that does not parse and a
    // folder that does not exist. A lookup must then give an invalid value.
    for (const char *name : {"bundle-array-root", "bundle-malformed", "no-such-bundle"}) {
        Bundle bundle(fixture(QString::fromLatin1(name)));
        EXPECT_FALSE(bundle.infoDictionary().has_value()) << name;
        EXPECT_FALSE(bundle.object(QStringLiteral("Release Code")).isValid()) << name;
    }
}

TEST(Bundle, BinaryPlistReadsLikeXml) {
    QFile file(fixture(QStringLiteral("bundle-valid/Info.plist")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    plist_t root = nullptr;
    // The binary form is made from the XML fixture at run time, so the two inputs cannot drift
    // apart.
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char *binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    // The tree is released before the assertion, which may leave the test early; the C buffer is
    // freed once QByteArray has copied it.
    plist_free(root);
    ASSERT_NE(binary, nullptr);
    const QByteArray bin(binary, qsizetype(length));
    free(binary);
    EXPECT_EQ(Bundle::variantFromPlist(bin), Bundle::variantFromPlist(xml));
    EXPECT_FALSE(Bundle::variantFromPlist(QByteArray()).isValid());
    // The right magic with no usable content after it must be refused like empty input.
    EXPECT_FALSE(Bundle::variantFromPlist(QByteArray("bplist00 truncated")).isValid());
}

TEST(Bundle, ResourcePathOnlyForFilesThatExist) {
    Bundle bundle(fixture(QStringLiteral("bundle-valid")));
    EXPECT_EQ(bundle.path(), fixture(QStringLiteral("bundle-valid")));
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("error"), QStringLiteral("json")),
              fixture(QStringLiteral("bundle-valid/error.json")));
    // The extension may come separately or as part of the name; both forms must give the same
    // path.
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("error.json")),
              fixture(QStringLiteral("bundle-valid/error.json")));
    EXPECT_TRUE(bundle.resourcePath(QStringLiteral("countries"), QStringLiteral("json")).isEmpty());
    EXPECT_TRUE(bundle.resourcePath(QString()).isEmpty());
}

TEST(Bundle, MainComesFromTheEnvironmentAndCanBeReplaced) {
    qputenv("VORLAN_BUNDLE_DIR", QFile::encodeName(fixture(QStringLiteral("bundle-valid"))));
    // Clearing the main bundle makes the next main() choose again, now with the variable set. The
    // line after next checks that repeated calls give the same object.
    Bundle::setMain(nullptr);
    EXPECT_EQ(Bundle::main()->object(QStringLiteral("Release Code")), QVariant(QStringLiteral("STAGING")));
    EXPECT_EQ(Bundle::main(), Bundle::main());

    Bundle::setMain(std::make_shared<const Bundle>(fixture(QStringLiteral("bundle-wrong-kinds"))));
    EXPECT_EQ(Bundle::main()->object(QStringLiteral("Release Code")), QVariant(qint64(5)));

    // The variable goes first, then the bundle, so neither this check nor a later test sees the
    // fixture through them.
    qunsetenv("VORLAN_BUNDLE_DIR");
    Bundle::setMain(nullptr);
    // No installed share/vorlan beside the test binary: the source tree's resources.
    EXPECT_EQ(QDir::cleanPath(Bundle::defaultDirectory()),
              QDir::cleanPath(vorlan::testing::sourceDir() + QStringLiteral("/app/resources")));
}
