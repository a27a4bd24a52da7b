/*
 * Checks the event catalogue and what the tracker adds to an event before it reaches the client.
 * The tracker tests write preferences into the fixture's in-memory store, build a tracker over it,
 * call it, and read the calls back from the recording client. Time comes from an injected clock,
 * so the expected stamps are fixed numbers. Super properties are registered while the tracker is
 * being constructed, so the preferences behind them have to be stored before that.
 */
#include "app/foundation/analytics/tests/TrackerFixture.h"

#include <QSet>
#include <QTimeZone>

using namespace vorlan;
using namespace vorlan::analytics;
using vorlan::analytics::testing::TrackerTest;

namespace {

// Stands for a type that is none of the client's value kinds, so a property holding it has to be
// left out.
struct CustomRecord {
    int value = 0;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The set ends up as large as the list only if no two events share a name. The count, the first
// event and the last event are pinned, so adding an event means changing both 153s, and the last
// check too if it goes at the end.
TEST(AnalyticsEventTest, CatalogueNamesAreTheSystemsOwn) {
    const auto events = allEvents();
    ASSERT_EQ(events.size(), 153u);
    QSet<QString> names;
    for (AnalyticsEvent event : events) {
        const QString name = eventName(event);
        EXPECT_TRUE(name.startsWith(QLatin1String("app_"))) << name.toStdString();
        EXPECT_EQ(name, name.toLower());
        EXPECT_EQ(eventFromName(name), event);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 153);

    const std::pair<AnalyticsEvent, const char *> representative[] = {
        {AnalyticsEvent::Launched, "app_launched"},
        {AnalyticsEvent::Utc, "app_utc"},
        {AnalyticsEvent::Utb, "app_utb"},
        {AnalyticsEvent::Ttc, "app_ttc"},
        {AnalyticsEvent::LocationLoadTime, "app_location_load_time"},
        {AnalyticsEvent::ToggleIks, "app_toggle_iks"},
        {AnalyticsEvent::DoneKillDedicatedipSession, "app_done_kill_dedicatedip_session"},
        {AnalyticsEvent::Install, "app_install"},
        {AnalyticsEvent::ViewTroubleshootAppErrorScreen, "app_view_troubleshoot_app_error_screen"},
    };
    for (const auto &[event, name] : representative)
        EXPECT_EQ(eventName(event), QLatin1String(name));
    EXPECT_EQ(events.front(), AnalyticsEvent::Launched);
    EXPECT_EQ(events.back(), AnalyticsEvent::ViewTroubleshootAppErrorScreen);
    // Lookup is case-sensitive: app_utc is in the catalogue, app_UTC finds nothing.
    EXPECT_FALSE(eventFromName("app_UTC").has_value());

    // The names are gathered in catalogue order, so the expected list fixes that order as well as
    // which events count as connection events.
    QStringList connection;
    for (AnalyticsEvent event : events) {
        if (isConnectionEvent(event)) connection.append(eventName(event));
    }
    EXPECT_EQ(connection, QStringList({"app_connected", "app_disconnected", "app_utc", "app_connect",
                                       "app_utb", "app_ttc", "app_cancelled"}));
}

// The test group is stored under the VPN user's name, here alice.userTestGroup, so the username is
// stored along with it. The second tracker shares the store and the client with the first, and its
// registration replaces pl and GroupB with en and GroupA.
TEST_F(TrackerTest, EveryConstructionRegistersTheSuperProperties) {
    defaults->setString("UserPreferences.vpnUsername", QStringLiteral("alice"));
    defaults->setString("alice.userTestGroup", QStringLiteral("GroupB"));
    defaults->setString("AppPreference.preferredLanguageCode", QStringLiteral("pl"));
    makeTracker();
    ASSERT_EQ(client->registered.size(), 1u);
    EXPECT_EQ(client->registered[0],
              (Properties{{"app_release_code", "STAGING"}, {"test_group", "GroupB"}, {"locale", "pl"}}));

    defaults->setString("AppPreference.preferredLanguageCode", QStringLiteral("en"));
    defaults->setString("alice.userTestGroup", QStringLiteral("GroupA"));
    makeTracker();
    EXPECT_EQ(client->superProperties.value("locale"), "en");
    EXPECT_EQ(client->superProperties.value("test_group"), "GroupA");
}

// Constructing the tracker already registers properties once, so the checks look at the last
// registration. Group number 1 becomes GroupB and 0 becomes GroupA.
TEST_F(TrackerTest, IdentifyTiesTheUserAndRegistersNameAndGroup) {
    auto tracker = makeTracker();
    tracker->identify("uuid-1", "vpn-user", 1);
    ASSERT_EQ(client->identified.size(), 1u);
    EXPECT_EQ(client->identified[0], std::make_pair(QStringLiteral("uuid-1"), true));
    EXPECT_EQ(client->registered.back(), (Properties{{"username", "vpn-user"}, {"test_group", "GroupB"}}));
    tracker->identify("uuid-1", "vpn-user", 0);
    EXPECT_EQ(client->registered.back().value("test_group"), "GroupA");
}

TEST_F(TrackerTest, PropertiesAddedToEachEvent) {
    const QDateTime noon = utc(2026, 12, 16, 12, 0, 0);
    // Midnight UTC of that day in epoch seconds, 1797379200. Connection events carry this number,
    // while install events carry a full date value.
    const double dayStart = static_cast<double>(utc(2026, 12, 16, 0, 0, 0).toSecsSinceEpoch());
    const QDateTime installed = utc(2026, 1, 2, 3, 4, 5);

    struct Case {
        const char *name;
        AnalyticsEvent event;
        std::optional<QVariantMap> given;
        std::optional<QString> storedIp;
        // When true, `installed` is stored as bob's install time before the event is tracked.
        bool storedInstallTime;
        Properties expected;
        // The client's geolocation switch as it stood when the event was tracked.
        bool geolocate;
    };
    const Case cases[] = {
        {"no properties, no address", AnalyticsEvent::Launched, std::nullopt, std::nullopt, false, {}, true},
        {"empty address counts as absent",
         AnalyticsEvent::Launched,
         QVariantMap{},
         QString(),
         false,
         {},
         true},
        {"stored address is sent and turns geolocation off",
         AnalyticsEvent::Launched,
         QVariantMap{{"a", 1}},
         QStringLiteral("203.0.113.7"),
         false,
         {{"a", 1}, {"ip", "203.0.113.7"}},
         false},
        {"caller's address is kept without a stored one",
         AnalyticsEvent::Launched,
         QVariantMap{{"ip", "198.51.100.1"}},
         std::nullopt,
         false,
         {{"ip", "198.51.100.1"}},
         true},
        {"non-connection event keeps the caller's time",
         AnalyticsEvent::Launched,
         QVariantMap{{"time", 5}},
         std::nullopt,
         false,
         {{"time", 5}},
         true},
        {"connection event gets the start of the UTC day",
         AnalyticsEvent::Connected,
         QVariantMap{{"time", 5}},
         std::nullopt,
         false,
         {{"time", dayStart}},
         true},
        {"cancelled is a connection event",
         AnalyticsEvent::Cancelled,
         std::nullopt,
         std::nullopt,
         false,
         {{"time", dayStart}},
         true},
        {"install without a stored time uses now",
         AnalyticsEvent::Install,
         std::nullopt,
         std::nullopt,
         false,
         {{"time", noon}},
         true},
        {"install uses the stored time",
         AnalyticsEvent::Install,
         std::nullopt,
         std::nullopt,
         true,
         {{"time", installed}},
         true},
        {"optional text is sent as plain text",
         AnalyticsEvent::Launched,
         QVariantMap{{"t", QVariant::fromValue(std::optional<QString>(QStringLiteral("x")))}},
         std::nullopt,
         false,
         {{"t", "x"}},
         true},
        {"unsupported kind drops only that property",
         AnalyticsEvent::Utc,
         QVariantMap{
             {"bad", QVariant::fromValue(CustomRecord{7})}, {"code", 5003}, {"list", QVariantList{1, "a"}}},
         QStringLiteral("203.0.113.7"),
         false,
         {{"code", 5003}, {"list", QVariantList{1, "a"}}, {"time", dayStart}, {"ip", "203.0.113.7"}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setString("AppPreference.publicIpAddress", c.storedIp);
        defaults->setString("UserPreferences.vpnUsername", QStringLiteral("bob"));
        defaults->setDate("bob.appInstallTime",
                          c.storedInstallTime ? std::optional(installed) : std::nullopt);
        // The client outlives the rows, so earlier events are cleared to make index 0 this row's
        // event. Its geolocation switch carries over: the third row leaves it off, and the fourth
        // passes only if the tracker turns it on again.
        client->tracked.clear();
        makeTracker([&] { return noon; })->track(c.event, c.given);
        ASSERT_EQ(client->tracked.size(), 1u);
        EXPECT_EQ(client->tracked[0].event, eventName(c.event));
        // The tracker hands over a map even when the caller gave no properties; with nothing to
        // add, the map is empty.
        ASSERT_TRUE(client->tracked[0].properties.has_value());
        EXPECT_EQ(*client->tracked[0].properties, c.expected);
        EXPECT_EQ(client->tracked[0].geolocate, c.geolocate);
    }
}

TEST_F(TrackerTest, ConnectionDayStampMovesAtUtcMidnight) {
    QDateTime now = utc(2026, 12, 16, 8, 0, 0);
    // The clock captures `now` by reference, so assigning to it later moves the time for this same
    // tracker.
    auto tracker = makeTracker([&] { return now; });
    auto timeOf = [&] {
        tracker->track(AnalyticsEvent::Connected);
        return client->tracked.back().properties->value("time").toDouble();
    };
    const double morning = timeOf();
    now = utc(2026, 12, 16, 23, 59, 59);
    EXPECT_EQ(timeOf(), morning);
    // Two seconds later a new UTC day has begun, so the stamp jumps by a whole day, 86400 seconds.
    now = utc(2026, 12, 17, 0, 0, 1);
    EXPECT_EQ(timeOf(), morning + 86400);
    // Local time zones do not move the day.
    now = QDateTime(QDate(2026, 12, 17), QTime(0, 30), QTimeZone(3600));
    // 00:30 on the 17th at one hour ahead of UTC is 23:30 UTC on the 16th, so the stamp goes back
    // to the first day's.
    EXPECT_EQ(timeOf(), morning);
}

} // namespace
