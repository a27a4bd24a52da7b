#pragma once
// The one image provider: images by the names the screens use. Country flags
// are named by the lower-cased country code ("de", "us") and come from the
// pinned flag-icons set (4:3 SVGs compiled into the program); the app's own
// glyphs ("ic_fav", "radioActive", "ic_downarrow", "Connected_location", ...)
// are SVGs of app/resources/images. Both are drawn through Qt SVG, sharp at
// any size and device pixel ratio.
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace vorlan::ui {

class Images {
public:
    static constexpr const char *kFlagFallback = "ic_flag";

    // A glyph or a flag by name; a null icon / pixmap for an unknown name.
    static QIcon icon(const QString &name);
    static QPixmap pixmap(const QString &name, QSize size, qreal devicePixelRatio = 1.0);
    static bool contains(const QString &name);

    // The flag of a country code (any case); "ic_flag" when the set has none.
    static QString flagName(const QString &countryCode);
    static bool hasFlag(const QString &countryCode);
    static QIcon flagIcon(const QString &countryCode);
    static QPixmap flag(const QString &countryCode, QSize size, qreal devicePixelRatio = 1.0);

    // The names of the app's own glyphs (aliases included).
    static QStringList glyphNames();

private:
    static QString path(const QString &name);
};

} // namespace vorlan::ui
