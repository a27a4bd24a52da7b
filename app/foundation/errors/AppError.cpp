/*
 * Converts error actions to and from their text form and gives AppError its static entry points to
 * the shared error catalogue. The catalogue is filled from a bundled JSON file by
 * importErrorCatalogue(), and the lookups pass straight through to it.
 */
#include "app/foundation/errors/AppError.h"

#include "app/foundation/errors/ErrorCatalogue.h"
#include "platform/Bundle.h"

#include <array>

namespace vorlan::errors {
namespace {

// Serves both directions of the conversion, so the two cannot disagree. The size must match the
// number of rows: a larger one would leave an entry with a null text, which an empty input would
// match.
constexpr std::array<std::pair<AppErrorAction, const char *>, 6> kActions{{
    {AppErrorAction::Expired, "expired"},
    {AppErrorAction::Support, "support"},
    {AppErrorAction::ShowProtocolScreen, "show-protocols-screen"},
    {AppErrorAction::ShowLocationScreen, "show-locations-screen"},
    {AppErrorAction::Logout, "logout"},
    {AppErrorAction::ShowAdvanceScreen, "show-advance-screen"},
}};

} // namespace

// The text must match exactly, including case; anything else gives no action.
std::optional<AppErrorAction> appErrorActionFromRawValue(const QString &rawValue) {
    for (const auto &[action, text] : kActions) {
        if (rawValue == QLatin1String(text)) return action;
    }
    return std::nullopt;
}

QString rawValue(AppErrorAction action) {
    for (const auto &[candidate, text] : kActions) {
        if (candidate == action) return QString::fromLatin1(text);
    }
    // Reached for an action that has no row in the table; the caller gets a null string.
    return {};
}

Status AppError::importErrorCatalogue() {
    const Status status = ErrorCatalogue::shared().importFile(
        platform::Bundle::main()->resourcePath(QStringLiteral("error"), QStringLiteral("json")));
    // A failed import is logged here and also returned, so the caller can still decide how to go
    // on.
    if (!status) qWarning("[AppError] catalogue not imported: %s", qPrintable(status.error().message));
    return status;
}

AppError AppError::lookup(qint64 code, bool generic) {
    return ErrorCatalogue::shared().lookup(code, generic);
}

AppError AppError::wireGuardKillSwitchError() {
    return ErrorCatalogue::shared().wireGuardKillSwitchError();
}

AppError AppError::killSwitchNotReadyError() {
    return ErrorCatalogue::shared().killSwitchNotReadyError();
}

AppError AppError::anotherUsersKillSwitchError() {
    return ErrorCatalogue::shared().anotherUsersKillSwitchError();
}

AppError AppError::anotherUsersVPNError() {
    return ErrorCatalogue::shared().anotherUsersVPNError();
}

} // namespace vorlan::errors
