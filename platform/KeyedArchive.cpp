// Encoder half of the keyed archive: a QVariant tree into the binary plist
// that "NSKeyedArchiver" writes. The decoder lives in KeyedArchiveUnarchiver.cpp.
#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <QHash>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace vorlan::platform {
namespace {

// Deep enough for any value we store; stops a runaway recursion on absurd input.
constexpr int kMaxEncodeDepth = 256;

// plist_t is a bare void pointer, hence the custom deleter. plist_free takes the whole subtree
// with it, so a node must leave its PlistPtr through release() when it is attached to a parent,
// which owns it from then on.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error encodeError(const QString &message) {
    return Error{QString::fromLatin1(KeyedArchive::kErrorDomain), KeyedArchive::EncodeFailed, message};
}

// NSDate counts seconds from this instant in UTC, so "NS.time" is 0 here and negative for earlier
// dates.
QDateTime referenceDate() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Builds the flat object table. The encode functions put a value's nodes into objects_ and report
// its slot through `uid`; containers store those numbers, not the nodes, so the nesting lives in
// the references alone. After an error the table may still hold placeholders from reserve(), so
// the encoder has to be thrown away, as archive() does.
class Encoder {
public:
    // Slot 0 has to be "$null" before anything else is appended, because encode() answers uid 0
    // for nil without adding a node.
    Encoder() { objects_.emplace_back(plist_new_string("$null")); }

    std::optional<Error> encodeRoot(const QVariant &root, uint64_t *uid) { return encode(root, 0, uid); }

    // Hands the $objects array to the caller. Built only now, in one pass:
    // libplist 2.2 counts and indexes an array by walking it.
    plist_t takeObjects() {
        plist_t array = plist_new_array();
        for (PlistPtr &object : objects_)
            plist_array_append_item(array, object.release());
        // classes_ keeps its old uids, which match nothing once the table is gone, so no further
        // value can be encoded after this call.
        objects_.clear();
        return array;
    }

private:
    // Takes ownership of `node`. Slots are not removed or reordered while encoding, so the
    // returned uid stays good; the first call returns 1, after "$null".
    uint64_t append(plist_t node) {
        objects_.emplace_back(node);
        return objects_.size() - 1;
    }

    // Containers take their slot before their children, as the system archiver does.
    uint64_t reserve() { return append(plist_new_bool(0)); }
    // Resetting the slot frees the placeholder boolean. The slot is found by number since encoding
    // the children may have made the vector reallocate.
    void fill(uint64_t uid, plist_t node) {
        objects_[uid].reset(node);
    }

    // Appends a class entry the first time a name is met and returns the same uid afterwards; the
    // hierarchy passed with later calls is ignored. For an empty list inside a list, the outer
    // list takes slot 1, the inner one 2 and the NSArray entry 3, which both then refer to.
    uint64_t classUid(const QString &className, const QStringList &hierarchy) {
        const auto found = classes_.constFind(className);
        if (found != classes_.constEnd()) return found.value();
        plist_t cls = plist_new_dict();
        plist_dict_set_item(cls, "$classname", plist_new_string(className.toUtf8().constData()));
        plist_t chain = plist_new_array();
        for (const QString &name : hierarchy)
            plist_array_append_item(chain, plist_new_string(name.toUtf8().constData()));
        plist_dict_set_item(cls, "$classes", chain);
        const uint64_t uid = append(cls);
        classes_.insert(className, uid);
        return uid;
    }

    std::optional<Error> encodeText(const QString &text, uint64_t *uid) {
        // libplist takes C strings; an embedded NUL would silently cut the text.
        if (text.contains(QChar(0))) return encodeError(QStringLiteral("text with a NUL character"));
        *uid = append(plist_new_string(text.toUtf8().constData()));
        return std::nullopt;
    }

    std::optional<Error> encodeList(const QVariantList &list, int depth, uint64_t *uid) {
        *uid = reserve();
        // Owned here so that the early return below frees the references collected so far.
        PlistPtr refs(plist_new_array());
        for (const QVariant &item : list) {
            uint64_t child = 0;
            if (auto error = encode(item, depth + 1, &child)) return error;
            plist_array_append_item(refs.get(), plist_new_uid(child));
        }
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "NS.objects", refs.release());
        plist_dict_set_item(dict, "$class",
                            plist_new_uid(classUid(QStringLiteral("NSArray"),
                                                   {QStringLiteral("NSArray"), QStringLiteral("NSObject")})));
        fill(*uid, dict);
        return std::nullopt;
    }

    // Keys and values become two parallel arrays matched by position, so both references are
    // appended together after both encodes have succeeded. For {"a": 1} as root, the dictionary is
    // slot 1, the key 2, the value 3 and the class entry 4. Pairs follow the map's sorted key
    // order.
    std::optional<Error> encodeMap(const QVariantMap &map, int depth, uint64_t *uid) {
        *uid = reserve();
        PlistPtr keys(plist_new_array());
        PlistPtr values(plist_new_array());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            uint64_t key = 0;
            if (auto error = encodeText(it.key(), &key)) return error;
            uint64_t value = 0;
            if (auto error = encode(it.value(), depth + 1, &value)) return error;
            plist_array_append_item(keys.get(), plist_new_uid(key));
            plist_array_append_item(values.get(), plist_new_uid(value));
        }
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "NS.keys", keys.release());
        plist_dict_set_item(dict, "NS.objects", values.release());
        plist_dict_set_item(
            dict, "$class",
            plist_new_uid(classUid(QStringLiteral("NSDictionary"),
                                   {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")})));
        fill(*uid, dict);
        return std::nullopt;
    }

    std::optional<Error> encodeDate(const QDateTime &date, uint64_t *uid) {
        if (!date.isValid()) return encodeError(QStringLiteral("invalid date"));
        // One and a half seconds past the reference date gives 1500 ms and so 1.5; the fraction is
        // kept to the millisecond.
        const double seconds = static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "NS.time", plist_new_real(seconds));
        plist_dict_set_item(dict, "$class",
                            plist_new_uid(classUid(QStringLiteral("NSDate"),
                                                   {QStringLiteral("NSDate"), QStringLiteral("NSObject")})));
        *uid = append(dict);
        return std::nullopt;
    }

    // Fields sit directly in the instance's dictionary under their own names, each as a reference,
    // even for numbers and booleans. The class is declared with NSObject as its one ancestor.
    std::optional<Error> encodeObject(const ArchivedObject &object, int depth, uint64_t *uid) {
        if (object.className.isEmpty() || object.className.contains(QChar(0)))
            return encodeError(QStringLiteral("object without a class name"));
        *uid = reserve();
        PlistPtr dict(plist_new_dict());
        for (auto it = object.fields.constBegin(); it != object.fields.constEnd(); ++it) {
            // "$class" is the archive's own key; a field of that name would replace it.
            if (it.key() == QLatin1String("$class") || it.key().contains(QChar(0)))
                return encodeError(QStringLiteral("field name not allowed: %1").arg(it.key()));
            uint64_t value = 0;
            if (auto error = encode(it.value(), depth + 1, &value)) return error;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), plist_new_uid(value));
        }
        plist_dict_set_item(
            dict.get(), "$class",
            plist_new_uid(classUid(object.className, {object.className, QStringLiteral("NSObject")})));
        fill(*uid, dict.release());
        return std::nullopt;
    }

    std::optional<Error> encode(const QVariant &value, int depth, uint64_t *uid) {
        // The root is depth 0, so depth 256 still passes and 257 is refused. The decoder's
        // kMaxDepth sets the same bound; raising this one alone would produce archives that the
        // decoder rejects.
        if (depth > kMaxEncodeDepth) return encodeError(QStringLiteral("value nested too deeply"));
        if (!value.isValid()) {
            *uid = 0;
            return std::nullopt;
        }
        const int type = value.metaType().id();
        // The id of a registered custom type is known at run time, so it cannot be a case label in
        // the switch.
        if (type == qMetaTypeId<ArchivedObject>())
            return encodeObject(value.value<ArchivedObject>(), depth, uid);
        switch (type) {
        case QMetaType::Nullptr:
            *uid = 0;
            return std::nullopt;
        case QMetaType::Bool:
            *uid = append(plist_new_bool(value.toBool() ? 1 : 0));
            return std::nullopt;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
            // Negative values are written as eight-byte integers, which readers take as signed.
            *uid = append(plist_new_uint(static_cast<uint64_t>(value.toLongLong())));
            return std::nullopt;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar: {
            const qulonglong number = value.toULongLong();
            // The decoder reads integers as qint64, so 2^63 and above would come back negative;
            // 9223372036854775807 is the largest value accepted.
            if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return encodeError(QStringLiteral("integer out of range"));
            *uid = append(plist_new_uint(number));
            return std::nullopt;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            *uid = append(plist_new_real(value.toDouble()));
            return std::nullopt;
        case QMetaType::QString:
            return encodeText(value.toString(), uid);
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            *uid = append(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
            return std::nullopt;
        }
        case QMetaType::QDateTime:
            return encodeDate(value.toDateTime(), uid);
        case QMetaType::QVariantList:
        // toList() turns a QStringList into a list of QString variants, so it is archived as a
        // plain NSArray and comes back as a QVariantList.
        case QMetaType::QStringList:
            return encodeList(value.toList(), depth, uid);
        case QMetaType::QVariantMap:
            return encodeMap(value.toMap(), depth, uid);
        default:
            return encodeError(
                QStringLiteral("cannot archive a value of type %1").arg(QLatin1String(value.typeName())));
        }
    }

    std::vector<PlistPtr> objects_; // "$objects", by uid
    QHash<QString, uint64_t> classes_;
};

} // namespace

// Encodes first and builds the envelope around the result: "$top" names the root by uid,
// "$objects" holds the table. An invalid root adds nothing and points at uid 0.
Result<QByteArray> KeyedArchive::archive(const QVariant &root) {
    Encoder encoder;
    uint64_t rootUid = 0;
    if (auto error = encoder.encodeRoot(root, &rootUid)) return *error;

    PlistPtr top(plist_new_dict());
    plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t topRef = plist_new_dict();
    plist_dict_set_item(topRef, "root", plist_new_uid(rootUid));
    plist_dict_set_item(top.get(), "$top", topRef);
    plist_dict_set_item(top.get(), "$objects", encoder.takeObjects());

    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(top.get(), &bytes, &length);
    if (!bytes) return encodeError(QStringLiteral("the property list could not be written"));
    // QByteArray copies the bytes, so libplist's buffer can be released right after.
    QByteArray out(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return out;
}

} // namespace vorlan::platform
