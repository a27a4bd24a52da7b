/*
 * Turns an SDK error code into the texts shown to the user, and loads the JSON catalogue those
 * texts come from. Import decodes the JSON into rows and hands them to the store as one batch.
 * Lookup tries the exact row, then an error built earlier in this run, then the domain's template,
 * then a fixed fallback. The errors built in this run live in builtIns_, which has no lock: it is
 * touched only on the store's thread, reached through performAndWait().
 */
#include "app/foundation/errors/ErrorCatalogue.h"

#include "app/foundation/errors/StoreLocation.h"
#include "app/foundation/i18n/PrivateBundle.h"

#include <QFile>

namespace vorlan::errors {

ErrorCatalogue::ErrorCatalogue(std::shared_ptr<CoreDataService> store, QString supportHost, Localize localize)
    : store_(std::move(store)), supportHost_(std::move(supportHost)), localize_(std::move(localize)) {}

// Built once, at the first call, with the shared store of that moment; replacing the shared store
// later does not change the one used here.
ErrorCatalogue &ErrorCatalogue::shared() {
    static ErrorCatalogue catalogue(CoreDataService::shared(), supportHost(),
                                    [](const QString &key) { return i18n::localized(key); });
    return catalogue;
}

// An empty path means the resource was not found and gives code 2; a file that cannot be opened
// gives code 3.
Status ErrorCatalogue::importFile(const QString &path) {
    if (path.isEmpty()) {
        return Error{kCatalogueErrorDomain, 2,
                     QStringLiteral("error catalogue resource \"error.json\" not found")};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Error{kCatalogueErrorDomain, 3,
                     QStringLiteral("cannot read error catalogue %1: %2").arg(path, file.errorString())};
    }
    return importData(file.readAll());
}

// Decoding finishes before the store is touched, and upsertErrors() writes all rows or none.
Status ErrorCatalogue::importData(const QByteArray &json) {
    const auto decoded = decodeErrorCatalogue(json);
    if (!decoded) return decoded.error();
    std::vector<AppError> rows;
    for (const auto &[domain, entries] : decoded.value()) {
        for (const auto &[codeText, entry] : entries) {
            AppError row;
            row.code = parseErrorCode(codeText);
            // The id is the key for updates, so a repeated import overwrites rows instead of
            // adding them: domain "kyrel" with code 42 gives "kyrel-42". It uses the parsed
            // number, so two code texts that parse alike share one row.
            row.id = QStringLiteral("%1-%2").arg(domain).arg(row.code);
            row.domain = domain;
            row.title = entry.title;
            row.message = entry.message;
            row.primaryCta = entry.primaryCta;
            row.secondaryCta = entry.secondaryCta;
            row.action = entry.action;
            row.url = entry.url;
            rows.push_back(std::move(row));
        }
    }
    return store_->upsertErrors(rows);
}

// Blocks the calling thread until the store's thread has answered.
AppError ErrorCatalogue::lookup(qint64 code, bool generic) {
    AppError result;
    store_->performAndWait([&] { result = lookupOnStoreThread(code, generic); });
    return result;
}

// Must run on the store's thread, because it reads and fills builtIns_. A generic request ignores
// the given code and the catalogue and answers for 99999. If the store cannot be read, the
// fallback takes over, so there is an answer in each case.
AppError ErrorCatalogue::lookupOnStoreThread(qint64 code, bool generic) {
    if (generic) return builtInFallback(kGenericCode);
    const auto rows = store_->fetchErrors(kSdkDomain, code);
    if (!rows) return builtInFallback(code);

    // Both pointers refer into rows, which has to outlive them. Rows arrive in insertion order,
    // and the first match of each kind is kept.
    const AppError *exact = nullptr;
    const AppError *pattern = nullptr;
    for (const AppError &row : rows.value()) {
        if (!exact && row.code == code) exact = &row;
        if (!pattern && row.code == kTemplateCode) pattern = &row;
    }
    if (exact) {
        AppError row = *exact;
        row.url = onSupportHost(row.url);
        return row;
    }
    // Comes before the template so that the specific text of, say, code 997 is not replaced by a
    // general one. An exact catalogue row still wins over it.
    if (auto it = builtIns_.find(code); it != builtIns_.end()) return *it;
    if (!pattern) return builtInFallback(code);

    const QString codeText = QString::number(code);
    AppError resolved;
    // For code 42 and a template in "kyrel" the id becomes "kyrel-42-resolve", distinct from the
    // imported "kyrel-42". The result is not stored; it is made again at each lookup.
    resolved.id = QStringLiteral("%1-%2-resolve").arg(pattern->domain.value_or(QString()), codeText);
    resolved.domain = pattern->domain;
    resolved.code = code;
    resolved.title = pattern->title;
    if (pattern->message) resolved.message = fillTemplate(*pattern->message, codeText);
    resolved.primaryCta = pattern->primaryCta;
    resolved.secondaryCta = pattern->secondaryCta;
    resolved.action = pattern->action;
    resolved.url = onSupportHost(pattern->url);
    return resolved;
}

std::optional<QString> ErrorCatalogue::onSupportHost(const std::optional<QString> &url) const {
    // The operator's configured support site serves the articles the
    // catalogue links on the built-in host.
    const QString builtIn = QString::fromLatin1(kBuiltInSupportHost);
    if (!url || supportHost_ == builtIn || !url->startsWith(builtIn)) return url;
    // Only the host part is exchanged, and the path is kept: the built-in host followed by "/a"
    // becomes the configured host followed by "/a". If what follows starts with something other
    // than a slash, the link stays as it is.
    const QString rest = url->mid(builtIn.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/'))) return url; // another host that starts alike
    return supportHost_ + rest;
}

// Call on the store's thread only. An error already held for this code is returned unchanged;
// otherwise one is made, with a message ending in "(Error Code 42)" for code 42, and kept for the
// rest of the run.
AppError ErrorCatalogue::builtInFallback(qint64 code) {
    if (auto it = builtIns_.find(code); it != builtIns_.end()) return *it;
    AppError fallback;
    fallback.code = code;
    fallback.title = QStringLiteral("Cannot Connect");
    fallback.message =
        QStringLiteral(
            "Unable to connect to the desired server location. Please try again later. (Error Code ") +
        QString::number(code) + QLatin1Char(')');
    fallback.secondaryCta = QString();
    fallback.domain = kSdkDomain;
    fallback.url = supportHost_ + QStringLiteral("/hc/en-us");
    builtIns_.insert(code, fallback);
    return fallback;
}

AppError ErrorCatalogue::wireGuardKillSwitchError() {
    return builtInError(kWireGuardKillSwitchCode, "wireguard.error.iks.enabled.title",
                        "wireguard.error.iks.enabled.message", AppErrorAction::ShowAdvanceScreen);
}

AppError ErrorCatalogue::killSwitchNotReadyError() {
    return builtInError(kKillSwitchNotReadyCode, "error.iks.not.ready.title", "error.iks.not.ready.message",
                        AppErrorAction::ShowAdvanceScreen);
}

AppError ErrorCatalogue::anotherUsersKillSwitchError() {
    // Nothing in this user's settings lifts another user's block.
    return builtInError(kAnotherUsersKillSwitchCode, "error.iks.other.user.title",
                        "error.iks.other.user.message", std::nullopt);
}

AppError ErrorCatalogue::anotherUsersVPNError() {
    // Nothing in this user's settings ends another user's connection.
    return builtInError(kAnotherUsersVPNCode, "error.vpn.other.user.title", "error.vpn.other.user.message",
                        std::nullopt);
}

// Texts are localised anew at each call, on the caller's thread, and replace the earlier entry for
// the code. After this, lookup(997, false) gives the same error unless the catalogue has its own
// row for 997.
AppError ErrorCatalogue::builtInError(qint64 code, const char *titleKey, const char *messageKey,
                                      std::optional<AppErrorAction> action) {
    AppError error;
    error.code = code;
    error.domain = kSdkDomain;
    error.title = localize_(QString::fromLatin1(titleKey));
    error.message = localize_(QString::fromLatin1(messageKey));
    if (action) error.action = rawValue(*action);
    // The insert goes through the store's thread because lookups use the same hash there.
    store_->performAndWait([&] { builtIns_.insert(error.code, error); });
    return error;
}

} // namespace vorlan::errors
