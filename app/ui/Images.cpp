/*
 * Turns the names used by the screens into SVG resources and draws them. Lookups by name run
 * through path(), which tries aliases, then the listed glyphs, then country flags, and answers an
 * empty string for an unknown name; icon(), pixmap() and contains() read that empty string as "no
 * such image". The flag functions first reduce a country code to a name path() accepts, or to the
 * fallback glyph. No rendered image is kept here, so each pixmap() call loads and renders its SVG
 * again.
 */
#include "app/ui/Images.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace vorlan::ui {
namespace {

// Names the screens use for the same drawing.
const QHash<QString, QString> &aliases() {
    // path() follows an alias one step only, so each value has to be a name listed in
    // glyphFiles(), not another alias.
    static const QHash<QString, QString> kAliases{
        {QStringLiteral("LocationsFavoriteFilled"), QStringLiteral("ic_fav")},
        {QStringLiteral("LocationsFavoriteUnfilled"), QStringLiteral("ic_fav_unselected")},
        {QStringLiteral("LocationsFavoriteUnfilledHovered"), QStringLiteral("ic_fav_hovered")},
        {QStringLiteral("sortRadioSelected"), QStringLiteral("radioActive")},
        {QStringLiteral("sortRadioUnselected"), QStringLiteral("radioInactive")},
        {QStringLiteral("arrow_detail_down"), QStringLiteral("ic_downarrow")},
        {QStringLiteral("arrow_detail_up"), QStringLiteral("ic_uparrow")},
    };
    return kAliases;
}

// path() trusts this list without looking for the file, so a name added here needs its SVG in the
// resources; otherwise contains() says true while pixmap() comes back null.
const QStringList &glyphFiles() {
    static const QStringList kFiles{
        QStringLiteral("ic_flag"),
        QStringLiteral("ic_fav"),
        QStringLiteral("ic_fav_unselected"),
        QStringLiteral("ic_fav_hovered"),
        QStringLiteral("radioActive"),
        QStringLiteral("radioInactive"),
        QStringLiteral("ic_downarrow"),
        QStringLiteral("ic_uparrow"),
        QStringLiteral("ic_rightArrow"),
        QStringLiteral("Connected_location"),
        QStringLiteral("Connected_location_unselected"),
        QStringLiteral("ic_header_location"),
        // The dashboard side panel's section headers.
        QStringLiteral("LocationLeftPanelDedicatedIP"),
        QStringLiteral("LocationsLeftPanelFastestServer"),
        QStringLiteral("LocationsLeftPanelRecentlyConnected"),
        QStringLiteral("LocationsLeftPanelFavoritesHeading"),
    };
    return kFiles;
}

bool isCountryCode(const QString &name) {
    // Lower case only: "de" and "gb-eng" match, "DE" and "usa" do not.
    static const QRegularExpression code(QStringLiteral("^[a-z]{2}(-[a-z0-9]{2,3})?$"));
    return code.match(name).hasMatch();
}

} // namespace

QString Images::path(const QString &name) {
    const QString file = aliases().value(name, name);
    if (glyphFiles().contains(file)) return QStringLiteral(":/vorlan/images/%1.svg").arg(file);
    if (isCountryCode(name)) {
        const QString flag = QStringLiteral(":/vorlan/flags/%1.svg").arg(name);
        // The pattern accepts any two letters, so the file itself decides whether there is such a
        // flag.
        if (QFile::exists(flag)) return flag;
    }
    return {};
}

bool Images::contains(const QString &name) {
    return !path(name).isEmpty();
}

QPixmap Images::pixmap(const QString &name, QSize size, qreal devicePixelRatio) {
    const QString file = path(name);
    if (file.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    // `size` is in logical pixels: 24x16 at ratio 2 allocates 48x32. Once the ratio is set the
    // painter works in logical units again, so the target rectangle below stays 24x16.
    QPixmap out(size * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, and the drawing may leave parts of it uncovered.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return out;
}

QIcon Images::icon(const QString &name) {
    const QString file = path(name);
    return file.isEmpty() ? QIcon() : QIcon(file);
}

QString Images::flagName(const QString &countryCode) {
    const QString name = countryCode.trimmed().toLower();
    // " DE " becomes "de". The pattern check comes first so that a glyph name passed as a code
    // gives the fallback and not that glyph.
    return isCountryCode(name) && contains(name) ? name : QString::fromLatin1(kFlagFallback);
}

bool Images::hasFlag(const QString &countryCode) {
    return flagName(countryCode) != QLatin1String(kFlagFallback);
}

QIcon Images::flagIcon(const QString &countryCode) {
    return icon(flagName(countryCode));
}

QPixmap Images::flag(const QString &countryCode, QSize size, qreal devicePixelRatio) {
    return pixmap(flagName(countryCode), size, devicePixelRatio);
}

QStringList Images::glyphNames() {
    QStringList names = glyphFiles();
    names += aliases().keys();
    // The keys of a QHash come in no fixed order; sorting makes the result repeatable.
    names.sort();
    return names;
}

} // namespace vorlan::ui
