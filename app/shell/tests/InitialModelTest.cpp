/*
 * Checks the start-up logic of the shell: version comparison, tab numbers, the table that turns a
 * status into a tab or an alert, and the model that produces those statuses. The first three
 * groups call plain functions with tables of cases. The model tests post notifications to the
 * process-wide centre and read what comes back through the callbacks of the fixture, which records
 * statuses, alerts, sign-outs and delayed work. Preferences, user and VPN control are shared
 * between a test and its model, so a test changes them to set the scene and then posts or calls.
 * The expected results lean on the running version 2.9 and the bundle data version 4 given to the
 * model.
 */
#include "app/shell/InitialModel.h"
#include "app/account/VORLANVPNService.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/shell/InitialRouting.h"
#include "app/shell/MainTab.h"
#include "app/shell/UpdateRequirement.h"
#include "app/shell/tests/ShellFixture.h"
#include "app/vpn/KyrelTypes.h"
#include "testing/TestSupport.h"

#include <thread>

namespace vorlan::shell {
namespace {

using inventory::Server;
using inventory::ServerType;
using test_support::ShellTest;

TEST(UpdateRequirementTest, ComparesNumerically) {
    struct Case {
        const char *available, *forcedTill, *running;
        std::optional<bool> expected;
    } cases[] = {
        {"2.10", "2.9", "2.9", true}, // newer, forced up to the running one
        {"2.9", "2.9", "2.9", std::nullopt}, {"2.8", "2.9", "2.9", std::nullopt},
        {"3.1", "3.0", "3.0.5", false}, // 3.0 is below 3.0.5: optional
        {"3.1", "3.0.5", "3.0.5", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(updateIsForced(QString::fromLatin1(c.available), QString::fromLatin1(c.forcedTill),
                                 QString::fromLatin1(c.running)),
                  c.expected)
            << c.available << " " << c.running;
}

// The accepted numbers run from 0 to 9. Values just outside either end give an empty result rather
// than a clamped tab, so a bad number can't select a wrong tab.
TEST(MainTabTest, RawValues) {
    EXPECT_EQ(mainTabFromRawValue(7), MainTab::Prefences);
    EXPECT_EQ(mainTabFromRawValue(0), MainTab::Dashboard);
    EXPECT_EQ(mainTabFromRawValue(9), MainTab::About);
    EXPECT_FALSE(mainTabFromRawValue(10));
    EXPECT_FALSE(mainTabFromRawValue(-1));
}

TEST(InitialRoutingTest, RoutingTable) {
    const UpdateInfo info{QStringLiteral("3.0"), QStringLiteral("notes"), QStringLiteral("url"),
                          QStringLiteral("h")};
    using A = RoutingDecision::Alert;
    // An empty select means that the current tab stays, which differs from selecting the same tab
    // again. Members left out at the end of an input take their defaults, so {InitialTab::Main}
    // and {InitialTab::Main, true, false, false} are different inputs. fills tells whether the
    // decision carries data for the update screen.
    struct Case {
        const char *name;
        InitialStatus status;
        RoutingInput input;
        std::optional<InitialTab> select;
        A alert;
        bool fills;
    } cases[] = {
        {"signed out", {InitialStatus::LoggedOut, {}}, {}, InitialTab::SignIn, A::None, false},
        {"signed in before ShowDashboard",
         {InitialStatus::LoggedIn, {}},
         {},
         InitialTab::SignIn,
         A::None,
         false},
        {"signed in",
         {InitialStatus::LoggedIn, {}},
         {InitialTab::SignIn, true},
         InitialTab::Main,
         A::None,
         false},
        {"update pending", {InitialStatus::UpdateAvailable, info}, {}, InitialTab::Update, A::None, true},
        {"forced update",
         {InitialStatus::ForceUpdateAvailable, info},
         {InitialTab::Main, true},
         InitialTab::Update,
         A::None,
         true},
        {"update, checks off",
         {InitialStatus::UpdateAvailable, info},
         {InitialTab::Main, true, false, false},
         std::nullopt,
         A::None,
         true},
        {"update, manual check",
         {InitialStatus::UpdateAvailable, info},
         {InitialTab::Main, true, false, true},
         InitialTab::Update,
         A::None,
         true},
        {"up to date",
         {InitialStatus::AppUptoDate, {}},
         {InitialTab::Main},
         std::nullopt,
         A::UpToDate,
         false},
        {"forced while connected",
         {InitialStatus::ForceUpdateAvailableAndConnected, {}},
         {InitialTab::Main},
         std::nullopt,
         A::UpdateAvailableWhileConnected,
         false},
        {"anything on update tab",
         {InitialStatus::LoggedOut, {}},
         {InitialTab::Update},
         std::nullopt,
         A::None,
         false},
    };
    for (const auto &c : cases) {
        // The row with checks off shows that filling and selecting are separate: the update screen
        // gets its data although the tab doesn't change. With the last flag of the input set, the
        // same status does select the update tab.
        const auto d = route(c.status, c.input);
        EXPECT_EQ(d.select, c.select) << c.name;
        EXPECT_EQ(d.alert, c.alert) << c.name;
        EXPECT_EQ(d.fillUpdateScreen.has_value(), c.fills) << c.name;
    }
    EXPECT_TRUE(route({InitialStatus::AppUptoDate, {}}, {}).clearManualCheck);
    // On the update tab a status may leave the tab alone, as the last row of the table shows, yet
    // an attached sheet still has to go.
    EXPECT_TRUE(route({InitialStatus::LoggedIn, {}}, {InitialTab::Update}).dismissAttachedSheet);
    // A required update is offered as required, an optional one as optional.
    EXPECT_TRUE(route({InitialStatus::ForceUpdateAvailable, info}, {}).forceUpdate);
    EXPECT_FALSE(route({InitialStatus::UpdateAvailable, info}, {}).forceUpdate);
}

// Fixture for the model tests. The callbacks it hands to the model write into the members below
// through this, so a model must not outlive the fixture; the tests keep theirs as locals.
class InitialModelTest : public ShellTest {
protected:
    // Builds a model that already observes. statusChanged is set before addObservers, so a
    // notification that arrives as soon as the model listens is recorded too. The collaborators
    // are copied in here, so a test that replaces vpn or the preferences has to do it before this
    // call.
    std::unique_ptr<InitialModel> makeModel() {
        InitialModel::Collaborators c;
        c.appPreferences = appPreferences;
        c.preference = preference;
        c.user = user;
        c.vpn = vpn;
        c.runningVersion = QStringLiteral("2.9");
        c.bundleDataStoreVersion = 4;
        // Counts each request. With logoutSignsOut the user is signed out before the call returns;
        // without it the request stays open, as when a confirmation is still pending.
        c.logout = [this] {
            ++logouts;
            if (logoutSignsOut) user->setLoggedIn(false);
        };
        c.showAccountAlert = [this](int code) { alerts.push_back(code); };
        // Delayed work is kept and not run, so a test can check the delay and the number of checks
        // without waiting. A test that wants the auto-connect calls it directly.
        c.scheduleOnMain = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            scheduledDelays.push_back(delay);
            scheduled.push_back(std::move(work));
        };
        auto model = std::make_unique<InitialModel>(std::move(c));
        model->statusChanged = [this](const InitialStatus &s) { statuses.push_back(s); };
        model->addObservers();
        return model;
    }
    // The payload travels in a std::any, so its exact type matters: an observer looking for a bool
    // finds nothing in a QString. The tests read the results right after this call and so rely on
    // delivery before it returns.
    void post(const char *name, std::any object = {}) {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), std::move(object));
    }
    // Writes to whatever store defaults points to at the time of the call. With the running
    // version 2.9, a forcedTill of 2.9 makes the update required and 2.8 leaves it optional.
    void storeUpdateRecord(const QString &available, const QString &forcedTill) {
        foundation::setEncodedUpdateAvailable(
            *defaults,
            foundation::UpdateAvailable{available, forcedTill, QStringLiteral("n"), QStringLiteral("d"),
                                        QStringLiteral("h")},
            QString::fromLatin1(foundation::AppPreferenceKeys::kUpdateAvailable));
    }

    // Grows until a test clears it; tests that go through several steps clear it before each one
    // so that a size of 1 speaks of that step alone.
    std::vector<InitialStatus> statuses;
    std::vector<int> alerts;
    std::vector<std::function<void()>> scheduled;
    std::vector<std::chrono::milliseconds> scheduledDelays;
    int logouts = 0;
    bool logoutSignsOut = true;
};

TEST_F(InitialModelTest, SignInFlagAndDashboardFlagBecomeStatuses) {
    auto model = makeModel();
    post(foundation::notifications::kLoggedInChanged, true);
    post(foundation::notifications::kLoggedInChanged, false);
    post(foundation::notifications::kLoggedInChanged, QStringLiteral("yes")); // wrong type: ignored
    // Three posts but two statuses: the one with the wrong type must not be taken as either true
    // or false.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].kind, InitialStatus::LoggedIn);
    EXPECT_EQ(statuses[1].kind, InitialStatus::LoggedOut);
    EXPECT_FALSE(model->showDashboard());
    post(kShowDashboard, true);
    EXPECT_TRUE(model->showDashboard());
}

// Builds its own collaborators because makeModel leaves the two counted callbacks unset. The
// update check runs on both calls, the profile refresh just on the second, when a user is signed
// in.
TEST_F(InitialModelTest, StartUpChecksForUpdatesAndRefreshesTheProfileOfASignedInUser) {
    int checks = 0, refreshes = 0;
    InitialModel::Collaborators c;
    c.appPreferences = appPreferences;
    c.preference = preference;
    c.user = user;
    c.vpn = vpn;
    c.silentUpdateCheck = [&] { ++checks; };
    c.refreshProfile = [&] { ++refreshes; };
    InitialModel model(std::move(c));
    user->setLoggedIn(false);
    model.checkForUpdateAndRefreshProfile();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(refreshes, 0);
    user->setLoggedIn(true);
    model.checkForUpdateAndRefreshProfile();
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(refreshes, 1);
}

// A reply depends on three things: whether the version is newer than 2.9, whether the check was
// silent, and the VPN status. A newer version at status 1 is reported even after a silent check.
// At status 3 or 5 it is reported just when the check was not silent, and as the connected
// variant. With nothing newer, a silent check says nothing.
TEST_F(InitialModelTest, UpdateReplies) {
    struct Case {
        const char *version;
        bool silent;
        int status;
        std::optional<InitialStatus::Kind> expected;
    } cases[] = {
        {"2.10", true, 1, InitialStatus::ForceUpdateAvailable},
        {"2.10", true, 3, std::nullopt},
        {"2.10", false, 3, InitialStatus::ForceUpdateAvailableAndConnected},
        {"2.10", false, 5, InitialStatus::ForceUpdateAvailableAndConnected},
        {"2.9", false, 1, InitialStatus::AppUptoDate},
        {"2.9", true, 1, std::nullopt},
    };
    auto model = makeModel();
    for (const auto &c : cases) {
        statuses.clear();
        // One model serves all the rows, so it has to read the VPN status when the reply arrives
        // and can't keep the one from its creation.
        vpn->status = c.status;
        account::VersionCheckNotice notice;
        notice.silent = c.silent;
        notice.version.version = QString::fromLatin1(c.version);
        notice.version.release_note_url = QStringLiteral("notes");
        notice.version.app_hash = QStringLiteral("abc");
        post("VersionCheckApiResponded", notice);
        if (!c.expected) {
            EXPECT_TRUE(statuses.empty()) << c.version << c.silent;
            continue;
        }
        ASSERT_EQ(statuses.size(), 1u) << c.version << c.silent;
        EXPECT_EQ(statuses[0].kind, *c.expected);
        if (*c.expected == InitialStatus::ForceUpdateAvailable) {
            // The third member stays empty because the notice built above sets just the version,
            // the release note address and the hash.
            EXPECT_EQ(statuses[0].info, (UpdateInfo{QStringLiteral("2.10"), QStringLiteral("notes"),
                                                    QString(), QStringLiteral("abc")}));
        }
    }
    statuses.clear();
    // A payload of another type under the right name is ignored, even though it has a silent entry
    // like the real notice.
    post("VersionCheckApiResponded", QVariantMap{{QStringLiteral("silent"), false}});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(InitialModelTest, ConnectionStatesWithStoredUpdateRecord) {
    auto model = makeModel();
    // Clears the statuses before posting, so the checks after each call see the effect of that one
    // state.
    auto send = [&](vpn::KyrelConnectionState state, bool manual = false) {
        statuses.clear();
        vpn::ConnectionInfo info;
        info.state = state;
        info.manualDisconnection = manual;
        post(vpn::notifications::kVPNState, info);
    };
    // 3.1 is newer than 2.9, and 2.8 is below it, so the stored update is optional. A failed
    // connection is a moment to offer it; a successful one is not.
    storeUpdateRecord(QStringLiteral("3.1"), QStringLiteral("2.8")); // optional
    send(vpn::KyrelConnectionState::UnableToConnect);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].kind, InitialStatus::UpdateAvailable);
    EXPECT_EQ(statuses[0].info.version, QStringLiteral("3.1"));
    send(vpn::KyrelConnectionState::Connected);
    EXPECT_TRUE(statuses.empty());

    storeUpdateRecord(QStringLiteral("3.1"), QStringLiteral("2.9")); // forced
    // With a required update stored, connecting yields LoggedIn, where the optional one yielded
    // nothing. The update itself comes up when the user disconnects by hand; a drop that the user
    // didn't ask for stays silent.
    send(vpn::KyrelConnectionState::Connected);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].kind, InitialStatus::LoggedIn);
    send(vpn::KyrelConnectionState::Disconnected, false);
    EXPECT_TRUE(statuses.empty());
    send(vpn::KyrelConnectionState::Disconnected, true);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].kind, InitialStatus::ForceUpdateAvailable);
    send(vpn::KyrelConnectionState::Paused);
    EXPECT_TRUE(statuses.empty());
}

// At status 3 the model disconnects and doesn't fetch; at status 1 it fetches the recommended
// server. The delay of 3000 ms is the model's default, since makeModel doesn't set one.
TEST_F(InitialModelTest, SdkInitialisedDropsLeftoverConnectionOrFetchesRecommended) {
    auto model = makeModel();
    vpn->status = 3;
    post(vpn::notifications::kSDKInitialized);
    EXPECT_EQ(vpn->disconnects, 1);
    EXPECT_EQ(vpn->recommendedFetches, 0);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduledDelays[0], std::chrono::milliseconds(3000));
    vpn->status = 1;
    post(vpn::notifications::kSDKInitialized);
    EXPECT_EQ(vpn->recommendedFetches, 1);
    EXPECT_EQ(scheduled.size(), 2u); // every report schedules its own check
}

// The auto-connect decision: what is dialled and what is only fetched.
TEST_F(InitialModelTest, AutoConnectOnLaunchDecisions) {
    auto country = Server::make(QStringLiteral("de"), ServerType::Country, QStringLiteral("DE"),
                                QStringLiteral("Germany"));
    auto city =
        Server::make(QStringLiteral("ber"), ServerType::City, QStringLiteral("DE"), QStringLiteral("Berlin"));
    auto fastest =
        Server::make(QStringLiteral("f"), ServerType::FastestServer, QString(), QStringLiteral("Fastest"));
    auto shortcut =
        Server::make(QStringLiteral("s"), ServerType::Shortcut, QString(), QStringLiteral("Streaming"));
    using Via = foundation::AutoConnectVia;
    // One launch per row. expectedInterface names where the server came from: Recent, List or
    // Recommended. expectedVia follows from the type of the server, so a FastestServer gives
    // SmartConnect. There is no fallback between sources: with Location chosen but unset, a cached
    // recommended server is not dialled. Fetching is expected in one row, where Recommended is
    // chosen and nothing is cached.
    struct Case {
        const char *name;
        bool reconnectOnLaunch;
        Via via;
        int status;
        bool forcedPending;
        QList<inventory::ServerPtr> recents;
        inventory::ServerPtr location;
        inventory::ServerPtr recommended;
        QString expectedInterface; // empty: no connection
        QString expectedVia;
        int expectedFetches;
    } cases[] = {
        {"off by default", false, Via::AutoSelect, 1, false, {}, nullptr, country, {}, {}, 0},
        {"forced update pending", true, Via::AutoSelect, 1, true, {}, nullptr, country, {}, {}, 0},
        {"already busy", true, Via::AutoSelect, 5, false, {}, nullptr, country, {}, {}, 0},
        {"last connected, no recents", true, Via::LastConnected, 1, false, {}, nullptr, country, {}, {}, 0},
        {"last connected", true, Via::LastConnected, 1, false, {city}, nullptr, nullptr, "Recent", "City", 0},
        {"location", true, Via::Location, 0, false, {}, country, nullptr, "List", "Country", 0},
        {"location unset", true, Via::Location, 0, false, {}, nullptr, country, {}, {}, 0},
        {"recommended, none cached", true, Via::Recommended, 1, false, {}, nullptr, nullptr, {}, {}, 1},
        {"recommended", true, Via::Recommended, 1, false, {}, nullptr, country, "Recommended", "Country", 0},
        {"fastest server is dialled",
         true,
         Via::AutoSelect,
         1,
         false,
         {},
         nullptr,
         fastest,
         "Recommended",
         "SmartConnect",
         0},
        {"shortcut is dialled",
         true,
         Via::LastConnected,
         1,
         false,
         {shortcut},
         nullptr,
         nullptr,
         "Recent",
         "Shortcut",
         0},
    };
    for (const auto &c : cases) {
        // Each row starts with an empty store, so that no recents, location or update record leaks
        // in from the row before. The swap and the rebuild come before the setters below, which
        // must write to the new store, and the new fake starts its own record of connects and
        // fetches.
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        rebuild();
        vpn = std::make_shared<test_support::FakeVpnControl>();
        vpn->status = c.status;
        preference->setReconnectOnLaunch(c.reconnectOnLaunch);
        preference->setAutoConnectVia(c.via);
        if (!c.recents.isEmpty()) preference->setRecents(c.recents);
        if (c.location) preference->setAutoConnectServer(c.location);
        if (c.recommended)
            foundation::setEncodedServer(
                *defaults, c.recommended,
                QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
        // 3.0 is newer than the running 2.9 and forced up to 2.9, so this record alone must hold
        // back the connection that the cached server would otherwise allow.
        if (c.forcedPending) storeUpdateRecord(QStringLiteral("3.0"), QStringLiteral("2.9"));
        // Declared before the token and the model, so it is destroyed after them; the observer
        // below writes into it by reference.
        std::vector<QString> requested;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(vpn::notifications::kConnectionRequested),
            [&](const platform::Notification &n) {
                if (auto *server = n.objectAs<inventory::ServerPtr>()) requested.push_back((*server)->id());
            });
        auto model = makeModel();
        // Called directly, since the fixture stores delayed work without running it.
        model->autoConnectOnLaunch();
        if (c.expectedInterface.isEmpty()) {
            EXPECT_TRUE(vpn->connects.empty()) << c.name;
            EXPECT_TRUE(requested.empty()) << c.name;
        } else {
            // An assertion, because the next line reads the first element. A failure here ends the
            // test and skips the rows that follow.
            ASSERT_EQ(vpn->connects.size(), 1u) << c.name;
            const auto &ctx = vpn->connects[0];
            EXPECT_EQ(ctx.selectedInterface, c.expectedInterface) << c.name;
            EXPECT_EQ(ctx.connectVia, c.expectedVia) << c.name;
            EXPECT_EQ(ctx.connectionInitiatedBy, QStringLiteral("AutoConnectOnLaunch")) << c.name;
            EXPECT_EQ(ctx.selectedInterfaceScreen, QStringLiteral("None")) << c.name;
            // A connection must be announced exactly once as well as dialled; the rows without a
            // connection check that neither happens.
            EXPECT_EQ(requested.size(), 1u) << c.name;
        }
        EXPECT_EQ(vpn->recommendedFetches, c.expectedFetches) << c.name;
    }
}

// Every pass dials the cached recommended server and fails with another code. 998, 701 and 533
// reach the alert callback in that order; 5003 is dropped, so a launch that fails for such a
// reason shows no alert.
TEST_F(InitialModelTest, OnlyAccountErrorsOfTheAutoConnectAreShown) {
    auto country = Server::make(QStringLiteral("de"), ServerType::Country, QStringLiteral("DE"),
                                QStringLiteral("Germany"));
    preference->setReconnectOnLaunch(true);
    foundation::setEncodedServer(*defaults, country,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    auto model = makeModel();
    for (int code : {998, 701, 533, 5003}) {
        vpn->connectError = Error{QStringLiteral("VORLANVPNError"), code, QString()};
        model->autoConnectOnLaunch();
    }
    EXPECT_EQ(alerts, (std::vector<int>{998, 701, 533}));
}

// The report comes on an SDK thread with no event loop: the check still runs,
// on the main loop.
TEST_F(InitialModelTest, AutoConnectTimerRunsOnTheMainLoop) {
    auto country = Server::make(QStringLiteral("de"), ServerType::Country, QStringLiteral("DE"),
                                QStringLiteral("Germany"));
    preference->setReconnectOnLaunch(true);
    foundation::setEncodedServer(*defaults, country,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    // Built by hand to leave scheduleOnMain unset, so the model's own timer is under test instead
    // of the recording one from the fixture. The delay is cut to 20 ms to keep the test short.
    InitialModel::Collaborators c;
    c.appPreferences = appPreferences;
    c.preference = preference;
    c.user = user;
    c.vpn = vpn;
    c.runningVersion = QStringLiteral("2.9");
    c.bundleDataStoreVersion = 4;
    c.autoConnectDelay = std::chrono::milliseconds(20);
    InitialModel model(std::move(c));
    model.addObservers();
    std::thread sdkThread([] {
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(vpn::notifications::kSDKInitialized));
    });
    // The thread has ended before the loop below starts to spin, so a timer tied to that thread
    // could never fire. The connection can come just from work handed over to the main loop.
    sdkThread.join();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !vpn->connects.empty(); }));
}

// Each inner block stands for one launch: its model is destroyed at the end, while the stored
// version and the user carry over to the next.
TEST_F(InitialModelTest, DataStoreVersionIsStoredOnlyAfterTheSignOut) {
    const QString key = QString::fromLatin1(foundation::AppPreferenceKeys::kDataStoreVersion);
    // First launch: the bundle's value is stored, nobody is signed out.
    {
        auto model = makeModel();
        EXPECT_FALSE(model->checkDataStoreVersion());
        EXPECT_EQ(defaults->integerForKey(key), 4);
        EXPECT_EQ(logouts, 0);
    }
    // Version 3 stored, signed in, and the sign-out waits for a confirmation
    // the user declines: version 3 stays, so the next launch asks again.
    defaults->setInteger(key, 3);
    user->setLoggedIn(true);
    logoutSignsOut = false;
    {
        auto model = makeModel();
        // True tells the caller that a sign-out was requested, not that it has happened. The
        // stored version must stay at 3 here; writing 4 at once would make the next launch see
        // matching versions and never ask again.
        EXPECT_TRUE(model->checkDataStoreVersion());
        EXPECT_EQ(logouts, 1);
        EXPECT_EQ(defaults->integerForKey(key), 3);
    }
    // Next launch: confirmed later; the version is stored when the sign-out lands.
    {
        auto model = makeModel();
        EXPECT_TRUE(model->checkDataStoreVersion());
        EXPECT_EQ(defaults->integerForKey(key), 3);
        // The model must still be alive at this point, since it is the one that stores 4 when the
        // user becomes signed out.
        user->setLoggedIn(false);
        EXPECT_EQ(defaults->integerForKey(key), 4);
        EXPECT_FALSE(model->checkDataStoreVersion()); // a second launch does nothing
    }
    // Immediate sign-out (not connected): stored at once.
    defaults->setInteger(key, 3);
    user->setLoggedIn(true);
    logoutSignsOut = true;
    auto model = makeModel();
    // Here the sign-out lands inside the logout callback, before this call returns. The model
    // therefore has to be ready to store the version before it calls logout, or the change from 3
    // to 4 would be missed.
    EXPECT_TRUE(model->checkDataStoreVersion());
    EXPECT_EQ(defaults->integerForKey(key), 4);
}

} // namespace
} // namespace vorlan::shell
