// Decoder half of the keyed archive. The input comes from files and from other
// processes, so every reference is bounds-checked, every node's type is checked
// before it is read, cycles and deep nesting are refused, and the size of the
// decoded tree is bounded (shared references could otherwise expand it
// exponentially).
#include "platform/KeyedArchive.h"

#include <QDateTime>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace vorlan::platform {
namespace {

constexpr qsizetype kMaxArchiveBytes = 8 * 1024 * 1024;
constexpr int kMaxDepth = 256;
// Values in the decoded tree, counting a shared object once per reference.
constexpr quint64 kMaxDecodedValues = 1'000'000;

// Frees a node with everything below it, so a PlistPtr may hold the parsed list or the copies made
// by takeArrayItems(), but not a node looked up in a dictionary or array, which stays with its
// parent.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error corrupt(const QString &message) {
    return Error{QString::fromLatin1(KeyedArchive::kErrorDomain), KeyedArchive::Corrupt, message};
}

// A missing dictionary entry comes back from libplist as null, so this test covers both absence
// and wrong type; callers rely on that before they use a typed getter.
bool isType(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}

QString stringValue(plist_t node) {
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    if (!text) return QString();
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

QString baseClassName(const QString &name) {
    if (name == QLatin1String("NSMutableArray")) return QStringLiteral("NSArray");
    if (name == QLatin1String("NSMutableDictionary")) return QStringLiteral("NSDictionary");
    if (name == QLatin1String("NSMutableString")) return QStringLiteral("NSString");
    if (name == QLatin1String("NSMutableData")) return QStringLiteral("NSData");
    return name;
}

// libplist 2.2 parses nested containers recursively and expands shared references
// into copies, so a small hostile file can exhaust the stack or grow without bound
// inside plist_from_bin. The object table is walked here first (without recursion)
// and deep, cyclic or expanding structures are refused before libplist sees them.
constexpr int kMaxPlistDepth = 64; // keyed archives are flat: four levels in practice
constexpr uint64_t kMaxPlistObjects = 1'000'000;
constexpr uint64_t kMaxPlistExpanded = 2'000'000; // nodes libplist would build

// Big-endian, as binary property lists store numbers; {0x01, 0x02} gives 0x0102 = 258. `size` may
// be at most 8, or the top bytes would be shifted out, and the caller must have checked that the
// bytes are inside the buffer.
uint64_t readBigEndian(const uint8_t *bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Checks the raw bytes without building nodes. run() takes the geometry from the trailer, walk()
// follows references from the top object, and sized(), children() and checkKey() read single
// objects for it. The buffer is borrowed, so the QByteArray has to live until run() returns.
// Objects that cannot be reached from the top one are not looked at.
class BinaryLayoutCheck {
public:
    explicit BinaryLayoutCheck(const QByteArray &data)
        : bytes_(reinterpret_cast<const uint8_t *>(data.constData())),
          length_(static_cast<uint64_t>(data.size())) {}

    std::optional<Error> run() {
        // Eight bytes of magic plus the 32-byte trailer; with less, the trailer pointer would
        // start inside the header or before the buffer.
        if (length_ < 8 + 32) return corrupt(QStringLiteral("truncated property list"));
        const uint8_t *trailer = bytes_ + length_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = readBigEndian(trailer + 8, 8);
        const uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        end_ = length_ - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return corrupt(QStringLiteral("bad property list trailer"));
        if (count_ == 0 || count_ > kMaxPlistObjects || top >= count_)
            return corrupt(QStringLiteral("bad property list object count"));
        // The count is capped above, so the product is at most 8,000,000 and cannot overflow;
        // testing tableOffset_ against end_ first keeps the subtraction from wrapping below zero.
        // After this, any object number below count_ has its table entry inside the buffer.
        if (tableOffset_ < 8 || tableOffset_ > end_ || count_ * offsetSize_ > end_ - tableOffset_)
            return corrupt(QStringLiteral("bad property list offset table"));
        return walk(top);
    }

private:
    // One open object on the explicit stack of walk(). A scalar keeps `count` at 0 and so closes
    // on the next round with depth 1 and size 1.
    struct Frame {
        uint64_t object = 0;
        uint64_t refs = 0;  // position of the first reference
        uint64_t count = 0; // references
        uint64_t keys = 0;  // the first `keys` references name dictionary keys
        uint64_t next = 0;
        uint32_t deepest = 0; // deepest child so far
        uint64_t size = 1;    // nodes in this subtree once expanded
    };
    enum State : uint8_t { Fresh, InProgress, Done };

    // An object's marker, its element count and where its elements start.
    struct Sized {
        unsigned kind = 0;
        uint64_t count = 0;
        uint64_t pos = 0;
    };
    // Looks the object up in the offset table and splits its marker byte: high half the kind, low
    // half the count. For counted kinds a low half of 15 means the count follows as an integer
    // object, so 0xDF 0x10 0x14 is a dictionary of 20 pairs. `object` must be below count_. On
    // success out->pos is at most end_, which lets callers subtract it from end_.
    std::optional<Error> sized(uint64_t object, Sized *out) const {
        const uint64_t offset = readBigEndian(bytes_ + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= end_) return corrupt(QStringLiteral("object offset out of range"));
        const uint8_t marker = bytes_[offset];
        out->kind = marker >> 4;
        out->count = marker & 0x0F;
        out->pos = offset + 1;
        const bool counted = (out->kind >= 0x4 && out->kind <= 0x7) || (out->kind >= 0xA && out->kind <= 0xD);
        if (counted && out->count == 0x0F) {
            const uint64_t pos = out->pos;
            if (pos >= end_ || (bytes_[pos] >> 4) != 0x1 || (bytes_[pos] & 0x0F) > 3)
                return corrupt(QStringLiteral("bad object size"));
            const unsigned size = 1u << (bytes_[pos] & 0x0F);
            if (end_ - pos - 1 < size) return corrupt(QStringLiteral("bad object size"));
            out->count = readBigEndian(bytes_ + pos + 1, size);
            out->pos = pos + 1 + size;
        }
        return std::nullopt;
    }

    // The references an object holds (none for scalars).
    std::optional<Error> children(uint64_t object, Frame *frame) const {
        Sized container;
        if (auto error = sized(object, &container)) return error;
        frame->object = object;
        const unsigned kind = container.kind;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return std::nullopt;
        uint64_t count = container.count;
        if (kind == 0xD) {
            // Capping the count before it is doubled keeps the doubling from overflowing; a count
            // of 2^63 would otherwise become 0 and pass.
            if (count > end_) return corrupt(QStringLiteral("container larger than the file"));
            frame->keys = count;
            count *= 2; // keys, then values
        }
        // Dividing instead of multiplying avoids overflow for the same reason. With 2-byte
        // references and 100 bytes left, 50 references fit and 51 are refused.
        if (count > (end_ - container.pos) / refSize_)
            return corrupt(QStringLiteral("container larger than the file"));
        frame->refs = container.pos;
        frame->count = count;
        return std::nullopt;
    }

    // libplist asserts (and so aborts) on a dictionary key holding a NUL character.
    std::optional<Error> checkKey(uint64_t object) const {
        Sized key;
        if (auto error = sized(object, &key)) return error;
        // Kind 5 holds one byte per character, kind 6 two; the unit turns the character count into
        // bytes.
        const uint64_t unit = key.kind == 0x5 ? 1 : key.kind == 0x6 ? 2 : 0;
        if (unit == 0) return corrupt(QStringLiteral("dictionary key is not text"));
        if (key.count > (end_ - key.pos) / unit) return corrupt(QStringLiteral("key larger than the file"));
        for (uint64_t i = 0; i < key.count; ++i) {
            const uint8_t *at = bytes_ + key.pos + i * unit;
            // In two-byte text a single zero byte is normal, 0x00 0x41 being "A", so both bytes
            // must be zero to count as NUL.
            if (at[0] == 0 && (unit == 1 || at[1] == 0))
                return corrupt(QStringLiteral("dictionary key with a NUL character"));
        }
        return std::nullopt;
    }

    // Depth-first with its own stack. A child is pushed without moving frame.next, so when it is
    // done the parent meets the same reference again, now in the Done branch, and adds its depth
    // and size there. That way a first visit and a shared reference are counted by the same code,
    // and an object's children are walked once however many references name it.
    std::optional<Error> walk(uint64_t top) {
        std::vector<State> state(count_, Fresh);
        std::vector<uint32_t> depth(count_, 0);
        std::vector<uint64_t> size(count_, 0);
        std::vector<Frame> stack;
        stack.push_back(Frame{});
        state[top] = InProgress;
        if (auto error = children(top, &stack.back())) return error;
        while (!stack.empty()) {
            // This reference dies when a frame is pushed, as the vector may reallocate; nothing
            // below uses it after the push.
            Frame &frame = stack.back();
            if (frame.next == frame.count) {
                state[frame.object] = Done;
                depth[frame.object] = frame.deepest + 1;
                size[frame.object] = frame.size;
                stack.pop_back();
                continue;
            }
            const uint64_t child = readBigEndian(bytes_ + frame.refs + frame.next * refSize_, refSize_);
            if (child >= count_) return corrupt(QStringLiteral("property list reference out of range"));
            if (frame.next < frame.keys)
                if (auto error = checkKey(child)) return error;
            if (state[child] == InProgress) return corrupt(QStringLiteral("cyclic property list"));
            if (state[child] == Done) {
                // Walked before from elsewhere: its depth counts again below this frame.
                if (stack.size() + depth[child] > static_cast<size_t>(kMaxPlistDepth))
                    return corrupt(QStringLiteral("property list nested too deeply"));
                frame.deepest = std::max(frame.deepest, depth[child]);
                // Sizes add once per reference. In a chain of arrays that each name the next one
                // twice, sizes run 1, 3, 7 and so on: 20 objects expand to 1,048,575 nodes and
                // pass, 21 to 2,097,151 and are refused. Testing after every addition also keeps
                // the sum far from overflow.
                frame.size += size[child];
                if (frame.size > kMaxPlistExpanded)
                    return corrupt(QStringLiteral("property list expands too far"));
                ++frame.next;
                continue;
            }
            if (stack.size() >= static_cast<size_t>(kMaxPlistDepth))
                return corrupt(QStringLiteral("property list nested too deeply"));
            state[child] = InProgress;
            stack.push_back(Frame{});
            if (auto error = children(child, &stack.back())) return error;
        }
        return std::nullopt;
    }

    const uint8_t *bytes_;
    uint64_t length_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t tableOffset_ = 0;
    uint64_t end_ = 0;
};

struct Decoded {
    QVariant value;
    quint64 size = 1; // values in this subtree
};

// The items of a plist array, taken out of it in order: libplist 2.2 finds an
// item by index (its iterator too) by walking the list from its start, so a
// lookup per item is quadratic. The first item is found at once, so each is
// copied and removed from the front: the array ends empty, the copies are ours.
std::vector<PlistPtr> takeArrayItems(plist_t array) {
    std::vector<PlistPtr> items;
    for (plist_t first = plist_array_get_item(array, 0); first; first = plist_array_get_item(array, 0)) {
        items.emplace_back(plist_copy(first));
        plist_array_remove_item(array, 0);
    }
    return items;
}

class Decoder {
public:
    // Takes the items out of `objects`.
    Decoder(plist_t objects, const QSet<QString> &allowed)
        : objects_(takeArrayItems(objects)), count_(objects_.size()), allowed_(allowed), state_(count_) {}

    Result<Decoded> decodeRef(plist_t node, int depth) {
        if (!isType(node, PLIST_UID)) return corrupt(QStringLiteral("expected an object reference"));
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return decode(uid, depth);
    }

    // Resolves one object number, with the slot state giving both reuse and cycle detection. A
    // failed object leaves its slot InProgress, which is not undone because every caller passes
    // the error up and the whole decode ends.
    Result<Decoded> decode(uint64_t uid, int depth) {
        if (uid >= count_) return corrupt(QStringLiteral("object reference %1 out of range").arg(uid));
        // Slot 0 is "$null": it decodes to an invalid QVariant of size 1, before the depth test
        // and without touching the state table.
        if (uid == 0) return Decoded{};
        if (depth > kMaxDepth) return corrupt(QStringLiteral("objects nested too deeply"));
        Slot &slot = state_[uid];
        // Without this shortcut a second reference to a container would find its arrays already
        // emptied by decodeRefs().
        if (slot.state == Slot::Done) return slot.decoded;
        if (slot.state == Slot::InProgress) return corrupt(QStringLiteral("cyclic object reference"));
        slot.state = Slot::InProgress;
        Result<Decoded> result = decodeObject(objects_[uid].get(), depth);
        // state_ does not grow, so the reference is still valid.
        if (!result.ok()) return result;
        if (result.value().size > kMaxDecodedValues)
            return corrupt(QStringLiteral("archive expands too far"));
        slot.state = Slot::Done;
        slot.decoded = result.value();
        return result;
    }

private:
    struct Slot {
        enum State { Fresh, InProgress, Done } state = Fresh;
        Decoded decoded;
    };

    // Bare scalars are converted here; a dictionary is an instance and goes on to
    // decodeInstance(). A null node counts as PLIST_NONE and ends in the default branch, along
    // with arrays and stray references.
    Result<Decoded> decodeObject(plist_t node, int depth) {
        switch (node ? plist_get_node_type(node) : PLIST_NONE) {
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return Decoded{QVariant(flag != 0)};
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // The bits are reread as signed, so a stored 0xFFFFFFFFFFFFFFFF becomes -1, matching
            // how the encoder writes negative numbers.
            return Decoded{QVariant(static_cast<qint64>(number))};
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return Decoded{QVariant(number)};
        }
        case PLIST_STRING:
            return Decoded{QVariant(stringValue(node))};
        case PLIST_DATA:
            return Decoded{QVariant(dataValue(node))};
        case PLIST_DICT:
            return decodeInstance(node, depth);
        default:
            return corrupt(QStringLiteral("unexpected value in the object table"));
        }
    }

    static QByteArray dataValue(plist_t node) {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        if (!bytes || length == 0) return QByteArray("");
        return QByteArray(bytes, static_cast<qsizetype>(length));
    }

    // Reads the class entry straight from objects_ rather than through decode(): an entry as the
    // encoder writes it has no "$class" and would be refused as an instance. The name comes from
    // "$classname"; the "$classes" chain is not consulted.
    Result<QString> className(plist_t instance) {
        plist_t classRef = plist_dict_get_item(instance, "$class");
        if (!isType(classRef, PLIST_UID)) return corrupt(QStringLiteral("object without a class"));
        uint64_t uid = 0;
        plist_get_uid_val(classRef, &uid);
        if (uid == 0 || uid >= count_)
            return corrupt(QStringLiteral("class reference %1 out of range").arg(uid));
        plist_t cls = objects_[uid].get();
        if (!isType(cls, PLIST_DICT)) return corrupt(QStringLiteral("class entry is not a dictionary"));
        plist_t name = plist_dict_get_item(cls, "$classname");
        if (!isType(name, PLIST_STRING)) return corrupt(QStringLiteral("class entry without a name"));
        return stringValue(name);
    }

    // Picks the decoding by base class name once the class has passed the allow list. An
    // "NSMutableArray" passes if either that name or "NSArray" is allowed and becomes a
    // QVariantList; a name with no branch of its own becomes an ArchivedObject under its name as
    // archived.
    Result<Decoded> decodeInstance(plist_t instance, int depth) {
        Result<QString> name = className(instance);
        if (!name.ok()) return name.error();
        const QString base = baseClassName(name.value());
        if (!allowed_.contains(base) && !allowed_.contains(name.value()))
            return Error{QString::fromLatin1(KeyedArchive::kErrorDomain), KeyedArchive::ClassNotAllowed,
                         QStringLiteral("class not allowed: %1").arg(name.value())};

        if (base == QLatin1String("NSArray")) return decodeArray(instance, depth);
        if (base == QLatin1String("NSDictionary")) return decodeDictionary(instance, depth);
        if (base == QLatin1String("NSString")) {
            plist_t text = plist_dict_get_item(instance, "NS.string");
            if (!isType(text, PLIST_STRING)) return corrupt(QStringLiteral("string without text"));
            return Decoded{QVariant(stringValue(text))};
        }
        if (base == QLatin1String("NSData")) {
            plist_t bytes = plist_dict_get_item(instance, "NS.data");
            if (!isType(bytes, PLIST_DATA)) return corrupt(QStringLiteral("data without bytes"));
            return Decoded{QVariant(dataValue(bytes))};
        }
        if (base == QLatin1String("NSDate")) return decodeDate(instance);
        return decodeArchivedObject(instance, name.value(), depth);
    }

    // NS.objects / NS.keys: arrays of references.
    Result<Decoded> decodeRefs(plist_t refs, int depth, QVariantList *out) {
        if (!isType(refs, PLIST_ARRAY)) return corrupt(QStringLiteral("container without its references"));
        // Each object is decoded once (decode() keeps the result), so its
        // references may be taken out of it.
        const std::vector<PlistPtr> items = takeArrayItems(refs);
        // The container itself counts as one, so an array of three numbers has size 4.
        quint64 size = 1;
        out->reserve(static_cast<qsizetype>(items.size()));
        for (const PlistPtr &ref : items) {
            Result<Decoded> item = decodeRef(ref.get(), depth + 1);
            if (!item.ok()) return item.error();
            size += item.value().size;
            if (size > kMaxDecodedValues) return corrupt(QStringLiteral("archive expands too far"));
            out->append(item.value().value);
        }
        return Decoded{QVariant(), size};
    }

    Result<Decoded> decodeArray(plist_t instance, int depth) {
        QVariantList list;
        Result<Decoded> refs = decodeRefs(plist_dict_get_item(instance, "NS.objects"), depth, &list);
        if (!refs.ok()) return refs;
        return Decoded{QVariant(list), refs.value().size};
    }

    Result<Decoded> decodeDictionary(plist_t instance, int depth) {
        plist_t keyRefs = plist_dict_get_item(instance, "NS.keys");
        plist_t valueRefs = plist_dict_get_item(instance, "NS.objects");
        // The lengths are compared before decodeRefs() takes the items out, after which both
        // arrays would report 0. Equal lengths also let the loop below index the values by key
        // position.
        if (!isType(keyRefs, PLIST_ARRAY) || !isType(valueRefs, PLIST_ARRAY) ||
            plist_array_get_size(keyRefs) != plist_array_get_size(valueRefs))
            return corrupt(QStringLiteral("dictionary keys and values do not match"));
        QVariantList keys;
        Result<Decoded> keySize = decodeRefs(keyRefs, depth, &keys);
        if (!keySize.ok()) return keySize;
        QVariantList values;
        Result<Decoded> valueSize = decodeRefs(valueRefs, depth, &values);
        if (!valueSize.ok()) return valueSize;
        QVariantMap map;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i].metaType().id() != QMetaType::QString)
                return corrupt(QStringLiteral("dictionary key is not text"));
            // A repeated key keeps its last value, and the map orders keys itself, so the
            // archive's order is not preserved.
            map.insert(keys[i].toString(), values[i]);
        }
        const quint64 size = keySize.value().size + valueSize.value().size;
        if (size > kMaxDecodedValues) return corrupt(QStringLiteral("archive expands too far"));
        return Decoded{QVariant(map), size};
    }

    // Accepts a whole number as well as a real, since either may hold the seconds; whole ones are
    // read as signed so that dates before 2001 work.
    static Result<Decoded> decodeDate(plist_t instance) {
        plist_t time = plist_dict_get_item(instance, "NS.time");
        double seconds = 0;
        if (isType(time, PLIST_REAL)) {
            plist_get_real_val(time, &seconds);
        } else if (isType(time, PLIST_UINT)) {
            uint64_t whole = 0;
            plist_get_uint_val(time, &whole);
            seconds = static_cast<double>(static_cast<qint64>(whole));
        } else {
            return corrupt(QStringLiteral("date without a time"));
        }
        // QDateTime holds milliseconds in a qint64; stay well inside it.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
            return corrupt(QStringLiteral("date out of range"));
        // The 1e14 seconds allowed above make at most 1e17 ms, against about 9.2e18 for a qint64,
        // so the rounded product fits. A time of 1.5 becomes 1500 ms past the reference date.
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        return Decoded{QVariant(reference.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0))))};
    }

    // Walks the dictionary's entries, skipping "$class". Errors are kept in `failure` and leave
    // the loop by break, not by return, so the iterator is freed in one place whatever happens.
    Result<Decoded> decodeArchivedObject(plist_t instance, const QString &name, int depth) {
        ArchivedObject object;
        object.className = name;
        quint64 size = 1;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(instance, &iter);
        if (!iter) return corrupt(QStringLiteral("unreadable object"));
        std::optional<Error> failure;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(instance, iter, &key, &value);
            // A null value marks the end of the iteration. `value` belongs to the dictionary, but
            // the key is a fresh allocation that has to be freed on each round.
            if (!value) {
                std::free(key);
                break;
            }
            const QString field = key ? QString::fromUtf8(key) : QString();
            std::free(key);
            if (field == QLatin1String("$class")) continue;
            Result<Decoded> decoded = decodeField(value, depth);
            if (!decoded.ok()) {
                failure = decoded.error();
                break;
            }
            size += decoded.value().size;
            if (size > kMaxDecodedValues) {
                failure = corrupt(QStringLiteral("archive expands too far"));
                break;
            }
            object.fields.insert(field, decoded.value().value);
        }
        std::free(iter);
        if (failure) return *failure;
        return Decoded{QVariant::fromValue(object), size};
    }

    // Fields hold references, or scalars written in place (encodeInt:forKey: and friends).
    Result<Decoded> decodeField(plist_t value, int depth) {
        // Both routes go one level deeper. Strings and nested dictionaries written in place fall
        // to the default branch; text has to come through a reference.
        switch (plist_get_node_type(value)) {
        case PLIST_UID:
            return decodeRef(value, depth + 1);
        case PLIST_BOOLEAN:
        case PLIST_UINT:
        case PLIST_REAL:
        case PLIST_DATA:
            return decodeObject(value, depth + 1);
        default:
            return corrupt(QStringLiteral("unexpected field value"));
        }
    }

    std::vector<PlistPtr> objects_; // "$objects", by index
    // The constructor depends on this declaration order: count_ is taken from objects_, and state_
    // is sized from count_. allowed_ refers to the caller's set, which must outlive the decoder.
    uint64_t count_;
    const QSet<QString> &allowed_;
    std::vector<Slot> state_;
};

} // namespace

// Cheap checks on the raw bytes come first, then the layout check, and after that libplist parses.
// `top` owns the parsed tree for the rest of the function; the plist_t variables taken from it are
// borrowed.
Result<QVariant> KeyedArchive::unarchive(const QByteArray &data, const QSet<QString> &allowedClasses) {
    static constexpr char kMagic[] = "bplist00";
    if (data.size() > kMaxArchiveBytes) return corrupt(QStringLiteral("archive too large"));
    if (data.size() < 8 || std::memcmp(data.constData(), kMagic, 8) != 0)
        return corrupt(QStringLiteral("not a binary property list"));

    if (auto error = BinaryLayoutCheck(data).run()) return *error;

    plist_t parsed = nullptr;
    // The size limit above keeps the cast to uint32_t lossless. A failed parse shows as a null
    // `parsed`, which isType() rejects.
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &parsed);
    PlistPtr top(parsed);
    if (!isType(top.get(), PLIST_DICT)) return corrupt(QStringLiteral("unreadable property list"));

    plist_t archiver = plist_dict_get_item(top.get(), "$archiver");
    if (!isType(archiver, PLIST_STRING) || stringValue(archiver) != QLatin1String("NSKeyedArchiver"))
        return corrupt(QStringLiteral("not a keyed archive"));
    if (!isType(plist_dict_get_item(top.get(), "$version"), PLIST_UINT))
        return corrupt(QStringLiteral("keyed archive without a version"));
    plist_t objects = plist_dict_get_item(top.get(), "$objects");
    if (!isType(objects, PLIST_ARRAY) || plist_array_get_size(objects) == 0)
        return corrupt(QStringLiteral("keyed archive without objects"));
    // decode() turns uid 0 into nil without reading the entry, so the archive must really have
    // "$null" there. This has to run before the Decoder empties `objects`.
    plist_t null = plist_array_get_item(objects, 0);
    if (!isType(null, PLIST_STRING) || stringValue(null) != QLatin1String("$null"))
        return corrupt(QStringLiteral("keyed archive without its null object"));
    plist_t topRefs = plist_dict_get_item(top.get(), "$top");
    if (!isType(topRefs, PLIST_DICT)) return corrupt(QStringLiteral("keyed archive without a top object"));

    Decoder decoder(objects, allowedClasses);
    Result<Decoded> root = decoder.decodeRef(plist_dict_get_item(topRefs, "root"), 0);
    if (!root.ok()) return root.error();
    return root.value().value;
}

} // namespace vorlan::platform
