// The image provider: a flag for every country the app can list, the
// fallback flag, and the app's own glyphs, all drawn through Qt SVG.
#include "app/ui/Images.h"
#include "testing/TestSupport.h"
#include "testing/inventory/InventoryServer.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace vorlan::ui::testing {
namespace {

// Pixels that are not fully transparent: the drawing really happened.
int paintedPixels(const QPixmap &pixmap) {
    // The image is measured in device pixels, so a 20 by 20 glyph drawn at scale 2 is scanned as
    // 40 by 40.
    const QImage image = pixmap.toImage();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0;
    return painted;
}

// A file that is missing or is not valid JSON gives an empty list. The caller's minimum size turns
// that into a failure.
QStringList resourceCountries() {
    QFile file(vorlan::testing::sourceDir() + QStringLiteral("/app/resources/countries.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().keys();
}

// Collects the country codes from a generated inventory. If the "countries" key were absent the
// list would be empty, which the caller's minimum size also catches.
QStringList inventoryCountries() {
    vorlan::testing::InventoryOptions options;
    options.countries = 1000; // every country it knows
    QStringList codes;
    for (const auto &country :
         vorlan::testing::generateInventory(options).value(QStringLiteral("countries")).toArray())
        codes << country.toObject().value(QStringLiteral("country")).toString();
    return codes;
}

TEST(ImagesTest, EveryCountryTheAppCanListHasAFlag) {
    const QStringList resources = resourceCountries();
    const QStringList inventory = inventoryCountries();
    // Without these lower limits an empty list would pass, because the loops below would check
    // nothing.
    ASSERT_GE(resources.size(), 50);
    ASSERT_GE(inventory.size(), 50);
    for (const QStringList &codes : {resources, inventory})
        for (const QString &code : codes) {
            EXPECT_TRUE(Images::hasFlag(code)) << code.toStdString();
            EXPECT_EQ(Images::flagName(code), code.toLower());
            const QPixmap flag = Images::flag(code, QSize(32, 24));
            // Stops the test on a wrong size, because the pixel count below is worked out for
            // exactly this area.
            ASSERT_EQ(flag.size(), QSize(32, 24)) << code.toStdString();
            // A 4:3 flag fills its 4:3 box.
            EXPECT_GT(paintedPixels(flag), 32 * 24 * 9 / 10) << code.toStdString();
        }
}

TEST(ImagesTest, UnknownCountriesGetTheFallbackFlag) {
    // Different ways to be wrong: an unknown code, no code, a glyph's name, a path that leads to a
    // real code, and a three-letter code. None may be taken for a flag.
    for (const QString &code : {QStringLiteral("zz"), QStringLiteral(""), QStringLiteral("ic_fav"),
                                QStringLiteral("../de"), QStringLiteral("DEU")}) {
        EXPECT_FALSE(Images::hasFlag(code)) << code.toStdString();
        EXPECT_EQ(Images::flagName(code), QStringLiteral("ic_flag"));
        EXPECT_GT(paintedPixels(Images::flag(code, QSize(32, 24))), 0);
    }
    // Any case, and surrounding spaces, name the same flag.
    EXPECT_EQ(Images::flagName(QStringLiteral(" De ")), QStringLiteral("de"));
    EXPECT_FALSE(Images::flagIcon(QStringLiteral("de")).isNull());
}

TEST(ImagesTest, GlyphsDrawByTheirNamesAndAliases) {
    const QStringList names = Images::glyphNames();
    for (const char *name :
         {"ic_flag", "ic_fav", "ic_fav_unselected", "LocationsFavoriteFilled", "LocationsFavoriteUnfilled",
          "LocationsFavoriteUnfilledHovered", "radioActive", "radioInactive", "sortRadioSelected",
          "sortRadioUnselected", "ic_downarrow", "ic_uparrow", "ic_rightArrow", "arrow_detail_down",
          "arrow_detail_up", "Connected_location", "Connected_location_unselected"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
    for (const QString &name : names) {
        const QPixmap pixmap = Images::pixmap(name, QSize(20, 20), 2.0);
        // A pixmap's size is in device pixels: 20 at scale 2 gives 40.
        EXPECT_EQ(pixmap.size(), QSize(40, 40)) << name.toStdString(); // sharp on a 2x screen
        // The limit is low, just over 20 of 1600 pixels, so that thin outlines pass while an empty
        // drawing fails.
        EXPECT_GT(paintedPixels(pixmap), 20) << name.toStdString();
        EXPECT_FALSE(Images::icon(name).isNull()) << name.toStdString();
    }
    // An unknown glyph gives nothing at all, unlike an unknown country, which gets the fallback
    // flag.
    EXPECT_TRUE(Images::pixmap(QStringLiteral("no_such_image"), QSize(20, 20)).isNull());
    EXPECT_TRUE(Images::icon(QStringLiteral("no_such_image")).isNull());
    // A default QSize is invalid, so even a known name gives no pixmap.
    EXPECT_TRUE(Images::pixmap(QStringLiteral("ic_fav"), QSize()).isNull());
}

} // namespace
} // namespace vorlan::ui::testing
