/*
 * Keeps each named colour as a light and a dark value and hands out the one for the appearance in
 * force. setAppearance() is the switch: it stores the new appearance, sets the application's
 * widget palette, passes the theme name to the web link code and only then emits
 * appearanceChanged, so listeners already read the new colours. setThemedStyleSheet() and
 * onThemeChange() are the ways to follow a switch; both apply at once and again on each signal. An
 * unknown name gives an invalid colour and no error.
 */
#include "app/ui/Palette.h"

#include "app/api/WebLink.h"

#include <QApplication>
#include <QHash>
#include <QRegularExpression>
#include <QWidget>

namespace vorlan::ui {
namespace {

// The table fills this by position, so the light value has to come first.
struct Pair {
    QColor light;
    QColor dark;
};

// Takes 0xRRGGBB, with the alpha apart: rgb(0x6a3fd0, 40) is red 106, green 63, blue 208, alpha
// 40. Bits above the lowest 24 are dropped, so an alpha written into `value` is lost.
QColor rgb(unsigned value, int alpha = 255) {
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), alpha);
}

// The named colours of every screen. Dark values keep the brand hue and the
// contrast of text on its background.
const QHash<QString, Pair> &table() {
    // Names are case-sensitive and double as "@Name" tokens in style sheets, so they may hold only
    // letters, digits and underscores and may not start with a digit. "clear" is a valid colour
    // with alpha 0, unlike the invalid colour an unknown name gives.
    static const QHash<QString, Pair> kColors{
        // plain names the screens use for fixed colours
        {QStringLiteral("white"), {rgb(0xffffff), rgb(0xffffff)}},
        {QStringLiteral("clear"), {rgb(0, 0), rgb(0, 0)}},
        // brand and actions
        {QStringLiteral("ThemeColor"), {rgb(0x6a3fd0), rgb(0x8c6af0)}},
        {QStringLiteral("ThemeColor2"), {rgb(0x2f80ed), rgb(0x5c9df2)}},
        {QStringLiteral("ThemeColorDisabled"), {rgb(0xb9a6ea), rgb(0x4a3d73)}},
        {QStringLiteral("ThemeColor2Disabled"), {rgb(0xa9c6f5), rgb(0x2e4a70)}},
        {QStringLiteral("ThemeHalo"), {rgb(0x6a3fd0, 40), rgb(0x8c6af0, 60)}},
        {QStringLiteral("TextOnTheme"), {rgb(0xffffff), rgb(0xffffff)}},
        {QStringLiteral("LinkColor"), {rgb(0x2f80ed), rgb(0x78aef5)}},
        // windows, panels and cards
        {QStringLiteral("WindowBackground"), {rgb(0xffffff), rgb(0x1c1b24)}},
        {QStringLiteral("SidebarBackground"), {rgb(0xf3f1f7), rgb(0x15141b)}},
        {QStringLiteral("CardBackground"), {rgb(0xf7f5fd), rgb(0x26243a)}},
        {QStringLiteral("ControlBackground"), {rgb(0xffffff), rgb(0x2a2836)}},
        {QStringLiteral("BottomColor"), {rgb(0xffffff), rgb(0x24232e)}},
        {QStringLiteral("BorderColor"), {rgb(0xe3e0ee), rgb(0x3b3850)}},
        {QStringLiteral("SeparatorColor"), {rgb(0xf0eef4), rgb(0x2c2a38)}},
        {QStringLiteral("ControlBorderColor"), {rgb(0xc9c5d3), rgb(0x55516a)}},
        {QStringLiteral("PauseBorderColor"), {rgb(0xd9d4ec), rgb(0x474360)}},
        {QStringLiteral("ShadowColor"), {rgb(0x000000, 30), rgb(0x000000, 90)}},
        {QStringLiteral("DimColor"), {rgb(0x000000, 166), rgb(0x000000, 166)}},
        // texts
        {QStringLiteral("HeadingText"), {rgb(0x432260), rgb(0xece6f8)}},
        {QStringLiteral("Text"), {rgb(0x2b2b3a), rgb(0xe6e4ee)}},
        {QStringLiteral("SettingsHeadingText"), {rgb(0x2b2b3a), rgb(0xe6e4ee)}},
        {QStringLiteral("SecondaryText"), {rgb(0x6b6b80), rgb(0xa6a3b8)}},
        {QStringLiteral("CaptionText"), {rgb(0x8a8398), rgb(0x9d97ad)}},
        {QStringLiteral("DisabledText"), {rgb(0xb0a8bb), rgb(0x6c667c)}},
        {QStringLiteral("ErrorText"), {rgb(0xd93025), rgb(0xff7a70)}},
        {QStringLiteral("ExpiredText"), {rgb(0xff0000), rgb(0xff6b6b)}},
        {QStringLiteral("TabTextColor"), {rgb(0x6b6b80), rgb(0xa6a3b8)}},
        {QStringLiteral("SettingsSegmentedUnSelectedTextColor"), {rgb(0x432260), rgb(0xece6f8)}},
        {QStringLiteral("SettingsSegmentedSelectedTextColor"), {rgb(0xffffff), rgb(0xffffff)}},
        // selection
        {QStringLiteral("SelectionFill"), {rgb(0x2f80ed), rgb(0x3b6fc0)}},
        {QStringLiteral("SelectionText"), {rgb(0xffffff), rgb(0xffffff)}},
        // connection states
        {QStringLiteral("ConnectedBackgroundColor"), {rgb(0x179c6c), rgb(0x12805a)}},
        {QStringLiteral("ConnectingBackgroundColor"), {rgb(0xfdf1dc), rgb(0x3b3122)}},
        {QStringLiteral("DisconnectedBackgroundColor"), {rgb(0xf1eefb), rgb(0x2a2740)}},
        {QStringLiteral("connectedLocationBg"), {rgb(0xe4f6ee), rgb(0x1c3a30)}},
        {QStringLiteral("ConnectingAccent"), {rgb(0xe89a2c), rgb(0xf0ac4a)}},
        {QStringLiteral("ConnectButtonFace"), {rgb(0xffffff), rgb(0xffffff)}},
        {QStringLiteral("ConnectedHalo"), {rgb(0xffffff, 60), rgb(0xffffff, 40)}},
        {QStringLiteral("ConnectingHalo"), {rgb(0xe89a2c, 40), rgb(0xf0ac4a, 60)}},
        // tray item
        {QStringLiteral("StatusConnected"), {rgb(0x2eb872), rgb(0x2eb872)}},
        {QStringLiteral("StatusConnecting"), {rgb(0xf0a520), rgb(0xf0a520)}},
        {QStringLiteral("StatusDisconnected"), {rgb(0x8a8a9a), rgb(0x8a8a9a)}},
        // in-window notification bar
        {QStringLiteral("NotificationRed"), {QColor::fromRgbF(0.98f, 0.41f, 0.38f), rgb(0xb8433d)}},
        {QStringLiteral("NotificationYellow"), {QColor::fromRgbF(0.1f, 0.94f, 0.8f), rgb(0x1c8f7c)}},
        {QStringLiteral("NotificationGreen"), {QColor::fromRgbF(0.4f, 0.82f, 0.6f), rgb(0x2f8a5d)}},
        {QStringLiteral("NotificationText"), {rgb(0x432260), rgb(0xffffff)}},
        // splash and onboarding
        {QStringLiteral("SplashStart"), {rgb(0x432260), rgb(0x241436)}},
        {QStringLiteral("SplashEnd"), {rgb(0x6a3fd0), rgb(0x4b2c99)}},
        {QStringLiteral("OnboardingAccent"), {rgb(0x2e63cb), rgb(0x5c8ae6)}},
        {QStringLiteral("OnboardingTint"), {rgb(0xeaf0fc), rgb(0x263349)}},
        {QStringLiteral("OnboardingDotOther"), {rgb(0xacbc9b), rgb(0x5e6755)}},
        {QStringLiteral("LogoShine"), {rgb(0xffffff, 140), rgb(0xffffff, 90)}},
        // popups and dialogs
        {QStringLiteral("PopupTitleColor"), {rgb(0xffffff), rgb(0xffffff)}},
        {QStringLiteral("PopupContentColor"), {rgb(0xffffff), rgb(0xe6e4ee)}},
        {QStringLiteral("PopupBGColorNew"), {rgb(0x3c3c44), rgb(0x2c2b36)}},
        {QStringLiteral("PopupOKButtonBGColor"), {rgb(0, 0), rgb(0, 0)}},
        {QStringLiteral("PopupCancelButtonBGColor"), {rgb(0, 0), rgb(0, 0)}},
        {QStringLiteral("PopupButtonBorderColor"), {rgb(0, 0), rgb(0, 0)}},
        {QStringLiteral("PopupOverlay"), {rgb(0x000000, 128), rgb(0x000000, 160)}},
        {QStringLiteral("ToastBackground"), {rgb(0x000000, 204), rgb(0x3a3848, 230)}},
        {QStringLiteral("BadgeColor"), {rgb(0xff0000), rgb(0xe5484d)}},
        {QStringLiteral("CaretColor"), {QColor(111, 118, 124), QColor(160, 166, 172)}},
    };
    return kColors;
}

// Maps the named colours to Qt's widget roles for the appearance passed in. The lookup is the
// static one, so the result does not depend on the appearance the shared palette holds.
QPalette widgetPalette(Appearance appearance) {
    auto c = [appearance](const char *name) { return Palette::color(QString::fromLatin1(name), appearance); };
    QPalette p;
    p.setColor(QPalette::Window, c("WindowBackground"));
    p.setColor(QPalette::WindowText, c("Text"));
    p.setColor(QPalette::Base, c("ControlBackground"));
    p.setColor(QPalette::AlternateBase, c("CardBackground"));
    p.setColor(QPalette::Text, c("Text"));
    p.setColor(QPalette::PlaceholderText, c("CaptionText"));
    p.setColor(QPalette::Button, c("ControlBackground"));
    p.setColor(QPalette::ButtonText, c("Text"));
    p.setColor(QPalette::BrightText, c("white"));
    p.setColor(QPalette::Highlight, c("SelectionFill"));
    p.setColor(QPalette::HighlightedText, c("SelectionText"));
    p.setColor(QPalette::Link, c("LinkColor"));
    p.setColor(QPalette::ToolTipBase, c("CardBackground"));
    p.setColor(QPalette::ToolTipText, c("Text"));
    p.setColor(QPalette::Light, c("BorderColor"));
    p.setColor(QPalette::Mid, c("ControlBorderColor"));
    p.setColor(QPalette::Dark, c("ControlBorderColor"));
    // setColor() without a group writes the active, inactive and disabled groups alike, so these
    // disabled colours have to be set after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c("DisabledText"));
    return p;
}

} // namespace

QString appearanceName(Appearance appearance) {
    return appearance == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

Palette &Palette::shared() {
    // Made on first use and never deleted, so widgets destroyed late in the shutdown can still
    // reach it. The constructor reads the application's palette, so the first call belongs after
    // the application object is created.
    static Palette *palette = new Palette; // lives as long as the program
    return *palette;
}

// The desktop's palette is copied now because setAppearance() later replaces the application's
// palette; asking Qt after that would return our own colours. The theme name is passed on here
// too, so that it is set before any switch.
Palette::Palette() : systemPalette_(QGuiApplication::palette()) {
    api::setShownThemeName(appearanceName(appearance_));
}

bool Palette::systemPaletteIsDark() const {
    // Dark means the window is darker than its text: a window of #202020 (lightness 32) under text
    // of #f0f0f0 (240) counts as dark. Equal values count as light.
    return systemPalette_.color(QPalette::Window).lightness() <
           systemPalette_.color(QPalette::WindowText).lightness();
}

void Palette::setAppearance(Appearance appearance) {
    // appearance_ starts as Light before anything has been applied, so comparing it alone would
    // make a first setAppearance(Light) return here and leave the desktop's palette in place.
    if (appearance == appearance_ && applied_) return;
    const bool changed = appearance != appearance_;
    // Stored before the steps below, since applyWidgetPalette() and the listeners of the signal
    // read it.
    appearance_ = appearance;
    applied_ = true;
    applyWidgetPalette();
    api::setShownThemeName(appearanceName(appearance_));
    // A first call with Light applies the palette but emits nothing: whatever was drawn before it
    // already used the light values.
    if (changed) emit appearanceChanged(appearance_);
}

void Palette::applyWidgetPalette() {
    // Only a QApplication has a widget palette. With a plainer application object, or none, the
    // cast gives null and the step is skipped, while named colours keep working.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(widgetPalette(appearance_));
}

QColor Palette::color(const QString &name, Appearance appearance) {
    const auto it = table().constFind(name);
    if (it == table().constEnd()) return {};
    return appearance == Appearance::Dark ? it->dark : it->light;
}

bool Palette::contains(const QString &name) {
    return table().contains(name);
}

QStringList Palette::names() {
    QStringList out = table().keys();
    out.sort();
    return out;
}

QString Palette::css(const QColor &color) {
    // The alpha comes first: black with alpha 166 becomes "#a6000000".
    return color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("transparent");
}

// Copies the template piece by piece, replacing each known token. With the light look, "color:
// @Text;" first copies the 7 characters before the token, adds "#ff2b2b3a", sets `last` to 12, and
// the final step adds the ";".
QString Palette::styleSheet(const QString &templateText) const {
    // The match takes the longest name it can, so "@ThemeColor2Disabled" is one token and never
    // "@ThemeColor" with a rest. A letter, digit or underscore directly after a name therefore
    // becomes part of it.
    static const QRegularExpression token(QStringLiteral("@([A-Za-z_][A-Za-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    for (auto it = token.globalMatch(templateText); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(templateText).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        // contains() is asked first because css() would turn an unknown name's invalid colour into
        // "transparent" and hide the misspelling.
        out += contains(name) ? css(color(name)) : m.captured(0);
        last = m.capturedEnd();
    }
    out += QStringView(templateText).mid(last);
    return out;
}

void setThemedStyleSheet(QWidget *widget, const QString &templateText) {
    if (!widget) return;
    // One connection per widget however often its template changes.
    static const char *const kTemplate = "vorlanStyleTemplate";
    // The property doubles as the mark that the connection exists, so it has to be read before it
    // is set below. An empty template still counts, since a QVariant holding an empty string is
    // valid.
    const bool connected = widget->property(kTemplate).isValid();
    widget->setProperty(kTemplate, templateText);
    widget->setStyleSheet(Palette::shared().styleSheet(templateText));
    if (connected) return;
    // The widget is the context object, so the connection ends with it and the captured pointer is
    // not used afterwards. The template is read from the property and not captured, so that a
    // switch uses the latest one.
    QObject::connect(&Palette::shared(), &Palette::appearanceChanged, widget, [widget](Appearance) {
        widget->setStyleSheet(Palette::shared().styleSheet(widget->property(kTemplate).toString()));
    });
}

void onThemeChange(QObject *owner, std::function<void()> apply) {
    // Calling an empty std::function would throw.
    if (!owner || !apply) return;
    apply();
    // Each call adds a connection of its own, so calling this twice for one owner runs both
    // functions at each switch. The connection ends with `owner`; whatever else `apply` refers to
    // has to live as long.
    QObject::connect(&Palette::shared(), &Palette::appearanceChanged, owner,
                     [apply](Appearance) { apply(); });
}

} // namespace vorlan::ui
