#pragma once
// The error catalogue over the store: import of the JSON resource "error" and
// lookup of the user-facing error for an SDK error code.
#include "app/foundation/errors/AppError.h"
#include "app/foundation/errors/CoreDataService.h"
#include "app/foundation/errors/ErrorCatalogueFile.h"

#include <QHash>
#include <functional>
#include <memory>

namespace vorlan::errors {

class ErrorCatalogue {
public:
    using Localize = std::function<QString(const QString &key)>;

    inline static const QString kSdkDomain = QStringLiteral("kyrel");
    static constexpr qint64 kTemplateCode = -1;
    static constexpr qint64 kGenericCode = 99999;
    static constexpr qint64 kWireGuardKillSwitchCode = 997;
    // With the kill switch on, its block could not be put in place, so
    // nothing was dialled.
    static constexpr qint64 kKillSwitchNotReadyCode = 996;
    // Another local user's kill switch blocks this machine: nothing was dialled.
    static constexpr qint64 kAnotherUsersKillSwitchCode = 995;
    // Another local user's VPN is connected: nothing was dialled.
    static constexpr qint64 kAnotherUsersVPNCode = 994;

    ErrorCatalogue(std::shared_ptr<CoreDataService> store, QString supportHost, Localize localize);

    // The catalogue of the shared store and the main bundle.
    static ErrorCatalogue &shared();

    // Imports a catalogue file; on any failure nothing is written and the
    // previous catalogue stays.
    Status importFile(const QString &path);
    Status importData(const QByteArray &json);

    // Never fails: the catalogue row for `code`, else the domain's template
    // filled with `code`, else a built-in fallback. Safe from any thread.
    AppError lookup(qint64 code, bool generic);
    AppError wireGuardKillSwitchError();
    AppError killSwitchNotReadyError();
    AppError anotherUsersKillSwitchError();
    AppError anotherUsersVPNError();

private:
    // A built-in error (the kill switch's, another user's VPN); `action` its answer, if any.
    AppError builtInError(qint64 code, const char *titleKey, const char *messageKey,
                          std::optional<AppErrorAction> action);
    AppError builtInFallback(qint64 code);
    AppError lookupOnStoreThread(qint64 code, bool generic);
    std::optional<QString> onSupportHost(const std::optional<QString> &url) const;

    std::shared_ptr<CoreDataService> store_;
    QString supportHost_;
    Localize localize_;
    // Built-in errors made this run, by code. They are answers of this run
    // only and are never written to the store, so they cannot pile up there.
    QHash<qint64, AppError> builtIns_;
};

} // namespace vorlan::errors
