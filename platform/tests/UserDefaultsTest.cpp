/*
 * Exercises a settings store kept as a JSON file, mostly by writing through one UserDefaults and
 * reading back through another opened on the same path, so that the values checked went through
 * the disk. The TempStore fixture gives each test a folder of its own; in-memory stores serve
 * where no file matters. Several tests put prepared or damaged bytes at the path before opening
 * it, then look at the warnings, the files left in the folder and what resetOf() reports. Some
 * change state of the whole process, such as the message handler, the file size limit or the
 * standard store, and restore it at their end.
 */
#include "platform/UserDefaults.h"

#include "platform/DefaultsRecovery.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using vorlan::platform::UserDefaults;

namespace {

// The name serves both as the storage key and as the label of a failure, so it must be unique
// within kindCases(): the reopened store is expected to hold as many keys as there are cases.
struct KindCase {
    const char *name;
    QVariant value;
};

// Besides plain values this holds those that a JSON number or loose typing would spoil: the
// largest qint64, 9223372036854775807, has no exact double, 2.0 could come back as an integer,
// JSON has no infinity, and the texts "true" and "42" must stay texts. Integers are given as
// qint64 because the test compares type ids, and a plain int would come back as LongLong.
std::vector<KindCase> kindCases() {
    // The last 123 milliseconds matter: a store that kept whole seconds would return a different
    // date.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1765880000123, QTimeZone::utc());
    return {
        {"bool-true", QVariant(true)},
        {"bool-false", QVariant(false)},
        {"integer", QVariant(qint64(42))},
        {"integer-min", QVariant(std::numeric_limits<qint64>::min())},
        {"integer-max-beyond-double", QVariant(std::numeric_limits<qint64>::max())},
        {"double", QVariant(0.1)},
        {"double-whole", QVariant(2.0)},
        {"double-infinite", QVariant(-std::numeric_limits<double>::infinity())},
        {"text", QVariant(QStringLiteral("héllo \"world\"\n"))},
        {"text-looks-like-bool", QVariant(QStringLiteral("true"))},
        {"text-looks-like-number", QVariant(QStringLiteral("42"))},
        {"text-empty", QVariant(QString(""))},
        {"bytes", QVariant(QByteArray("\x00\xff\x10 bin", 8))},
        {"bytes-empty", QVariant(QByteArray(""))},
        {"date", QVariant(date)},
        {"list-mixed",
         QVariant(QVariantList{true, qint64(1), 1.5, QStringLiteral("a"), QByteArray("b"), date})},
        {"list-empty", QVariant(QVariantList{})},
        {"dictionary-nested",
         QVariant(
             QVariantMap{{QStringLiteral("inner"),
                          QVariantMap{{QStringLiteral("list"), QVariantList{QStringLiteral("x"), qint64(2)}},
                                      {QStringLiteral("flag"), false}}},
                         {QStringLiteral("text"), QStringLiteral("1")}})},
    };
}

// Neither the folder sub nor the file in it is made here, so the first write through a store has
// to create both. A test that puts the first file at the path by itself must call mkpath()
// beforehand. QTemporaryDir removes the whole tree when the fixture is destroyed.
class TempStore : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("sub/defaults.json")); }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(TempStore, EveryKindKeepsItsKindAfterReopening) {
    const auto cases = kindCases();
    {
        // The first store goes out of scope before the path is opened again, so the values
        // compared below come from the file.
        auto store = UserDefaults::atPath(path());
        for (const auto &c : cases)
            ASSERT_TRUE(store->setObject(QString::fromLatin1(c.name), c.value)) << c.name;
    }
    auto reopened = UserDefaults::atPath(path());
    EXPECT_EQ(reopened->keys().size(), qsizetype(cases.size()));
    for (const auto &c : cases) {
        const QVariant read = reopened->object(QString::fromLatin1(c.name));
        // The type is compared on its own because QVariant equality converts between numeric
        // types: 2.0 read back as the integer 2 would still pass the comparison of values.
        EXPECT_EQ(read.typeId(), c.value.typeId()) << c.name;
        EXPECT_EQ(read, c.value) << c.name;
    }
}

// Kept out of kindCases() because NaN is unequal to itself, so the equality check there would fail
// even after a correct round trip. Type and isnan() are checked instead.
TEST_F(TempStore, NotANumberSurvives) {
    // The store is a temporary that is gone at the end of this statement, so the value must have
    // reached the disk by then.
    UserDefaults::atPath(path())->setDouble(QStringLiteral("n"), std::numeric_limits<double>::quiet_NaN());
    auto reopened = UserDefaults::atPath(path());
    EXPECT_EQ(reopened->object(QStringLiteral("n")).typeId(), QMetaType::Double);
    EXPECT_TRUE(std::isnan(reopened->doubleForKey(QStringLiteral("n"))));
}

// A caller may not get back the type it passed in: the int 7 returns as LongLong, and a
// QStringList returns as a QVariantList, which stringArrayForKey() turns into texts again.
TEST(UserDefaults, NarrowerKindsAreStoredAsTheirWideKind) {
    auto store = UserDefaults::inMemory();
    ASSERT_TRUE(store->setObject(QStringLiteral("int"), QVariant(int(7))));
    ASSERT_TRUE(store->setObject(QStringLiteral("uint"), QVariant(uint(8))));
    ASSERT_TRUE(store->setObject(QStringLiteral("texts"), QVariant(QStringList{QStringLiteral("a")})));
    EXPECT_EQ(store->object(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(store->integerForKey(QStringLiteral("uint")), 8);
    EXPECT_EQ(store->object(QStringLiteral("texts")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(store->stringArrayForKey(QStringLiteral("texts")), QStringList{QStringLiteral("a")});
}

// Typed getters never convert: each row stores one kind and reads it with every getter.
TEST(UserDefaults, TypedGettersDoNotConvertBetweenKinds) {
    struct Row {
        const char *name;
        QVariant stored;
    };
    // The values are chosen to tempt a getter that relies on QVariant conversion: the text "1"
    // would convert to true, 1 and 1.0. With 0 or an empty text, such a wrong answer would look
    // the same as the fallback and go unnoticed.
    const Row rows[] = {
        {"bool", QVariant(true)},
        {"integer", QVariant(qint64(1))},
        {"double", QVariant(1.0)},
        {"text", QVariant(QStringLiteral("1"))},
        {"bytes", QVariant(QByteArray("1"))},
        {"date", QVariant(QDateTime::fromMSecsSinceEpoch(1000, QTimeZone::utc()))},
        {"list", QVariant(QVariantList{QStringLiteral("1")})},
        {"dictionary", QVariant(QVariantMap{{QStringLiteral("1"), true}})},
    };
    auto store = UserDefaults::inMemory();
    for (const Row &row : rows) {
        const QString key = QString::fromLatin1(row.name);
        ASSERT_TRUE(store->setObject(key, row.stored));
        const std::string kind = row.name;
        // On a mismatch the three scalar getters fall back to false, 0 and 0.0, so they cannot
        // tell a wrong kind from a stored zero. The remaining getters return an empty optional.
        EXPECT_EQ(store->boolForKey(key), kind == "bool") << kind;
        EXPECT_EQ(store->integerForKey(key), kind == "integer" ? 1 : 0) << kind;
        EXPECT_EQ(store->doubleForKey(key), kind == "double" ? 1.0 : 0.0) << kind;
        EXPECT_EQ(store->stringForKey(key).has_value(), kind == "text") << kind;
        EXPECT_EQ(store->dataForKey(key).has_value(), kind == "bytes") << kind;
        EXPECT_EQ(store->dateForKey(key).has_value(), kind == "date") << kind;
        EXPECT_EQ(store->arrayForKey(key).has_value(), kind == "list") << kind;
        // The list row satisfies both list getters, since its single element is text. A mixed list
        // gives a different answer, as the next test shows.
        EXPECT_EQ(store->stringArrayForKey(key).has_value(), kind == "list") << kind;
        EXPECT_EQ(store->dictionaryForKey(key).has_value(), kind == "dictionary") << kind;
    }
}

// One element of another kind voids the whole result instead of being dropped: for a list of "a"
// and 1 there is no string array, not a shortened one, while arrayForKey() still returns the list.
TEST(UserDefaults, StringArrayNeedsEveryElementToBeText) {
    auto store = UserDefaults::inMemory();
    store->setArray(QStringLiteral("k"), QVariantList{QStringLiteral("a"), qint64(1)});
    EXPECT_FALSE(store->stringArrayForKey(QStringLiteral("k")).has_value());
    EXPECT_TRUE(store->arrayForKey(QStringLiteral("k")).has_value());
}

TEST_F(TempStore, AbsentOptionalAndNullVariantRemoveTheKey) {
    using Setter = std::function<void(UserDefaults &, const QString &)>;
    // Each row's name is also its key. The value cleared is a text in every row, whichever setter
    // clears it, so removal must not depend on the setter matching the stored kind.
    const std::pair<const char *, Setter> rows[] = {
        {"string", [](UserDefaults &d, const QString &k) { d.setString(k, std::nullopt); }},
        {"data", [](UserDefaults &d, const QString &k) { d.setData(k, std::nullopt); }},
        {"date", [](UserDefaults &d, const QString &k) { d.setDate(k, std::nullopt); }},
        {"array", [](UserDefaults &d, const QString &k) { d.setArray(k, std::nullopt); }},
        {"dictionary", [](UserDefaults &d, const QString &k) { d.setDictionary(k, std::nullopt); }},
        {"stringArray", [](UserDefaults &d, const QString &k) { d.setStringArray(k, std::nullopt); }},
        {"nullVariant", [](UserDefaults &d, const QString &k) { EXPECT_TRUE(d.setObject(k, QVariant())); }},
        {"remove", [](UserDefaults &d, const QString &k) { d.remove(k); }},
    };
    auto store = UserDefaults::atPath(path());
    for (const auto &[name, clear] : rows) {
        const QString key = QString::fromLatin1(name);
        store->setString(key, QStringLiteral("value"));
        ASSERT_TRUE(store->contains(key)) << name;
        clear(*store, key);
        EXPECT_FALSE(store->contains(key)) << name;
    }
    // A second store on the same path shows that the removals reached the file and not just the
    // first store's memory.
    EXPECT_TRUE(UserDefaults::atPath(path())->keys().isEmpty());
}

TEST_F(TempStore, KindsThatCannotBeStoredAreRefusedAndNothingIsWritten) {
    // The largest quint64, 18446744073709551615, does not fit into qint64 and is refused, whereas
    // the small uint 8 was accepted earlier. One unstorable element inside a list or inner
    // dictionary refuses the whole value. A null QVariant is refused inside a list, although
    // passed by itself it removes the key.
    const std::pair<const char *, QVariant> rows[] = {
        {"url", QVariant(QUrl(QStringLiteral("https://example.org")))},
        {"invalid-date", QVariant(QDateTime())},
        {"unsigned-beyond-qint64", QVariant(std::numeric_limits<quint64>::max())},
        {"list-with-url", QVariant(QVariantList{QStringLiteral("ok"), QUrl(QStringLiteral("x"))})},
        {"list-with-null", QVariant(QVariantList{QVariant()})},
        {"nested-dictionary-with-url",
         QVariant(QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), QUrl()}}}})},
    };
    auto store = UserDefaults::atPath(path());
    store->setString(QStringLiteral("kept"), QStringLiteral("old"));
    for (const auto &[name, value] : rows) {
        // Tried first over an existing value, then under a fresh key: a refusal returns false and
        // must neither replace nor remove the old value, nor create an entry.
        EXPECT_FALSE(store->setObject(QStringLiteral("kept"), value)) << name;
        EXPECT_FALSE(store->setObject(QString::fromLatin1(name), value)) << name;
        EXPECT_FALSE(store->contains(QString::fromLatin1(name))) << name;
    }
    EXPECT_EQ(store->stringForKey(QStringLiteral("kept")), QStringLiteral("old"));
    // An invalid date must not become an entry through the typed setter either.
    store->setDate(QStringLiteral("typed-invalid-date"), QDateTime());
    EXPECT_FALSE(store->contains(QStringLiteral("typed-invalid-date")));
    EXPECT_EQ(UserDefaults::atPath(path())->keys(), QStringList{QStringLiteral("kept")});
}

TEST_F(TempStore, FileIsOwnerOnlyAndHasNoTempFilesLeft) {
    auto store = UserDefaults::atPath(path());
    store->setString(QStringLiteral("oem-at"), QStringLiteral("token"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be 0600,
    // because settings can hold tokens that other users of the machine must not read.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("sub"))).entryList(QDir::Files),
              QStringList{QStringLiteral("defaults.json")});
}

// Warnings logged while `work` runs.
QStringList warningsDuring(const std::function<void()> &work) {
    // Qt takes a plain function pointer as its message handler, so the lambda cannot capture and
    // finds the list through this static pointer. Calls must therefore not be nested: the inner
    // one would clear the pointer, and the outer one would miss what is logged afterwards. The
    // handler forwards nothing, so messages logged during work() are not printed.
    static QStringList *captured = nullptr;
    QStringList lines;
    captured = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtWarningMsg && captured) captured->append(message);
        });
    work();
    // The old handler goes back before the pointer is cleared; left set, the pointer would outlive
    // the local list it refers to.
    qInstallMessageHandler(previous);
    captured = nullptr;
    return lines;
}

// A missing file and an empty one both give empty bytes. A test that uses the result as its
// reference has to rule that out first, as the file size test does with its check that the good
// bytes are not empty.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store file of ours that was damaged (cut short, or its values not a
// dictionary) is kept beside it, and the store starts anew.
TEST_F(TempStore, AnUnreadableFileIsKeptAsideUnderADatedNameAndSaidSo) {
    // All three begin with the format entry, unlike the foreign files further down, which are left
    // in place. They fail in different ways: no values at all, values that are a list, and text
    // that breaks off in the middle of true.
    const QByteArray unreadable[] = {R"({"format":1})", R"({"format":1,"values":[]})",
                                     "{\n    \"format\": 1,\n    \"values\": {\n        \"killSwitch\": {\n"
                                     "            \"bool\": tr"};
    for (const QByteArray &bytes : unreadable) {
        // Each round starts from an empty folder; otherwise the file kept aside in the previous
        // round would be counted too.
        QDir(dir_.filePath(QStringLiteral("sub"))).removeRecursively();
        QDir().mkpath(dir_.filePath(QStringLiteral("sub")));
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        std::shared_ptr<UserDefaults> store;
        const QStringList warnings = warningsDuring([&] { store = UserDefaults::atPath(path()); });
        EXPECT_TRUE(store->keys().isEmpty());
        // The store must accept changes after the loss, and writing its new file must leave the
        // one kept aside untouched, whose bytes are compared below.
        store->setBool(QStringLiteral("new"), true);

        const QStringList aside = QDir(dir_.filePath(QStringLiteral("sub")))
                                      .entryList({QStringLiteral("defaults.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bytes.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^defaults\\.json\\.unreadable-\\d{8}-\\d{6}$"))
                        .match(aside.front())
                        .hasMatch())
            << aside.front().toStdString();
        EXPECT_EQ(contents(dir_.filePath(QStringLiteral("sub/")) + aside.front()), bytes);
        // Exactly one warning, and it has to give the new name, since that is how a user finds the
        // old settings again.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.front().contains(aside.front())) << warnings.front().toStdString();
        EXPECT_TRUE(UserDefaults::atPath(path())->boolForKey(QStringLiteral("new")));
    }
}

// A store file of ours larger than a store may be is set aside unread.
TEST_F(TempStore, AStoreFileTooLargeIsSetAsideUnread) {
    QDir().mkpath(dir_.filePath(QStringLiteral("sub")));
    {
        QFile file(path());
        // A valid store of 24 bytes followed by 5,242,880 spaces. JSON allows white space after
        // the value, so the size is the only reason to turn this file down, and the warning must
        // say so.
        const QByteArray valid = R"({"format":1,"values":{}})";
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(valid), valid.size());
        ASSERT_EQ(file.write(QByteArray(5 * 1024 * 1024, ' ')), 5 * 1024 * 1024);
    }
    std::shared_ptr<UserDefaults> store;
    const QStringList warnings = warningsDuring([&] { store = UserDefaults::atPath(path()); });
    EXPECT_TRUE(store->keys().isEmpty());
    const QStringList aside = QDir(dir_.filePath(QStringLiteral("sub")))
                                  .entryList({QStringLiteral("defaults.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QLatin1String("is larger than a settings store may be")))
        << warnings.front().toStdString();
    EXPECT_TRUE(warnings.front().contains(aside.front())) << warnings.front().toStdString();
    // The store goes on as a new file.
    store->setBool(QStringLiteral("new"), true);
    EXPECT_TRUE(UserDefaults::atPath(path())->boolForKey(QStringLiteral("new")));
}

namespace {

// What a path names, as lstat() tells it, and a regular file's bytes.
struct PathState {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t rdev = 0;
    off_t size = 0;
    QByteArray bytes;
    // The inode takes part in the comparison, so a file replaced by another with the same bytes
    // still counts as changed.
    bool operator==(const PathState &) const = default;

    // Uses lstat() so that a symbolic link is described itself and not its target. A missing path
    // gives the default state with exists false, so two missing paths compare equal.
    static PathState of(const QString &path) {
        PathState state;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return state;
        state = {true, info.st_ino, info.st_mode, info.st_uid, info.st_rdev, info.st_size, {}};
        // Only a regular file is opened here: opening a FIFO for reading would wait for a writer,
        // and a device such as the zero device never comes to an end.
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) state.bytes = file.readAll();
        }
        return state;
    }
};

// Returns the bytes on success and the marker "(not written)" when the file cannot be opened or is
// written short, so callers compare the result with what they meant to write. The marker is not
// empty, which lets the empty file case test for isEmpty().
QByteArray writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? bytes
                                                                                : QByteArray("(not written)");
}

} // namespace

// Anything at the store's path that the store did not write (a configured
// path may name a device, a FIFO, a link or another program's or user's
// file) is neither read, moved, replaced nor written beside: the settings
// start from their defaults in memory and the warning says so.
TEST_F(TempStore, WhatTheStoreDidNotWriteIsLeftAsItIsAndTheSettingsLiveInMemory) {
    const QString sub = dir_.filePath(QStringLiteral("sub"));
    const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere.json"));
    const bool root = ::geteuid() == 0;
    // Each row's make function puts something at the path and tells whether that worked; why is
    // the part of the warning that must name the reason. Rows with needsRoot create a device node
    // or give a file to another user, which an ordinary user may not do, so they are skipped
    // without root.
    const struct {
        const char *name;
        std::function<bool(const QString &)> make;
        const char *why;
        bool needsRoot = false;
    } cases[] = {
        {"FIFO", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "is not a regular file (a FIFO)"},
        {"folder", [](const QString &path) { return QDir().mkdir(path); },
         "is not a regular file (a folder)"},
        {"link to a store file",
         [&](const QString &path) {
             // The target is a valid store with the key x. If the link were followed, x would turn
             // up and the check for empty keys would fail.
             return writeFile(elsewhere, R"({"format":1,"values":{"x":{"bool":true}}})") != "(not written)" &&
                    ::symlink(QFile::encodeName(elsewhere).constData(),
                              QFile::encodeName(path).constData()) == 0;
         },
         "is not a regular file (a symbolic link)"},
        // Made in the test's own folder with /dev/zero's numbers, never /dev/zero itself.
        {"character device",
         [](const QString &path) {
             return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
         },
         "is not a regular file (a character device)", true},
        {"another user's store",
         [](const QString &path) {
             // The content is a valid store here as well, so the owner alone is the reason to
             // leave it unread.
             return writeFile(path, R"({"format":1,"values":{"x":{"bool":true}}})") != "(not written)" &&
                    ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
         },
         "belongs to another user (uid 65534)", true},
        {"not JSON", [](const QString &path) { return writeFile(path, "{ not json") == "{ not json"; },
         "is not a settings file of this store"},
        {"empty", [](const QString &path) { return writeFile(path, "").isEmpty(); },
         "is not a settings file of this store"},
        {"a list", [](const QString &path) { return writeFile(path, "[1, 2]") == "[1, 2]"; },
         "is not a settings file of this store"},
        {"values without the format",
         [](const QString &path) { return writeFile(path, R"({"values":[]})") == R"({"values":[]})"; },
         "is not a settings file of this store"},
        {"binary",
         [](const QString &path) {
             // The length is spelled out because the first byte is zero, and a plain C string
             // would end there.
             const QByteArray binary("\x00\xff\x00 binary", 10);
             return writeFile(path, binary) == binary;
         },
         "is not a settings file of this store"},
        {"a large file of another program",
         [](const QString &path) {
             // As large as the padded store in the test above, but it does not start like a store.
             // That one is moved aside, while this one has to stay where it is.
             const QByteArray large(5 * 1024 * 1024, 'z');
             return writeFile(path, large) == large;
         },
         "is larger than a settings store may be"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::fprintf(stderr, "skipping the %s case: it needs root\n", c.name);
            continue;
        }
        QDir(sub).removeRecursively();
        // This file lies outside sub, so clearing that folder does not remove what the link case
        // left.
        QFile::remove(elsewhere);
        QDir().mkpath(sub);
        ASSERT_TRUE(c.make(path()));
        const PathState before = PathState::of(path());
        // In the cases without a link this is a missing file before and after, which compares
        // equal. In the link case it reveals a write that went through the link to its target.
        const PathState linked = PathState::of(elsewhere);
        // The System filter is what makes QDir list FIFOs and device nodes. Joining the names into
        // one text lets a single comparison catch an added, renamed or missing entry.
        const auto names = [&] {
            return QDir(sub).entryList(QDir::AllEntries | QDir::System | QDir::Hidden).join(u' ');
        };
        const QString namesBefore = names();

        std::shared_ptr<UserDefaults> store;
        const QStringList warnings = warningsDuring([&] { store = UserDefaults::atPath(path()); });
        EXPECT_TRUE(store->keys().isEmpty());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.front().contains(QLatin1String(c.why))) << warnings.front().toStdString();
        EXPECT_TRUE(warnings.front().contains(QLatin1String("left it as it is")))
            << warnings.front().toStdString();
        // The report tells the two outcomes apart: for a foreign file leftInPlace holds the path
        // and keptAs is empty, whereas a damaged store that was moved has its new name in keptAs.
        const auto reset = vorlan::platform::resetOf(*store);
        ASSERT_TRUE(reset);
        EXPECT_TRUE(reset->wholeStore);
        EXPECT_EQ(reset->leftInPlace.toStdString(), path().toStdString());
        EXPECT_EQ(reset->keptAs.toStdString(), "");

        // Changes live in memory: small and large values, the durable copy.
        warningsDuring([&] {
            // These calls go through the ways in which a store on disk would write: the durable
            // copy, a small value, a value of 100000 characters that would get its own file, its
            // removal and an explicit sync(). None of them may leave a trace in the folder.
            vorlan::platform::keepDurably(*store, QStringLiteral(".enableIKS"));
            store->setBool(QStringLiteral("alice.enableIKS"), true);
            store->setString(QStringLiteral("AppPreference.countries"), QString(100000, QLatin1Char('c')));
            store->remove(QStringLiteral("AppPreference.countries"));
            store->setString(QStringLiteral("name"), QStringLiteral("alice"));
            store->sync();
        });
        EXPECT_TRUE(store->boolForKey(QStringLiteral("alice.enableIKS")));
        EXPECT_EQ(store->stringForKey(QStringLiteral("name")), QStringLiteral("alice"));

        EXPECT_TRUE(PathState::of(path()) == before) << "what was at the path was changed";
        EXPECT_TRUE(PathState::of(elsewhere) == linked) << "a link's target was changed";
        EXPECT_EQ(names().toStdString(), namesBefore.toStdString()) << "something was written beside it";
        // Opening the path again finds none of the changes, as they lived in the first store's
        // memory, and a repeated attempt must leave the foreign file alone too.
        std::shared_ptr<UserDefaults> again;
        warningsDuring([&] { again = UserDefaults::atPath(path()); });
        EXPECT_TRUE(again->keys().isEmpty());
        EXPECT_TRUE(PathState::of(path()) == before);
    }

    // Once the path is free again, the settings in memory are written there.
    QDir(sub).removeRecursively();
    QDir().mkpath(sub);
    ASSERT_EQ(writeFile(path(), "{ not json"), "{ not json");
    std::shared_ptr<UserDefaults> store;
    warningsDuring([&] { store = UserDefaults::atPath(path()); });
    // Set while the foreign file still occupies the path, so for now this value exists in memory
    // only.
    store->setBool(QStringLiteral("kept"), true);
    // With the path free, the next change saves the full set of settings and not just itself, so
    // kept is found in the file together with later.
    ASSERT_TRUE(QFile::remove(path()));
    store->setBool(QStringLiteral("later"), true);
    auto reopened = UserDefaults::atPath(path());
    EXPECT_TRUE(reopened->boolForKey(QStringLiteral("kept")));
    EXPECT_TRUE(reopened->boolForKey(QStringLiteral("later")));
}

// As root with the store's path configured to a device node (the program's
// VORLAN_DEFAULTS_PATH): the node is left as it is, with its name, numbers
// and mode, and the process's settings start in memory.
TEST_F(TempStore, AsRootADeviceNodeAtTheConfiguredPathIsLeftAsItIs) {
    if (const QString why = vorlan::testing::rootSkipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString node = dir_.filePath(QStringLiteral("zero-node"));
    ASSERT_EQ(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
    const PathState before = PathState::of(node);
    // The variable has to be set before standard() is called, as the store takes its path from it.
    // Passing nullptr to setStandard() drops a store that an earlier test may have left.
    qputenv("VORLAN_DEFAULTS_PATH", QFile::encodeName(node));
    UserDefaults::setStandard(nullptr);
    warningsDuring([] {
        auto standard = UserDefaults::standard();
        standard->setString(QStringLiteral("SelectedAppLanguage"), QStringLiteral("pl"));
        // The value can be read from the same store although the node cannot serve as its file.
        EXPECT_EQ(standard->stringForKey(QStringLiteral("SelectedAppLanguage")), QStringLiteral("pl"));
    });
    // Both steps are needed so that later tests in this process do not get a standard store tied
    // to this temporary node.
    UserDefaults::setStandard(nullptr);
    qunsetenv("VORLAN_DEFAULTS_PATH");
    const PathState after = PathState::of(node);
    EXPECT_TRUE(after.exists) << "the device node was moved away";
    EXPECT_TRUE(S_ISCHR(after.mode));
    // A node that was moved away and made anew could have the same mode and device numbers, but
    // the inode shows whether it is still the same one.
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.rdev, ::makedev(1, 5));
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(QDir(dir_.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                  .join(u' ')
                  .toStdString(),
              "zero-node");
}

TEST_F(TempStore, MalformedEntriesAreSkippedAndTheWholeFileIsKeptAside) {
    QDir().mkpath(dir_.filePath(QStringLiteral("sub")));
    // Only good is well formed. The others each break a rule of the format: a value is an object
    // with exactly one known tag, an integer is written as text made up wholly of a number, bytes
    // are Base64, and one bad element spoils its whole list.
    const QByteArray original = R"({"format":1,"values":{
            "good":{"text":"x"},
            "unknownKind":{"url":"x"},
            "twoTags":{"text":"x","bool":true},
            "badInteger":{"integer":"12abc"},
            "integerAsNumber":{"integer":12},
            "badBase64":{"data":"***"},
            "listWithBadElement":{"list":[{"bool":true},{"bool":"yes"}]}}})";
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
    }
    auto store = UserDefaults::atPath(path());
    EXPECT_EQ(store->keys(), QStringList{QStringLiteral("good")});
    EXPECT_EQ(store->stringForKey(QStringLiteral("good")), QStringLiteral("x"));
    // The six skipped entries are no longer among the store's keys, so the original file is kept
    // byte for byte as the one place that still has them.
    const QStringList aside = QDir(dir_.filePath(QStringLiteral("sub")))
                                  .entryList({QStringLiteral("defaults.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contents(dir_.filePath(QStringLiteral("sub/")) + aside.front()), original);
}

// What could not be read is told to the store's user, and the values kept
// durably come back when the store lost them; a store read whole reports nothing.
TEST_F(TempStore, AResetIsReportedAndDurableValuesComeBack) {
    using vorlan::platform::keepDurably;
    using vorlan::platform::resetOf;
    QDir().mkpath(dir_.filePath(QStringLiteral("sub")));
    const QString iks = QStringLiteral("alice.enableIKS");
    {
        auto store = UserDefaults::atPath(path());
        // Asks for values whose keys match .enableIKS to be kept in a way that outlasts damage to
        // the store's file. The protocol set below does not match and has no such protection.
        keepDurably(*store, QStringLiteral(".enableIKS"));
        store->setBool(iks, true);
        store->setString(QStringLiteral("alice.selectedProtocol"), QStringLiteral("UDP"));
        // A path with no file yet is an ordinary first start and not a loss, so there is nothing
        // to report. The same goes for a store in memory.
        EXPECT_FALSE(resetOf(*store).has_value());
        EXPECT_FALSE(resetOf(*UserDefaults::inMemory()).has_value());
    }
    // With whole set, the file could not be read at all and keys stays empty. Otherwise keys names
    // the entries that were lost: in the second case the file parses, but "yes" is not a JSON
    // boolean, so alice.enableIKS is reported while x is sound and left out.
    const struct {
        const char *name;
        QByteArray bytes;
        bool whole;
        QStringList keys;
    } cases[] = {
        {"the whole file", "{\"format\": 1, \"values\": {\"alice.enableIKS\": {\"bool\": tr", true, {}},
        {"the kill switch's value",
         R"({"format":1,"values":{"alice.enableIKS":{"bool":"yes"},"x":{"text":"y"}}})",
         false,
         {iks}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Overwrites the store's file directly, so the kill switch's value can only come back
            // from the durable copy made in the block above.
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.bytes);
        }
        std::shared_ptr<UserDefaults> store;
        warningsDuring([&] { store = UserDefaults::atPath(path()); });
        auto reset = resetOf(*store);
        ASSERT_TRUE(reset);
        EXPECT_EQ(reset->wholeStore, c.whole);
        EXPECT_EQ(reset->keys, c.keys);
        EXPECT_TRUE(reset->keptAs.contains(QStringLiteral("defaults.json.unreadable-"))) << reset->keptAs.toStdString();
        // Opening the store does not restore anything by itself: until keepDurably() is called,
        // the lost value reads as false.
        EXPECT_FALSE(store->boolForKey(iks));
        // The value comes back during this call, so a program has to make it before it first reads
        // such a key.
        warningsDuring([&] { keepDurably(*store, QStringLiteral(".enableIKS")); });
        EXPECT_TRUE(store->boolForKey(iks)) << "a kill switch that was on stays on";
        // The report is fetched anew because the value was restored after the first one was taken.
        EXPECT_EQ(resetOf(*store)->restored, QStringList{iks});
        EXPECT_TRUE(UserDefaults::atPath(path())->boolForKey(iks)) << "and is written back";
    }
    // Turned off, it stays off through the next loss.
    {
        // Checks that the durable copy follows the latest value. If it only remembered that the
        // switch had once been on, the next loss would turn it on again.
        auto store = UserDefaults::atPath(path());
        keepDurably(*store, QStringLiteral(".enableIKS"));
        store->setBool(iks, false);
    }
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"format\":1,\"values\":{\"alice.enableIKS\":");
    }
    std::shared_ptr<UserDefaults> store;
    warningsDuring([&] { store = UserDefaults::atPath(path()); });
    keepDurably(*store, QStringLiteral(".enableIKS"));
    // boolForKey() gives false for a missing key as well, so contains() is what proves that the
    // false was restored.
    EXPECT_TRUE(store->contains(iks));
    EXPECT_FALSE(store->boolForKey(iks));
}

TEST_F(TempStore, AWriteBeyondTheFileSizeLimitLeavesTheOldFileWhole) {
    auto store = UserDefaults::atPath(path());
    store->setBool(QStringLiteral("killSwitch"), true);
    store->setStringArray(QStringLiteral("favourites"), QStringList{QStringLiteral("de-berlin"), QStringLiteral("pl-warsaw")});
    const QByteArray good = contents(path());
    ASSERT_FALSE(good.isEmpty());

    // A full disk, at every stage of the new file: nothing written, part of
    // it, all but the end. The process is not stopped by SIGXFSZ.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const QString big(4096, QLatin1Char('x'));
    // The limits make the write fail at different points. Even the last one is too small: the new
    // file needs the old content plus the 4096 characters of big, and the limit leaves only 4000
    // bytes beyond the old size.
    for (const rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(good.size() / 2), rlim_t(good.size()),
                               rlim_t(good.size() + 4000)}) {
        rlimit limited = original;
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again.
        limited.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        store->setString(QStringLiteral("large"), big);
        // The limit applies to every file this process writes, so it is lifted right after the one
        // call under test and before anything is checked or reported.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
        EXPECT_EQ(contents(path()), good) << "limit " << limit;
        EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("sub"))).entryList(QDir::Files),
                  QStringList{QStringLiteral("defaults.json")})
            << "limit " << limit;
        // The failed value is still held by the store as an unsaved change. Removing it brings the
        // content back to the reference, so the next limit is tried from the same state.
        store->remove(QStringLiteral("large"));
        ASSERT_EQ(contents(path()), good);
    }
    std::signal(SIGXFSZ, previousHandler);

    // Once there is room, the change that could not be written is written.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    // Sixteen bytes are less than even an empty store takes up, so this write is bound to fail.
    limited.rlim_cur = 16;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    store->setString(QStringLiteral("late"), QStringLiteral("value"));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(contents(path()), good);
    // Nothing is changed here: sync() alone must write what the failed setString() left unsaved.
    store->sync();
    auto reopened = UserDefaults::atPath(path());
    EXPECT_EQ(reopened->stringForKey(QStringLiteral("late")), QStringLiteral("value"));
    EXPECT_TRUE(reopened->boolForKey(QStringLiteral("killSwitch")));
}

TEST_F(TempStore, ALargeValueLivesInAFileOfItsOwnAndIsReadWhenAskedFor) {
    // The shape of a cached inventory: one coded element per country.
    QVariantList countries;
    // 200 elements of 1024 bytes make 204,800 bytes before coding. The letter runs from a to z and
    // starts over at element 26, so neighbouring elements differ and a wrong order would show.
    for (int i = 0; i < 200; ++i)
        countries.append(QByteArray(1024, char('a' + i % 26)));
    const QString key = QStringLiteral("AppPreference.countries");
    const QDir folder(dir_.filePath(QStringLiteral("sub")));
    const auto files = [&] { return folder.entryList(QDir::Files); };
    {
        auto store = UserDefaults::atPath(path());
        store->setBool(QStringLiteral("killSwitch"), true);
        store->setArray(key, countries);
        EXPECT_EQ(store->arrayForKey(key), countries);
        // The store stays small, so it is read at the next start.
        EXPECT_LT(contents(path()).size(), 4096);
        // One file is defaults.json, the other holds the large value and is recognised by the
        // .value in its name.
        ASSERT_EQ(files().size(), 2) << files().join(u' ').toStdString();
        const QString own = folder.filePath(files().filter(QStringLiteral(".value")).value(0));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
        // The separate file holds settings too, so it needs the same owner-only mode as the store
        // itself.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    auto reopened = UserDefaults::atPath(path());
    EXPECT_EQ(reopened->arrayForKey(key), countries);
    EXPECT_TRUE(reopened->contains(key));
    // A large value is listed among the keys like a small one, in sorted order, so callers cannot
    // tell from keys() where a value is kept.
    EXPECT_EQ(reopened->keys(), (QStringList{key, QStringLiteral("killSwitch")}));
    EXPECT_TRUE(reopened->boolForKey(QStringLiteral("killSwitch")));
    // Another process's store sees a change at its next access.
    auto other = UserDefaults::atPath(path());
    countries.removeLast();
    reopened->setArray(key, countries);
    EXPECT_EQ(other->arrayForKey(key), countries);

    // Small again: back in the store, its file gone; removed: nothing left.
    reopened->setArray(key, QVariantList{QByteArray("de")});
    EXPECT_EQ(files(), QStringList{QStringLiteral("defaults.json")});
    EXPECT_EQ(UserDefaults::atPath(path())->arrayForKey(key), QVariantList{QByteArray("de")});
    reopened->setArray(key, countries);
    // Growing once more brings the separate file back, so that remove() has one to delete below.
    EXPECT_EQ(files().size(), 2);
    reopened->remove(key);
    EXPECT_EQ(files(), QStringList{QStringLiteral("defaults.json")});
    EXPECT_FALSE(UserDefaults::atPath(path())->contains(key));
}

TEST_F(TempStore, ALargeValueWhoseFileIsDamagedReadsAsNoValue) {
    const QString key = QStringLiteral("AppPreference.countries");
    auto store = UserDefaults::atPath(path());
    store->setString(QStringLiteral("name"), QStringLiteral("alice"));
    store->setString(key, QString(100000, QLatin1Char('x')));
    const QDir folder(dir_.filePath(QStringLiteral("sub")));
    const QString own = folder.filePath(folder.entryList({QStringLiteral("*.value")}, QDir::Files).value(0));
    // Three kinds of damage: sound JSON whose text is a number, bytes that are not JSON, and an
    // empty file. Each must read as no value, which differs from an empty text.
    for (const QByteArray &damaged : {QByteArray("{\"text\": 3}"), QByteArray("not json"), QByteArray()}) {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        // A new store is opened for each kind of damage, so nothing loaded earlier can answer in
        // place of the file.
        EXPECT_EQ(UserDefaults::atPath(path())->stringForKey(key), std::nullopt) << damaged.toStdString();
    }
    // A missing value file counts as no value too, and the loss stays confined to this key: name
    // is still read from defaults.json.
    QFile::remove(own);
    auto reopened = UserDefaults::atPath(path());
    EXPECT_EQ(reopened->stringForKey(key), std::nullopt);
    EXPECT_EQ(reopened->stringForKey(QStringLiteral("name")), QStringLiteral("alice"));
    // Written again, it is whole again.
    reopened->setString(key, QString(100000, QLatin1Char('y')));
    EXPECT_EQ(UserDefaults::atPath(path())->stringForKey(key), QString(100000, QLatin1Char('y')));
}

TEST_F(TempStore, AnotherWriterIsSeenOnTheNextAccess) {
    auto first = UserDefaults::atPath(path());
    // Both stores are opened before there is a file, so each has to notice what the other writes
    // later.
    auto second = UserDefaults::atPath(path());
    first->setInteger(QStringLiteral("a"), 1);
    EXPECT_EQ(second->integerForKey(QStringLiteral("a")), 1);
    second->setInteger(QStringLiteral("b"), 2); // merges over what `first` wrote
    first->sync();
    EXPECT_EQ(first->integerForKey(QStringLiteral("b")), 2);
    // Both keys are in the file, so the save by the second store did not drop what the first had
    // written.
    EXPECT_EQ(UserDefaults::atPath(path())->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(UserDefaults, MemoryStoreKeepsValuesApartFromOtherStores) {
    auto a = UserDefaults::inMemory();
    auto b = UserDefaults::inMemory();
    a->setBool(QStringLiteral("k"), true);
    EXPECT_TRUE(a->boolForKey(QStringLiteral("k")));
    EXPECT_FALSE(b->contains(QStringLiteral("k")));
}

TEST_F(TempStore, StandardFollowsTheEnvironmentAndCanBeReplaced) {
    qputenv("VORLAN_DEFAULTS_PATH", QFile::encodeName(path()));
    UserDefaults::setStandard(nullptr); // next standard() builds the file store afresh
    auto standard = UserDefaults::standard();
    // Compares the pointers: a second call has to return the store built by the first and not
    // another one on the same path.
    EXPECT_EQ(UserDefaults::standard(), standard);
    standard->setString(QStringLiteral("SelectedAppLanguage"), QStringLiteral("de"));
    // Reading through the path itself shows that standard() used the environment variable.
    EXPECT_EQ(UserDefaults::atPath(path())->stringForKey(QStringLiteral("SelectedAppLanguage")),
              QStringLiteral("de"));

    auto replacement = UserDefaults::inMemory();
    UserDefaults::setStandard(replacement);
    // The replacement wins although the environment variable is still set.
    EXPECT_EQ(UserDefaults::standard(), replacement);
    // Without this, later tests in the process would be given the in-memory replacement.
    UserDefaults::setStandard(nullptr);
    qunsetenv("VORLAN_DEFAULTS_PATH");
}

TEST_F(TempStore, ManyThreadsWritingLoseNothing) {
    // Four threads share this one store and write ten keys each, t0.0 to t3.9. No two threads use
    // the same key, so any key missing at the end was lost by the store and not overwritten on
    // purpose.
    auto store = UserDefaults::atPath(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([store, t] {
            for (int i = 0; i < 10; ++i) {
                const QString key = QStringLiteral("t%1.%2").arg(t).arg(i);
                // A read follows each write so that reads in one thread also overlap with writes
                // in another. Its result is not checked here.
                store->setInteger(key, i);
                (void)store->integerForKey(key);
            }
        });
    for (auto &thread : threads)
        thread.join();
    // 4 * 10 = 40 keys are counted in the file through a new store. A save built on outdated
    // content would have dropped another thread's key and left fewer.
    EXPECT_EQ(UserDefaults::atPath(path())->keys().size(), 40);
}
