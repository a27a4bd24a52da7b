#pragma once
// Turns the desktop's light or dark preference into the palette's appearance
// and the notification "ThemeDidChangeNotification" (object: the new
// ui::Appearance). The preference is the desktop portal's
// "org.freedesktop.appearance" "color-scheme" (1 dark, 2 light), read over the
// session bus and followed through the portal's SettingChanged signal; with no
// portal, or "no preference" (0), the desktop's own widget palette decides.
#include "app/ui/Palette.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <optional>

namespace vorlan::platform {
class NotificationCenter;
}

namespace vorlan::ui {

class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kThemeDidChangeNotification = "ThemeDidChangeNotification";
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kAppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *kColorSchemeKey = "color-scheme";

    // The one instance, over the session bus, the default notification center
    // and the shared palette; made on first use (which posts once).
    static ThemeNotifier &shared();

    // Reads the preference, switches the palette and posts once with the
    // appearance of that moment.
    ThemeNotifier(QDBusConnection bus, platform::NotificationCenter &center, Palette &palette,
                  QObject *parent = nullptr);

    QString themeDidChangeNotification() const { return QString::fromLatin1(kThemeDidChangeNotification); }
    Appearance appearance() const { return palette_.appearance(); }
    // The portal's last answer: 0, 1 or 2; none when there is no portal.
    std::optional<uint> colorScheme() const { return colorScheme_; }
    // The user's own choice of look over the desktop's; none follows the desktop.
    void setForcedAppearance(std::optional<Appearance> appearance);
    std::optional<Appearance> forcedAppearance() const { return forced_; }

    // The appearance a portal value stands for; none for "no preference" and
    // unknown values.
    static std::optional<Appearance> appearanceForColorScheme(uint value);

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    std::optional<uint> readColorScheme();
    void apply(bool initial);

    QDBusConnection bus_;
    platform::NotificationCenter &center_;
    Palette &palette_;
    std::optional<uint> colorScheme_;
    std::optional<Appearance> forced_;
};

} // namespace vorlan::ui
