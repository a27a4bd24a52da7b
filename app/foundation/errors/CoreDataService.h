#pragma once
// The application's small store "VORLANVPN.sqlite" with the entities AppError
// (the error catalogue) and AppNotification (the in-app notification list).
//
// The store belongs to the thread that opened it (the main thread in the
// application). Calls from other threads are run there synchronously, so that
// thread must be running its event loop (or be the caller).
#include "app/foundation/errors/AppError.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace vorlan::errors {

struct AppNotification {
    double appVersionFrom = 0;
    double appVersionTo = 0;
    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> category;
    std::optional<QString> type;
    std::optional<QDateTime> createdAt;
    std::optional<QString> ctaPrimaryAction;
    std::optional<QString> ctaPrimaryTitle;
    std::optional<QString> ctaPrimaryValue;
    std::optional<QString> ctaSecondaryTitle;
    std::optional<QString> ctaSecondaryAction;
    std::optional<QString> ctaSecondaryValue;
    std::optional<QString> icon;
    bool closed = false;
    bool seen = false;
    bool clicked = false;
    std::optional<QString> username;

    bool operator==(const AppNotification &) const = default;
};

inline const QString kStoreErrorDomain = QStringLiteral("CoreDataService");

class CoreDataService {
public:
    inline static const QString kStoreFileName = QStringLiteral("VORLANVPN.sqlite");

    // The shared store in the application's data folder, opened on first use.
    // A failure to open is logged and kept in openError(); the store then
    // answers every operation with that error.
    static std::shared_ptr<CoreDataService> shared();
    // Replaces the shared store (tests, or a shell that opens it elsewhere).
    static void setShared(std::shared_ptr<CoreDataService> store);

    // Opens (creating folder, file and tables as needed) `<directory>/VORLANVPN.sqlite`.
    // A damaged file is moved aside ("VORLANVPN.sqlite.damaged-<date>") and a
    // new, empty store is made in its place; the launch's catalogue import
    // then fills it from the resources.
    explicit CoreDataService(const QString &directory);
    ~CoreDataService();
    CoreDataService(const CoreDataService &) = delete;
    CoreDataService &operator=(const CoreDataService &) = delete;

    bool isOpen() const { return db_ != nullptr; }
    const std::optional<Error> &openError() const { return openError_; }
    QString filePath() const { return filePath_; }

    // Writes happen as they are made; kept for the termination step.
    Status saveContext();

    // Runs `work` on the store's thread and waits for it.
    void performAndWait(const std::function<void()> &work);

    // --- AppError rows (call on the store's thread, or through performAndWait) ---
    // Inserts or updates the rows keyed by `id`, all in one transaction.
    Status upsertErrors(const std::vector<AppError> &rows);
    // Rows of `domain` whose code is `code` or -1, in insertion order.
    Result<std::vector<AppError>> fetchErrors(const QString &domain, qint64 code);
    Result<std::vector<AppError>> fetchAllErrors();

    // --- AppNotification rows ---
    // Inserts, or updates the row with the same `id` when there is one.
    Status saveNotification(const AppNotification &notification);
    Result<std::vector<AppNotification>> fetchNotifications();
    Status deleteNotification(const QString &id);

private:
    Status open();
    QString setAside();
    static bool isDamaged(int code);
    Status ensureOpen() const;
    Status execute(const char *sql);
    Error sqlError(const QString &what) const;

    QString filePath_;
    sqlite3 *db_ = nullptr;
    std::optional<Error> openError_;
    std::unique_ptr<QObject> owner_; // lives on the store's thread
};

} // namespace vorlan::errors
