#pragma once
// One palette of named colours, each with a light and a dark value, switched in
// one place. Screens name a colour ("HeadingText", "ThemeColor") and never hold
// a value: painting code asks color(name) when it paints, style sheets are
// templates with "@Name" tokens applied through setThemedStyleSheet, so a switch
// repaints every screen.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vorlan::ui {

enum class Appearance { Light, Dark };

// "light" or "dark".
QString appearanceName(Appearance appearance);

class Palette : public QObject {
    Q_OBJECT
public:
    static Palette &shared();

    Appearance appearance() const { return appearance_; }
    bool isDark() const { return appearance_ == Appearance::Dark; }
    // The switch: the application's widget palette, the theme web links carry,
    // then appearanceChanged. The first call applies even the appearance in
    // force; later calls with it do nothing.
    void setAppearance(Appearance appearance);

    // An unknown name gives an invalid colour (the step that needs it is skipped).
    QColor color(const QString &name) const { return color(name, appearance_); }
    static QColor color(const QString &name, Appearance appearance);
    static bool contains(const QString &name);
    static QStringList names();
    // For style sheets: "#aarrggbb", or "transparent" for an invalid colour.
    static QString css(const QColor &color);
    // Replaces every "@Name" of the template with css(color(Name)); unknown
    // names are left as they stand.
    QString styleSheet(const QString &templateText) const;

    // Whether the desktop's own widget palette (as the program started with it)
    // is dark: the fallback when the desktop states no colour scheme.
    bool systemPaletteIsDark() const;

signals:
    void appearanceChanged(vorlan::ui::Appearance appearance);

private:
    Palette();
    void applyWidgetPalette();
    Appearance appearance_ = Appearance::Light;
    bool applied_ = false;
    QPalette systemPalette_;
};

// Shorthands for the palette in force.
inline QColor themeColor(const QString &name) {
    return Palette::shared().color(name);
}
inline QString themeCss(const QString &name) {
    return Palette::css(Palette::shared().color(name));
}

// Sets the widget's style sheet from the template now and again after every
// switch, for as long as the widget lives.
void setThemedStyleSheet(QWidget *widget, const QString &templateText);
// Runs `apply` now and after every switch, for as long as `owner` lives.
void onThemeChange(QObject *owner, std::function<void()> apply);

} // namespace vorlan::ui
