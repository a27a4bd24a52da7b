/*
 * Checks the encoder and decoder for keyed archives, binary property lists in which objects sit in
 * one table and refer to each other by index. Valid values go through archive() and unarchive()
 * and must come back equal. For damaged or hostile shapes the tests build input at two levels:
 * ArchiveBuilder assembles an object table with libplist, and rawArrays writes the bytes itself
 * where libplist's own writer is of no use. Refusals are compared by error code through
 * errorCode(), so input that breaks the format has to be told apart from a class that is missing
 * from the caller's allow list.
 */
#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <limits>

using vorlan::platform::ArchivedObject;
using vorlan::platform::KeyedArchive;

namespace {

// Used as the default allow list of errorCode(), so that a refusal in the corruption tests comes
// from the damage and not from a missing standard class.
const QSet<QString> kFoundationClasses{QStringLiteral("NSDictionary"), QStringLiteral("NSArray"),
                                       QStringLiteral("NSString"),     QStringLiteral("NSNumber"),
                                       QStringLiteral("NSData"),       QStringLiteral("NSDate")};

// Takes the set by value, so the shared constant is not changed.
QSet<QString> withClasses(QSet<QString> classes, std::initializer_list<const char *> more) {
    for (const char *name : more)
        classes.insert(QString::fromLatin1(name));
    return classes;
}

// Takes ownership of the node and frees it, so the caller must not use it afterwards. The bytes
// are copied into the QByteArray before libplist's buffer is released.
QByteArray toBinary(plist_t root) {
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray out(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

// Builds archives by hand, so tests can write what the encoder never would.
class ArchiveBuilder {
public:
    // Index 0 is reserved for "$null", the nil object, so the first object added gets index 1.
    ArchiveBuilder() : objects_(plist_new_array()) {
        plist_array_append_item(objects_, plist_new_string("$null"));
    }
    ~ArchiveBuilder() { plist_free(objects_); }

    // The table takes ownership of the node. The result is the index that references use: after
    // "$null", the first call makes the size 2 and returns 1.
    uint64_t add(plist_t node) {
        plist_array_append_item(objects_, node);
        return plist_array_get_size(objects_) - 1;
    }
    uint64_t addClass(const char *name) {
        plist_t cls = plist_new_dict();
        plist_dict_set_item(cls, "$classname", plist_new_string(name));
        plist_t chain = plist_new_array();
        plist_array_append_item(chain, plist_new_string(name));
        plist_array_append_item(chain, plist_new_string("NSObject"));
        plist_dict_set_item(cls, "$classes", chain);
        return add(cls);
    }
    // An array object whose references are filled in later (so it can point at itself).
    plist_t arrayObject(uint64_t classUid, std::initializer_list<uint64_t> refs) {
        // The object is not in the table until the caller passes it to add(). References are
        // written unchecked, so tests can name indexes that do not exist yet or never will.
        plist_t dict = plist_new_dict();
        plist_t list = plist_new_array();
        for (uint64_t ref : refs)
            plist_array_append_item(list, plist_new_uid(ref));
        plist_dict_set_item(dict, "NS.objects", list);
        plist_dict_set_item(dict, "$class", plist_new_uid(classUid));
        return dict;
    }
    // The pointer is borrowed from the table and must not be freed. Changes made through it show
    // up in later builds.
    plist_t object(uint64_t uid) { return plist_array_get_item(objects_, static_cast<uint32_t>(uid)); }

    // The whole archive; `edit` may change the top dictionary before it is written.
    QByteArray build(uint64_t root, const std::function<void(plist_t)> &edit = {}) {
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(top, "$version", plist_new_uint(100000));
        plist_t refs = plist_new_dict();
        plist_dict_set_item(refs, "root", plist_new_uid(root));
        plist_dict_set_item(top, "$top", refs);
        // A copy, because toBinary() frees the whole tree while the builder still owns its table.
        plist_dict_set_item(top, "$objects", plist_copy(objects_));
        // Runs last, on a complete and valid archive, so a test can break exactly one thing.
        if (edit) edit(top);
        return toBinary(top);
    }

private:
    plist_t objects_;
};

// A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and a
// marker text is returned. That keeps value() from being called on a failed result and makes the
// caller's comparison fail as well.
QVariant roundTrip(const QVariant &value, const QSet<QString> &allowed) {
    auto archived = KeyedArchive::archive(value);
    EXPECT_TRUE(archived.ok()) << (archived.ok() ? "" : archived.error().message.toStdString());
    if (!archived.ok()) return QVariant(QStringLiteral("<archive failed>"));
    auto decoded = KeyedArchive::unarchive(archived.value(), allowed);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message.toStdString());
    return decoded.ok() ? decoded.value() : QVariant(QStringLiteral("<unarchive failed>"));
}

// Returns 0 when decoding succeeds. For a failure it also checks the error domain, so callers need
// to compare just the code.
int errorCode(const QByteArray &data, const QSet<QString> &allowed = kFoundationClasses) {
    auto decoded = KeyedArchive::unarchive(data, allowed);
    if (decoded.ok()) return 0;
    EXPECT_EQ(decoded.error().domain, QLatin1String(KeyedArchive::kErrorDomain));
    return decoded.error().code;
}

ArchivedObject personalizeServer(const QString &name, qint64 port, bool favourite) {
    return ArchivedObject{QStringLiteral("PersonalizeServer"),
                          {{QStringLiteral("name"), name},
                           {QStringLiteral("port"), port},
                           {QStringLiteral("favourite"), favourite}}};
}

} // namespace

TEST(KeyedArchive, EveryValueKindRoundTrips) {
    // Keyed archives count dates in seconds from the start of 2001, so this one is stored as a
    // negative number; the 250 ms also need the fraction to survive.
    const QDateTime before2001(QDate(1999, 12, 31), QTime(23, 59, 58, 250), Qt::UTC);
    const QDateTime recent(QDate(2026, 3, 14), QTime(15, 9, 26, 535), Qt::UTC);
    const struct {
        const char *what;
        QVariant value;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"zero", qint64(0)},
        {"negative", qint64(-42)},
        {"int64 min", std::numeric_limits<qint64>::min()},
        {"int64 max", std::numeric_limits<qint64>::max()},
        {"real", 3.25},
        {"negative real", -1e-300},
        {"text", QStringLiteral("héllo wörld ✓ 🚀")},
        {"empty text", QString()},
        {"bytes with NUL", QByteArray("\x00\x01\xff", 3)},
        {"empty bytes", QByteArray()},
        {"date before 2001", before2001},
        {"recent date", recent},
        {"nil", QVariant()},
        {"empty list", QVariantList{}},
        {"nested list with nil",
         QVariantList{qint64(1), QVariantList{QStringLiteral("a"), QVariant()}, true}},
        {"empty map", QVariantMap{}},
        {"map of mixed",
         QVariantMap{{QStringLiteral("n"), qint64(7)}, {QStringLiteral("list"), QVariantList{2.5}}}},
        {"object", QVariant::fromValue(personalizeServer(QStringLiteral("Zürich 3"), 1194, true))},
    };
    const QSet<QString> allowed = withClasses(kFoundationClasses, {"PersonalizeServer"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QVariant decoded = roundTrip(c.value, allowed);
        EXPECT_EQ(decoded, c.value);
        // QVariant can call numbers of different types equal, such as int 7 and qint64 7, so the
        // type is compared separately.
        EXPECT_EQ(decoded.metaType(), c.value.metaType());
    }
}

TEST(KeyedArchive, NarrowerIntegerTypesComeBackAsInt64) {
    EXPECT_EQ(roundTrip(QVariant(int(-5)), kFoundationClasses), QVariant(qint64(-5)));
    // 4000000000 is above the int32 maximum of 2147483647 and would turn negative if it passed
    // through a signed 32-bit value.
    EXPECT_EQ(roundTrip(QVariant(uint(4000000000u)), kFoundationClasses), QVariant(qint64(4000000000)));
    EXPECT_EQ(roundTrip(QStringList{QStringLiteral("a")}, kFoundationClasses),
              QVariant(QVariantList{QStringLiteral("a")}));
}

TEST(KeyedArchive, DictionaryOfTextsRoundTrips) {
    const QVariantMap credentials{{QStringLiteral("username"), QStringLiteral("vpn-user-1")},
                                  {QStringLiteral("password"), QStringLiteral("s3cr3t")}};
    // The allow list names exactly the two classes this value needs; no others may be demanded.
    EXPECT_EQ(roundTrip(credentials, {QStringLiteral("NSDictionary"), QStringLiteral("NSString")}),
              credentials);
}

TEST(KeyedArchive, DictionaryOfServerListsRoundTrips) {
    const QVariantMap servers{
        {QStringLiteral("vpn-user-1"),
         QVariantList{QVariant::fromValue(personalizeServer(QStringLiteral("Oslo"), 443, false)),
                      QVariant::fromValue(personalizeServer(QStringLiteral("Lima"), -1, true))}},
        {QStringLiteral("vpn-user-2"), QVariantList{}},
    };
    // NSNumber is left out although the servers hold a number and a boolean: such fields decode
    // without an entry of their own.
    const QSet<QString> allowed{QStringLiteral("NSDictionary"), QStringLiteral("NSArray"),
                                QStringLiteral("NSString"), QStringLiteral("PersonalizeServer")};
    const QVariant decoded = roundTrip(servers, allowed);
    EXPECT_EQ(decoded, QVariant(servers));
    const auto first =
        decoded.toMap().value(QStringLiteral("vpn-user-1")).toList().value(0).value<ArchivedObject>();
    EXPECT_EQ(first.className, QStringLiteral("PersonalizeServer"));
    EXPECT_EQ(first.fields.value(QStringLiteral("port")).toLongLong(), 443);
}

TEST(KeyedArchive, WritesTheKeyedArchiverLayout) {
    auto archived = KeyedArchive::archive(QVariantList{QStringLiteral("x")});
    ASSERT_TRUE(archived.ok());
    plist_t top = nullptr;
    // On unreadable input `top` stays null, which the next line catches before anything is looked
    // up in it.
    plist_from_bin(archived.value().constData(), static_cast<uint32_t>(archived.value().size()), &top);
    ASSERT_NE(top, nullptr);
    // The libplist compare functions return 0 for equal, as strcmp does.
    EXPECT_EQ(plist_string_val_compare(plist_dict_get_item(top, "$archiver"), "NSKeyedArchiver"), 0);
    EXPECT_EQ(plist_uint_val_compare(plist_dict_get_item(top, "$version"), 100000), 0);
    plist_t objects = plist_dict_get_item(top, "$objects");
    EXPECT_EQ(plist_string_val_compare(plist_array_get_item(objects, 0), "$null"), 0);
    // The root reference is 1, the first place after "$null".
    EXPECT_EQ(plist_uid_val_compare(plist_access_path(top, 2, "$top", "root"), 1), 0);
    // objects: $null, the array, "x", the NSArray class
    ASSERT_EQ(plist_array_get_size(objects), 4u);
    plist_t array = plist_array_get_item(objects, 1);
    // The element refers to index 2, the text "x", and the class reference on the next line to
    // index 3.
    EXPECT_EQ(plist_uid_val_compare(plist_array_get_item(plist_dict_get_item(array, "NS.objects"), 0), 2), 0);
    EXPECT_EQ(plist_uid_val_compare(plist_dict_get_item(array, "$class"), 3), 0);
    plist_t cls = plist_array_get_item(objects, 3);
    EXPECT_EQ(plist_string_val_compare(plist_dict_get_item(cls, "$classname"), "NSArray"), 0);
    EXPECT_EQ(
        plist_string_val_compare(plist_array_get_item(plist_dict_get_item(cls, "$classes"), 1), "NSObject"),
        0);
    // Frees the whole tree; the nodes fetched above are borrowed from it and end here too.
    plist_free(top);
}

// Each value has no faithful form in the archive, and archive() must say so instead of storing
// something else. The largest quint64, 18446744073709551615, does not fit the int64 the decoder
// returns, and a field called "$class" would collide with the object's own class reference. The
// last case shows that an error deep in a list fails the whole call.
TEST(KeyedArchive, ValuesThatCannotBeArchivedFail) {
    const struct {
        const char *what;
        QVariant value;
    } cases[] = {
        {"unsupported type", QVariant(QDate(2020, 1, 1))},
        {"text with NUL", QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))},
        {"unsigned beyond int64", QVariant(std::numeric_limits<quint64>::max())},
        {"invalid date", QDateTime()},
        {"object field named $class",
         QVariant::fromValue(ArchivedObject{QStringLiteral("X"), {{QStringLiteral("$class"), 1}}})},
        {"object without class name", QVariant::fromValue(ArchivedObject{})},
        {"unsupported type inside a list", QVariantList{1, QVariant(QDate(2020, 1, 1))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto archived = KeyedArchive::archive(c.value);
        ASSERT_FALSE(archived.ok());
        EXPECT_EQ(archived.error().code, KeyedArchive::EncodeFailed);
        EXPECT_EQ(archived.error().domain, QLatin1String(KeyedArchive::kErrorDomain));
    }
}

TEST(KeyedArchive, ClassesOutsideTheAllowListAreRefused) {
    const QVariant servers =
        QVariantMap{{QStringLiteral("u"),
                     QVariantList{QVariant::fromValue(personalizeServer(QStringLiteral("Oslo"), 1, true))}}};
    auto archived = KeyedArchive::archive(servers);
    ASSERT_TRUE(archived.ok());
    // The objects inside the lists are what is refused here; the containers around them are on the
    // list.
    EXPECT_EQ(errorCode(archived.value(), kFoundationClasses), KeyedArchive::ClassNotAllowed);
    // Containers need their own entry too.
    EXPECT_EQ(
        errorCode(archived.value(), {QStringLiteral("NSDictionary"), QStringLiteral("PersonalizeServer")}),
        KeyedArchive::ClassNotAllowed);
    EXPECT_EQ(errorCode(archived.value(), withClasses(kFoundationClasses, {"PersonalizeServer"})), 0);
}

// The builder writes the mutable class names, which the allow list does not mention. They must
// pass as NSString, NSData, NSDictionary and NSArray and decode to the same values as those.
TEST(KeyedArchive, MutableClassesCountAsTheirBase) {
    ArchiveBuilder b;
    const uint64_t text = b.add(plist_new_dict());
    plist_dict_set_item(b.object(text), "NS.string", plist_new_string("mutable"));
    // Adding the class here puts it after the object that refers to it: the text is index 1 and
    // its class index 2. References may point forward in the table.
    plist_dict_set_item(b.object(text), "$class", plist_new_uid(b.addClass("NSMutableString")));
    const uint64_t data = b.add(plist_new_dict());
    plist_dict_set_item(b.object(data), "NS.data", plist_new_data("\x01\x02", 2));
    plist_dict_set_item(b.object(data), "$class", plist_new_uid(b.addClass("NSMutableData")));
    const uint64_t dict = b.add(plist_new_dict());
    plist_dict_set_item(b.object(dict), "NS.keys", plist_new_array());
    plist_dict_set_item(b.object(dict), "NS.objects", plist_new_array());
    plist_dict_set_item(b.object(dict), "$class", plist_new_uid(b.addClass("NSMutableDictionary")));
    const uint64_t array = b.add(b.arrayObject(b.addClass("NSMutableArray"), {text, data, dict}));
    const QByteArray archive = b.build(array);

    auto decoded = KeyedArchive::unarchive(archive, kFoundationClasses);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded.value(),
              QVariant(QVariantList{QStringLiteral("mutable"), QByteArray("\x01\x02"), QVariantMap{}}));
    // Without NSDictionary the empty mutable dictionary is refused, so mapping to the base class
    // does not get round the allow list.
    EXPECT_EQ(
        errorCode(archive, {QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSData")}),
        KeyedArchive::ClassNotAllowed);
}

TEST(KeyedArchive, ReadsScalarFieldsWrittenInPlaceAndSharedReferences) {
    // The system archiver writes encodeInt:/encodeBool: values inside the object
    // and stores a repeated object once.
    ArchivedObject expected{QStringLiteral("PersonalizeServer"),
                            {{QStringLiteral("port"), qint64(1194)},
                             {QStringLiteral("favourite"), true},
                             {QStringLiteral("name"), QStringLiteral("Oslo")}}};
    ArchiveBuilder b;
    const uint64_t name = b.add(plist_new_string("Oslo"));
    const uint64_t object = b.add(plist_new_dict());
    // The number and the boolean stand directly in the object, while the name on the third line is
    // a reference into the table. The decoder has to accept both forms.
    plist_dict_set_item(b.object(object), "port", plist_new_uint(1194));
    plist_dict_set_item(b.object(object), "favourite", plist_new_bool(1));
    plist_dict_set_item(b.object(object), "name", plist_new_uid(name));
    plist_dict_set_item(b.object(object), "$class", plist_new_uid(b.addClass("PersonalizeServer")));
    // The same index appears twice in one list. That is sharing, not a cycle, and must give two
    // equal values.
    const uint64_t list = b.add(b.arrayObject(b.addClass("NSArray"), {object, object}));

    auto decoded =
        KeyedArchive::unarchive(b.build(list), withClasses(kFoundationClasses, {"PersonalizeServer"}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded.value(),
              QVariant(QVariantList{QVariant::fromValue(expected), QVariant::fromValue(expected)}));
}

TEST(KeyedArchive, CorruptArchivesGiveCorrupt) {
    const auto good =
        KeyedArchive::archive(QVariantMap{{QStringLiteral("k"), QVariantList{QStringLiteral("v")}}});
    ASSERT_TRUE(good.ok());

    // Gives an archive whose root is the text at index 1 and lets `edit` damage its top
    // dictionary.
    const auto withTop = [](std::function<void(plist_t)> edit) {
        ArchiveBuilder b;
        const uint64_t text = b.add(plist_new_string("v"));
        return b.build(text, std::move(edit));
    };
    // `add` puts objects after the NSArray class and returns the root.
    const auto arrayWith = [](std::function<uint64_t(ArchiveBuilder &, uint64_t arrayClass)> add) {
        ArchiveBuilder b;
        // The class takes index 1, so the first object a case adds gets index 2. The cases with
        // cycles write these numbers out.
        const uint64_t cls = b.addClass("NSArray");
        const uint64_t root = add(b, cls);
        return b.build(root);
    };

    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not a plist", QByteArray("hello, world")},
        {"xml plist", QByteArray("<?xml version=\"1.0\"?><plist><dict/></plist>")},
        {"bad trailer", QByteArray("bplist00") + QByteArray(40, '\xff')},
        {"wrong $archiver",
         withTop([](plist_t top) { plist_dict_set_item(top, "$archiver", plist_new_string("NSArchiver")); })},
        {"missing $top", withTop([](plist_t top) { plist_dict_remove_item(top, "$top"); })},
        {"$top not a dictionary",
         withTop([](plist_t top) { plist_dict_set_item(top, "$top", plist_new_uid(1)); })},
        {"missing root", withTop([](plist_t top) { plist_dict_set_item(top, "$top", plist_new_dict()); })},
        {"root not a reference", withTop([](plist_t top) {
             // The value 1 would be the right index, but it is a plain integer and not a
             // reference.
             plist_dict_set_item(plist_dict_get_item(top, "$top"), "root", plist_new_uint(1));
         })},
        {"missing $version", withTop([](plist_t top) { plist_dict_remove_item(top, "$version"); })},
        {"missing $objects", withTop([](plist_t top) { plist_dict_remove_item(top, "$objects"); })},
        {"first object not $null", withTop([](plist_t top) {
             plist_array_set_item(plist_dict_get_item(top, "$objects"), plist_new_string("null"), 0);
         })},
        {"root out of range", withTop([](plist_t top) {
             // The table holds two entries, "$null" and the text, so index 99 is past its end.
             plist_dict_set_item(plist_dict_get_item(top, "$top"), "root", plist_new_uid(99));
         })},
        {"element out of range",
         arrayWith([](ArchiveBuilder &b, uint64_t cls) { return b.add(b.arrayObject(cls, {4096})); })},
        {"huge element reference", arrayWith([](ArchiveBuilder &b, uint64_t cls) {
             // The value does not fit in 32 bits, so a decoder that shortened it before the range
             // check could end up at another index.
             return b.add(b.arrayObject(cls, {std::numeric_limits<uint64_t>::max()}));
         })},
        {"class out of range",
         arrayWith([](ArchiveBuilder &b, uint64_t) { return b.add(b.arrayObject(77, {})); })},
        {"class is nil", arrayWith([](ArchiveBuilder &b, uint64_t) { return b.add(b.arrayObject(0, {})); })},
        {"class entry without a name", arrayWith([](ArchiveBuilder &b, uint64_t) {
             // An empty dictionary stands where a class entry is expected, with neither
             // "$classname" nor "$classes".
             const uint64_t bare = b.add(plist_new_dict());
             return b.add(b.arrayObject(bare, {}));
         })},
        {"array pointing at itself",
         arrayWith([](ArchiveBuilder &b, uint64_t cls) { return b.add(b.arrayObject(cls, {2})); })},
        {"two arrays pointing at each other", arrayWith([](ArchiveBuilder &b, uint64_t cls) {
             // This array becomes index 2 and refers to index 3, which does not exist until the
             // next line adds it and points it back to 2.
             const uint64_t first = b.add(b.arrayObject(cls, {3}));
             b.add(b.arrayObject(cls, {2}));
             return first;
         })},
        {"array without NS.objects", arrayWith([](ArchiveBuilder &b, uint64_t cls) {
             // Written by hand because arrayObject() puts in "NS.objects" even when it has no
             // references.
             plist_t dict = plist_new_dict();
             plist_dict_set_item(dict, "$class", plist_new_uid(cls));
             return b.add(dict);
         })},
        {"array element not a reference", arrayWith([](ArchiveBuilder &b, uint64_t cls) {
             plist_t dict = b.arrayObject(cls, {});
             plist_array_append_item(plist_dict_get_item(dict, "NS.objects"), plist_new_string("inline"));
             return b.add(dict);
         })},
        {"raw array in the object table",
         arrayWith([](ArchiveBuilder &b, uint64_t) { return b.add(plist_new_array()); })},
        {"reference in the object table",
         arrayWith([](ArchiveBuilder &b, uint64_t) { return b.add(plist_new_uid(1)); })},
        {"class entry used as an object",
         arrayWith([](ArchiveBuilder &b, uint64_t cls) { return b.add(b.arrayObject(cls, {cls})); })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Uses the default allow list, which contains NSArray, so these cases cannot end as
        // ClassNotAllowed merely for their container.
        EXPECT_EQ(errorCode(c.data), KeyedArchive::Corrupt);
    }
}

TEST(KeyedArchive, MalformedDictionariesAndDatesGiveCorrupt) {
    // Objects: 1 the class, 2 the number 5, 3 the text "v", 4 the dictionary.
    const auto dictionary = [](std::function<void(ArchiveBuilder &, plist_t dict)> fill) {
        ArchiveBuilder b;
        const uint64_t cls = b.addClass("NSDictionary");
        b.add(plist_new_uint(5));
        b.add(plist_new_string("v"));
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "$class", plist_new_uid(cls));
        // The dictionary joins the table after this call, so `fill` can still change it freely
        // through the pointer.
        fill(b, dict);
        const uint64_t root = b.add(dict);
        return b.build(root);
    };
    const auto refs = [](std::initializer_list<uint64_t> uids) {
        plist_t list = plist_new_array();
        for (uint64_t uid : uids)
            plist_array_append_item(list, plist_new_uid(uid));
        return list;
    };
    // Takes ownership of `time` by putting it in the dictionary. Null leaves "NS.time" out
    // altogether.
    const auto date = [](plist_t time) {
        ArchiveBuilder b;
        const uint64_t cls = b.addClass("NSDate");
        plist_t dict = plist_new_dict();
        if (time) plist_dict_set_item(dict, "NS.time", time);
        plist_dict_set_item(dict, "$class", plist_new_uid(cls));
        return b.build(b.add(dict));
    };

    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"more keys than values", dictionary([&](ArchiveBuilder &, plist_t d) {
             // Two keys against one value: pairing them by position would read past the end of the
             // values.
             plist_dict_set_item(d, "NS.keys", refs({3, 3}));
             plist_dict_set_item(d, "NS.objects", refs({3}));
         })},
        {"key that is not text", dictionary([&](ArchiveBuilder &, plist_t d) {
             // Index 2 is the number 5, which cannot be a key in a map keyed by text.
             plist_dict_set_item(d, "NS.keys", refs({2}));
             plist_dict_set_item(d, "NS.objects", refs({3}));
         })},
        {"missing keys",
         dictionary([&](ArchiveBuilder &, plist_t d) { plist_dict_set_item(d, "NS.objects", refs({3})); })},
        {"date without time", date(nullptr)},
        {"date with text time", date(plist_new_string("yesterday"))},
        {"date infinitely far", date(plist_new_real(std::numeric_limits<double>::infinity()))},
        {"date not a number", date(plist_new_real(std::numeric_limits<double>::quiet_NaN()))},
        {"date too far", date(plist_new_real(1e300))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The date cases include values that no date in 64-bit milliseconds can hold. NaN is a
        // case of its own, because a comparison such as "greater than the limit" is false for it
        // and would let it through.
        EXPECT_EQ(errorCode(c.data), KeyedArchive::Corrupt);
    }
}

TEST(KeyedArchive, EveryTruncationOfAnArchiveIsRefused) {
    // Mixes an object, a real number, raw bytes and a date, so the cuts fall inside different
    // kinds of data.
    const QVariant value = QVariantMap{
        {QStringLiteral("servers"),
         QVariantList{QVariant::fromValue(personalizeServer(QStringLiteral("Oslo"), 443, true)), 2.5,
                      QByteArray("raw"), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC)}}};
    const auto archived = KeyedArchive::archive(value);
    ASSERT_TRUE(archived.ok());
    const QSet<QString> allowed = withClasses(kFoundationClasses, {"PersonalizeServer"});
    // Runs from the empty array to one byte short of the whole. A binary property list ends in a
    // 32-byte trailer that tells where everything is, so each of these prefixes has lost at least
    // part of it.
    for (qsizetype length = 0; length < archived.value().size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(errorCode(archived.value().left(length), allowed), KeyedArchive::Corrupt);
    }
}

TEST(KeyedArchive, DeepNestingAndExponentialSharingAreRefused) {
    // 2000 arrays, each holding the next: refused without exhausting the stack.
    ArchiveBuilder deep;
    const uint64_t cls = deep.addClass("NSArray");
    const int levels = 2000;
    // The class is index 1, so array i sits at index i + 2 and refers to i + 3. The last one, i =
    // 1999, is empty and ends the chain, so this is pure depth without a cycle.
    for (int i = 0; i < levels; ++i)
        deep.add(i + 1 < levels ? deep.arrayObject(cls, {static_cast<uint64_t>(cls + 2 + i)})
                                : deep.arrayObject(cls, {}));
    // The root is the first array, directly after the class.
    EXPECT_EQ(errorCode(deep.build(cls + 1)), KeyedArchive::Corrupt);

    // 64 levels of arrays holding the next one twice: 2^64 values once expanded.
    ArchiveBuilder wide;
    const uint64_t wideClass = wide.addClass("NSArray");
    // Array i appears 2^i times when expanded, 2^64 - 1 arrays in total, though the table has just
    // 66 entries. Neither a depth check for very long chains nor a search for cycles would stop
    // it; the amount of expanded data has to be limited.
    for (int i = 0; i < 64; ++i) {
        const uint64_t next = wideClass + 2 + static_cast<uint64_t>(i);
        wide.add(i + 1 < 64 ? wide.arrayObject(wideClass, {next, next}) : wide.arrayObject(wideClass, {}));
    }
    EXPECT_EQ(errorCode(wide.build(wideClass + 1)), KeyedArchive::Corrupt);
}

namespace {

// A binary plist written byte by byte: object i is an array holding `refs(i)`.
QByteArray rawArrays(int count, const std::function<std::vector<uint32_t>(int)> &refs) {
    QByteArray out("bplist00");
    std::vector<uint32_t> offsets;
    // Numbers in a binary property list are big-endian, so the highest byte goes out first.
    const auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(static_cast<char>((v >> shift) & 0xff));
    };
    for (int i = 0; i < count; ++i) {
        // Noted before the marker is written, because the offset table must point at an object's
        // first byte.
        offsets.push_back(static_cast<uint32_t>(out.size()));
        const std::vector<uint32_t> children = refs(i);
        // The high half of the byte marks an array and the low half holds the count. A low half of
        // 15 means that a separate length follows, which this writer does not produce.
        out.append(static_cast<char>(0xA0 | children.size())); // fewer than 15 children
        for (uint32_t child : children)
            be32(child);
    }
    // The offset table starts right after the objects. One array with one child gives 8 header
    // bytes, 1 marker and 4 reference bytes, so its table starts at 13.
    const auto table = static_cast<uint32_t>(out.size());
    for (uint32_t offset : offsets)
        be32(offset);
    // Start of the 32-byte trailer: 6 filler bytes, two size bytes, then three 64-bit numbers. The
    // two sizes must match the 4-byte values that be32 writes.
    out.append(QByteArray(6, '\0'));
    out.append('\x04'); // offset size
    out.append('\x04'); // reference size
    const auto be64 = [&](uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(static_cast<char>((v >> shift) & 0xff));
    };
    // Number of objects, then the index of the top object, here 0, then the position of the offset
    // table.
    be64(static_cast<uint64_t>(count));
    be64(0);
    be64(table);
    return out;
}

} // namespace

TEST(KeyedArchive, PropertyListsThatWouldOverwhelmTheParserAreRefused) {
    // libplist parses these recursively or expands them into copies: a stack
    // overflow and an endless expansion inside plist_from_bin if let through.
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"arrays nested 200000 deep", rawArrays(200000,
                                                [](int i) {
                                                    // Each array holds the next one and the last is
                                                    // empty, so the chain ends properly and its depth is
                                                    // the sole problem.
                                                    return i + 1 < 200000
                                                               ? std::vector<uint32_t>{uint32_t(i + 1)}
                                                               : std::vector<uint32_t>{};
                                                })},
        {"arrays holding the next one twice, 60 deep",
         rawArrays(60,
                   [](int i) {
                       // Sharing doubles at each level, so the 60 small objects stand for 2^60 - 1
                       // arrays, more than 10^18, once copied out.
                       return i + 1 < 60 ? std::vector<uint32_t>{uint32_t(i + 1), uint32_t(i + 1)}
                                         : std::vector<uint32_t>{};
                   })},
        {"array holding itself", rawArrays(1, [](int) { return std::vector<uint32_t>{0}; })},
        {"reference past the object table", rawArrays(1, [](int) { return std::vector<uint32_t>{7}; })},
        {"dictionary key with a NUL character",
         [] {
             // libplist aborts on such a key; it cannot write one, so patch it in.
             auto archived = KeyedArchive::archive(QVariant::fromValue(
                 ArchivedObject{QStringLiteral("PersonalizeServer"), {{QStringLiteral("aXb"), 1}}}));
             // Three bytes replace three bytes, so the offsets in the archive stay valid and the
             // key is the one thing wrong. The explicit length is needed because a QByteArray made
             // from the literal alone would stop at the NUL.
             return archived.value().replace(QByteArray("aXb"), QByteArray("\0Xb", 3));
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorCode(c.data, withClasses(kFoundationClasses, {"PersonalizeServer"})),
                  KeyedArchive::Corrupt);
    }
    // The writer itself is accepted (only its root is no keyed archive).
    auto shallow = KeyedArchive::unarchive(rawArrays(3,
                                                     [](int i) {
                                                         return i < 2 ? std::vector<uint32_t>{uint32_t(i + 1)}
                                                                      : std::vector<uint32_t>{};
                                                     }),
                                           kFoundationClasses);
    ASSERT_FALSE(shallow.ok());
    EXPECT_EQ(shallow.error().message, QStringLiteral("unreadable property list"));
}

TEST(KeyedArchive, ALargeArchiveUnderTheSizeCapDecodesWhole) {
    // 200,000 texts (5.5 MB): decoded item by item in one pass in a fraction
    // of a second; a lookup by index per item took minutes at this size (the
    // time per item is in bench/KeyedArchiveBench.cpp).
    QVariantList list;
    // Each text is different, so storing equal texts once could not make the archive smaller.
    for (int i = 0; i < 200'000; ++i)
        list.append(QStringLiteral("item-%1").arg(i));
    const auto archived = KeyedArchive::archive(list);
    ASSERT_TRUE(archived.ok());
    // Makes sure the input really is large: if the encoding ever shrank below 4194304 bytes, the
    // test would no longer cover what it is for.
    EXPECT_GT(archived.value().size(), 4 * 1024 * 1024);
    const auto decoded = KeyedArchive::unarchive(archived.value(), kFoundationClasses);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    // Compares the complete list, so a lost, repeated or misplaced item is noticed.
    EXPECT_EQ(decoded.value(), QVariant(list));
}
