#pragma once
// Typed key-value settings store (stands in for the other platform's user defaults).
//
// Values keep their kind across a restart: bool, integer, double, text, bytes,
// date, list and dictionary (lists and dictionaries nest these kinds). A typed
// getter returns its default (or no value) when the stored value has another
// kind; it never converts between kinds. Safe to use from any thread.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace vorlan::platform {

class UserDefaults {
public:
    // The process-wide store ("standard user defaults"). Unless replaced with
    // setStandard(), it is a file store in the user's XDG config folder.
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    // A store kept only in memory (tests, throw-away suites).
    static std::shared_ptr<UserDefaults> inMemory();
    // A store persisted in `filePath`; writes are atomic (temp file + rename).
    static std::shared_ptr<UserDefaults> atPath(const QString &filePath);

    virtual ~UserDefaults() = default;

    // Raw access. A QVariant holds one of: bool, qint64, double, QString,
    // QByteArray, QDateTime, QVariantList, QVariantMap. Other kinds are refused.
    virtual QVariant object(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;
    // Stores `value`; an invalid (null) QVariant removes the key. Returns false
    // when the value has a kind that cannot be stored (nothing is written then).
    virtual bool setObject(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
    // Writes pending changes to disk (no-op for memory stores).
    virtual void sync() {}

    // Typed readers: false / 0 / 0.0 or no value when absent or of another kind.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    std::optional<QString> stringForKey(const QString &key) const;
    std::optional<QByteArray> dataForKey(const QString &key) const;
    std::optional<QDateTime> dateForKey(const QString &key) const;
    std::optional<QVariantList> arrayForKey(const QString &key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString &key) const;
    // A list whose every element is a text; no value otherwise.
    std::optional<QStringList> stringArrayForKey(const QString &key) const;

    // Typed writers; an absent optional removes the key.
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const std::optional<QString> &value);
    void setData(const QString &key, const std::optional<QByteArray> &value);
    void setDate(const QString &key, const std::optional<QDateTime> &value);
    void setArray(const QString &key, const std::optional<QVariantList> &value);
    void setDictionary(const QString &key, const std::optional<QVariantMap> &value);
    void setStringArray(const QString &key, const std::optional<QStringList> &value);
};

} // namespace vorlan::platform
