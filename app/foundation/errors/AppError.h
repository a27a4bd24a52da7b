#pragma once
// One user-facing error: texts and follow-up action for a domain and code.
// Catalogue rows come from the JSON resource "error"; templates (code -1) and
// built-in fallbacks fill in where the catalogue has no row.
#include "platform/Error.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace vorlan::errors {

struct AppError {
    std::optional<QString> id;
    std::optional<QString> domain;
    qint64 code = 0;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> url;
    std::optional<QString> action;
    std::optional<QString> primaryCta;
    std::optional<QString> secondaryCta;

    bool operator==(const AppError &) const = default;

    // The shared catalogue (CoreDataService::shared(), the main bundle).
    static Status importErrorCatalogue();
    static AppError lookup(qint64 code, bool generic);
    static AppError wireGuardKillSwitchError();
    // The kill switch is on and its block could not be put in place: no dial.
    static AppError killSwitchNotReadyError();
    // Another local user's kill switch is on and blocks this machine: no dial.
    static AppError anotherUsersKillSwitchError();
    // Another local user's VPN is connected, so this user's is not started.
    static AppError anotherUsersVPNError();
};

enum class AppErrorAction {
    Expired,
    Support,
    ShowProtocolScreen,
    ShowLocationScreen,
    Logout,
    ShowAdvanceScreen
};

// Exact, case-sensitive match of the raw texts; anything else gives no value.
std::optional<AppErrorAction> appErrorActionFromRawValue(const QString &rawValue);
QString rawValue(AppErrorAction action);

} // namespace vorlan::errors

namespace vorlan {
using errors::AppError;
}
