#pragma once
// The login launcher: started at session login, it starts the main application
// unless that already runs (its well-known session-bus name is taken), then
// waits until the application posts "killVORLANVPNLauncher" with its own
// identifier, and quits.
#include "platform/Error.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace vorlan::launcher {

inline constexpr const char *kKillLauncherNotification = "killVORLANVPNLauncher";
inline constexpr const char *kApplicationIdentifierKey = "Application Bundle identifier";
inline constexpr const char *kApplicationNameKey = "Application Name";

struct LauncherSettings {
    QString applicationIdentifier; // the main application's identifier and bus name
    QString applicationName;       // its executable's file name
};

// Both keys are required and must be texts.
Result<LauncherSettings> settingsFromInfo(const std::optional<QVariantMap> &info);

// The main application's executable: beside the launcher's own executable.
QString applicationPath(const QString &launcherExecutableDir, const QString &applicationName);

class LoginLauncher {
public:
    struct Seams {
        std::function<bool(const QString &busName)> isRunning;
        // Starts the program; a refusal is not retried.
        std::function<bool(const QString &program)> startApplication;
        // Registers the kill observer (only notifications carrying `object`);
        // returns false when there is no bus.
        std::function<bool(const QString &name, const QString &object, std::function<void()> onKill)> observe;
        std::function<void()> quit;
    };

    LoginLauncher(LauncherSettings settings, QString program, Seams seams);

    // The launch steps. Returns true when the launcher should keep running.
    bool finishLaunching();

private:
    LauncherSettings settings_;
    QString program_;
    Seams seams_;
};

} // namespace vorlan::launcher
