#pragma once
// The application bundle (stands in for the other platform's bundle): a folder
// holding the real Info.plist and the resources. Info.plist values come back as
// the kinds UserDefaults stores: bool, qint64, double, QString, QByteArray,
// QDateTime (UTC), QVariantList and QVariantMap. Immutable; safe from any thread.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace vorlan::platform {

class Bundle {
public:
    // Reads `<directory>/Info.plist` (XML or binary) once, now.
    explicit Bundle(QString directory);

    // The application's bundle. Unless replaced with setMain(), its folder is
    // $VORLAN_BUNDLE_DIR, else `<executable dir>/../share/vorlan` when that
    // exists, else the source tree's app/resources.
    static std::shared_ptr<const Bundle> main();
    static void setMain(std::shared_ptr<const Bundle> bundle);
    static QString defaultDirectory();

    QString path() const { return directory_; }
    // No value when Info.plist is missing, unreadable or not a dictionary.
    const std::optional<QVariantMap> &infoDictionary() const { return info_; }
    // Invalid QVariant when absent.
    QVariant object(const QString &infoDictionaryKey) const;
    // `<path>/<name>.<type>` (or `<path>/<name>` with an empty type) when that
    // file exists; empty otherwise.
    QString resourcePath(const QString &name, const QString &type = {}) const;

    // Converts a property list (XML or binary) to a QVariant of the kinds above;
    // invalid when the data is not a property list.
    static QVariant variantFromPlist(const QByteArray &data);

private:
    QString directory_;
    std::optional<QVariantMap> info_;
};

} // namespace vorlan::platform
