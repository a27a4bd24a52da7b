// Likes and dislikes per country, through the real keyed archive.
#include "app/inventory/PersonalizeServerModel.h"
#include "app/inventory/tests/FetcherFixture.h"

namespace vorlan::inventory::testing {
namespace {

using Record = PersonalizeServerModel::PersonalizeServer;

// Feedback is filed under the country of the last connection, so the fixture stores one in Berlin
// before a test runs. Tests then read the records back under "DE".
class PersonalizeServerTest : public FetcherTest {
protected:
    void SetUp() override {
        FetcherTest::SetUp();
        model = std::make_unique<PersonalizeServerModel>(preserved, app);
        // With this setting off recordFeedback stores nothing, so it has to be on before the tests
        // record.
        preserved->setEnablePersonaliseServer(true);
        lastConnectedTo(Server::make("42", ServerType::City, "DE", "Berlin"));
    }
    // Writes the connection straight to the defaults, under the key the app preferences use. A
    // null server gives a stored connection that names no server.
    void lastConnectedTo(const ServerPtr &server) {
        foundation::LastConnection connection{"List", "City", "Location", "User", server, {}, false, false};
        foundation::setEncodedLastConnection(
            *defaults, connection, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    }
    // No archive at all and a country without records both read as an empty vector. The stored
    // order is kept, because the tests depend on it.
    std::vector<std::pair<QString, bool>> recordsOf(const QString &country) {
        std::vector<std::pair<QString, bool>> out;
        for (const auto &r : model->records().value_or(PersonalizeServerModel::Records{}).value(country))
            out.emplace_back(r.identifier(), r.liked());
        return out;
    }
    std::unique_ptr<PersonalizeServerModel> model;
};

TEST_F(PersonalizeServerTest, NewFeedbackReplacesTheOldAndMovesToTheEnd) {
    model->recordFeedback("nas-1", true);
    model->recordFeedback("nas-2", false);
    // The second verdict on nas-1 removes the first and is appended, so the list goes from nas-1,
    // nas-2 to nas-2, nas-1.
    model->recordFeedback("nas-1", false);
    EXPECT_EQ(recordsOf("DE"), (std::vector<std::pair<QString, bool>>{{"nas-2", false}, {"nas-1", false}}));

    // The stored form: a keyed archive of "PersonalizeServer" objects.
    const auto raw = preserved->personalizeServer();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->value("DE").at(0).className, "PersonalizeServer");
    EXPECT_EQ(raw->value("DE").at(0).fields.value("identifier").toString(), "nas-2");
}

// One condition is missing at each attempt: first the setting, then the identifier, then the
// server of the last connection. The archive must still be absent at the end, not merely empty.
TEST_F(PersonalizeServerTest, NothingIsStoredWithoutTheSettingAServerOrAnIdentifier) {
    preserved->setEnablePersonaliseServer(false);
    model->recordFeedback("nas-1", true);
    preserved->setEnablePersonaliseServer(true);
    model->recordFeedback("", true);
    lastConnectedTo(nullptr);
    model->recordFeedback("nas-1", true);
    EXPECT_FALSE(preserved->personalizeServer());
}

TEST_F(PersonalizeServerTest, TheFirstRecordOfTheCountryDecides) {
    EXPECT_FALSE(model->isLastServerLiked());
    model->recordFeedback("X", false);
    model->recordFeedback("Y", true);
    // X was disliked and comes first, so the later like for Y does not count.
    EXPECT_FALSE(model->isLastServerLiked());
    // A country shares its list with its cities.
    lastConnectedTo(Server::make("DE", ServerType::Country, "DE", "Germany"));
    // Recording X again moves it behind Y. Y is now first and liked, which turns the answer to
    // true.
    model->recordFeedback("X", true);
    EXPECT_EQ(recordsOf("DE"), (std::vector<std::pair<QString, bool>>{{"Y", true}, {"X", true}}));
    EXPECT_TRUE(model->isLastServerLiked());
}

TEST_F(PersonalizeServerTest, ArchivedRecordsReadAsTheyWereMeant) {
    const auto read = [](QVariantMap fields) {
        return Record::fromArchived(platform::ArchivedObject{"PersonalizeServer", std::move(fields)});
    };
    EXPECT_FALSE(read({{"liked", true}})) << "no identifier";
    EXPECT_FALSE(read({{"identifier", qint64(5)}, {"liked", true}})) << "identifier not a text";
    // A missing identifier makes the record unreadable, but a missing liked flag does not: it
    // reads as a dislike.
    const auto noLiked = read({{"identifier", "nas"}});
    ASSERT_TRUE(noLiked);
    EXPECT_FALSE(noLiked->liked());
    const auto roundTrip = Record::fromArchived(Record("nas", true).archived());
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->identifier(), "nas");
    EXPECT_TRUE(roundTrip->liked());
}

} // namespace
} // namespace vorlan::inventory::testing
