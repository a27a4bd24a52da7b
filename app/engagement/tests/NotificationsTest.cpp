// The Notifications tab: the routing notifications, the quick connect by the
// SDK's status, the list's dates, the viewing event, and pictures.
#include "app/engagement/Notifications.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/UserDefaults.h"
#include "sdk/KyrelManager.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::engagement {
namespace {

using vorlan::testing::spinUntil;

// Each test gets its own fixture, so nothing logged or stored by one test reaches the next. The
// tab under test acts through callbacks that append plain text to calls, and a test then compares
// that log, order included, with what it expects.
class NotificationsTest : public ::testing::Test {
protected:
    // The callbacks capture this, so the environment and the tab built from it must not outlive
    // the fixture. The tests keep the tab as a local, which is destroyed before the fixture's
    // members.
    NotificationsEnvironment environment() {
        NotificationsEnvironment e;
        e.engagement.defaults = defaults;
        e.engagement.track = [this](analytics::AnalyticsEvent event, const QVariantMap &p) {
            tracked.emplace_back(event, p);
        };
        e.engagement.openURL = [this](const QUrl &url) {
            calls << "open " + url.toString();
            return true;
        };
        e.engagement.accountPage = QUrl(QStringLiteral("https://www.vorlan.example/#account"));
        e.engagement.appendAppParameters = [](QUrl url) {
            url.setQuery(QStringLiteral("app=1"));
            return url;
        };
        e.engagement.showTab = [this](int tab) { calls << QStringLiteral("tab %1").arg(tab); };
        // Read through this at each call, so a test can change status after the tab has been
        // built.
        e.vpnStatus = [this] { return status; };
        e.cancelVPN = [this] { calls << QStringLiteral("cancel"); };
        e.disconnectVPN = [this] { calls << QStringLiteral("disconnect"); };
        // The flag is logged as a number, so false reads "last 0".
        e.setLastVPNStateConnected = [this](bool v) { calls << QStringLiteral("last %1").arg(v); };
        // The server is dereferenced unchecked, so a connection handed to this callback must carry
        // one.
        e.connect = [this](const foundation::LastConnection &r) {
            calls << QStringLiteral("connect %1 %2 %3 %4").arg(r.server->id(), r.selectedInterface, r.connectVia,
                                                               r.selectedInterfaceScreen);
        };
        e.fetchRecommendedLocation = [this] { calls << QStringLiteral("fetch recommended"); };
        // The one listed identifier. Opening anything else must leave no "launch" entry in calls.
        e.allowedApplications = {QStringLiteral("org.vorlan.Guide")};
        e.launchApplication = [this](const QString &id) {
            calls << "launch " + id;
            return true;
        };
        e.notifications = [this] { return rows; };
        // A fixed clock keeps the dates shown in the list the same on whatever day the tests run.
        e.now = [] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0)); };
        // The tab is given the fixture's own centre, so what a test posts there stays apart from
        // the process-wide default centre.
        e.center = &center;
        return e;
    }
    // Runs the pending events after posting, so work queued for the GUI thread is done before the
    // caller looks at calls.
    void post(const char *name, std::any object = {}) {
        center.post(QString::fromLatin1(name), std::move(object));
        QApplication::processEvents();
    }

    platform::NotificationCenter center;
    // Shared with the environment: what a test stores here is what the tab finds.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::vector<std::pair<analytics::AnalyticsEvent, QVariantMap>> tracked;
    std::vector<errors::AppNotification> rows;
    QStringList calls;
    int status = sdk::StatusDisconnected;
};

// Each case posts one notification and compares the complete log, so an empty expected list means
// the tab must do nothing at all. The refused cases matter as much as the accepted ones.
TEST_F(NotificationsTest, RoutingNotificationsAndWhatTheyMayOpen) {
    NotificationsController tab(environment());
    const struct {
        const char *name;
        // Usually a QString. The 42 and the empty any check that a payload of the wrong type, or
        // none, is ignored. Screen names are case-sensitive: "settings" opens tab 7 and "Settings"
        // opens nothing.
        std::any object;
        QStringList expected;
    } cases[] = {
        {kOpenUrlPush, QStringLiteral("https://www.vorlan.example/offer"), {"open https://www.vorlan.example/offer"}},
        {kOpenUrlPush, QStringLiteral("https://www.vorlan.example/offer now"), {}},
        {kOpenUrlPush, QStringLiteral("http://www.vorlan.example/offer"), {}}, // https only
        {kOpenUrlPush, QStringLiteral("file:///etc/passwd"), {}},
        {kOpenUrlPush, 42, {}},
        {kOpenAppPush, QStringLiteral("org.vorlan.Guide"), {"launch org.vorlan.Guide"}},
        {kOpenAppPush, QStringLiteral("/usr/bin/xterm"), {}}, // not a listed desktop entry
        {kOpenAppPush, QStringLiteral("Terminal"), {}},
        {kOpenScreenPush, QStringLiteral("dashboard"), {"tab 0"}},
        {kOpenScreenPush, QStringLiteral("locations"), {"tab 1"}},
        {kOpenScreenPush, QStringLiteral("support"), {"tab 3"}},
        {kOpenScreenPush, QStringLiteral("profile"), {"tab 4"}},
        {kOpenScreenPush, QStringLiteral("refer-a-friend"), {"tab 5"}},
        {kOpenScreenPush, QStringLiteral("settings"), {"tab 7"}},
        {kOpenScreenPush, QStringLiteral("Settings"), {}},
        {kOpenMemberAreaPush, QStringLiteral("billing"), {"open https://www.vorlan.example/?app=1#account"}},
        {kOpenMemberAreaPush, std::any(), {}},
    };
    for (const auto &c : cases) {
        calls.clear();
        post(c.name, c.object);
        EXPECT_EQ(calls, c.expected) << c.name;
    }
    // From another thread the work lands on the GUI thread.
    calls.clear();
    // join waits until the post has returned, so reading calls afterwards does not race with the
    // other thread.
    std::thread([&] { center.post(QString::fromLatin1(kOpenScreenPush), std::any(QStringLiteral("profile"))); }).join();
    // No events have run since the post. Had the handler run on the posting thread, "tab 4" would
    // already be in the log.
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{"tab 4"});
}

// The status decides first, and the stored recommended server matters only when disconnected. The
// expected connect text is the server id, the interface, the way of connecting and the screen, in
// the order the connect callback logs them.
TEST_F(NotificationsTest, QuickConnectBySdkStatus) {
    NotificationsController tab(environment());
    using Q = QStringList;
    const struct {
        int status;
        bool recommended;
        Q expected;
    } cases[] = {
        {sdk::StatusPausing, true, {}},
        {sdk::StatusPaused, true, {}},
        {sdk::StatusConnecting, true, {"cancel", "last 0"}},
        {sdk::StatusConnected, true, {"disconnect", "last 0"}},
        {sdk::StatusDisconnected, true, {"connect de Recommended Country Topbar"}},
        {sdk::StatusDisconnected, false, {"fetch recommended"}},
    };
    for (const auto &c : cases) {
        status = c.status;
        // All cases share the same defaults. Without this the last case would still find the
        // server stored by the one before it and connect instead of fetching.
        defaults->remove(QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        if (c.recommended)
            foundation::setEncodedServer(*defaults,
                                         inventory::Server::make(QStringLiteral("de"), inventory::ServerType::Country,
                                                                 QStringLiteral("DE"), QStringLiteral("Germany")),
                                         QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        int requested = 0;
        // Declared after requested, which its callback holds by reference, so the token is
        // destroyed first at the end of each case.
        auto token = center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                        [&requested](const platform::Notification &) { ++requested; });
        calls.clear();
        post(kQuickConnectPush);
        EXPECT_EQ(calls, c.expected) << c.status;
        // value(0) gives an empty string for an empty list, so the paused cases expect no request.
        // "cancel" and "disconnect" do not start with "connect" either, which leaves one request
        // for the case that really connects.
        EXPECT_EQ(requested, c.expected.value(0).startsWith("connect") ? 1 : 0) << c.status;
    }
}

// The text depends on the calendar day, not on hours passed: 23:59 on the 15th is already
// "Yesterday" on the 16th. A week back gives the long date of the locale, and a value that is not
// a date and time gives empty text.
TEST_F(NotificationsTest, DatesOfTheList) {
    const QDate today(2026, 12, 16);
    EXPECT_EQ(timeAgoText(QDateTime(today, QTime(8, 0)), today), QStringLiteral("Today"));
    EXPECT_EQ(timeAgoText(QDateTime(today.addDays(-1), QTime(23, 59)), today), QStringLiteral("Yesterday"));
    EXPECT_EQ(timeAgoText(QDateTime(today.addDays(-7), QTime(9, 0)), today),
              QLocale().toString(today.addDays(-7), QLocale::LongFormat));
    EXPECT_TRUE(timeAgoText(QStringLiteral("2026-12-16"), today).isEmpty());
    EXPECT_TRUE(timeAgoText(QVariant(), today).isEmpty());
}

TEST_F(NotificationsTest, ShowingTheTabCountsTheViewAndListsTheOpenNotifications) {
    defaults->setInteger(QStringLiteral("UserPreferences.unreadNotificationCount"), 3);
    errors::AppNotification a;
    a.id = QStringLiteral("n1");
    a.title = QStringLiteral("<b>New servers</b>");
    a.message = QStringLiteral("Three new cities in Germany.");
    a.createdAt = QDateTime(QDate(2026, 12, 16), QTime(9, 30));
    // Differs from the first only in its id and the closed flag, so a missing second row can only
    // come from that flag.
    errors::AppNotification closed = a;
    closed.id = QStringLiteral("n2");
    closed.closed = true;
    rows = {a, closed};
    NotificationsController tab(environment());
    tab.resize(610, 500);
    tab.show();
    QApplication::processEvents();
    // Must stop the test on failure, because the next lines index tracked[0].
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].first, analytics::AnalyticsEvent::ViewNotificationCenter);
    // The event carries the stored unread count of 3, not the single open row.
    EXPECT_EQ(tracked[0].second.value("pending_notifications").toLongLong(), 3);
    // Showing the tab leaves the stored count as it was.
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("UserPreferences.unreadNotificationCount")), 3);
    EXPECT_EQ(tab.findChildren<QWidget *>(QStringLiteral("notificationRow")).size(), 1);
    // isVisible is also false for a child of a hidden window, so this check means something only
    // after show().
    EXPECT_FALSE(tab.findChild<QLabel *>(QStringLiteral("emptyLabel"))->isVisible());
}

// Saves four pictures, two languages by two appearances. Only the saving is checked, not what the
// pictures show.
TEST_F(NotificationsTest, Pictures) {
    errors::AppNotification a;
    a.id = QStringLiteral("n1");
    a.title = QStringLiteral("New servers");
    a.message = QStringLiteral("Three new cities in Germany are ready for you.");
    a.createdAt = QDateTime(QDate(2026, 12, 15), QTime(9, 30));
    errors::AppNotification b = a;
    b.id = QStringLiteral("n2");
    b.title = QStringLiteral("Kill switch");
    b.message = QStringLiteral("Keep your traffic safe when the tunnel drops: turn the kill switch on.");
    // Against the fixed clock of 16 December the first row is from yesterday and this one is
    // older, so both kinds of date text appear.
    b.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    rows = {a, b};
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    // Saving a picture does not create its folder.
    QDir().mkpath(dir);
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        i18n::LanguageManager::shared().apply(language);
        for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            // A new tab for each picture, built after the language and appearance are set.
            NotificationsController tab(environment());
            tab.resize(610, 500);
            tab.show();
            QApplication::processEvents();
            const QString suffix = look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString();
            EXPECT_TRUE(tab.grab().save(dir + "/engagement-notifications-" + language + suffix + ".png"));
        }
    }
    // Both settings are process-wide, so they are put back for the tests that run later.
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace vorlan::engagement
