/*
 * Loads the property list of one resource folder into Qt variants and answers key and file lookups
 * against that folder. Construction does the reading: the file's bytes go through libplist into a
 * node tree, which is copied recursively into variants and then freed. After that an instance does
 * not change, and the lookups are const. The process-wide instance is the only shared state here;
 * it sits in a slot behind a mutex and is built on first request unless one was put there before.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QtDebug>
#include <limits>
#include <mutex>
#include <plist/plist.h>

#ifndef VORLAN_BUNDLE_DIR_DEFAULT
#define VORLAN_BUNDLE_DIR_DEFAULT ""
#endif

namespace vorlan::platform {

namespace {

// Property-list dates count seconds from 2001-01-01 UTC.
constexpr qint64 kPlistEpochOffsetSeconds = 978307200;

// Recurses through arrays and dictionaries. The node is only borrowed, while strings and bytes are
// copied out, so the caller may free the tree as soon as this returns.
QVariant toVariant(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        // libplist keeps negative integers as their two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes, qsizetype(length)));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // The offset is 64-bit, so the sum is too. With 86400 seconds and 250000 micros this gives
        // (978307200 + 86400) * 1000 + 250 = 978393600250 ms.
        const qint64 ms = (kPlistEpochOffsetSeconds + seconds) * 1000 + micros / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            QVariant element = toVariant(plist_array_get_item(node, i));
            // Elements without a stored kind are left out, so later ones move up: [1, null, 2]
            // becomes a list of two.
            if (element.isValid()) list.append(element);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary. The keys and the iterator are the
            // caller's to free; the values still belong to the tree.
            if (!key) break;
            QVariant converted = toVariant(value);
            if (converted.isValid()) map.insert(QString::fromUtf8(key), converted);
            free(key);
        }
        free(it);
        return QVariant(map);
    }
    default: // keys, UIDs and nulls have no stored kind
        return {};
    }
}

std::mutex mainMutex;
// Hold mainMutex while using the returned reference. The slot is created on first call, so it is
// ready even during static initialisation.
std::shared_ptr<const Bundle> &mainSlot() {
    static std::shared_ptr<const Bundle> slot;
    return slot;
}

} // namespace

QVariant Bundle::variantFromPlist(const QByteArray &data) {
    // libplist takes a 32-bit length, so larger input is refused before the cast below could cut
    // it short.
    if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max()) return {};
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root) return {};
    QVariant result = toVariant(root);
    plist_free(root);
    return result;
}

// Either failure leaves info_ unset: object() then finds nothing, but resourcePath() still works,
// as it needs only the folder.
Bundle::Bundle(QString directory) : directory_(std::move(directory)) {
    QFile file(QDir(directory_).filePath(QStringLiteral("Info.plist")));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Bundle: no Info.plist in %s", qPrintable(directory_));
        return;
    }
    const QVariant root = variantFromPlist(file.readAll());
    if (root.typeId() != QMetaType::QVariantMap) {
        qWarning("Bundle: %s is not a property-list dictionary", qPrintable(file.fileName()));
        return;
    }
    info_ = root.toMap();
}

QString Bundle::defaultDirectory() {
    const QString fromEnvironment = qEnvironmentVariable("VORLAN_BUNDLE_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    // applicationDirPath() needs an application object, so without one the installed folder is not
    // tried.
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/vorlan"));
        if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    }
    return QStringLiteral(VORLAN_BUNDLE_DIR_DEFAULT);
}

std::shared_ptr<const Bundle> Bundle::main() {
    std::lock_guard lock(mainMutex);
    auto &slot = mainSlot();
    // Built under the lock, so first callers racing each other get the same instance. After
    // setMain() with null, the next call builds the default again.
    if (!slot) slot = std::make_shared<const Bundle>(defaultDirectory());
    return slot;
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard lock(mainMutex);
    mainSlot() = std::move(bundle);
}

QVariant Bundle::object(const QString &infoDictionaryKey) const {
    if (!info_) return {};
    return info_->value(infoDictionaryKey);
}

QString Bundle::resourcePath(const QString &name, const QString &type) const {
    if (name.isEmpty()) return {};
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString candidate = QDir(directory_).filePath(fileName);
    // A folder of that name does not count as a resource.
    return QFileInfo(candidate).isFile() ? candidate : QString();
}

} // namespace vorlan::platform
