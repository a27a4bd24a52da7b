#pragma once
// What the general, VPN and app settings panes share: the four collaborators
// of GeneralModel, and the environment of the general and app settings panes
// (login item, sleep lock, look, task bar, dialogs, the manual update check).
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Error.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vorlan::vpn {
class Kyrel;
}

namespace vorlan::settings {

struct GeneralModel {
    std::shared_ptr<foundation::PreservedPreferences> preference;
    std::shared_ptr<foundation::AppPreferences> appPreferences;
    std::shared_ptr<analytics::EventTracker> eventTracker;
    std::shared_ptr<vpn::Kyrel> kyrel; // none before the SDK set-up

    // Over the standard user defaults and the default tracker and facade.
    static GeneralModel makeDefault();
    static std::shared_ptr<analytics::EventTracker> defaultEventTracker();
    static std::shared_ptr<vpn::Kyrel> defaultKyrel();

    // The preferred language's name in that language ("polski"); none when
    // the locale data has no name for it.
    std::optional<QString> currentLanguageName() const;
    void trackAppearance(foundation::AppPreferences::Appearance appearance) const;
    void trackLanguageChange(const std::optional<QString> &current,
                             const std::optional<QString> &selected) const;
};

struct SettingsEnvironment {
    // The SDK's status: 2 to 5 is a busy VPN.
    std::function<int()> vpnStatus;
    // Writes or removes the autostart entry of the login launcher.
    std::function<Status(bool enabled)> setLaunchAtLogin;
    // The application's one sleep lock; `done` gets whether it is held.
    std::function<void(std::function<void(bool held)> done)> takeSleepLock;
    std::function<void()> releaseSleepLock;
    // Looks texts up in `code` from now on (and after the relaunch).
    std::function<void(const QString &code)> setInterfaceLanguage;
    // The look the user chose (system: follow the desktop).
    std::function<void(foundation::AppPreferences::Appearance)> applyAppearance;
    // Keeps the main window out of the task bar (true) or in it.
    std::function<void(bool hidden)> applyHideFromDock;
    // The app settings pane's version row: the manual update check. The
    // update screen's owner binds it; unbound it only logs.
    std::function<void()> checkForUpdateManually;
    std::shared_ptr<ui::AlertPresenter> alerts; // none: the shared presenter

    static SettingsEnvironment standard();
    // What new panes get; the shell (or a test) may replace it.
    static SettingsEnvironment current();
    static void setCurrent(SettingsEnvironment environment);
};

// The environment's dialog presenter, else the shared one of the moment.
inline std::shared_ptr<ui::AlertPresenter> presenterOf(const SettingsEnvironment &environment) {
    return environment.alerts ? environment.alerts : ui::AlertPresenter::shared();
}

// A busy VPN refuses clearing the preferences.
bool isBusyVPNStatus(int status);

// At start, with the main window before it is shown: applies the stored look
// and keeps the window out of the task bar when so stored; and (once per
// process) lets go of the sleep lock when its setting is cleared (or another
// account has it off) and at quit.
void installSettingsServices(QWidget *mainWindow);

// The main window in or out of the task bar.
void keepOutOfTaskBar(QWidget *window, bool hidden);

} // namespace vorlan::settings
