#pragma once
// What the start-up model reports to the routing screen.
#include <QString>

namespace vorlan::shell {

struct UpdateInfo {
    QString version;
    QString releaseNote;
    QString downloadUrl;
    QString appHash;
    bool operator==(const UpdateInfo &) const = default;
};

struct InitialStatus {
    enum Kind {
        UpdateAvailable,
        ForceUpdateAvailable,
        LoggedIn,
        LoggedOut,
        AppUptoDate,
        ForceUpdateAvailableAndConnected
    };
    Kind kind = LoggedOut;
    UpdateInfo info; // the two update cases only
    bool operator==(const InitialStatus &) const = default;
};

} // namespace vorlan::shell
