/*
 * Pins down how locations, shortcuts, data centres and the countries table are read from and
 * written to JSON. Tests of reading mostly start from the smallest valid location and change
 * single keys before calling serverFromJson; tests of writing build a record in memory, pass it
 * through toJson and read the result back. The last two tests read real files, whose directories
 * come from the macros VORLAN_MODEL_FIXTURES and VORLAN_RESOURCES_DIR, so the build has to define
 * both.
 */
#include "app/inventory/model/ServerJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vorlan::inventory;

namespace {

// A parse error is reported together with the text but does not stop the test; the caller then
// goes on with an empty object. ASSERT_EQ cannot be used here because it needs a function
// returning void.
QJsonObject object(const char *text) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// A complete location with only the required keys.
QJsonObject minimal() {
    // The empty ip and host show that these keys must be present but may hold empty text.
    return object(R"({"id":"DE","ip":"","host":"","type":0,"code":"DE","name":"Germany",
                      "latency":12,"favorite":true})");
}

} // namespace

TEST(ServerJson, OptionalFlagsDefaultWhenAbsent) {
    auto server = serverFromJson(minimal());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->id(), "DE");
    EXPECT_EQ(server->type(), ServerType::Country);
    EXPECT_EQ(server->latency(), 12);
    EXPECT_TRUE(server->favorite());
    EXPECT_FALSE(server->p2p());
    EXPECT_EQ(server->priority(), 0);
    EXPECT_FALSE(server->quantumResistant());
    EXPECT_FALSE(server->isVirtual());
    EXPECT_FALSE(server->isStreaming());
    // The three optionals must be absent, not present and empty, since toJson writes their keys
    // whenever they hold a value.
    EXPECT_FALSE(server->servers || server->shortcut || server->protocols);
}

// Each row spoils one key of an otherwise valid location, so a failure points straight at that
// key. The rows for p2p, priority, protocols, shortcut and servers show that an optional key may
// be missing but, once present, must be well formed.
TEST(ServerJson, RequiredKeysAndTypesFailTheLocation) {
    struct Case {
        const char *why;
        const char *key;
        QJsonValue value; // undefined removes the key
    };
    // The type values sit just outside the valid range 0 to 4. A latency of 1.5 must be refused
    // rather than cut to 1, and in the protocols list the 7 fails the location although the 3
    // beside it is accepted elsewhere.
    const Case cases[] = {
        {"type above range", "type", 5},
        {"negative type", "type", -1},
        {"type as text", "type", "0"},
        {"no ip", "ip", QJsonValue(QJsonValue::Undefined)},
        {"no host", "host", QJsonValue(QJsonValue::Undefined)},
        {"no id", "id", QJsonValue(QJsonValue::Undefined)},
        {"null name", "name", QJsonValue(QJsonValue::Null)},
        {"fractional latency", "latency", 1.5},
        {"favorite as number", "favorite", 1},
        {"p2p as text", "p2p", "true"},
        {"priority as text", "priority", "3"},
        {"protocol out of range", "protocols", QJsonArray{3, 7}},
        {"shortcut type unknown", "shortcut", object(R"({"type":"Banner"})")},
        {"bad city", "servers", QJsonArray{object(R"({"id":"1"})")}},
        {"colour without blue", "shortcut", object(R"({"color":{"red":0.1,"green":0.2}})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh copy for each case keeps one case's damage out of the next.
        QJsonObject json = minimal();
        if (c.value.isUndefined())
            json.remove(c.key);
        else
            json.insert(c.key, c.value);
        EXPECT_FALSE(serverFromJson(json));
    }
    // A value that is no object at all fails in the same way as a missing key.
    EXPECT_FALSE(serverFromJson(QJsonValue("DE")));
}

// The value for no latency is the largest qint64, 9223372036854775807. A double has 53 bits of
// precision and would round it to 9223372036854775808, so the number has to stay an integer on the
// way out and on the way back. The text is checked as well as the value, because the digits are
// what gets stored.
TEST(ServerJson, LargestLatencyRoundTripsExactly) {
    auto server = Server::make("PL", ServerType::Country, "PL", "Poland");
    ASSERT_EQ(server->latency(), Server::kNoLatency);
    const QByteArray text = QJsonDocument(toJson(*server)).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains("\"latency\":9223372036854775807")) << text.constData();
    auto back = serverFromJson(QJsonDocument::fromJson(text).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->latency(), Server::kNoLatency);
}

TEST(ServerJson, WritesEveryKeyAndOmitsAbsentOptionals) {
    auto server = Server::make("123", ServerType::City, "US", "Dallas");
    // hosts and dataCenters are filled in so that their absence from the JSON proves they are left
    // out; with empty fields the test would pass without showing anything.
    server->hosts = QList<vorlan::account::DedicatedIPHost>{{"h", "UDP", "t", "1"}};
    server->dataCenters = QList<DataCenter>{{1, 20, QString("1.2.3.4"), std::nullopt}};
    const QJsonObject json = toJson(*server);
    const QStringList keys = {"id",
                              "type",
                              "host",
                              "code",
                              "name",
                              "latency",
                              "favorite",
                              "p2p",
                              "priority",
                              "ip",
                              "quantumResistant",
                              "is_virtual",
                              "is_streaming"};
    // Equal counts plus the contains check below prove that the key set is exactly these 13. A new
    // key in toJson therefore has to be added to this list.
    EXPECT_EQ(json.keys().size(), keys.size());
    for (const auto &key : keys)
        EXPECT_TRUE(json.contains(key)) << key.toStdString();
    auto back = serverFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->hosts);
    EXPECT_FALSE(back->dataCenters);
}

// The JSON object is passed on directly, without being turned into text, so this test covers the
// mapping of fields and not the number formatting.
TEST(ServerJson, NestedFieldsSurviveARoundTrip) {
    auto country = Server::make("US", ServerType::Country, "US", "United States");
    country->setP2p(true);
    country->setPriority(7);
    country->setIsStreaming(true);
    country->setIsVirtual(true);
    country->setQuantumResistant(true);
    country->protocols = QList<int>{2, 3, 4};
    country->servers = QList<ServerPtr>{Server::make("123", ServerType::City, "US", "Dallas")};
    Shortcut shortcut;
    shortcut.url = "https://example.invalid";
    shortcut.id = 9;
    shortcut.type = Shortcut::Type::Link;
    // An explicit false must come back as false and not as an absent value, which would mean that
    // no answer was stored.
    shortcut.consent = false;
    country->shortcut = shortcut;

    auto back = serverFromJson(toJson(*country));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->protocols, country->protocols);
    ASSERT_TRUE(back->servers);
    ASSERT_EQ(back->servers->size(), 1);
    EXPECT_EQ(back->servers->at(0)->name(), "Dallas");
    // This compares the whole shortcut, including the random colour drawn when it was constructed,
    // so the colour must be written and restored exactly.
    EXPECT_EQ(back->shortcut, shortcut);
    EXPECT_TRUE(back->p2p() && back->isStreaming() && back->isVirtual() && back->quantumResistant());
    EXPECT_EQ(back->priority(), 7);
}

// A stored shortcut without a colour gets one from the palette when it is read. Once that result
// has been written, later reads must use the stored colour, or the entry would change its look
// each time it is loaded.
TEST(ServerJson, ShortcutColourIsPickedOnceAndThenKept) {
    QJsonObject json = minimal();
    json.insert("type", 4);
    json.insert("shortcut", object(R"({"url":"u"})"));
    auto first = serverFromJson(json);
    ASSERT_TRUE(first && first->shortcut);
    // The shortcut holds only a url, so its type falls back to the default member value.
    EXPECT_EQ(first->shortcut->type, Shortcut::Type::Country);
    const auto &palette = Shortcut::BackgroundColor::palette();
    EXPECT_NE(std::find(palette.begin(), palette.end(), first->shortcut->color), palette.end());

    const QJsonObject stored = toJson(*first);
    EXPECT_TRUE(stored["shortcut"].toObject().contains("color"));
    // Five reads make a lucky match unlikely: if the colour were drawn anew each time, all five
    // would agree with the first by chance in about 1 of 59049 runs (9 to the power of 5).
    for (int i = 0; i < 5; ++i) {
        auto again = serverFromJson(stored);
        ASSERT_TRUE(again && again->shortcut);
        EXPECT_EQ(again->shortcut->color, first->shortcut->color);
    }
}

// Samples the first, a middle and the last entry with different channels, which would reveal
// swapped channels or shifted rows. Index 4 is {67, 171, 201}, so its green is 171 / 255.0.
TEST(ServerJson, PaletteIsTheNineColours) {
    const auto &palette = Shortcut::BackgroundColor::palette();
    EXPECT_DOUBLE_EQ(palette[0].red, 9 / 255.0);
    EXPECT_DOUBLE_EQ(palette[0].green, 69 / 255.0);
    EXPECT_DOUBLE_EQ(palette[8].blue, 23 / 255.0);
    EXPECT_DOUBLE_EQ(palette[4].green, 171 / 255.0);
}

TEST(ServerJson, DataCenterOptionalTexts) {
    const DataCenter dc{4, 0, std::nullopt, QString("dc.example")};
    const QJsonObject json = toJson(dc);
    // An absent text is left out of the object rather than written as null.
    EXPECT_FALSE(json.contains("ip"));
    EXPECT_EQ(dataCenterFromJson(json), dc);
    // An id alone is not enough; only the two texts may be missing.
    EXPECT_FALSE(dataCenterFromJson(object(R"({"id":1})")));
}

TEST(CountriesTable, RowsAndWholeTableFailure) {
    const auto table = countriesTableFromJson(R"({"DE":{"is_p2p":true,"priority":5},
                                                  "US":{"is_p2p":false,"priority":9,"is_streaming":true,
                                                        "is_quantum_resistant":true}})");
    ASSERT_EQ(table.size(), 2);
    // The initialiser order is priority, p2p, quantum resistance, streaming. Comparing whole rows
    // also proves that the two missing flags stay absent instead of turning into false.
    EXPECT_EQ(table["DE"], (LocalJsonCountry{5, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(table["US"].isStreaming, true);
    EXPECT_FALSE(table["DE"].isStreaming.value_or(false));

    // A bad row costs only itself.
    const auto partial = countriesTableFromJson(
        R"({"DE":{"is_p2p":true,"priority":5},"US":{"is_p2p":false},"FR":{"is_p2p":"yes","priority":1}})");
    // US lacks its priority and FR has text where a boolean belongs, so DE is the one row left.
    ASSERT_EQ(partial.size(), 1);
    EXPECT_EQ(partial["DE"].priority, 5);
    EXPECT_TRUE(countriesTableFromJson("[1,2]").isEmpty());
    EXPECT_TRUE(countriesTableFromJson("not json").isEmpty());
}

// Recents as an earlier version stored them: optional keys missing, an unknown
// key, a shortcut without colour and one element of a type we do not know.
TEST(ServerJson, DecodesLocationsStoredByAnEarlierVersion) {
    QFile file(QStringLiteral(VORLAN_MODEL_FIXTURES "/stored-recents-v1.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray stored = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(stored.size(), 5);

    QList<ServerPtr> decoded;
    // Elements that fail to decode are skipped, so the indexes used below count the decoded
    // locations and not the elements of the file.
    for (const QJsonValue &element : stored)
        if (auto server = serverFromJson(element)) decoded.append(server);
    // Five elements are stored and one has an unknown type, which leaves four; that one must not
    // take the others down with it.
    ASSERT_EQ(decoded.size(), 4);

    EXPECT_EQ(decoded[0]->type(), ServerType::Country);
    EXPECT_TRUE(decoded[0]->favorite());
    ASSERT_TRUE(decoded[0]->servers.has_value());
    ASSERT_EQ(decoded[0]->servers->size(), 1);
    EXPECT_EQ(decoded[0]->servers->first()->name(), QStringLiteral("Berlin"));
    // The fixture's stored number for no latency must be read without rounding, as in the round
    // trip test above.
    EXPECT_EQ(decoded[0]->latency(), Server::kNoLatency);

    EXPECT_EQ(decoded[1]->id(), QStringLiteral("3105"));
    EXPECT_TRUE(decoded[1]->p2p());
    EXPECT_EQ(decoded[1]->priority(), 88);
    EXPECT_FALSE(decoded[1]->isStreaming());

    EXPECT_EQ(decoded[2]->type(), ServerType::DedicatedIp);
    EXPECT_EQ(decoded[2]->ip, QStringLiteral("203.0.113.7"));
    EXPECT_EQ(decoded[2]->host, QStringLiteral("dip1.example"));

    ASSERT_TRUE(decoded[3]->shortcut.has_value());
    EXPECT_EQ(decoded[3]->shortcut->slug, QStringLiteral("streaming"));
    EXPECT_EQ(decoded[3]->shortcut->type, Shortcut::Type::Country);
}

TEST(CountriesTable, ShippedResourceLoadsWhole) {
    QFile file(QStringLiteral(VORLAN_RESOURCES_DIR "/countries.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject raw = QJsonDocument::fromJson(file.readAll()).object();
    const auto table = loadCountriesTable(QStringLiteral(VORLAN_RESOURCES_DIR "/countries.json"));
    // The loader drops failing rows silently apart from a log entry, so comparing with the raw key
    // count is what exposes a bad row in the resource.
    EXPECT_EQ(table.size(), raw.size());
    // If the file did not parse, both sizes above would be 0 and still agree; the lower bound
    // rules that out.
    EXPECT_GE(table.size(), 50);
    EXPECT_TRUE(loadCountriesTable(QStringLiteral("/nonexistent/countries.json")).isEmpty());
}
