/*
 * Keeps the error catalogue and the in-app notifications in one SQLite file and runs the reads and
 * writes on a single thread. Construction creates the folder, opens the file, checks it and
 * applies the schema; a damaged file is renamed and opening is tried once more. If that fails, the
 * object still exists, with a null db_ and the reason in openError_, which ensureOpen() hands to
 * later operations. Public operations pass a lambda to performAndWait(), which runs it on the
 * thread of owner_ and blocks until it ends, so lambdas may write into the caller's locals.
 * Inside, a Statement prepares, binds and steps the SQL, and sqlError() turns SQLite's last error
 * into an Error.
 */
#include "app/foundation/errors/CoreDataService.h"

#include "app/foundation/errors/StoreLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimeZone>
#include <sqlite3.h>

namespace vorlan::errors {
namespace {

// Guards the gShared pointer only. Work on the store itself is ordered by performAndWait(), not by
// this lock.
std::mutex gSharedMutex;
std::shared_ptr<CoreDataService> gShared;

// Run at each open, so every statement has to tolerate a store that already has its tables. IF NOT
// EXISTS leaves an existing table as it is: a column added here reaches new files but not old
// ones. The id indexes are not unique; one row per id comes from the lookup before each write, not
// from the schema.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS AppError (
  pk INTEGER PRIMARY KEY,
  id TEXT, domain TEXT, code INTEGER NOT NULL DEFAULT 0,
  title TEXT, message TEXT, url TEXT, action TEXT, primaryCta TEXT, secondaryCta TEXT);
CREATE INDEX IF NOT EXISTS AppError_id ON AppError(id);
CREATE INDEX IF NOT EXISTS AppError_domain_code ON AppError(domain, code);
CREATE TABLE IF NOT EXISTS AppNotification (
  pk INTEGER PRIMARY KEY,
  appVersionFrom REAL NOT NULL DEFAULT 0, appVersionTo REAL NOT NULL DEFAULT 0,
  id TEXT, title TEXT, message TEXT, category TEXT, type TEXT, createdAt INTEGER,
  ctaPrimaryAction TEXT, ctaPrimaryTitle TEXT, ctaPrimaryValue TEXT,
  ctaSecondaryTitle TEXT, ctaSecondaryAction TEXT, ctaSecondaryValue TEXT, icon TEXT,
  closed INTEGER NOT NULL DEFAULT 0, seen INTEGER NOT NULL DEFAULT 0, clicked INTEGER NOT NULL DEFAULT 0,
  username TEXT);
CREATE INDEX IF NOT EXISTS AppNotification_id ON AppNotification(id);
)sql";

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts, so the destructor needs
    // no check. Callers test ok() before stepping. Parameters count from 1 and result columns from
    // 0, as in SQLite.
    Statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }

    // No value is stored as SQL NULL. This matters in lookups too: "id = NULL" matches no row, so
    // a record without an id is inserted each time instead of updating an earlier one.
    void bind(int index, const std::optional<QString> &text) {
        if (!text) {
            sqlite3_bind_null(stmt_, index);
            return;
        }
        const QByteArray utf8 = text->toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy. The utf8 buffer is gone when bind()
        // returns, while the statement is stepped later.
        sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    void bind(int index, bool value) { sqlite3_bind_int(stmt_, index, value ? 1 : 0); }

    int step() { return sqlite3_step(stmt_); }
    // The type is tested first, because a NULL column must come back as no value. The text is
    // fetched before its byte count, so that the count describes the UTF-8 form just produced.
    std::optional<QString> text(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// The order here is a contract with readError(), which reads by position: id is column 0, code is
// column 2, secondaryCta is column 8. Change both together.
constexpr const char *kErrorColumns =
    "id, domain, code, title, message, url, action, primaryCta, secondaryCta";

AppError readError(const Statement &s) {
    AppError e;
    e.id = s.text(0);
    e.domain = s.text(1);
    e.code = s.integer(2);
    e.title = s.text(3);
    e.message = s.text(4);
    e.url = s.text(5);
    e.action = s.text(6);
    e.primaryCta = s.text(7);
    e.secondaryCta = s.text(8);
    return e;
}

} // namespace

// The lock is held while the store opens, so threads that race for the first call get the same
// object. The constructor does not go through performAndWait(), so it does not wait for the main
// thread while holding the lock. A store that failed to open is kept too, and later calls return
// it without another try.
std::shared_ptr<CoreDataService> CoreDataService::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<CoreDataService>(defaultStoreDirectory());
        if (const auto &error = gShared->openError()) {
            qWarning("[CoreDataService] store not available: %s", qPrintable(error->message));
        }
    }
    return gShared;
}

// Holders of the previous store keep it alive through their own pointer and go on using it.
// ErrorCatalogue::shared() takes its store once, at its first use, so a replacement has to be set
// before that to reach it.
void CoreDataService::setShared(std::shared_ptr<CoreDataService> store) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(store);
}

// Does not throw for a store that cannot be opened; the outcome is in openError_. The opening
// itself runs on the calling thread, and only later operations go to the thread of owner_.
CoreDataService::CoreDataService(const QString &directory)
    : filePath_(QDir(directory).filePath(kStoreFileName)), owner_(std::make_unique<QObject>()) {
    // The store belongs to the main thread, whichever thread opens it first.
    if (auto *app = QCoreApplication::instance()) owner_->moveToThread(app->thread());
    if (!QDir().mkpath(directory)) {
        openError_ =
            Error{kStoreErrorDomain, 1, QStringLiteral("cannot create the folder %1").arg(directory)};
        return;
    }
    Status opened = open();
    if (!opened && isDamaged(opened.error().code)) {
        // A damaged store would fail every start: keep it for inspection and
        // start a new one; the launch imports the catalogue into it again from
        // the resources, and notifications are fetched again.
        const QString aside = setAside();
        qWarning("[CoreDataService] %s is damaged (%s); %s, a new store is made", qPrintable(filePath_),
                 qPrintable(opened.error().message),
                 aside.isEmpty() ? "it could not be moved aside"
                                 : qPrintable(QStringLiteral("kept it as %1").arg(aside)));
        // One retry only, and only when the damaged file is out of the way; otherwise the same
        // file would fail again. If it could not be moved, the first error stays in opened and
        // becomes openError_.
        if (!aside.isEmpty()) opened = open();
    }
    if (!opened) openError_ = opened.error();
}

// Extended SQLite codes carry the primary code in the low byte, so the mask catches the variants
// as well: 779 & 0xff is 11, SQLITE_CORRUPT. Other failures, such as a locked file or a refused
// permission, do not count as damage and leave the file in place.
bool CoreDataService::isDamaged(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Leaves db_ either fully usable or null. The error code it returns decides in the constructor
// whether the file is set aside, so SQLite's own code has to be passed on unchanged.
Status CoreDataService::open() {
    sqlite3 *db = nullptr;
    // SQLite expects the path in UTF-8. FULLMUTEX serialises use of the connection, which may be
    // opened on one thread and then used on the thread of owner_.
    const int rc =
        sqlite3_open_v2(filePath_.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails. It holds the message and must still
    // be closed, so the text is copied out first; closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        Error error{kStoreErrorDomain, rc,
                    QStringLiteral("cannot open %1: %2")
                        .arg(filePath_, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)))};
        sqlite3_close(db);
        return error;
    }
    // Set before the checks because execute() and sqlError() work on db_. Every failure below has
    // to undo this, or ensureOpen() would report a usable store.
    db_ = db;
    // Another connection's lock is waited for up to 2000 ms before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    // The store is small: a quick check finds damage the schema would not touch.
    Status status = Ok{};
    {
        // SQLite reads the file lazily, so a file that is no database can open without error and
        // fail only here. The inner block finalises the statement before sqlite3_close() below,
        // which refuses to close a connection that still has statements.
        Statement check(db_, "PRAGMA quick_check");
        if (!check.ok()) {
            status = sqlError(QStringLiteral("cannot check %1").arg(filePath_));
        } else {
            const int step = check.step();
            if (step != SQLITE_ROW)
                status = sqlError(QStringLiteral("cannot check %1").arg(filePath_));
            else if (check.text(0) != QLatin1String("ok"))
                status = Error{kStoreErrorDomain, SQLITE_CORRUPT,
                               QStringLiteral("%1 failed its check: %2").arg(filePath_, check.text(0).value_or(QString()))};
        }
    }
    // Also proves the file is a database we can write.
    if (status) {
        if (const Status schema = execute(kSchema); !schema)
            status = Error{kStoreErrorDomain, schema.error().code,
                           QStringLiteral("cannot prepare %1: %2").arg(filePath_, schema.error().message)};
    }
    if (!status) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return status;
}

// Returns the new path, or an empty string when the rename failed. The file must be closed by
// then, which open() sees to on failure.
QString CoreDataService::setAside() {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.damaged-%2").arg(filePath_, stamp);
    // Two damaged stores within the same second would get the same name. The second one ends in
    // "-2", the next in "-3", so an earlier copy is kept.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = QStringLiteral("%1.damaged-%2-%3").arg(filePath_, stamp).arg(n);
    if (!QFile::rename(filePath_, aside)) return {};
    // Its journal belongs to it, not to the new store.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (QFile::exists(filePath_ + QLatin1String(suffix)))
            QFile::rename(filePath_ + QLatin1String(suffix), aside + QLatin1String(suffix));
    return aside;
}

CoreDataService::~CoreDataService() {
    if (db_) sqlite3_close(db_);
}

// The first step of each operation. It must come before a Statement, execute() or sqlError(),
// which use db_ without checking it.
Status CoreDataService::ensureOpen() const {
    if (db_) return Ok{};
    return openError_.value_or(Error{kStoreErrorDomain, 1, QStringLiteral("store not open")});
}

// Reads the connection's most recent error, so call it right after the failing step, before
// another SQLite call replaces the code and message. Needs a non-null db_.
Error CoreDataService::sqlError(const QString &what) const {
    return Error{kStoreErrorDomain, sqlite3_extended_errcode(db_),
                 QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db_)))};
}

// Runs one or more statements separated by semicolons and stops at the first that fails; earlier
// ones stay in effect unless a transaction is rolled back.
Status CoreDataService::execute(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Error error{kStoreErrorDomain, sqlite3_extended_errcode(db_),
                    QString::fromUtf8(message ? message : "")};
        // SQLite allocated the message, so SQLite must free it; the Error already holds its own
        // copy.
        sqlite3_free(message);
        return error;
    }
    return Ok{};
}

// Has nothing to flush, since writes are committed when made. The result tells whether the store
// is open, and is its opening error if not.
Status CoreDataService::saveContext() {
    Status status = Ok{};
    performAndWait([&] { status = ensureOpen(); });
    return status;
}

// From another thread this blocks until the owner's event loop has run the work, so do not call it
// while holding a lock that thread may need. Nested calls are fine: on the owner's thread the work
// runs directly, where a blocking queued call to the same thread would deadlock.
void CoreDataService::performAndWait(const std::function<void()> &work) {
    if (QThread::currentThread() == owner_->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(owner_.get(), work, Qt::BlockingQueuedConnection);
}

// All rows are written or none. Rows already stored but absent from the input stay. Two input rows
// with the same id end as one: the second finds the row the first has just inserted and updates
// it, so the last one wins.
Status CoreDataService::upsertErrors(const std::vector<AppError> &rows) {
    Status status = Ok{};
    performAndWait([&] {
        if (status = ensureOpen(); !status) return;
        // IMMEDIATE takes the write lock at the start, so a busy store shows here, before any row
        // is handled, and not halfway through.
        if (status = execute("BEGIN IMMEDIATE"); !status) return;
        for (const AppError &row : rows) {
            Statement find(db_, "SELECT pk FROM AppError WHERE id = ?1 ORDER BY pk LIMIT 1");
            if (!find.ok()) {
                status = sqlError(QStringLiteral("preparing AppError lookup"));
                break;
            }
            find.bind(1, row.id);
            const int found = find.step();
            const bool exists = found == SQLITE_ROW;
            // Column values exist only after a SQLITE_ROW result, so pk is read under that
            // condition. SQLITE_DONE means no such id and leads to an insert; any other result is
            // an error and ends the batch.
            const qint64 pk = exists ? find.integer(0) : 0;
            if (found != SQLITE_ROW && found != SQLITE_DONE) {
                status = sqlError(QStringLiteral("reading AppError"));
                break;
            }
            Statement write(db_,
                            exists ? "UPDATE AppError SET id = ?1, domain = ?2, code = ?3, title = ?4, "
                                     "message = ?5, url = ?6, action = ?7, primaryCta = ?8, "
                                     "secondaryCta = ?9 WHERE pk = ?10"
                                   : "INSERT INTO AppError (id, domain, code, title, message, url, action, "
                                     "primaryCta, secondaryCta) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
            if (!write.ok()) {
                status = sqlError(QStringLiteral("preparing AppError write"));
                break;
            }
            write.bind(1, row.id);
            write.bind(2, row.domain);
            write.bind(3, row.code);
            write.bind(4, row.title);
            write.bind(5, row.message);
            write.bind(6, row.url);
            write.bind(7, row.action);
            write.bind(8, row.primaryCta);
            write.bind(9, row.secondaryCta);
            // Parameter 10 exists only in the UPDATE text; the INSERT has nine.
            if (exists) write.bind(10, pk);
            if (write.step() != SQLITE_DONE) {
                status = sqlError(QStringLiteral("writing AppError"));
                break;
            }
        }
        if (!status) {
            // The result is ignored so that status keeps the error that stopped the batch.
            execute("ROLLBACK");
            return;
        }
        // A COMMIT that fails, for example as busy, can leave the transaction open. Without the
        // rollback the next BEGIN would fail.
        if (status = execute("COMMIT"); !status) execute("ROLLBACK");
    });
    return status;
}

// Returns the candidates and leaves the choice to the caller. For code 42 it gives the domain's
// rows with code 42 and those with code -1; no match is an empty list, not an error.
Result<std::vector<AppError>> CoreDataService::fetchErrors(const QString &domain, qint64 code) {
    Result<std::vector<AppError>> result = std::vector<AppError>{};
    performAndWait([&] {
        if (const Status open = ensureOpen(); !open) {
            result = open.error();
            return;
        }
        // The parentheses matter because AND binds tighter than OR: without them, rows with the
        // requested code would come from every domain. The temporary SQL text lives until the
        // constructor has prepared it, which is long enough.
        Statement s(db_,
                    QStringLiteral("SELECT %1 FROM AppError WHERE (code = ?1 OR code = -1) AND domain = ?2 "
                                   "ORDER BY pk")
                        .arg(QLatin1String(kErrorColumns))
                        .toUtf8()
                        .constData());
        if (!s.ok()) {
            result = sqlError(QStringLiteral("preparing AppError fetch"));
            return;
        }
        s.bind(1, code);
        s.bind(2, std::optional<QString>(domain));
        std::vector<AppError> rows;
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW)
            rows.push_back(readError(s));
        // The loop also ends on a read error. The rows gathered so far are then dropped, so a
        // caller does not mistake a partial list for a complete one.
        if (rc != SQLITE_DONE)
            result = sqlError(QStringLiteral("fetching AppError"));
        else
            result = std::move(rows);
    });
    return result;
}

Result<std::vector<AppError>> CoreDataService::fetchAllErrors() {
    Result<std::vector<AppError>> result = std::vector<AppError>{};
    performAndWait([&] {
        if (const Status open = ensureOpen(); !open) {
            result = open.error();
            return;
        }
        Statement s(db_, QStringLiteral("SELECT %1 FROM AppError ORDER BY pk")
                             .arg(QLatin1String(kErrorColumns))
                             .toUtf8()
                             .constData());
        if (!s.ok()) {
            result = sqlError(QStringLiteral("preparing AppError fetch"));
            return;
        }
        std::vector<AppError> rows;
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW)
            rows.push_back(readError(s));
        if (rc != SQLITE_DONE)
            result = sqlError(QStringLiteral("fetching AppError"));
        else
            result = std::move(rows);
    });
    return result;
}

// Looks up the id first and then updates or inserts. The write is a single statement, which SQLite
// commits by itself, so no explicit transaction is opened.
Status CoreDataService::saveNotification(const AppNotification &n) {
    Status status = Ok{};
    performAndWait([&] {
        if (status = ensureOpen(); !status) return;
        // Zero stands for "no existing row": SQLite numbers the rows of a new table from 1, and no
        // insert here sets pk itself.
        qint64 pk = 0;
        if (n.id) {
            Statement find(db_, "SELECT pk FROM AppNotification WHERE id = ?1 ORDER BY pk LIMIT 1");
            find.bind(1, n.id);
            if (find.ok() && find.step() == SQLITE_ROW) pk = find.integer(0);
        }
        Statement write(db_,
                        pk ? "UPDATE AppNotification SET appVersionFrom = ?1, appVersionTo = ?2, id = ?3, "
                             "title = ?4, message = ?5, category = ?6, type = ?7, createdAt = ?8, "
                             "ctaPrimaryAction = ?9, ctaPrimaryTitle = ?10, ctaPrimaryValue = ?11, "
                             "ctaSecondaryTitle = ?12, ctaSecondaryAction = ?13, ctaSecondaryValue = ?14, "
                             "icon = ?15, closed = ?16, seen = ?17, clicked = ?18, username = ?19 "
                             "WHERE pk = ?20"
                           : "INSERT INTO AppNotification (appVersionFrom, appVersionTo, id, title, message, "
                             "category, type, createdAt, ctaPrimaryAction, ctaPrimaryTitle, ctaPrimaryValue, "
                             "ctaSecondaryTitle, ctaSecondaryAction, ctaSecondaryValue, icon, closed, seen, "
                             "clicked, username) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                             "?13, ?14, ?15, ?16, ?17, ?18, ?19)");
        if (!write.ok()) {
            status = sqlError(QStringLiteral("preparing AppNotification write"));
            return;
        }
        write.bind(1, n.appVersionFrom);
        write.bind(2, n.appVersionTo);
        write.bind(3, n.id);
        write.bind(4, n.title);
        write.bind(5, n.message);
        write.bind(6, n.category);
        write.bind(7, n.type);
        // A parameter left unbound counts as NULL, so a notification without createdAt also clears
        // a time stored earlier. Times are kept as milliseconds since the epoch.
        if (n.createdAt) write.bind(8, static_cast<qint64>(n.createdAt->toMSecsSinceEpoch()));
        write.bind(9, n.ctaPrimaryAction);
        write.bind(10, n.ctaPrimaryTitle);
        write.bind(11, n.ctaPrimaryValue);
        write.bind(12, n.ctaSecondaryTitle);
        write.bind(13, n.ctaSecondaryAction);
        write.bind(14, n.ctaSecondaryValue);
        write.bind(15, n.icon);
        write.bind(16, n.closed);
        write.bind(17, n.seen);
        write.bind(18, n.clicked);
        write.bind(19, n.username);
        if (pk) write.bind(20, pk);
        if (write.step() != SQLITE_DONE) status = sqlError(QStringLiteral("writing AppNotification"));
    });
    return status;
}

Result<std::vector<AppNotification>> CoreDataService::fetchNotifications() {
    Result<std::vector<AppNotification>> result = std::vector<AppNotification>{};
    performAndWait([&] {
        if (const Status open = ensureOpen(); !open) {
            result = open.error();
            return;
        }
        Statement s(db_,
                    "SELECT appVersionFrom, appVersionTo, id, title, message, category, type, createdAt, "
                    "ctaPrimaryAction, ctaPrimaryTitle, ctaPrimaryValue, ctaSecondaryTitle, "
                    "ctaSecondaryAction, ctaSecondaryValue, icon, closed, seen, clicked, username "
                    "FROM AppNotification ORDER BY pk");
        if (!s.ok()) {
            result = sqlError(QStringLiteral("preparing AppNotification fetch"));
            return;
        }
        std::vector<AppNotification> rows;
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW) {
            AppNotification n;
            n.appVersionFrom = s.real(0);
            n.appVersionTo = s.real(1);
            n.id = s.text(2);
            n.title = s.text(3);
            n.message = s.text(4);
            n.category = s.text(5);
            n.type = s.text(6);
            // The stored number is an instant without a zone, so the value comes back in UTC
            // whatever zone it was saved with. NULL must stay no value; read as an integer it
            // would be 0, the epoch itself.
            if (!s.isNull(7)) n.createdAt = QDateTime::fromMSecsSinceEpoch(s.integer(7), Qt::UTC);
            n.ctaPrimaryAction = s.text(8);
            n.ctaPrimaryTitle = s.text(9);
            n.ctaPrimaryValue = s.text(10);
            n.ctaSecondaryTitle = s.text(11);
            n.ctaSecondaryAction = s.text(12);
            n.ctaSecondaryValue = s.text(13);
            n.icon = s.text(14);
            n.closed = s.integer(15) != 0;
            n.seen = s.integer(16) != 0;
            n.clicked = s.integer(17) != 0;
            n.username = s.text(18);
            rows.push_back(std::move(n));
        }
        if (rc != SQLITE_DONE)
            result = sqlError(QStringLiteral("fetching AppNotification"));
        else
            result = std::move(rows);
    });
    return result;
}

// Removes every row with this id. An id that is not stored is a success as well, since the DELETE
// then finishes with no rows changed.
Status CoreDataService::deleteNotification(const QString &id) {
    Status status = Ok{};
    performAndWait([&] {
        if (status = ensureOpen(); !status) return;
        Statement s(db_, "DELETE FROM AppNotification WHERE id = ?1");
        if (!s.ok()) {
            status = sqlError(QStringLiteral("preparing AppNotification delete"));
            return;
        }
        s.bind(1, std::optional<QString>(id));
        if (s.step() != SQLITE_DONE) status = sqlError(QStringLiteral("deleting AppNotification"));
    });
    return status;
}

} // namespace vorlan::errors
