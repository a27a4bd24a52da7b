#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/DefaultsRecovery.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::platform {

namespace {

// --- kinds -------------------------------------------------------------------

// Brings a value to one of the stored kinds (int → qint64, QStringList → list of
// texts, …). Returns an invalid QVariant when the value (or anything nested in
// it) has a kind that cannot be stored.
QVariant normalized(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return QVariant(static_cast<qint64>(value.toULongLong()));
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return {};
        return QVariant(static_cast<qint64>(v));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) return {};
        return QVariant(date);
    }
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &text : value.toStringList())
            list.append(QVariant(text));
        return QVariant(list);
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &element : value.toList()) {
            QVariant n = normalized(element);
            if (!n.isValid()) return {};
            list.append(n);
        }
        return QVariant(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            QVariant n = normalized(it.value());
            if (!n.isValid()) return {};
            map.insert(it.key(), n);
        }
        return QVariant(map);
    }
    default:
        return {};
    }
}

// --- file format -----------------------------------------------------------------
// {"format": 1, "values": {key: tagged}} where a tagged value is a one-member
// object naming its kind: {"bool": true}, {"integer": "42"} (text, so every
// qint64 survives), {"double": 1.5 or "nan"/"inf"/"-inf"}, {"text": "…"},
// {"data": base64}, {"date": milliseconds since 1970 as text},
// {"list": [tagged…]}, {"dictionary": {key: tagged}}. A large value lives in a
// file of its own beside the store (the store's path, a dot, then the name),
// holding the tagged value: {"file": "<32 hex digits>.value"}.

QJsonObject encode(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{QStringLiteral("bool"), value.toBool()}};
    case QMetaType::LongLong:
        return {{QStringLiteral("integer"), QString::number(value.toLongLong())}};
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d)) return {{QStringLiteral("double"), QStringLiteral("nan")}};
        if (std::isinf(d))
            return {{QStringLiteral("double"), d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
        return {{QStringLiteral("double"), d}};
    }
    case QMetaType::QString:
        return {{QStringLiteral("text"), value.toString()}};
    case QMetaType::QByteArray:
        return {{QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return {{QStringLiteral("date"), QString::number(value.toDateTime().toMSecsSinceEpoch())}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(encode(element));
        return {{QStringLiteral("list"), array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encode(it.value()));
        return {{QStringLiteral("dictionary"), object}};
    }
    default:
        return {}; // unreachable: values are normalised before they are stored
    }
}

// Invalid QVariant when the tagged value is malformed.
QVariant decode(const QJsonValue &json) {
    if (!json.isObject()) return {};
    const QJsonObject object = json.toObject();
    if (object.size() != 1) return {};
    const QString kind = object.begin().key();
    const QJsonValue v = object.begin().value();
    if (kind == QLatin1String("bool")) {
        if (!v.isBool()) return {};
        return QVariant(v.toBool());
    }
    if (kind == QLatin1String("integer")) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (!v.isString() || !ok) return {};
        return QVariant(n);
    }
    if (kind == QLatin1String("double")) {
        if (v.isDouble()) return QVariant(v.toDouble());
        const QString s = v.toString();
        if (s == QLatin1String("nan")) return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (s == QLatin1String("inf")) return QVariant(std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-inf")) return QVariant(-std::numeric_limits<double>::infinity());
        return {};
    }
    if (kind == QLatin1String("text")) {
        if (!v.isString()) return {};
        return QVariant(v.toString());
    }
    if (kind == QLatin1String("data")) {
        if (!v.isString()) return {};
        auto result =
            QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result) return {};
        return QVariant(*result);
    }
    if (kind == QLatin1String("date")) {
        bool ok = false;
        const qint64 ms = v.toString().toLongLong(&ok);
        if (!v.isString() || !ok) return {};
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    if (kind == QLatin1String("list")) {
        if (!v.isArray()) return {};
        QVariantList list;
        for (const QJsonValue &element : v.toArray()) {
            QVariant d = decode(element);
            if (!d.isValid()) return {};
            list.append(d);
        }
        return QVariant(list);
    }
    if (kind == QLatin1String("dictionary")) {
        if (!v.isObject()) return {};
        QVariantMap map;
        const QJsonObject members = v.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            QVariant d = decode(it.value());
            if (!d.isValid()) return {};
            map.insert(it.key(), d);
        }
        return QVariant(map);
    }
    return {};
}

// --- stores ----------------------------------------------------------------------

class MemoryDefaults : public UserDefaults {
public:
    QVariant object(const QString &key) const override {
        std::lock_guard lock(mutex_);
        refreshLocked();
        return objectLocked(key);
    }
    bool contains(const QString &key) const override {
        std::lock_guard lock(mutex_);
        refreshLocked();
        return containsLocked(key);
    }
    bool setObject(const QString &key, const QVariant &value) override {
        if (!value.isValid()) {
            remove(key);
            return true;
        }
        QVariant n = normalized(value);
        if (!n.isValid()) return false;
        std::lock_guard lock(mutex_);
        refreshLocked();
        storeLocked(key, std::move(n));
        changedLocked();
        return true;
    }
    void remove(const QString &key) override {
        std::lock_guard lock(mutex_);
        refreshLocked();
        if (removeLocked(key)) changedLocked();
    }
    QStringList keys() const override {
        std::lock_guard lock(mutex_);
        refreshLocked();
        return keysLocked();
    }

protected:
    // Hooks for the file store, called with the mutex held.
    virtual void refreshLocked() const {}
    virtual void changedLocked() {}
    virtual QVariant objectLocked(const QString &key) const { return values_.value(key); }
    virtual bool containsLocked(const QString &key) const { return values_.contains(key); }
    virtual void storeLocked(const QString &key, QVariant value) { values_.insert(key, std::move(value)); }
    virtual bool removeLocked(const QString &key) { return values_.remove(key) > 0; }
    virtual QStringList keysLocked() const { return values_.keys(); }

    mutable std::mutex mutex_;
    mutable QVariantMap values_;
};

// Identity of the file on disk; a rename by another writer changes the inode.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp &) const = default;

    // A link is the link itself: the store never reads or writes through one.
    static FileStamp of(const QString &path) {
        struct stat st {};
        FileStamp stamp;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return stamp;
    }
};

constexpr qint64 kMaxStoreBytes = 4 * 1024 * 1024;
// A value at least this large (roughly, as stored) lives in a file of its own
// beside the store and is read when asked for: caches of thousands of
// locations would otherwise outgrow the store, be rewritten with every
// setting and stay in memory for the life of the process.
constexpr qint64 kOwnFileBytes = 64 * 1024;
constexpr qint64 kMaxValueFileBytes = qint64(1) << 30;

// About the bytes a value takes in the store (base64 data, UTF-8 text).
qint64 storedSize(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().size() + 8;
    case QMetaType::QByteArray:
        return value.toByteArray().size() * 4 / 3 + 8;
    case QMetaType::QVariantList: {
        qint64 total = 8;
        for (const QVariant &element : value.toList())
            total += storedSize(element);
        return total;
    }
    case QMetaType::QVariantMap: {
        qint64 total = 8;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            total += it.key().size() + storedSize(it.value());
        return total;
    }
    default:
        return 16;
    }
}

// What is at a path, opened without waiting (a FIFO would hold the caller)
// and without following a link, and read only when it is a regular file of
// at most `maxBytes` (a device never ends); of a larger one only its start.
struct RegularFileRead {
    enum Problem { None, CannotOpen, NotRegular, TooLarge } problem = None;
    QByteArray bytes; // the first bytes only, when too large
    qint64 size = 0;  // the file's, when too large
    uid_t owner = 0;
    mode_t type = 0; // S_IFMT of what is there, when it is not a regular file
    int error = 0;   // errno, when it cannot be opened
};

RegularFileRead readRegularFile(const QString &path, qint64 maxBytes) {
    RegularFileRead read;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        read.problem = RegularFileRead::CannotOpen;
        read.error = errno;
        struct stat link {};
        // A link (ELOOP) is no regular file of ours: say what is there.
        if (::lstat(QFile::encodeName(path).constData(), &link) == 0 && !S_ISREG(link.st_mode)) {
            read.problem = RegularFileRead::NotRegular;
            read.type = link.st_mode & S_IFMT;
        }
        return read;
    }
    QFile file;
    struct stat info {};
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        if (!file.isOpen()) ::close(fd);
        read.problem = RegularFileRead::NotRegular;
        read.type = info.st_mode & S_IFMT;
        return read;
    }
    read.owner = info.st_uid;
    if (info.st_size > maxBytes) {
        read.problem = RegularFileRead::TooLarge;
        read.size = qint64(info.st_size);
        read.bytes = file.read(64);
        return read;
    }
    // Not read(maxBytes): QIODevice makes room for all of that up front.
    read.bytes = file.readAll().left(maxBytes + 1);
    return read;
}

QString fileTypeName(mode_t type) {
    switch (type) {
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFIFO:
        return QStringLiteral("a FIFO");
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFLNK:
        return QStringLiteral("a symbolic link");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("not a regular file");
    }
}

// Every store file begins with its format tag (the keys are written sorted),
// so one of ours that was cut short or damaged still does; any other file at
// the path is not the store's to move or replace.
bool beginsAsStoreFile(const QByteArray &bytes) {
    static const QRegularExpression start(QStringLiteral("^\\s*\\{\\s*\"format\"\\s*:\\s*1\\b"));
    return start.match(QString::fromLatin1(bytes.left(64))).hasMatch();
}

// Removes a file the store wrote beside it; anything but a regular file
// there (not followed through a link) is left.
void removeRegularFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(name.constData());
}

// The name of a value's own file: the key's hash, so any key makes a safe name.
QString ownFileName(const QString &key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".value");
}

bool isOwnFileName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}\\.value$"));
    return pattern.match(name).hasMatch();
}

// The whole store is one JSON document rewritten on each change (settings are
// small: a file over kMaxStoreBytes is set aside, not read). Changes made by
// another process are seen at the next access, so two writers lose each
// other's keys only when they write at the same moment.
class FileDefaults : public MemoryDefaults {
public:
    explicit FileDefaults(QString path) : path_(std::move(path)) {
        std::lock_guard lock(mutex_);
        loadLocked();
    }

    void sync() override {
        std::lock_guard lock(mutex_);
        if (dirty_)
            saveLocked();
        else
            refreshLocked();
    }

    std::optional<DefaultsReset> reset() const {
        std::lock_guard lock(mutex_);
        return reset_;
    }

    void keepDurably(const QString &suffix) {
        std::lock_guard lock(mutex_);
        refreshLocked();
        if (!durable_.contains(suffix)) durable_ << suffix;
        if (reset_) {
            // Whatever is missing now was lost with the store.
            const RegularFileRead durable = readRegularFile(durablePath(), kMaxStoreBytes);
            const QJsonObject kept = durable.problem == RegularFileRead::None
                                         ? QJsonDocument::fromJson(durable.bytes).object()
                                         : QJsonObject{};
            bool changed = false;
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                if (!it.key().endsWith(suffix) || values_.contains(it.key())) continue;
                const QVariant value = decode(it.value());
                if (!value.isValid()) continue;
                values_.insert(it.key(), value);
                reset_->restored << it.key();
                changed = true;
            }
            if (changed) {
                qWarning("UserDefaults: put back %s from %s", qPrintable(reset_->restored.join(QStringLiteral(", "))),
                         qPrintable(durablePath()));
                dirty_ = true;
                saveLocked();
            }
        }
        writeDurableLocked();
    }

protected:
    void changedLocked() override {
        dirty_ = true;
        saveLocked();
        writeDurableLocked();
    }

    QVariant objectLocked(const QString &key) const override {
        const auto own = ownFiles_.constFind(key);
        return own == ownFiles_.constEnd() ? values_.value(key) : readOwnFileLocked(*own);
    }
    bool containsLocked(const QString &key) const override {
        return values_.contains(key) || ownFiles_.contains(key);
    }
    void storeLocked(const QString &key, QVariant value) override {
        // Nothing is written beside a file the store left in place.
        if (storedSize(value) < kOwnFileBytes || leftInPlace_) {
            removeOwnFileLocked(key);
            values_.insert(key, std::move(value));
            return;
        }
        const QString name = ownFileName(key);
        const QByteArray bytes = QJsonDocument(encode(value)).toJson(QJsonDocument::Compact);
        if (const Status written = writeFileAtomically(ownFilePath(name), bytes, {.mode = 0600}); !written) {
            // Kept in the store itself rather than lost.
            qWarning("UserDefaults: cannot write %s", qPrintable(written.error().message));
            removeOwnFileLocked(key);
            values_.insert(key, std::move(value));
            return;
        }
        values_.remove(key);
        ownFiles_.insert(key, name);
    }
    bool removeLocked(const QString &key) override {
        const bool own = removeOwnFileLocked(key);
        return values_.remove(key) > 0 || own;
    }
    QStringList keysLocked() const override {
        QStringList keys = values_.keys() + ownFiles_.keys();
        keys.sort();
        return keys;
    }

    // Before each access, take in what another process wrote since we last
    // looked (one stat()); a change we could not write yet is kept instead.
    void refreshLocked() const override {
        if (!dirty_ && FileStamp::of(path_) != stamp_) loadLocked();
    }

private:
    void loadLocked() const {
        stamp_ = FileStamp::of(path_);
        values_.clear();
        ownFiles_.clear();
        leftInPlace_ = false;
        if (!stamp_.exists) return;
        // Read only at a settings store's size: a huge file would be read and
        // rewritten whole on every change.
        const RegularFileRead read = readRegularFile(path_, kMaxStoreBytes);
        switch (read.problem) {
        case RegularFileRead::None:
        case RegularFileRead::TooLarge:
            break;
        case RegularFileRead::CannotOpen:
            return leaveInPlaceLocked(
                QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(read.error))));
        case RegularFileRead::NotRegular:
            return leaveInPlaceLocked(
                QStringLiteral("is not a regular file (%1)").arg(fileTypeName(read.type)));
        }
        if (read.owner != ::geteuid())
            return leaveInPlaceLocked(QStringLiteral("belongs to another user (uid %1)").arg(read.owner));
        if (read.problem == RegularFileRead::TooLarge) {
            const QString why =
                QStringLiteral("is larger than a settings store may be (%1 bytes, at most %2)")
                    .arg(read.size)
                    .arg(kMaxStoreBytes);
            return beginsAsStoreFile(read.bytes)
                       ? setAsideLocked(why, true)
                       : leaveInPlaceLocked(why + QStringLiteral(" and is no settings file"));
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
        const QJsonObject root = document.object();
        if (error.error != QJsonParseError::NoError || !root.value(QStringLiteral("values")).isObject()) {
            if (!beginsAsStoreFile(read.bytes))
                return leaveInPlaceLocked(QStringLiteral("is not a settings file of this store"));
            setAsideLocked(QStringLiteral("is a damaged defaults file"), true);
            return;
        }
        const QJsonObject stored = root.value(QStringLiteral("values")).toObject();
        bool skipped = false;
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const QJsonObject tagged = it.value().toObject();
            if (const QString own = tagged.value(QStringLiteral("file")).toString();
                tagged.size() == 1 && isOwnFileName(own)) {
                ownFiles_.insert(it.key(), own);
                continue;
            }
            QVariant value = decode(it.value());
            if (value.isValid()) {
                values_.insert(it.key(), value);
            } else {
                skipped = true;
                if (!reset_) reset_.emplace();
                reset_->keys << it.key();
                qWarning("UserDefaults: skipping malformed value of %s in %s", qPrintable(it.key()),
                         qPrintable(path_));
            }
        }
        // The next write drops what could not be read: keep a copy of the whole.
        if (skipped) setAsideLocked(QStringLiteral("has values that cannot be read"), false);
    }

    // Anything at the path that is not a file this store wrote (a device, a
    // FIFO, a folder, a link, another user's file, a file of another program)
    // is neither read, moved, replaced nor written beside: the settings start
    // from their defaults and live in memory while it is there.
    void leaveInPlaceLocked(const QString &why) const {
        leftInPlace_ = true;
        if (!reset_) reset_.emplace();
        reset_->wholeStore = true;
        reset_->leftInPlace = path_;
        qWarning("UserDefaults: %s %s; left it as it is and started from defaults, kept in memory only "
                 "(nothing is saved while it is there)",
                 qPrintable(path_), qPrintable(why));
    }

    // Whether the store may write its file now: nothing is there, or what is
    // there is a regular file of this user's that the store did not leave in
    // place. Something else that took the path meanwhile is left in place.
    bool mayWriteLocked() {
        const FileStamp now = FileStamp::of(path_);
        if (!now.exists) {
            leftInPlace_ = false;
            return true;
        }
        if (leftInPlace_) return false;
        struct stat info {};
        if (::lstat(QFile::encodeName(path_).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid())
            return true;
        leaveInPlaceLocked(QStringLiteral("was replaced by %1")
                               .arg(S_ISREG(info.st_mode) ? QStringLiteral("another user's file")
                                                          : fileTypeName(info.st_mode & S_IFMT)));
        stamp_ = now;
        return false;
    }

    // Keeps a file of the store's that could not be read (whole or in part)
    // beside it under a dated name, so a later write never replaces what may
    // still be recovered. `move`: the file is moved away (we start from
    // defaults); otherwise a copy is kept.
    void setAsideLocked(const QString &why, bool move) const {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = QStringLiteral("%1.unreadable-%2").arg(path_, stamp);
        for (int n = 2; QFile::exists(aside); ++n)
            aside = QStringLiteral("%1.unreadable-%2-%3").arg(path_, stamp).arg(n);
        const bool kept = move ? QFile::rename(path_, aside) : QFile::copy(path_, aside);
        if (!reset_) reset_.emplace();
        if (move) reset_->wholeStore = true;
        if (kept) reset_->keptAs = aside;
        if (kept) {
            qWarning("UserDefaults: %s %s; kept it as %s%s", qPrintable(path_), qPrintable(why),
                     qPrintable(aside), move ? " and started from defaults" : "");
        } else {
            qWarning("UserDefaults: %s %s and could not be kept aside as %s", qPrintable(path_), qPrintable(why),
                     qPrintable(aside));
        }
        if (move) stamp_ = FileStamp::of(path_);
    }

    void saveLocked() {
        QJsonObject stored;
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            stored.insert(it.key(), encode(it.value()));
        for (auto it = ownFiles_.cbegin(); it != ownFiles_.cend(); ++it)
            stored.insert(it.key(), QJsonObject{{QStringLiteral("file"), *it}});
        const QJsonObject root{{QStringLiteral("format"), 1}, {QStringLiteral("values"), stored}};
        const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
        if (!mayWriteLocked()) return; // stays dirty: kept in memory

        // Session tokens live here too: owner-only.
        if (const Status written = writeFileAtomically(path_, bytes, {.mode = 0600}); !written) {
            qWarning("UserDefaults: cannot write %s", qPrintable(written.error().message));
            return; // stays dirty; the next change or sync() tries again
        }
        dirty_ = false;
        stamp_ = FileStamp::of(path_);
    }

    QString durablePath() const { return path_ + QStringLiteral(".durable"); }
    QString ownFilePath(const QString &name) const { return path_ + QLatin1Char('.') + name; }

    // A value kept in its own file; none (with a warning) when it cannot be read.
    QVariant readOwnFileLocked(const QString &name) const {
        const QString path = ownFilePath(name);
        const RegularFileRead read = readRegularFile(path, kMaxValueFileBytes);
        if (read.problem != RegularFileRead::None) {
            qWarning("UserDefaults: the value in %s cannot be read", qPrintable(path));
            return {};
        }
        const QVariant value = decode(QJsonDocument::fromJson(read.bytes).object());
        if (!value.isValid()) qWarning("UserDefaults: the value in %s is malformed", qPrintable(path));
        return value;
    }

    bool removeOwnFileLocked(const QString &key) {
        const auto own = ownFiles_.constFind(key);
        if (own == ownFiles_.constEnd()) return false;
        removeRegularFile(ownFilePath(*own));
        ownFiles_.erase(own);
        return true;
    }

    // The durable values, written only when they changed.
    void writeDurableLocked() {
        if (durable_.isEmpty() || leftInPlace_) return;
        QJsonObject kept;
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            if (std::any_of(durable_.cbegin(), durable_.cend(),
                            [&](const QString &suffix) { return it.key().endsWith(suffix); }))
                kept.insert(it.key(), encode(it.value()));
        if (durableWritten_ && kept == *durableWritten_) return;
        if (const Status written =
                writeFileAtomically(durablePath(), QJsonDocument(kept).toJson(QJsonDocument::Compact), {.mode = 0600});
            !written) {
            qWarning("UserDefaults: cannot write %s", qPrintable(written.error().message));
            return;
        }
        durableWritten_ = kept;
    }

    const QString path_;
    // Keys whose values live in files of their own, with the file's name.
    mutable QHash<QString, QString> ownFiles_;
    mutable FileStamp stamp_;
    // What is at the path is not the store's: nothing is written.
    mutable bool leftInPlace_ = false;
    bool dirty_ = false;
    mutable std::optional<DefaultsReset> reset_;
    QStringList durable_;
    std::optional<QJsonObject> durableWritten_;
};

QString standardPath() {
    const QString overridden = qEnvironmentVariable("VORLAN_DEFAULTS_PATH");
    if (!overridden.isEmpty()) return overridden;
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/VORLANVPN/defaults.json");
}

std::mutex standardMutex;
std::shared_ptr<UserDefaults> &standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

} // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    auto &slot = standardSlot();
    if (!slot) slot = atPath(standardPath());
    return slot;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    standardSlot() = std::move(defaults);
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
    return std::make_shared<MemoryDefaults>();
}

std::shared_ptr<UserDefaults> UserDefaults::atPath(const QString &filePath) {
    return std::make_shared<FileDefaults>(filePath);
}

std::optional<DefaultsReset> resetOf(const UserDefaults &defaults) {
    const auto *file = dynamic_cast<const FileDefaults *>(&defaults);
    return file ? file->reset() : std::nullopt;
}

void keepDurably(UserDefaults &defaults, const QString &suffix) {
    if (auto *file = dynamic_cast<FileDefaults *>(&defaults)) file->keepDurably(suffix);
}

// --- typed access ------------------------------------------------------------------

namespace {
template <class T> std::optional<T> typed(const QVariant &value, QMetaType::Type kind) {
    if (value.typeId() != kind) return std::nullopt;
    return value.value<T>();
}
} // namespace

bool UserDefaults::boolForKey(const QString &key) const {
    return typed<bool>(object(key), QMetaType::Bool).value_or(false);
}
qint64 UserDefaults::integerForKey(const QString &key) const {
    return typed<qint64>(object(key), QMetaType::LongLong).value_or(0);
}
double UserDefaults::doubleForKey(const QString &key) const {
    return typed<double>(object(key), QMetaType::Double).value_or(0.0);
}
std::optional<QString> UserDefaults::stringForKey(const QString &key) const {
    return typed<QString>(object(key), QMetaType::QString);
}
std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const {
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
std::optional<QDateTime> UserDefaults::dateForKey(const QString &key) const {
    return typed<QDateTime>(object(key), QMetaType::QDateTime);
}
std::optional<QVariantList> UserDefaults::arrayForKey(const QString &key) const {
    return typed<QVariantList>(object(key), QMetaType::QVariantList);
}
std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString &key) const {
    return typed<QVariantMap>(object(key), QMetaType::QVariantMap);
}
std::optional<QStringList> UserDefaults::stringArrayForKey(const QString &key) const {
    const auto list = arrayForKey(key);
    if (!list) return std::nullopt;
    QStringList texts;
    for (const QVariant &element : *list) {
        if (element.typeId() != QMetaType::QString) return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

void UserDefaults::setBool(const QString &key, bool value) {
    setObject(key, QVariant(value));
}
void UserDefaults::setInteger(const QString &key, qint64 value) {
    setObject(key, QVariant(value));
}
void UserDefaults::setDouble(const QString &key, double value) {
    setObject(key, QVariant(value));
}

namespace {
template <class T> QVariant optionalVariant(const std::optional<T> &value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}
} // namespace

void UserDefaults::setString(const QString &key, const std::optional<QString> &value) {
    setObject(key, optionalVariant(value));
}
void UserDefaults::setData(const QString &key, const std::optional<QByteArray> &value) {
    setObject(key, optionalVariant(value));
}
void UserDefaults::setDate(const QString &key, const std::optional<QDateTime> &value) {
    setObject(key, optionalVariant(value));
}
void UserDefaults::setArray(const QString &key, const std::optional<QVariantList> &value) {
    setObject(key, optionalVariant(value));
}
void UserDefaults::setDictionary(const QString &key, const std::optional<QVariantMap> &value) {
    setObject(key, optionalVariant(value));
}
void UserDefaults::setStringArray(const QString &key, const std::optional<QStringList> &value) {
    setObject(key, optionalVariant(value));
}

} // namespace vorlan::platform
