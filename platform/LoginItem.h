#pragma once
// Launch at login: an XDG autostart entry that starts the login launcher.
#include "platform/Error.h"

#include <QString>

namespace vorlan::platform {

class LoginItem {
public:
    static constexpr const char *kFileName = "VORLANVPNLauncher.desktop";

    // `configHome` empty: $XDG_CONFIG_HOME, else ~/.config.
    LoginItem(QString templatePath, QString launcherExecutable, QString configHome = {});
    // The entry that starts VORLANVPNLauncher beside this program, from the
    // bundle's template "autostart/VORLANVPNLauncher.desktop.in".
    static LoginItem forLauncher();

    QString entryPath() const;
    bool isEnabled() const;
    // Writes the entry (atomically) or removes it.
    Status setEnabled(bool enabled) const;

    // Quotes a path for an Exec line of a desktop entry.
    static QString quotedExec(const QString &program);

private:
    QString templatePath_;
    QString launcherExecutable_;
    QString configHome_;
};

} // namespace vorlan::platform
