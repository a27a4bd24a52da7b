/*
 * Exercises the JSON coders that write records to a defaults store and read them back. Single
 * values pass through functions named after their type, lists through array helpers that keep one
 * byte entry per element, and the last cases call JsonCoder on JSON objects without a store in
 * between. The common rule is that data which cannot be decoded reads as absent; in a list only
 * the bad element is lost and its neighbours keep their order. Tests write through the coders or
 * plant raw values in the store, then look from the other side.
 */
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/tests/StoreFixture.h"

#include <QJsonDocument>
#include <cmath>

using namespace vorlan::foundation;
using vorlan::inventory::Server;
using vorlan::inventory::ServerPtr;
using vorlan::inventory::ServerType;
using vorlan::inventory::Shortcut;

namespace {

class JsonCodingTest : public test_support::StoreTest {};

ServerPtr country(const QString &code) {
    return Server::make(code, ServerType::Country, code, "Country " + code);
}

// A shortcut location whose colour JSON cannot express.
ServerPtr unencodable() {
    auto server = Server::make("sc", ServerType::Shortcut, "US", "Shortcut");
    Shortcut shortcut;
    // JSON has no form for NaN, which makes the whole location fail to encode. A finite number
    // here would defeat the tests that use it.
    shortcut.color.red = std::nan("");
    server->shortcut = shortcut;
    return server;
}

// Decoding makes new objects, so lists are compared by id and order instead of by pointer.
QStringList ids(const QList<ServerPtr> &servers) {
    QStringList out;
    for (const auto &s : servers)
        out << s->id();
    return out;
}

// The server is set because a record without one does not decode. nasIdentifier stays unset, and
// the tests of optional keys rely on that.
LastConnection lastConnection() {
    LastConnection c;
    c.selectedInterface = "List";
    c.connectVia = "Country";
    c.selectedInterfaceScreen = "Location";
    c.connectionInitiatedBy = "User";
    c.server = country("DE");
    c.dialedWithQRServer = true;
    return c;
}

} // namespace

TEST_F(JsonCodingTest, NamedCodersRoundTrip) {
    setEncodedServer(*defaults, country("DE"), "k.server");
    ASSERT_TRUE(decodedServer(*defaults, "k.server"));
    EXPECT_EQ(decodedServer(*defaults, "k.server")->name(), "Country DE");

    const vorlan::api::Domain domain{"auth.example", "services.example"};
    setEncodedDomain(*defaults, domain, "k.domain");
    EXPECT_EQ(decodedDomain(*defaults, "k.domain"), domain);

    const vorlan::account::DedicatedIPDetail detail{"1.2.3.4", "DE", {{"h.example", "UDP", "t", "443"}}};
    setEncodedDedicatedIPDetail(*defaults, detail, "k.detail");
    EXPECT_EQ(decodedDedicatedIPDetail(*defaults, "k.detail"), detail);

    const UpdateAvailable update{"2.0", "1.5", "https://notes.example", "https://dl.example/p.deb", "ab12"};
    setEncodedUpdateAvailable(*defaults, update, "k.update");
    EXPECT_EQ(decodedUpdateAvailable(*defaults, "k.update"), update);

    setEncodedLastConnection(*defaults, lastConnection(), "k.last");
    const auto last = decodedLastConnection(*defaults, "k.last");
    // Both the record and its server must exist before the lines below dereference them.
    ASSERT_TRUE(last && last->server);
    EXPECT_EQ(last->server->id(), "DE");
    EXPECT_EQ(last->connectVia, "Country");
    EXPECT_TRUE(last->dialedWithQRServer);
    // An unset optional comes back unset, not as an empty text.
    EXPECT_FALSE(last->nasIdentifier);
}

TEST_F(JsonCodingTest, StoredFormIsCompactJsonBytes) {
    setEncodedDomain(*defaults, vorlan::api::Domain{"a", "s"}, "k");
    const auto data = defaults->dataForKey("k");
    ASSERT_TRUE(data);
    // The exact bytes pin the key names and the lack of white space. QJsonObject keeps its keys
    // sorted, so authTokenUrl comes first.
    EXPECT_EQ(*data, QByteArray(R"({"authTokenUrl":"a","servicesUrl":"s"})"));
}

TEST_F(JsonCodingTest, NoValueIsStoredAsJsonNullAndReadsAbsent) {
    setEncodedServer(*defaults, nullptr, "k");
    // A null server can be encoded: the key stays and holds the four bytes "null". A value that
    // fails to encode removes the key instead.
    EXPECT_EQ(defaults->dataForKey("k"), QByteArray("null"));
    EXPECT_FALSE(decodedServer(*defaults, "k"));
    setEncodedDomain(*defaults, std::nullopt, "d");
    EXPECT_FALSE(decodedDomain(*defaults, "d"));
}

TEST_F(JsonCodingTest, WrongKindOrBrokenDataReadsAbsent) {
    // The text is valid JSON for a domain, yet it is refused because it is stored as a string and
    // not as bytes.
    defaults->setString("text", QString(R"({"authTokenUrl":"a","servicesUrl":"s"})"));
    EXPECT_FALSE(decodedDomain(*defaults, "text"));
    EXPECT_FALSE(decodedArray<vorlan::api::Domain>(*defaults, "text"));
    defaults->setData("broken", QByteArray(R"({"authTokenUrl":"a")"));
    EXPECT_FALSE(decodedDomain(*defaults, "broken"));
    // A complete object followed by more text must fail as a whole. Even between array brackets
    // these bytes would read [{...}],[1], which is not one document.
    defaults->setData("two", QByteArray(R"({"authTokenUrl":"a","servicesUrl":"s"}],[1)"));
    EXPECT_FALSE(decodedDomain(*defaults, "two"));
    EXPECT_FALSE(decodedDomain(*defaults, "absent"));
}

TEST_F(JsonCodingTest, UnencodableValueRemovesTheKey) {
    EXPECT_FALSE(encodeJson<ServerPtr>(unencodable()));
    // A good value goes in first, so that the failing write has something to remove: the old
    // server must not survive it.
    setEncodedServer(*defaults, country("DE"), "k");
    setEncodedServer(*defaults, unencodable(), "k");
    EXPECT_FALSE(defaults->contains("k"));
}

TEST_F(JsonCodingTest, EmptyListReadsAsEmptyNotAbsent) {
    setEncodedArray<ServerPtr>(*defaults, QList<ServerPtr>{}, "list");
    const auto read = decodedArray<ServerPtr>(*defaults, "list");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEmpty());
    // For a list, no value removes the key, whereas an empty list is stored and reads back as
    // empty.
    setEncodedArray<ServerPtr>(*defaults, std::nullopt, "list");
    EXPECT_FALSE(defaults->contains("list"));
    EXPECT_FALSE(decodedArray<ServerPtr>(*defaults, "list"));
}

// One element that cannot be encoded used to be stored as a null entry that
// made the whole list read as absent.
TEST_F(JsonCodingTest, ElementThatFailsToEncodeIsLeftOutAlone) {
    setEncodedArray<ServerPtr>(*defaults, QList<ServerPtr>{country("DE"), unencodable(), country("PL")},
                               "list");
    // Looking at the raw array shows that the element is dropped on writing: three servers go in
    // and two entries are stored.
    const auto entries = defaults->arrayForKey("list");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2);
    const auto read = decodedArray<ServerPtr>(*defaults, "list");
    ASSERT_TRUE(read);
    EXPECT_EQ(ids(*read), (QStringList{"DE", "PL"}));
}

TEST_F(JsonCodingTest, CorruptStoredElementsAreSkippedInOrder) {
    const QByteArray de = *encodeJson<ServerPtr>(country("DE"));
    const QByteArray pl = *encodeJson<ServerPtr>(country("PL"));
    // Both damaged objects start from a good encoding, so the changed key alone is the cause of
    // the failure.
    QJsonObject badType = QJsonDocument::fromJson(de).object();
    badType.insert("type", 5);
    QJsonObject noHost = QJsonDocument::fromJson(de).object();
    noHost.remove("host");
    struct Case {
        const char *why;
        QVariant middle;
    };
    // Each value sits between two good entries. JSON null is left out like the broken ones and
    // does not become a null pointer in the list.
    const Case cases[] = {
        {"not JSON", QByteArray("{not json")},
        {"type out of range", QJsonDocument(badType).toJson(QJsonDocument::Compact)},
        {"no host", QJsonDocument(noHost).toJson(QJsonDocument::Compact)},
        {"JSON null", QByteArray("null")},
        // Entries that are not byte values (older stores kept null placeholders).
        {"a text entry", QString("DE")},
        {"an integer entry", qint64(3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The result is checked because a refused write would leave the previous round's list in
        // place, and that list would pass.
        ASSERT_TRUE(defaults->setObject("list", QVariantList{de, c.middle, pl}));
        const auto read = decodedArray<ServerPtr>(*defaults, "list");
        ASSERT_TRUE(read);
        EXPECT_EQ(ids(*read), (QStringList{"DE", "PL"}));
    }
}

TEST_F(JsonCodingTest, LastConnectionRequiredAndOptionalKeys) {
    const QJsonObject full = JsonCoder<LastConnection>::toJson(lastConnection()).toObject();
    // An unset optional is left out, not written as null. Removing it in the first case below
    // therefore changes nothing.
    EXPECT_FALSE(full.contains("nasIdentifier"));
    struct Case {
        const char *why;
        const char *key;
        QJsonValue value; // undefined removes
        bool decodes;
    };
    // Names are matched exactly, so "country" fails where "Country" decodes, and an unknown name
    // fails the whole record instead of falling back to a default.
    const Case cases[] = {
        {"no nasIdentifier", "nasIdentifier", QJsonValue(QJsonValue::Undefined), true},
        {"nasIdentifier text", "nasIdentifier", "nas-1", true},
        {"no dialedWithQRServer", "dialedWithQRServer", QJsonValue(QJsonValue::Undefined), false},
        {"no obfuscation flag", "isDialedWithOVPNObfuscatedServer", QJsonValue(QJsonValue::Undefined), false},
        {"no server", "server", QJsonValue(QJsonValue::Undefined), false},
        {"via in lower case", "connectVia", "country", false},
        {"unknown interface", "selectedInterface", "Sidebar", false},
        {"unknown screen", "selectedInterfaceScreen", "Profile", false},
        {"initiator as number", "connectionInitiatedBy", 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh copy each round keeps the change to a single key.
        QJsonObject json = full;
        if (c.value.isUndefined())
            json.remove(c.key);
        else
            json.insert(c.key, c.value);
        EXPECT_EQ(JsonCoder<LastConnection>::fromJson(json).has_value(), c.decodes);
    }
}

TEST_F(JsonCodingTest, UpdateAvailableNeedsAllFiveTexts) {
    const QJsonObject full =
        JsonCoder<UpdateAvailable>::toJson(UpdateAvailable{"2", "1", "n", "d", "h"}).toObject();
    for (const char *key :
         {"availableVersion", "forcedTillVersion", "releaseNoteURL", "downloadUrl", "appHash"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = full;
        missing.remove(key);
        EXPECT_FALSE(JsonCoder<UpdateAvailable>::fromJson(missing));
        // The second half covers the wrong kind: the number 1 is not accepted in place of a text.
        QJsonObject number = full;
        number.insert(key, 1);
        EXPECT_FALSE(JsonCoder<UpdateAvailable>::fromJson(number));
    }
}
