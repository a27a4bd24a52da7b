// The domain list: rotation, URL rewriting, the stored active domain and the
// cleaning of listed hosts.
#include "app/api/DomainFronting.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace vorlan::api;

namespace {

// The tests call BaseURL::nextURL directly, with no network. Its outcome shows in three places:
// the returned URL, currentUrlPointer, and the domain kept as JSON in the defaults.
class FailoverTest : public vorlan::api::testing::ApiFixture {
protected:
    // Gives nullopt both when nothing was stored and when the stored JSON does not decode to a
    // domain.
    std::optional<Domain> storedActive() {
        const auto data = defaults->dataForKey("AppPreference.activeDomain");
        if (!data) return std::nullopt;
        return domainFromJson(QJsonDocument::fromJson(*data).object());
    }
    BaseURL list3() {
        BaseURL b;
        b.baseUrls = {{"a1", "s1.example"}, {"a2", "s2.example"}, {"a3", "s3.example"}};
        return b;
    }
};

TEST_F(FailoverTest, RotatesThroughTheListThenRestarts) {
    // The active domain is read back from the defaults, so each step replaces the host that the
    // step before it stored. Until something is stored it is s1.example, the host of the starting
    // URL; the first step therefore picks s1.example again and leaves the URL as it was.
    environment.activeDomain = [this](vorlan::platform::UserDefaults &d) {
        (void)d;
        return storedActive().value_or(Domain{"auth.default", "s1.example"});
    };
    applyEnvironment();
    BaseURL list = list3();
    const QUrl url("https://s1.example/VORLAN/user/profile?x=1");
    auto next = list.nextURL(url, *defaults);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->toString(), "https://s1.example/VORLAN/user/profile?x=1");
    next = list.nextURL(*next, *defaults);
    EXPECT_EQ(next->toString(), "https://s2.example/VORLAN/user/profile?x=1");
    EXPECT_EQ(storedActive(), (Domain{"a2", "s2.example"}));
    next = list.nextURL(*next, *defaults);
    EXPECT_EQ(next->host(), "s3.example");
    // The fourth call finds all three entries used: it returns no URL and sets the pointer back to
    // 0, so the fifth call begins again at s1.example.
    EXPECT_FALSE(list.nextURL(*next, *defaults));
    EXPECT_EQ(list.currentUrlPointer, 0);
    EXPECT_EQ(list.nextURL(*next, *defaults)->host(), "s1.example");
}

TEST_F(FailoverTest, EmptyListNeverWrites) {
    BaseURL empty;
    EXPECT_FALSE(empty.nextURL(QUrl("https://x/"), *defaults));
    EXPECT_EQ(empty.currentUrlPointer, 0);
    EXPECT_FALSE(defaults->contains("AppPreference.activeDomain"));
}

TEST_F(FailoverTest, ReplacesTheActiveHostEverywhereEvenInTheQuery) {
    environment.activeDomain = [](vorlan::platform::UserDefaults &) { return Domain{"a", "old.example"}; };
    applyEnvironment();
    BaseURL list;
    list.baseUrls = {{"a", "new.example"}};
    // The host is replaced as text in the whole URL, so the value of back changes along with the
    // host.
    const auto next = list.nextURL(QUrl("https://old.example/p?back=old.example"), *defaults);
    EXPECT_EQ(next->toString(), "https://new.example/p?back=new.example");
}

TEST_F(FailoverTest, ListedDomainsAreCleaned) {
    const auto decoded = BaseURL::decode(QJsonDocument::fromJson(R"({"baseUrls":[
        {"authTokenUrl":"https://auth.example/","servicesUrl":"https://api.example/"},
        {"authTokenUrl":"https://auth.example/path/x","servicesUrl":"http://plain.example"}]})")
                                             .object());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().baseUrls.at(0), (Domain{"auth.example", "api.example"}));
    EXPECT_EQ(decoded.value().baseUrls.at(1), (Domain{"auth.examplepathx", "http:plain.example"}));
    EXPECT_EQ(decoded.value().currentUrlPointer, 0);
    // A cleaned entry has nothing left to remove, so encoding and decoding it again must not
    // change it.
    const auto again = BaseURL::decode(decoded.value().toJson());
    EXPECT_EQ(again.value().baseUrls, decoded.value().baseUrls);
    EXPECT_FALSE(BaseURL::decode(QJsonObject{}).ok());
    EXPECT_FALSE(
        BaseURL::decode(QJsonObject{{"baseUrls", QJsonArray{QJsonObject{{"authTokenUrl", "a"}}}}}).ok());
}

// Two exact lengths are accepted, not a range: 24 lies between them and is refused like the 6
// characters of the first key.
TEST(Encryption, OnlySixteenOrThirtyTwoBytes) {
    EXPECT_FALSE(Encryption::make("VrLnDk"));
    EXPECT_TRUE(Encryption::make(QString(16, 'k')));
    EXPECT_TRUE(Encryption::make(QString(32, 'k')));
    EXPECT_FALSE(Encryption::make(QString(24, 'k')));
}

} // namespace
