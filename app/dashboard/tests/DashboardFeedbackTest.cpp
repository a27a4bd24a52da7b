// The rating prompt's decisions: when it is pending, which question it asks,
// what a good rating records and which follow-up it asks for.
#include "app/dashboard/DashboardFeedback.h"
#include "app/vpn/ConnectionRecords.h"

#include <gtest/gtest.h>

namespace vorlan::dashboard {
namespace {

// Exercises the dashboard's rating prompt without a live connection: an in-memory preference store
// plays the saved state, and callbacks stand in for analytics, connection info, server feedback
// and the clock. A test writes preferences or connection info, asks a model built on them, then
// checks the return value and what the callbacks collected. The prompt hinges on two stored
// connection ids, the ongoing one and the last one rated. Models share the store, so what one
// saves the next one reads.
QString onGoingKey() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId);
}
QString ratedKey() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kLastFeedbackConnectionId);
}

// GoogleTest builds a new fixture for each test, so the store and both recording lists start empty
// every time.
class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    }
    // The callbacks capture the fixture, not copies of its fields: a later change to info or now
    // reaches a model that already exists. The model must therefore not outlive the test.
    DashboardFeedbackModel model() {
        DashboardFeedbackModel::Collaborators c;
        c.defaults = defaults;
        c.track = [this](const QString &event, const QVariantMap &properties) {
            events.emplace_back(event, properties);
        };
        c.connectionInfo = [this] { return info; };
        c.recordFeedback = [this](const QString &nas, bool liked) { feedback.emplace_back(nas, liked); };
        c.now = [this] { return now; };
        return DashboardFeedbackModel(c);
    }
    foundation::PreservedPreferences preserved() {
        return foundation::PreservedPreferences(defaults, foundation::User(defaults));
    }
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::vector<std::pair<QString, QVariantMap>> events;
    std::vector<std::pair<QString, bool>> feedback;
    vpn::ConnectionInfo info;
    // A fixed clock keeps the day counts in the follow-up table exact whenever the suite runs.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
};

// Pending means the two ids differ, and two missing ids count as equal. The third row expects a
// prompt even with no ongoing id, because a rated id alone is still a difference.
TEST_F(FeedbackTest, PendingWhileTheConnectionIdsDiffer) {
    const struct {
        std::optional<QString> onGoing, rated;
        bool pending;
    } rows[] = {
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("1.5"), std::nullopt, true},
        {std::nullopt, QStringLiteral("1.5"), true},
        {QStringLiteral("1.5"), QStringLiteral("1.5"), false},
        {QStringLiteral("2.5"), QStringLiteral("1.5"), true},
    };
    for (const auto &row : rows) {
        // Passing nullopt has to clear the key: if the second row's 1.5 survived into the third,
        // both ids would be 1.5 and the prompt would not be pending.
        defaults->setString(onGoingKey(), row.onGoing);
        defaults->setString(ratedKey(), row.rated);
        EXPECT_EQ(model().isFeedbackPending(), row.pending);
        EXPECT_EQ(FeedbackContainerModel(defaults).isFeedbackPending(), row.pending);
    }
}

TEST_F(FeedbackTest, AGoodRatingClosesThePromptAndMovesToTheRatingQuestion) {
    defaults->setString(onGoingKey(), QStringLiteral("7.5"));
    // The stored properties clash with the event on "type" only, which shows the merge order: the
    // event's DO replaces old, while country passes through.
    defaults->setDictionary(QString::fromLatin1(foundation::AppPreferenceKeys::kMixpanelConnectedProperties),
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("old")},
                                        {QStringLiteral("country"), QStringLiteral("DE")}});
    info.connectedIp = QStringLiteral("198.51.100.4");
    info.selectedProtocol = QStringLiteral("Automatic");
    auto m = model();
    ASSERT_EQ(m.greetingsMessage().type, FeedbackType::DO);
    EXPECT_TRUE(m.isFeedbackPending());
    EXPECT_EQ(m.rateGood(), DashboardFeedbackModel::Nothing) << "no sign-up date";
    EXPECT_FALSE(m.isFeedbackPending());
    EXPECT_EQ(m.greetingsMessage().type, FeedbackType::Rating);
    // Asserted rather than expected, since events[0] below would be out of bounds on an empty
    // list. One event also shows that asking for the greeting or the pending state tracks nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, QStringLiteral("app_rate_session"));
    const QVariantMap &p = events[0].second;
    EXPECT_EQ(p.value(QStringLiteral("type")), QStringLiteral("DO")) << "new values win";
    EXPECT_EQ(p.value(QStringLiteral("country")), QStringLiteral("DE"));
    EXPECT_EQ(p.value(QStringLiteral("rating")), QStringLiteral("good"));
    EXPECT_EQ(p.value(QStringLiteral("server_ip")), QStringLiteral("198.51.100.4"));
    EXPECT_EQ(p.value(QStringLiteral("server_dns")), QString());
    EXPECT_EQ(p.value(QStringLiteral("prompt-type")), QStringLiteral("in-session"));

    // The rating closed the prompt for 7.5, so an ongoing 8.5 differs again and reopens it on the
    // same model.
    defaults->setString(onGoingKey(), QStringLiteral("8.5"));
    EXPECT_TRUE(m.isFeedbackPending()) << "a new connection asks again";
    m.trackPromptShown(FeedbackType::Rating);
    EXPECT_EQ(events.back().first, QStringLiteral("app_view_session_prompt"));
    EXPECT_EQ(events.back().second.value(QStringLiteral("type")), QStringLiteral("rating"));
}

// The store rating is asked first, a referral once that is done, then nothing. Age counts in full
// weeks: 35 days make five and bring a question, while 34 days are still four (34 / 7 = 4) and
// bring none.
TEST_F(FeedbackTest, FollowUpByWeeksSinceSignUp) {
    const struct {
        int daysAgo;
        bool rated, referred;
        DashboardFeedbackModel::FollowUp followUp;
    } rows[] = {
        {35, false, false, DashboardFeedbackModel::AskStoreRating},
        {35, true, false, DashboardFeedbackModel::AskReferFriend},
        {35, true, true, DashboardFeedbackModel::Nothing},
        {28, false, false, DashboardFeedbackModel::Nothing},
        {34, false, false, DashboardFeedbackModel::Nothing},
    };
    for (const auto &row : rows) {
        foundation::User(defaults).setSignUpDate(now.date().addDays(-row.daysAgo).toString("yyyy-MM-dd"));
        // Both flags are rewritten for each row because the store persists. Left true from the
        // third row, they would yield Nothing by themselves and hide what the 28 and 34 day rows
        // test.
        preserved().setRatedOnStore(row.rated);
        preserved().setReferredAFriend(row.referred);
        EXPECT_EQ(model().rateGood(), row.followUp) << row.daysAgo << row.rated << row.referred;
    }
    // The same day as now, but not in the yyyy-MM-dd form, so it reads as no date. Both flags are
    // false here, so they cannot be the cause of Nothing.
    foundation::User(defaults).setSignUpDate(QStringLiteral("16/12/2026"));
    EXPECT_FALSE(model().signUpDate());
    EXPECT_EQ(model().rateGood(), DashboardFeedbackModel::Nothing);
}

TEST_F(FeedbackTest, ServerFeedbackGoesToTheLastConnectionsServer) {
    // With no last connection stored, the feedback is still reported, under an empty identifier.
    model().recordServerFeedback(true);
    foundation::LastConnection last;
    last.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recent);
    last.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    last.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Dashboard);
    last.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    last.nasIdentifier = QStringLiteral("nas-de-7");
    last.server = inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country, QStringLiteral("DE"),
                                          QStringLiteral("Germany"));
    vpn::storeLastConnection(*defaults, last);
    model().recordServerFeedback(false);
    EXPECT_EQ(feedback, (std::vector<std::pair<QString, bool>>{{QString(), true}, {"nas-de-7", false}}));
}

TEST(FeedbackTypes, RawValues) {
    EXPECT_EQ(feedbackTypeFromRawValue(QStringLiteral("DO")), FeedbackType::DO);
    EXPECT_EQ(feedbackTypeFromRawValue(QStringLiteral("rating")), FeedbackType::Rating);
    // Matching is case-sensitive: an unknown spelling gives no type instead of a default.
    EXPECT_FALSE(feedbackTypeFromRawValue(QStringLiteral("Rating")));
    EXPECT_EQ(rawValue(SessionRating::RemindMeLater), QStringLiteral("remind me later"));
    EXPECT_EQ(Feedback::text(FeedbackType::Rating, {}), QStringLiteral("connection.feedback.text.rating"));
}

} // namespace
} // namespace vorlan::dashboard
