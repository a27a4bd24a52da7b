// The dashboard's decisions without widgets: texts of the live fields, the
// panel's view state per broadcast, the Connect button and the popover toggle.
#include "app/account/TopbarNotification.h"
#include "app/dashboard/ConnectButtonModel.h"
#include "app/dashboard/ConnectionPanel.h"
#include "app/dashboard/DashboardFormat.h"
#include "app/dashboard/KillSwitchCountdown.h"
#include "app/dashboard/StatusMenuModel.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/TroubleshootRequest.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;
using test_support::FakeConnect;
using test_support::FakeVpn;

// The key constants are char strings, while the preference store is addressed by QString. The
// panel tests and the Connect button and popover tests all write the recommended server under this
// one key.
QString recommendedKey() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer);
}
// The value stored here identifies the current connection attempt. Tests set it by hand to make
// two Connecting broadcasts belong to the same attempt or to different ones, and remove it to see
// whether a redial writes a new one.
QString onGoingKey() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId);
}

// ---------------------------------------------------------------- formatting

TEST(DashboardFormat, TrafficScalesBytesAtEach1024Boundary) {
    // The value and the unit are checked apart because the panel shows them in separate fields.
    // The number text carries no trailing zeros: 1536 bytes is "1.5", not "1.50".
    struct Row {
        quint64 bytes;
        const char *value;
        const char *unit;
    };
    // The rows sit on both sides of each threshold, since the unit is chosen from the raw byte
    // count before rounding. For 1024 * 1024 - 1 bytes the unit is KB, the quotient is 1023.999,
    // and two decimals turn that into "1024". The largest row is 2 to the power of 51, which still
    // fits quint64; the ull suffix keeps the multiplication in 64 bits.
    const Row rows[] = {
        {0, "0", "B"},
        {2, "2", "B"},
        {1023, "1023", "B"},
        {1024, "1", "KB"},
        {1152, "1.12", "KB"}, // 1.125: a tie goes to the even hundredth
        {1280, "1.25", "KB"},
        {1536, "1.5", "KB"},
        {1024 * 1024 - 1, "1024", "KB"}, // still KB: rounding does not change the unit
        {1024 * 1024, "1", "MB"},
        {5242880, "5", "MB"},
        {1073741823, "1024", "MB"},
        {1073741824, "1", "GB"},
        {1099511627776ull, "1", "TB"},
        {1099511627776ull * 2048, "2048", "TB"}, // TB is the largest unit
    };
    // EXPECT does not stop the loop, so one run reports every wrong row; the streamed byte count
    // tells which one failed.
    for (const Row &row : rows) {
        const TrafficText text = formatTraffic(row.bytes);
        EXPECT_EQ(text.value, QString::fromLatin1(row.value)) << row.bytes;
        EXPECT_EQ(text.unit, QString::fromLatin1(row.unit)) << row.bytes;
    }
}

// 3723 seconds is 1 * 3600 + 2 * 60 + 3, so "01:02:03". Hours are not folded into days and two
// digits are only their minimum width: 86400 gives "24:00:00" and 360000 gives "100:00:00".
TEST(DashboardFormat, ElapsedTimeIsPaddedHoursMinutesSeconds) {
    const std::pair<qint64, const char *> rows[] = {
        {0, "00:00:00"},     {5, "00:00:05"},       {59, "00:00:59"},   {60, "00:01:00"},
        {3599, "00:59:59"},  {3600, "01:00:00"},    {3723, "01:02:03"}, {86399, "23:59:59"},
        {86400, "24:00:00"}, {360000, "100:00:00"}, {-5, "00:00:00"}, // a start in the future reads as zero
    };
    for (const auto &[seconds, text] : rows)
        EXPECT_EQ(elapsedText(seconds), QString::fromLatin1(text)) << seconds;
}

// ---------------------------------------------------------------- panel

class PanelTest : public ::testing::Test {
protected:
    // Besides the run before each test, table tests call this again for every row. It resets only
    // the hide counter and the collected bars; events, targets, preferences and the fake SDK keep
    // their contents and must be cleared by the test itself. The old tokens have to be dropped
    // before such a call, or two observers would record the same notification and the counts would
    // double.
    void SetUp() override {
        hideCount = 0;
        bars.clear();
        tokens.push_back(center.addObserver(QStringLiteral("HideNotification"),
                                            [this](const platform::Notification &) { ++hideCount; }));
        // Stores a copy of each bar, so its texts and its answer callback can still be used after
        // the notification is gone. A payload of another type yields no pointer and is skipped.
        tokens.push_back(
            center.addObserver(account::kShowNotification, [this](const platform::Notification &n) {
                if (const auto *bar = n.objectAs<account::TopbarNotification>()) bars.push_back(*bar);
            }));
    }

    // Builds a presenter whose collaborators are lambdas over the fixture's fields. Most of those
    // fields are read when the panel calls back, so a test may change them afterwards. The
    // localized function, the presence of countries and preferencesScreen are taken here, so they
    // must be set before this call. The panel holds pointers into the fixture and must not outlive
    // it.
    std::unique_ptr<ConnectionPanelPresenter> makePanel() {
        ConnectionPanelPresenter::Collaborators c;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.recents = [this] { return recents; };
        c.selectedProtocol = [this] { return protocol; };
        c.fetchRecommendedLocation = [this] { ++recommendedFetches; };
        c.lastVPNStateConnected = [this] { return lastConnected; };
        c.setLastVPNStateConnected = [this](bool value) { lastConnected = value; };
        c.now = [this] { return now; };
        c.reconnectScheduled = [this] { return reconnectScheduled; };
        c.localized = localized;
        c.showPauseError = [this](const QString &message) { pauseErrors << message; };
        // firewallOn selects one of three behaviours: true or false answers at once, inside the
        // call, and an unset value keeps the callback in heldAnswer. With the last one a test can
        // let the panel run into its timeout and then deliver the answer late.
        c.isFirewallEnabled = [this](std::function<void(bool)> answer) {
            ++firewallQuestions;
            if (firewallOn)
                answer(*firewallOn);
            else
                heldAnswer = answer; // the manager has not answered (yet)
        };
        c.showKillSwitchAlert = [this] { ++killSwitchAlerts; };
        c.showCancelConnection = [this] { ++cancelDialogs; };
        c.quickConnect = [this](const inventory::ServerPtr &server) { quickConnects.push_back(server); };
        // Stands in for the error catalogue. Only -408 has an entry with texts and buttons; for
        // any other code the result carries nothing but the code, so a bar with the cancel texts
        // can only have come from this lookup.
        c.lookupError = [](qint64 code) {
            AppError error;
            error.code = code;
            if (code == -408) {
                error.title = QStringLiteral("Connection Cancelled");
                error.action = QStringLiteral("troubleshoot");
                error.primaryCta = QStringLiteral("Troubleshoot");
                error.secondaryCta = QStringLiteral("Close");
            }
            return error;
        };
        // The favourites as the fetcher keeps them: stored, then announced.
        c.addFavorite = [this](const inventory::ServerPtr &server, inventory::KyrelDataFetcher::FavoriteVia via) {
            favoriteVias.push_back(via);
            auto list = storedFavorites().favorites();
            list.append(server);
            storedFavorites().setFavorites(list);
            center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
        };
        c.removeFavorite = [this](const inventory::ServerPtr &server) {
            // Works on a copy of the stored list, so the change counts only once setFavorites has
            // written it back, and the broadcast must follow that write because its listeners read
            // the store. Entries are matched by id, so a server object read back from the
            // preferences need not be the same object as the tile's.
            auto list = storedFavorites().favorites();
            list.removeIf([&](const inventory::ServerPtr &s) { return s->id() == server->id(); });
            storedFavorites().setFavorites(list);
            center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
        };
        // Without a list the collaborator stays empty, which is how the panel meets countries that
        // are not loaded. An empty list is a different case: the callback exists and delivers no
        // servers.
        if (countries)
            c.fetchCountries = [this](std::function<void(QList<inventory::ServerPtr>)> done) { done(*countries); };
        // The tests with a silent firewall wait for this timeout in real time, so it is kept to 50
        // milliseconds.
        c.firewallAnswerTimeoutMs = 50;
        // The event names are kept in order, but the properties only for the latest occurrence of
        // each name. A test that needs the properties of an earlier event must read them before
        // the same event is tracked again.
        c.track = [this](const QString &event, const QVariantMap &properties) {
            events << event;
            lastProperties[event] = properties;
        };
        c.openUrl = [this](const QUrl &url) { targets << QStringLiteral("url ") + url.toString(); };
        c.showLocations = [this] { targets << QStringLiteral("locations"); };
        c.logout = [this] { targets << QStringLiteral("logout"); };
        c.showAccountExpired = [this] { targets << QStringLiteral("expired"); };
        c.openAccountPage = [this] { targets << QStringLiteral("account page"); };
        c.accountExpired = [this] { return accountExpired; };
        // The callback is left empty when there is no preferences screen. The panel then offers no
        // buttons for an error whose action would lead there.
        if (preferencesScreen)
            c.openPreferences = [this](errors::AppErrorAction tab) {
                targets << QStringLiteral("preferences ") + errors::rawValue(tab);
            };
        c.showLocationsTab = [this] { targets << QStringLiteral("locations tab"); };
        // The text depends on fromDetail at the moment of the call. The suffix " from detail"
        // therefore shows that the panel had set the flag before it switched tabs.
        c.showPreferencesTab = [this] {
            targets << QStringLiteral("preferences tab") + (fromDetail ? QStringLiteral(" from detail") : QString());
        };
        c.setIsFromDetail = [this](bool value) { fromDetail = value; };
        c.center = &center;
        // With the timer off, the elapsed time moves only when a test calls tick(), so the
        // expected texts do not depend on how long the test runs.
        c.runTimer = false;
        auto panel = std::make_unique<ConnectionPanelPresenter>(std::move(c));
        // Every panel is handed out already appeared. The SDK status, the recents and the
        // account's expiry must be in place before makePanel() if the first look is to depend on
        // them.
        panel->appear();
        return panel;
    }
    // Posts only the broadcast and leaves vpn->status as it is. The panel consults both, the
    // broadcast for its look and the live status for decisions such as whether traffic counts or
    // the detail arrow opens, so tests that depend on the status have to set it as well.
    void broadcast(S state, std::optional<AppError> error = std::nullopt, QVariantMap userInfo = {}) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.error = std::move(error);
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info, userInfo);
    }
    void traffic(quint64 in, quint64 out) {
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    vpn::DataTransmission{in, out});
    }
    // Each call makes a new view over the same in-memory preferences. What one temporary object
    // writes, the next one reads, so assertions through it check what was stored and not an
    // object's own state.
    foundation::PreservedPreferences storedFavorites() const {
        return foundation::PreservedPreferences(defaults, foundation::User(defaults));
    }

    // Declared before the tokens so that it is destroyed after them: members go in reverse order,
    // and the tokens end their observations while the center still exists.
    platform::NotificationCenter center;
    std::vector<platform::ObserverToken> tokens;
    std::vector<inventory::KyrelDataFetcher::FavoriteVia> favoriteVias;
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QList<inventory::ServerPtr> recents;
    foundation::VPNProtocol protocol = foundation::VPNProtocol::UDP;
    int recommendedFetches = 0;
    bool lastConnected = false;
    bool reconnectScheduled = false;
    // A fixed UTC moment that moves only when a test moves it. Connection starts are set relative
    // to it, and tests that expect a clock time convert it to local time first.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    int hideCount = 0;
    std::vector<account::TopbarNotification> bars;
    // When this is empty the panel shows the text keys themselves, which is why tests compare with
    // strings such as "resume.now". It is copied into the panel, so a later assignment does not
    // reach a panel that already exists.
    std::function<QString(const char *)> localized;
    QStringList pauseErrors;
    std::optional<bool> firewallOn = false;
    int firewallQuestions = 0;
    std::function<void(bool)> heldAnswer;
    int killSwitchAlerts = 0;
    int cancelDialogs = 0;
    std::vector<inventory::ServerPtr> quickConnects;
    QStringList events, targets;
    QMap<QString, QVariantMap> lastProperties;
    bool preferencesScreen = true;
    bool accountExpired = false;
    bool fromDetail = false;
    std::optional<QList<inventory::ServerPtr>> countries; // unset: not loaded
};

TEST_F(PanelTest, EachStateRendersItsLook) {
    // One row holds the complete visible result of a state broadcast. Colours and captions are
    // names or text keys, and countryView tells which form the connect area takes.
    struct Row {
        S state;
        const char *title;
        const char *titleColor;
        const char *background;
        CountryViewState countryView;
        const char *caption;
        const char *details;
        int bottomHeight;
        bool recommendedVisible;
        bool timerVisible;
        bool pauseVisible;
    };
    // The idle look the panel appears with (status disconnected).
    const Row idle{S::Disconnected,
                   "title_disconnected",
                   "SettingsHeadingText",
                   "DisconnectedBackgroundColor",
                   CountryViewState::Disconnected,
                   "quick.connect",
                   "best.server",
                   167,
                   true,
                   false,
                   false};
    // Rows that refer to the fields of idle describe states that leave those parts as the panel
    // first drew them. If the idle look changes, these rows follow by themselves, while the rows
    // with written-out values must be edited by hand.
    const Row rows[] = {
        {S::Connected, "title_connected", "white", "ConnectedBackgroundColor", CountryViewState::Connected,
         "disconnect.connection", "connection.details", 167, true, true, true},
        {S::Connecting, "title_connecting", "SettingsHeadingText", "ConnectingBackgroundColor",
         CountryViewState::Connecting, "cancel.connection", "", 64, false, false, false},
        // Redialing keeps the title and the button area; only the connect area changes.
        {S::Redialing, idle.title, idle.titleColor, "ConnectingBackgroundColor", CountryViewState::Connecting,
         idle.caption, idle.details, idle.bottomHeight, true, false, false},
        idle,
        {S::UnableToConnect, "title_disconnected", "SettingsHeadingText", "DisconnectedBackgroundColor",
         CountryViewState::Disconnected, "quick.connect", "best.server", 167, true, false, false},
        // These four change nothing of the idle look.
        {S::Disconnecting, idle.title, idle.titleColor, idle.background, idle.countryView, idle.caption,
         idle.details, idle.bottomHeight, true, false, false},
        {S::UnableToBrowse, idle.title, idle.titleColor, idle.background, idle.countryView, idle.caption,
         idle.details, idle.bottomHeight, true, false, false},
        {S::Pausing, idle.title, idle.titleColor, idle.background, idle.countryView, idle.caption,
         idle.details, idle.bottomHeight, true, false, false},
        {S::Paused, idle.title, idle.titleColor, idle.background, idle.countryView, idle.caption,
         idle.details, idle.bottomHeight, true, false, false},
    };
    // The connecting look is applied once per attempt id.
    defaults->setString(onGoingKey(), QStringLiteral("42.5"));
    // Every row gets a new panel, so no state inherits the look of the row before. That also lets
    // the Connecting row apply its look, since the stored attempt id is new to its panel.
    for (const Row &row : rows) {
        auto panel = makePanel();
        broadcast(row.state);
        const PanelViewState &v = panel->viewState();
        const std::string name = std::to_string(vpn::rawValue(row.state));
        EXPECT_EQ(v.title, QString::fromLatin1(row.title)) << name;
        EXPECT_EQ(v.titleColor, QString::fromLatin1(row.titleColor)) << name;
        EXPECT_EQ(v.backgroundColor, QString::fromLatin1(row.background)) << name;
        EXPECT_EQ(v.countryView, row.countryView) << name;
        EXPECT_EQ(v.connectionCaption, QString::fromLatin1(row.caption)) << name;
        EXPECT_EQ(v.connectionDetails, QString::fromLatin1(row.details)) << name;
        EXPECT_EQ(v.bottomViewHeight, row.bottomHeight) << name;
        EXPECT_EQ(v.recommendedVisible, row.recommendedVisible) << name;
        EXPECT_EQ(v.connectionTimerVisible, row.timerVisible) << name;
        EXPECT_EQ(v.pauseViewVisible, row.pauseVisible) << name;
    }
}

TEST_F(PanelTest, PauseControlFollowsTheProtocolAndTheConnectedFlagIsSet) {
    protocol = foundation::VPNProtocol::IKEv2;
    auto panel = makePanel();
    broadcast(S::Connected);
    // Delivers the tunnel address in the user info of the broadcast, where the panel looks for it,
    // with an empty object.
    const auto address = [&](const char *ip) {
        center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                    QVariantMap{{QStringLiteral("ip"), QString::fromLatin1(ip)}});
    };
    address("10.91.0.6");
    EXPECT_FALSE(panel->viewState().pauseViewVisible) << "IKEv2 cannot pause";
    EXPECT_TRUE(lastConnected);
    EXPECT_EQ(panel->viewState().pauseCaption, QStringLiteral("pause"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
    EXPECT_EQ(panel->viewState().title, QStringLiteral("title_paused"));
    // Paused, nothing says protected: no green, no tunnel address (also one told meanwhile).
    EXPECT_EQ(panel->viewState().backgroundColor, QStringLiteral("DisconnectedBackgroundColor"));
    EXPECT_EQ(panel->viewState().maskImage, QStringLiteral("DisconnectedMask"));
    EXPECT_EQ(panel->viewState().titleColor, QStringLiteral("SettingsHeadingText")) << "white on the light background";
    EXPECT_TRUE(panel->viewState().ip.isEmpty()) << panel->viewState().ip.toStdString();
    address("10.91.0.7");
    EXPECT_TRUE(panel->viewState().ip.isEmpty());
    EXPECT_EQ(panel->viewState().pauseCaption, QStringLiteral("resume.now"));
    EXPECT_FALSE(panel->viewState().connectionTimerVisible);
    EXPECT_TRUE(panel->timerRunning()) << "a pause hides the time but keeps counting";
    // The same broadcast is posted twice to separate two conditions. The first time vpn->status
    // has not been set to connected, so only the pause caption goes back. After the status is set,
    // the second one restores the title, the colour, the time and the address.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionEstablished));
    EXPECT_EQ(panel->viewState().pauseCaption, QStringLiteral("pause"));
    EXPECT_EQ(panel->viewState().title, QStringLiteral("title_paused")) << "the SDK still reports paused";

    // Resumed: the SDK is connected again and says so only by "ConnectionEstablished".
    vpn->status = sdk::StatusConnected;
    center.post(QString::fromLatin1(vpn::notifications::kConnectionEstablished));
    EXPECT_EQ(panel->viewState().title, QStringLiteral("title_connected"));
    EXPECT_EQ(panel->viewState().state, S::Connected);
    EXPECT_TRUE(panel->viewState().connectionTimerVisible);
    EXPECT_TRUE(panel->viewState().pausedUntil.isEmpty());
    EXPECT_EQ(panel->viewState().backgroundColor, QStringLiteral("ConnectedBackgroundColor"));
    EXPECT_EQ(panel->viewState().ip, QStringLiteral("10.91.0.7")) << "the tunnel's address is back";
}

TEST_F(PanelTest, AppearingWhileBusyTakesTheLiveStateOnlyBeforeAnyBroadcast) {
    // The status numbers are the SDK's. The test makes no broadcast for these rows, so whatever
    // title appears must have come from the live status read while appearing.
    struct Row {
        int status;
        const char *title; // empty: nothing drawn yet
        bool timer;
    };
    const Row rows[] = {
        {3, "title_connected", true},
        {2, "title_connecting", false},
        {4, "", false}, // pausing and paused wait for their broadcasts
        {5, "", false},
    };
    vpn->started = now.addSecs(-10);
    for (const Row &row : rows) {
        vpn->status = row.status;
        auto panel = makePanel();
        EXPECT_EQ(panel->viewState().title, QString::fromLatin1(row.title)) << row.status;
        EXPECT_EQ(panel->timerRunning(), row.timer) << row.status;
    }
    // Once a broadcast was drawn, a later appearance leaves it alone.
    vpn->status = 3;
    // Here the live status still says connected while the last broadcast said disconnected. If
    // appear() read the status again, the title would jump back to "title_connected".
    auto panel = makePanel();
    broadcast(S::Disconnected);
    panel->appear();
    EXPECT_EQ(panel->viewState().title, QStringLiteral("title_disconnected"));
}

TEST_F(PanelTest, ElapsedTimeFollowsTheConnectionStartAndTheClock) {
    auto panel = makePanel();
    // 3723 seconds before the fixed clock gives "01:02:03" as soon as the Connected broadcast
    // arrives, without a tick.
    vpn->started = now.addSecs(-3723);
    broadcast(S::Connected);
    EXPECT_TRUE(panel->timerRunning());
    EXPECT_EQ(panel->viewState().timerText, QStringLiteral("01:02:03"));
    // The clock moves by two seconds but tick() runs once, and the text advances by two. The time
    // is computed from the start and the clock, so late or lost ticks do not make it fall behind.
    now = now.addSecs(2);
    panel->tick();
    EXPECT_EQ(panel->viewState().timerText, QStringLiteral("01:02:05"));
    // Before the SDK knows the start, the time reads zero.
    vpn->started.reset();
    panel->tick();
    EXPECT_EQ(panel->viewState().timerText, QStringLiteral("00:00:00"));
    broadcast(S::Disconnected);
    EXPECT_FALSE(panel->timerRunning());
    EXPECT_FALSE(panel->viewState().connectionTimerVisible);
}

TEST_F(PanelTest, TrafficCountersFollowTheBroadcasts) {
    // A step sets the live status and then reports the totals in both directions. The four
    // expected texts are separate so that a number paired with the unit of an earlier step is
    // noticed.
    struct Step {
        int status;
        quint64 in, out;
        const char *dataIn, *unitIn, *dataOut, *unitOut;
    };
    // One connection's reports in order.
    const Step steps[] = {
        // Under 1 KiB received: both sides still move.
        {3, 500, 200, "500", "B", "200", "B"},
        {3, 1536, 500, "1.5", "KB", "500", "B"},
        {3, 2048, 2, "2", "KB", "2", "B"},
        // Paused: zero kilobytes on every report.
        {5, 9000000, 9000000, "0", "KB", "0", "KB"},
        // Resumed: the units come back with the numbers, none left from the pause.
        {3, 5242880, 700, "5", "MB", "700", "B"},
        {3, 1099511627776ull, 1073741824, "1", "TB", "1", "GB"},
    };
    // One panel serves all the steps, since they describe one connection and what an earlier
    // report left behind is part of the test. After the paused step, for example, the units must
    // not stay at KB.
    auto panel = makePanel();
    broadcast(S::Connected);
    for (const Step &step : steps) {
        // The status must change before the report, because the panel reads it while handling the
        // traffic; no pause broadcast is posted here. With status 5 the 9000000 bytes read "0" and
        // "KB", where a running tunnel would show about 8.58 MB.
        vpn->status = step.status;
        traffic(step.in, step.out);
        const PanelViewState &v = panel->viewState();
        EXPECT_EQ(v.dataIn, QString::fromLatin1(step.dataIn)) << step.in;
        EXPECT_EQ(v.dataInUnit, QString::fromLatin1(step.unitIn)) << step.in;
        EXPECT_EQ(v.dataOut, QString::fromLatin1(step.dataOut)) << step.out;
        EXPECT_EQ(v.dataOutUnit, QString::fromLatin1(step.unitOut)) << step.out;
    }
    // A new attempt starts from zero kilobytes and fetches the address again.
    vpn->status = 2;
    broadcast(S::Connecting);
    EXPECT_EQ(panel->viewState().dataIn, QStringLiteral("0"));
    EXPECT_EQ(panel->viewState().dataOutUnit, QStringLiteral("KB"));
    EXPECT_EQ(panel->viewState().ip, QStringLiteral("Fetching..."));
    // Something that is not a traffic record is ignored.
    center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets), QString());
    EXPECT_EQ(panel->viewState().dataIn, QStringLiteral("0"));
}

TEST_F(PanelTest, AddressComesFromTheFetchBroadcast) {
    auto panel = makePanel();
    // Without a tunnel there is no address to show, also from a late broadcast.
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                {{QStringLiteral("ip"), QStringLiteral("10.8.0.6")}});
    EXPECT_EQ(panel->viewState().ip, QString());
    // From here an address is accepted, though the tunnel is only being set up. The same broadcast
    // as before now fills the field, so it is the status and not the payload that decided.
    vpn->status = 2;
    broadcast(S::Connecting);
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                {{QStringLiteral("ip"), QStringLiteral("10.8.0.6")}});
    EXPECT_EQ(panel->viewState().ip, QStringLiteral("10.8.0.6"));
    // An address broadcast without an "ip" entry puts the placeholder back, so an address that is
    // no longer valid does not stay on the panel.
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP));
    EXPECT_EQ(panel->viewState().ip, QStringLiteral("Fetching..."));
}

TEST_F(PanelTest, ConnectingLookAndRequestedLocationApplyOncePerAttempt) {
    auto panel = makePanel();
    // A city is shown as country code, dash and name, while a country further down is shown by its
    // name alone. The flag name is the country code in lower case.
    auto berlin = inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                          QStringLiteral("DE"), QStringLiteral("Berlin"));
    // Order matters here: the attempt id and the request must both be in place when Connecting
    // arrives, because that broadcast compares the id with the last one drawn and takes the
    // location from the latest request.
    defaults->setString(onGoingKey(), QStringLiteral("100.5"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), berlin);
    broadcast(S::Connecting);
    EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("DE - Berlin"));
    EXPECT_EQ(panel->viewState().recommendedFlag, QStringLiteral("de"));
    EXPECT_TRUE(panel->viewState().requestedServerVisible);
    EXPECT_EQ(hideCount, 1);

    // A second broadcast of the same attempt keeps the location shown.
    auto paris = inventory::Server::make(QStringLiteral("fr"), inventory::ServerType::Country,
                                         QStringLiteral("FR"), QStringLiteral("France"));
    // The request for France is remembered, but the id is still "100.5", so the Connecting
    // broadcast does not redraw the tile. When the id becomes "200.5", the same remembered request
    // appears without being posted again.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), paris);
    broadcast(S::Connecting);
    EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("DE - Berlin"));
    // A new attempt shows the new request.
    defaults->setString(onGoingKey(), QStringLiteral("200.5"));
    broadcast(S::Connecting);
    EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("France"));

    // A reconnect from the connected look keeps its error and posts no hide.
    broadcast(S::Connected);
    // Hides are compared with a count taken here, not with a fixed number, because the broadcasts
    // above may have posted some of their own.
    const int hides = hideCount;
    broadcast(S::Connecting);
    EXPECT_EQ(hideCount, hides);
}

// The three panels are built from growing data to show the order of preference: with nothing known
// the tile holds only the separator, then the stored recommended server names it, and a recent
// location wins over the stored one. Each panel is new because the data is changed without any
// notification.
TEST_F(PanelTest, RecommendedTileTitlesTheFirstRecentOrTheStoredServer) {
    {
        auto panel = makePanel();
        EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral(" - "));
        EXPECT_TRUE(panel->viewState().recommendedFlag.isEmpty());
    }
    foundation::setEncodedServer(*defaults,
                                 inventory::Server::make(QStringLiteral("us"), inventory::ServerType::Country,
                                                         QStringLiteral("US"),
                                                         QStringLiteral("United States")),
                                 recommendedKey());
    {
        auto panel = makePanel();
        EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("United States"));
        EXPECT_EQ(panel->viewState().recommendedFlag, QStringLiteral("us"));
    }
    recents = {inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                       QStringLiteral("DE"), QStringLiteral("Berlin"))};
    auto panel = makePanel();
    EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("DE - Berlin"));
}

// The error bar tells what failed and what happens next: another server is
// being tried (redialing), a reconnect is scheduled, or nothing more.
TEST_F(PanelTest, TheErrorBarSaysWhatFailedAndWhatHappensNext) {
    // The three errors differ in what they can contribute to a bar. The first has texts, and a
    // button caption but no action. The other two carry only a code: 5011 still gets a bar, made
    // of the retry text alone, while 5028 gets none, even while redialing, when the redialing text
    // would have given the bar a message.
    AppError failed;
    failed.code = 5003;
    failed.title = QStringLiteral("Could not connect");
    failed.message = QStringLiteral("Try another location.");
    failed.primaryCta = QStringLiteral("Retry");
    AppError quiet;
    quiet.code = 5028;
    AppError bare;
    bare.code = 5011;
    struct Row {
        const char *what;
        S state;
        AppError error;
        bool scheduled;
        std::optional<QString> message; // none: no bar
    } rows[] = {
        {"another server is tried", S::Redialing, failed, false, "Try another location. utc.redialing"},
        {"the last server failed, nothing retries", S::UnableToConnect, failed, false,
         "Try another location."},
        {"a reconnect waits for its time", S::UnableToConnect, failed, true,
         "Try another location. utc.retry.scheduled"},
        {"an error without a message", S::UnableToConnect, bare, true, "utc.retry.scheduled"},
        {"an error that shows no bar", S::UnableToConnect, quiet, false, std::nullopt},
        {"... also while redialing", S::Redialing, quiet, false, std::nullopt},
    };
    tokens.clear(); // each row observes afresh
    for (const Row &row : rows) {
        SetUp();
        auto panel = makePanel();
        // The panel asks for this flag when it handles the broadcast, so it may be set after the
        // panel exists, but it must be set before the next line.
        reconnectScheduled = row.scheduled;
        broadcast(row.state, row.error);
        EXPECT_EQ(panel->error(), std::optional<AppError>(row.error)) << row.what;
        // ASSERT and not EXPECT, because the checks below index bars[0] and would read past the
        // end of an empty vector.
        ASSERT_EQ(bars.size(), row.message ? 1u : 0u) << row.what;
        if (row.message) {
            EXPECT_EQ(bars[0].id, QStringLiteral("UtcNotification")) << row.what;
            EXPECT_EQ(bars[0].title, row.error.title.value_or(QString())) << row.what;
            EXPECT_EQ(bars[0].message, *row.message) << row.what;
            EXPECT_FALSE(bars[0].primaryButtonTitle) << "an error without an action has no button";
            EXPECT_EQ(bars[0].color, account::TopbarNotification::Color::Red) << row.what;
        }
        tokens.clear();
    }
}

TEST_F(PanelTest, NetworkReturnRedialsOnlyADroppedConnection) {
    // In the table, hides and bars separate three outcomes. While connecting nothing happens at
    // all, a return of the network removes the bar whether or not it redials, and a loss of the
    // network shows one.
    struct Row {
        const char *name;
        int status;
        bool lastConnected;
        bool reachable;
        bool redial;
        int hides;
        size_t bars;
    };
    const Row rows[] = {
        {"connecting: nothing at all", 2, true, true, false, 0, 0},
        {"dropped after being connected", 1, true, true, true, 1, 0},
        {"user had disconnected", 1, false, true, false, 1, 0},
        {"tunnel still up", 3, true, true, false, 1, 0},
        {"paused by the user", 5, true, true, false, 1, 0},
        {"pausing", 4, true, true, false, 1, 0},
        {"network lost", 3, true, false, false, 0, 1},
    };
    for (const Row &row : rows) {
        SetUp();
        // Removing the id first makes its presence a sign of the redial: a reconnect has to store
        // a new attempt id, and the other rows must leave the key absent.
        defaults->remove(onGoingKey());
        vpn->status = 1;
        auto panel = makePanel();
        // The panel is created with status 1 so that its appearance draws nothing from the row's
        // status. The row's status is put in only afterwards, and the recorded calls are cleared
        // so that only the reaction to the network change is counted.
        vpn->status = row.status;
        vpn->calls.clear();
        lastConnected = row.lastConnected;
        center.post(QStringLiteral("NetworkReachabilityChangedNotification"),
                    QVariantMap{{QStringLiteral("reachable"), row.reachable}});
        EXPECT_EQ(vpn->calls.contains(QStringLiteral("reconnect")), row.redial) << row.name;
        EXPECT_EQ(defaults->contains(onGoingKey()), row.redial) << row.name;
        EXPECT_EQ(hideCount, row.hides) << row.name;
        EXPECT_EQ(bars.size(), row.bars) << row.name;
        if (!bars.empty()) EXPECT_EQ(bars[0].id, QStringLiteral("NoInternetBar")) << row.name;
        tokens.clear();
    }
}

// ---------------------------------------------------------------- bar answers

TEST_F(PanelTest, ErrorBarButtonsRunTheErrorsActionAndTrackTheClick) {
    // One row is an error's action and link, the button pressed, and what must follow.
    // buttonsShown is false where the action has no usable destination: a link that is no URL, or
    // a preferences tab without a preferences screen. Rows that leave out the last value get
    // withProperties = true from the member's initializer.
    const struct {
        const char *action;
        const char *url;
        int button;
        bool preferences; // the preferences screen exists
        bool buttonsShown;
        QStringList targets;
        bool troubleshootEvent;
        bool withProperties = true; // the broadcast carried the attempt's properties
    } rows[] = {
        {"support",
         "https://support.vorlan.example/hc",
         0,
         true,
         true,
         {"url https://support.vorlan.example/hc"},
         true},
        {"support", "not a link", 0, true, false, {}, false},
        {"show-protocols-screen", "", 0, true, true, {"preferences show-protocols-screen"}, true},
        {"show-protocols-screen", "", 0, false, false, {}, false},
        {"show-advance-screen", "", 0, true, true, {"preferences show-advance-screen"}, false},
        {"show-locations-screen", "", 1, true, true, {"locations"}, true},
        {"logout", "", 1, true, true, {"logout"}, true},
        {"expired", "", 0, true, true, {"expired"}, true},
        // Any other action asks for the troubleshooting page, with the failed
        // attempt's properties when the broadcast carried them.
        {"troubleshoot", "", 0, true, true, {"troubleshoot 5003 udp"}, true, true},
        {"troubleshoot", "", 1, true, true, {"troubleshoot 5003 "}, true, false},
    };
    tokens.clear(); // each row observes afresh
    for (const auto &row : rows) {
        SetUp();
        events.clear();
        targets.clear();
        // Must come before makePanel(), which decides there whether the panel gets a callback for
        // the preferences.
        preferencesScreen = row.preferences;
        AppError error;
        error.code = 5003;
        error.title = QStringLiteral("Connection Timed Out");
        error.message = QStringLiteral("Try again.");
        error.action = QString::fromLatin1(row.action);
        error.url = QString::fromLatin1(row.url);
        error.primaryCta = QStringLiteral("Change Protocol");
        error.secondaryCta = QStringLiteral("Later");
        auto panel = makePanel();
        // The request for the troubleshooting page is turned into a line of targets, so it can be
        // compared like the other destinations. It holds the error's code and the protocol from
        // the attempt's properties. When the broadcast had none, the line ends after the code and
        // a space, as in "troubleshoot 5003 ".
        tokens.push_back(
            center.addObserver(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC),
                               [this](const platform::Notification &n) {
                                   if (const auto *request = n.objectAs<foundation::TroubleshootRequest>())
                                       targets << QStringLiteral("troubleshoot %1 %2")
                                                      .arg(request->error ? request->error->code : 0)
                                                      .arg(request->utcProperties.value_or(QVariantMap{})
                                                               .value(QStringLiteral("protocol"))
                                                               .toString());
                               }));
        const QVariantMap properties{{QStringLiteral("protocol"), QStringLiteral("udp")}};
        broadcast(S::UnableToConnect, error, row.withProperties ? properties : QVariantMap{});
        ASSERT_EQ(bars.size(), 1u) << row.action;
        // Seeing the bar is tracked (with the attempt's properties), then the answers.
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.back(), QStringLiteral("app_view_topbar")) << row.action;
        // Showing a bar counts as offering help and is tracked as such, except when the action
        // leads to the advanced settings. That applies even to the rows whose bar has no buttons.
        if (QString::fromLatin1(row.action) != QStringLiteral("show-advance-screen")) {
            EXPECT_TRUE(events.contains(QStringLiteral("app_view_troubleshoot"))) << row.action;
            EXPECT_EQ(
                lastProperties[QStringLiteral("app_view_troubleshoot")].value(QStringLiteral("protocol")),
                row.withProperties ? QVariant(QStringLiteral("udp")) : QVariant())
                << row.action;
        } else {
            EXPECT_FALSE(events.contains(QStringLiteral("app_view_troubleshoot")));
        }
        // Drops the events of showing the bar, so the comparison below can demand the exact list
        // of events caused by the click.
        events.clear();
        const auto bar = bars.back();
        EXPECT_EQ(bar.primaryButtonTitle.has_value(), row.buttonsShown) << row.action;
        EXPECT_EQ(bar.secondaryButtonTitle.has_value(), row.buttonsShown) << row.action;
        ASSERT_TRUE(bar.answer);
        // The answer is called even in the rows that show no buttons. Such a click is still
        // tracked, but it opens nothing and does not count as a start of troubleshooting.
        bar.answer(row.button);
        EXPECT_EQ(targets, row.targets) << row.action;
        const QString click = row.button == 1 ? QStringLiteral("app_click_topbar_secondary_cta")
                                              : QStringLiteral("app_click_topbar_primary_cta");
        QStringList expected{click};
        if (row.troubleshootEvent) expected << QStringLiteral("app_start_troubleshoot");
        EXPECT_EQ(events, expected) << row.action;
        EXPECT_EQ(lastProperties[click].value(QStringLiteral("action")).toString(),
                  QString::fromLatin1(row.action));
        if (row.troubleshootEvent) {
            // The state of the tunnel is added to the properties that came with the failed
            // attempt, so both have to be present in the one event.
            const QVariantMap started = lastProperties[QStringLiteral("app_start_troubleshoot")];
            EXPECT_EQ(started.value(QStringLiteral("vpn_state")), QStringLiteral("disconnected"));
            EXPECT_EQ(started.value(QStringLiteral("protocol")),
                      row.withProperties ? QVariant(QStringLiteral("udp")) : QVariant())
                << "over the attempt's";
        }
        tokens.clear();
    }
}

// A button acts as its caption says: "Try Again" dials the location asked
// for again, "Cancel" and "Close" only dismiss, any other caption runs the
// error's action; an attempt the user cancelled offers the troubleshooter.
TEST_F(PanelTest, ErrorBarButtonsActAsTheirCaptionsSay) {
    const auto berlin = inventory::Server::make(QStringLiteral("11"), inventory::ServerType::City, QStringLiteral("DE"), QStringLiteral("Berlin"));
    // The error has the same action and link in every row; only the caption differs. Whatever
    // differs in the result must therefore come from the caption: a dial, a dismissal, or the link
    // being opened.
    const struct {
        const char *caption;
        QStringList targets;
        size_t dials;
        QStringList events;
    } rows[] = {
        {"Try Again", {}, 1, {"app_click_topbar_primary_cta"}},
        {"Cancel", {}, 0, {"app_click_topbar_primary_cta", "app_cancel_troubleshoot"}},
        {"Close", {}, 0, {"app_click_topbar_primary_cta", "app_cancel_troubleshoot"}},
        {"Contact Support",
         {"url https://support.test/hc"},
         0,
         {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
    };
    tokens.clear();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caption);
        SetUp();
        events.clear();
        targets.clear();
        quickConnects.clear();
        AppError error;
        error.code = 5009;
        error.action = QStringLiteral("support");
        error.url = QStringLiteral("https://support.test/hc");
        error.primaryCta = QString::fromLatin1(row.caption);
        auto panel = makePanel();
        // Trying again needs a location to dial, and the panel takes it from this request. Without
        // it the test could not tell a repeated dial from a connection to some other place.
        center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), inventory::ServerPtr(berlin));
        broadcast(S::UnableToConnect, error);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0].primaryButtonTitle, QString::fromLatin1(row.caption));
        // Clears what showing the bar tracked. "Cancel" must then give exactly the click and the
        // cancelled troubleshooting, while "Try Again" gives the click alone.
        events.clear();
        bars[0].answer(0);
        EXPECT_EQ(targets, row.targets);
        ASSERT_EQ(quickConnects.size(), row.dials);
        if (row.dials) EXPECT_EQ(quickConnects[0], berlin) << "another location dialled";
        EXPECT_EQ(events, row.events);
        tokens.clear();
    }

    // A cancelled attempt: the catalogue's entry for it, its buttons kept
    // though the broadcast carries no details of the attempt.
    SetUp();
    auto panel = makePanel();
    // The record has no error in it, only the cancelled flag. The panel has to look up the texts
    // itself, and the fixture's catalogue has an entry for just that case.
    vpn::ConnectionInfo cancelled;
    cancelled.state = S::Disconnected;
    cancelled.cancelled = true;
    center.post(QString::fromLatin1(vpn::notifications::kVPNState), cancelled);
    ASSERT_EQ(bars.size(), 1u) << "no bar after a cancel";
    EXPECT_EQ(bars[0].title, QStringLiteral("Connection Cancelled"));
    EXPECT_EQ(bars[0].primaryButtonTitle, QStringLiteral("Troubleshoot"));
    EXPECT_EQ(bars[0].secondaryButtonTitle, QStringLiteral("Close"));
    // The same state without the cancelled flag. The count stays at 1, so it is the flag and not
    // the disconnected state that raises the bar.
    vpn::ConnectionInfo plain;
    plain.state = S::Disconnected;
    center.post(QString::fromLatin1(vpn::notifications::kVPNState), plain);
    EXPECT_EQ(bars.size(), 1u) << "a plain disconnect shows no bar";
}

// In another language the bar reads the catalogue's translation where there
// is one (a template's under its own code, filled in), its buttons too, and
// a translated "Try Again" still dials.
TEST_F(PanelTest, TheErrorBarReadsInTheInterfacesLanguage) {
    // The texts are filed under -1, the code of the template, while the error below has the code
    // 5009 and an id of its own. The panel has to find the template's entry and put the real
    // number in place of %@, which gives "Kod błędu 5009."
    const QMap<QString, QString> polish{{"error.-1.title", QString::fromUtf8("Nie można połączyć")},
                                        {"error.-1.message", QString::fromUtf8("Kod błędu %@.")},
                                        {"error.button.try.again", QString::fromUtf8("Spróbuj ponownie")}};
    // A key without a translation comes back unchanged. The panel recognises a missing translation
    // by this and keeps the text written in the error, as the "Close" button shows.
    localized = [polish](const char *key) { return polish.value(QString::fromLatin1(key), QString::fromLatin1(key)); };
    auto panel = makePanel();
    AppError fromTemplate;
    fromTemplate.id = QStringLiteral("kyrel-5009-resolve");
    fromTemplate.code = 5009;
    fromTemplate.title = QStringLiteral("Cannot Connect");
    fromTemplate.message = QStringLiteral("Error Code 5009.");
    fromTemplate.action = QStringLiteral("support");
    fromTemplate.primaryCta = QStringLiteral("Try Again");
    fromTemplate.secondaryCta = QStringLiteral("Close"); // no translation: as written
    broadcast(S::UnableToConnect, fromTemplate);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].title, QString::fromUtf8("Nie można połączyć"));
    EXPECT_EQ(bars[0].message, QString::fromUtf8("Kod błędu 5009."));
    EXPECT_EQ(bars[0].primaryButtonTitle, QString::fromUtf8("Spróbuj ponownie"));
    EXPECT_EQ(bars[0].secondaryButtonTitle, QStringLiteral("Close"));
    // The caption on the button is now Polish, so the answer must not depend on comparing the
    // shown text with the English "Try Again". No location was requested in this test, so only the
    // number of dials is checked.
    bars[0].answer(0);
    EXPECT_EQ(quickConnects.size(), 1u) << "the translated caption lost its answer";
    localized = nullptr;
}

TEST_F(PanelTest, CloseAndExpiredBarAnswers) {
    auto panel = makePanel();
    // The bar is built by hand and passed straight to the panel, without any failed connection.
    // The button numbers are 0 for the primary, 1 for the secondary and 2 for the close control.
    account::TopbarNotification bar;
    bar.id = QStringLiteral("UtcNotification");
    bar.title = QStringLiteral("Cannot Connect");
    bar.message = QStringLiteral("Try again.");
    bar.primaryButtonTitle = QStringLiteral("Try Again");
    // No failed connection on the panel: its buttons do nothing and track nothing.
    panel->barButtonClicked(0, bar);
    EXPECT_TRUE(events.isEmpty());
    panel->barButtonClicked(2, bar);
    EXPECT_EQ(events, (QStringList{"app_click_close_topbar", "app_cancel_troubleshoot"}));
    const QVariantMap close = lastProperties[QStringLiteral("app_click_close_topbar")];
    // The tracked message is the title and the text joined by a space. A button the bar does not
    // have leaves its property out, so the value is invalid and not an empty string.
    EXPECT_EQ(close.value(QStringLiteral("message")), QStringLiteral("Cannot Connect Try again."));
    EXPECT_EQ(close.value(QStringLiteral("primary_cta_title")), QStringLiteral("Try Again"));
    EXPECT_FALSE(close.value(QStringLiteral("secondary_cta_title")).isValid());
    EXPECT_EQ(lastProperties[QStringLiteral("app_cancel_troubleshoot")].value(QStringLiteral("source")),
              QStringLiteral("topbar"));

    events.clear();
    // The handling depends on the bar's id. For the expired account only button 0 leads anywhere,
    // so two clicks leave a single target, and nothing is tracked.
    bar.id = QStringLiteral("UserExpiredNotification");
    panel->barButtonClicked(0, bar);
    panel->barButtonClicked(1, bar);
    EXPECT_EQ(targets, QStringList{QStringLiteral("account page")});
    EXPECT_TRUE(events.isEmpty());
    bar.id = QStringLiteral("NoInternetBar");
    panel->barButtonClicked(2, bar);
    EXPECT_TRUE(events.isEmpty()) << "not a bar with answers";
}

TEST_F(PanelTest, ExpiredAccountGetsTheRedBarOnEveryAppearance) {
    auto panel = makePanel();
    // makePanel() has already appeared once, so this is the second appearance with an active
    // account, and still no bar.
    panel->appear();
    EXPECT_TRUE(bars.empty()) << "an active account gets no bar";
    accountExpired = true;
    // Two rounds show that the bar is posted again on every appearance and not just when the
    // account's state changes. The number of bars must equal the round.
    for (int appearance = 1; appearance <= 2; ++appearance) {
        panel->appear();
        ASSERT_EQ(bars.size(), size_t(appearance));
        const auto &bar = bars.back();
        EXPECT_EQ(bar.id, QStringLiteral("UserExpiredNotification"));
        EXPECT_TRUE(bar.isFromExpire);
        EXPECT_EQ(bar.color, account::TopbarNotification::Color::Red);
        EXPECT_TRUE(bar.title.isEmpty());
        EXPECT_EQ(bar.message, QStringLiteral("user.subscription.expired.message"));
        EXPECT_EQ(bar.primaryButtonTitle, QStringLiteral("user.expire.popup.button.one"));
        EXPECT_FALSE(bar.secondaryButtonTitle);
        EXPECT_EQ(events.back(), QStringLiteral("app_view_topbar"));
    }
    bars.back().answer(0);
    EXPECT_EQ(targets, QStringList{QStringLiteral("account page")});
}

TEST_F(PanelTest, SigningOutOrSwitchingAccountHidesTheBar) {
    auto panel = makePanel();
    // Hides are counted from here, so what happened while the panel was created does not matter.
    const int before = hideCount;
    const QString loggedIn = QString::fromLatin1(foundation::notifications::kLoggedInChanged);
    center.post(loggedIn, true);
    center.post(loggedIn);
    // The text "false" is not a signed-out value, nor is a missing object. Only a real boolean
    // false hides the bar; reading anything else as signed out would remove bars on unrelated
    // posts.
    center.post(loggedIn, QStringLiteral("false"));
    EXPECT_EQ(hideCount, before) << "only a signed-out truth value hides it";
    center.post(loggedIn, false);
    EXPECT_EQ(hideCount, before + 1);
    center.post(QStringLiteral("VPNAccountDidChangeNotification"));
    EXPECT_EQ(hideCount, before + 2);
}

// ---------------------------------------------------------------- pause menu

TEST_F(PanelTest, PauseControlOpensTheMenuWhileConnectedAndResumesWhilePaused) {
    auto panel = makePanel();
    broadcast(S::Connected);
    ASSERT_EQ(panel->viewState().pauseCaption, QStringLiteral("pause"));
    // The click depends on the caption: with "pause" it opens or closes the menu, with
    // "resume.now" it asks the SDK to resume. That is why the caption is asserted first.
    panel->togglePauseMenu();
    EXPECT_TRUE(panel->viewState().pauseMenuOpen);
    panel->togglePauseMenu();
    EXPECT_FALSE(panel->viewState().pauseMenuOpen);
    EXPECT_TRUE(vpn->calls.isEmpty()) << "the menu alone asks the SDK nothing";

    center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
    panel->togglePauseMenu();
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("resume")});
    EXPECT_FALSE(panel->viewState().pauseMenuOpen) << "resuming leaves the menu alone";
    // The fake keeps the completion of the last request. Calling it with an error plays the SDK's
    // refusal, and its message must reach the user unchanged.
    vpn->pending.back()(Error{QStringLiteral("Kyrel"), 3, QStringLiteral("The connection is not paused.")});
    EXPECT_EQ(pauseErrors, QStringList{QStringLiteral("The connection is not paused.")});

    // Disconnected: no caption, so nothing opens; the click resumes nothing either.
    broadcast(S::Disconnected);
    vpn->calls.clear();
    panel->togglePauseMenu();
    EXPECT_FALSE(panel->viewState().pauseMenuOpen);
}

TEST_F(PanelTest, EachPauseOptionAsksForItsPeriodAndClosesTheMenuAtOnce) {
    // Option tag -> SDK timer value, and the minutes until the pause ends.
    const struct {
        int option;
        std::optional<int> timer;
        int minutes;
    } rows[] = {{-1, std::nullopt, 0}, {0, 1, 5}, {1, 2, 15}, {2, 3, 30}, {3, 4, 60}, {4, std::nullopt, 0}};
    // Must be set before the panels are made. Only the "paused.until" text gets a placeholder, so
    // the time the panel fills in can be compared exactly.
    localized = [](const char *key) {
        return QString::fromLatin1(key) == QStringLiteral("paused.until") ? QStringLiteral("until %@")
                                                                          : QString::fromLatin1(key);
    };
    // Option 1, for example, must ask for timer 2 and end 15 minutes after the fixed clock.
    // Options -1 and 4 lie outside the list: nothing is asked of the SDK and the menu stays open.
    for (const auto &row : rows) {
        vpn->calls.clear();
        auto panel = makePanel();
        broadcast(S::Connected);
        panel->togglePauseMenu();
        panel->pauseFor(row.option);
        if (!row.timer) {
            EXPECT_TRUE(vpn->calls.isEmpty()) << row.option;
            EXPECT_TRUE(panel->viewState().pauseMenuOpen) << row.option;
            continue;
        }
        EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("pause %1").arg(*row.timer)}) << row.option;
        EXPECT_FALSE(panel->viewState().pauseMenuOpen) << "closed before the SDK answers";
        // First the SDK accepts the pause, then the broadcast reports it. The end time appears
        // only after both, and the next test shows that without the acceptance there is none.
        vpn->pending.back()(std::nullopt);
        center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
        // The panel shows the end in local time, so the expected text is converted in the same way
        // and the test holds in any time zone.
        const QString until = now.addSecs(row.minutes * 60).toLocalTime().toString(QStringLiteral("HH:mm"));
        EXPECT_EQ(panel->viewState().pausedUntil, QStringLiteral("until ") + until) << row.option;
        EXPECT_EQ(panel->viewState().pauseCaption, QStringLiteral("resume.now"));
        broadcast(S::Connected);
        EXPECT_TRUE(panel->viewState().pausedUntil.isEmpty()) << "resumed";
    }
}

TEST_F(PanelTest, AFailedPauseShowsTheSdkMessageAndNoResumeTime) {
    auto panel = makePanel();
    broadcast(S::Connected);
    panel->pauseFor(0);
    vpn->pending.back()(Error{QStringLiteral("Kyrel"), 9, QStringLiteral("The tunnel did not pause: 1")});
    EXPECT_EQ(pauseErrors, QStringList{QStringLiteral("The tunnel did not pause: 1")});
    // The broadcast still arrives although the request failed. The panel must have dropped the
    // period it asked for, or it would announce an end for a pause that has none.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
    EXPECT_TRUE(panel->viewState().pausedUntil.isEmpty());
}

// ---------------------------------------------------------------- quick connect and cancel

TEST_F(PanelTest, QuickConnectActsByTheSdkStatus) {
    const auto berlin = inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                QStringLiteral("DE"), QStringLiteral("Berlin"));
    // A running, pausing or paused tunnel is disconnected, an attempt in progress is cancelled,
    // and the remaining statuses dial. The last column is the flag afterwards: ending a connection
    // clears it, so a later return of the network does not redial, while a dial leaves it set.
    const struct {
        int status;
        bool withRecent;
        QStringList calls;
        int connects;
        bool connectedFlag;
    } rows[] = {
        {sdk::StatusConnected, true, {QStringLiteral("disconnect")}, 0, false},
        {sdk::StatusPausing, true, {QStringLiteral("disconnect")}, 0, false},
        {sdk::StatusPaused, true, {QStringLiteral("disconnect")}, 0, false},
        {sdk::StatusConnecting, true, {QStringLiteral("cancel")}, 0, false},
        {sdk::StatusDisconnected, true, {}, 1, true},
        {sdk::StatusDisconnected, false, {}, 1, true},
        {0, false, {}, 1, true},
    };
    for (const auto &row : rows) {
        vpn->calls.clear();
        quickConnects.clear();
        lastConnected = true;
        recents = row.withRecent ? QList<inventory::ServerPtr>{berlin} : QList<inventory::ServerPtr>{};
        vpn->status = row.status;
        auto panel = makePanel();
        panel->quickConnect();
        EXPECT_EQ(vpn->calls, row.calls) << row.status;
        ASSERT_EQ(int(quickConnects.size()), row.connects) << row.status;
        // Without a recent location the panel passes a null pointer and leaves the choice to the
        // receiver; it does not skip the call.
        if (row.connects) EXPECT_EQ(quickConnects.front(), row.withRecent ? berlin : nullptr);
        EXPECT_EQ(lastConnected, row.connectedFlag) << row.status;
    }
}

TEST_F(PanelTest, CountryCardsChooseWhatQuickConnectDialsWithoutTouchingTheRecents) {
    // Uses the country code as id as well, so two countries differ by id.
    auto country = [](const char *code, const char *name) {
        return inventory::Server::make(QString::fromLatin1(code), inventory::ServerType::Country,
                                       QString::fromLatin1(code), QString::fromLatin1(name));
    };
    const auto berlin = inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                QStringLiteral("DE"), QStringLiteral("Berlin"));
    const QList<inventory::ServerPtr> two{country("US", "United States"), country("NL", "Netherlands")};
    // Cards are counted from 1. With two countries the third card is empty and a click on it does
    // nothing. The first card of an empty list and a card before the list is loaded can still be
    // marked: the tile's name becomes empty, but there is no country to dial, so the connection
    // goes to the most recent location, Berlin.
    const struct {
        const char *what;
        std::optional<QList<inventory::ServerPtr>> list;
        int card;
        bool changes;           // the tile and the marks change
        const char *name;       // the tile's name after the click
        int selected;           // the marked card, 0 none
        inventory::ServerPtr dialled;
    } rows[] = {
        {"second of two", two, 2, true, "Netherlands", 2, two[1]},
        {"first of two", two, 1, true, "United States", 1, two[0]},
        {"third of two: nothing", two, 3, false, "DE - Berlin", 0, berlin},
        {"first of none", QList<inventory::ServerPtr>{}, 1, true, "", 1, berlin},
        {"second of none: nothing", QList<inventory::ServerPtr>{}, 2, false, "DE - Berlin", 0, berlin},
        {"not loaded yet", std::nullopt, 3, true, "", 3, berlin},
        {"out of range", two, 4, false, "DE - Berlin", 0, berlin},
    };
    for (const auto &row : rows) {
        recents = {berlin};
        countries = row.list;
        quickConnects.clear();
        auto panel = makePanel();
        // A copy on purpose: the checks that follow describe the cards before the click, and
        // selecting a card changes the view state.
        const auto cards = panel->viewState().countryCards;
        ASSERT_EQ(cards.size(), 3);
        if (row.list && !row.list->isEmpty()) {
            EXPECT_EQ(cards[0].name, QStringLiteral("United States")) << row.what;
            EXPECT_EQ(cards[1].flag, QStringLiteral("nl")) << row.what;
            EXPECT_TRUE(cards[2].name.isEmpty()) << row.what;
        }
        panel->selectCountryCard(row.card);
        EXPECT_EQ(panel->viewState().recommendedName, QString::fromLatin1(row.name)) << row.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(panel->viewState().countryCards[i].selected, i + 1 == row.selected) << row.what << i;
        panel->quickConnect();
        ASSERT_EQ(quickConnects.size(), 1u) << row.what;
        EXPECT_EQ(quickConnects.front(), row.dialled) << row.what;
        EXPECT_EQ(recents, QList<inventory::ServerPtr>{berlin}) << "the recents are left alone";
    }
}

TEST_F(PanelTest, AConnectionRequestOrADisconnectForgetsTheChosenCard) {
    const auto us = inventory::Server::make(QStringLiteral("US"), inventory::ServerType::Country,
                                            QStringLiteral("US"), QStringLiteral("United States"));
    // The recents stay empty in this test, so once the card is forgotten nothing is left to dial
    // and a null server is passed on.
    countries = QList<inventory::ServerPtr>{us};
    auto panel = makePanel();
    panel->selectCountryCard(1);
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), us);
    panel->quickConnect();
    ASSERT_EQ(quickConnects.size(), 1u);
    EXPECT_EQ(quickConnects.back(), nullptr) << "no recents: the recommended location";
    // The card is chosen a second time because the request above has already cleared it. This time
    // the disconnect has to clear both the mark and the choice.
    panel->selectCountryCard(1);
    broadcast(S::Disconnected);
    EXPECT_FALSE(panel->viewState().countryCards[0].selected);
    panel->quickConnect();
    EXPECT_EQ(quickConnects.back(), nullptr);
}

// The tile's star acts on the location the tile stands for and shows what
// the stored favourites hold, whichever screen changed them.
TEST_F(PanelTest, TheTilesStarTogglesTheFavouriteOfTheTilesLocation) {
    const auto berlin = inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                QStringLiteral("DE"), QStringLiteral("Berlin"));
    const auto us = inventory::Server::make(QStringLiteral("US"), inventory::ServerType::Country,
                                            QStringLiteral("US"), QStringLiteral("United States"));

    // Nothing on the tile: no star, and a toggle stores nothing.
    auto panel = makePanel();
    EXPECT_FALSE(panel->viewState().favoriteVisible);
    panel->toggleFavorite();
    EXPECT_TRUE(favoriteVias.empty());
    EXPECT_TRUE(storedFavorites().favorites().isEmpty());
    // The recommended location stored later: the tile names it, with its star.
    foundation::setEncodedServer(*defaults, us,
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    center.post(QString::fromLatin1(foundation::notifications::kRecommendedServerUpdated), us);
    EXPECT_EQ(panel->viewState().recommendedName, QStringLiteral("United States"));
    EXPECT_TRUE(panel->viewState().favoriteVisible);
    EXPECT_EQ(panel->tileServer()->id(), us->id());

    // The most recent location: added as from a recent, then removed.
    recents = {berlin};
    // The recents are read through a callback without a notification, so a new panel is made to
    // pick them up. Berlin takes the tile although the recommended server is still stored.
    panel = makePanel();
    ASSERT_TRUE(panel->viewState().favoriteVisible);
    EXPECT_FALSE(panel->viewState().favorite);
    panel->toggleFavorite();
    ASSERT_EQ(storedFavorites().favorites().size(), 1);
    EXPECT_EQ(storedFavorites().favorites().first()->id(), berlin->id());
    ASSERT_EQ(favoriteVias.size(), 1u);
    EXPECT_EQ(int(favoriteVias.front()), 1) << "the fetcher's \"Recent\"";
    EXPECT_TRUE(panel->viewState().favorite);
    // The second click finds Berlin among the stored favourites and removes it. The star follows
    // the broadcast that comes after the store was written, so it is correct on every panel and
    // not only where the click was made.
    panel->toggleFavorite();
    EXPECT_TRUE(storedFavorites().favorites().isEmpty());
    EXPECT_FALSE(panel->viewState().favorite);

    // A chosen card: the star is the card's country's.
    countries = QList<inventory::ServerPtr>{us};
    // Again a new panel, because the country callback is only handed over when the list exists at
    // construction. The favourites are empty at this point, so the single entry expected below
    // must come from the card.
    panel = makePanel();
    panel->selectCountryCard(1);
    panel->toggleFavorite();
    ASSERT_EQ(storedFavorites().favorites().size(), 1);
    EXPECT_EQ(storedFavorites().favorites().first()->id(), us->id());
    EXPECT_TRUE(panel->viewState().favorite);
    // The card forgotten at a disconnect: the tile is Berlin's again, not a favourite.
    broadcast(S::Disconnected);
    EXPECT_EQ(panel->tileServer(), berlin);
    EXPECT_FALSE(panel->viewState().favorite);

    // Another screen stores Berlin; a reset of the preferences clears it.
    storedFavorites().setFavorites({us, berlin});
    // The change was made without the panel, so this broadcast is what makes it look up the tile's
    // location again. The reset further down uses a different notification, and the panel has to
    // listen to both.
    center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
    EXPECT_TRUE(panel->viewState().favorite);
    storedFavorites().setFavorites({});
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    EXPECT_FALSE(panel->viewState().favorite);
}

TEST_F(PanelTest, CancelAsksAboutTheKillSwitchAndFallsBackWhenTheFirewallIsSilent) {
    vpn->status = sdk::StatusConnecting;
    {
        // With the firewall on, the click only opens the dialog and the SDK is not asked to
        // cancel. The control is enabled again at once, because the answer came during the call.
        firewallOn = true;
        auto panel = makePanel();
        panel->cancelConnection();
        EXPECT_EQ(cancelDialogs, 1);
        EXPECT_TRUE(vpn->calls.isEmpty()) << "the dialog's answer cancels";
        EXPECT_TRUE(panel->viewState().connectControlEnabled);
    }
    {
        firewallOn = false;
        vpn->calls.clear();
        // Set to true first, so the check below shows that cancelling clears it.
        lastConnected = true;
        auto panel = makePanel();
        panel->cancelConnection();
        EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("cancel")});
        EXPECT_FALSE(lastConnected);
        EXPECT_TRUE(panel->viewState().connectControlEnabled);
    }
    {
        // The firewall manager never answers: off while waiting, then a plain cancel.
        firewallOn.reset();
        vpn->calls.clear();
        auto panel = makePanel();
        panel->cancelConnection();
        EXPECT_FALSE(panel->viewState().connectControlEnabled);
        panel->cancelConnection();
        // The counter runs through all three blocks: one question for each, and none for the
        // second click. The disabled control marks the wait, and the click during it must not
        // start a second one.
        EXPECT_EQ(firewallQuestions, 3) << "a second click while waiting asks nothing more";
        // Waits for the real timeout. The control's return to enabled is the sign that the panel
        // stopped waiting, and by then the plain cancel must have been sent exactly once.
        ASSERT_TRUE(testing::spinUntil([&] { return panel->viewState().connectControlEnabled; }));
        EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("cancel")});
        EXPECT_EQ(cancelDialogs, 1);
    }
}

TEST_F(PanelTest, AFirewallAnswerAfterTheTimeOutIsIgnored) {
    vpn->status = sdk::StatusConnecting;
    firewallOn.reset();
    auto panel = makePanel();
    panel->cancelConnection();
    ASSERT_TRUE(testing::spinUntil([&] { return panel->viewState().connectControlEnabled; }));
    ASSERT_TRUE(heldAnswer);
    // A late "yes" would normally open the dialog. The attempt has already been cancelled, so it
    // must neither open the dialog nor cancel a second time.
    heldAnswer(true);
    EXPECT_EQ(cancelDialogs, 0);
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("cancel")});
}

// ---------------------------------------------------------------- kill switch

TEST_F(PanelTest, KillSwitchDialogOncePerOutage) {
    const AppError failed{};
    // The dialog needs a firewall that answers yes. The error itself is empty because its texts
    // play no part in the decision.
    firewallOn = true;
    auto panel = makePanel();
    broadcast(S::UnableToConnect, failed);
    EXPECT_EQ(killSwitchAlerts, 1);
    // The countdown's reconnect and the automatic retries fail again.
    for (int i = 0; i < 3; ++i) {
        broadcast(S::Connecting);
        broadcast(S::UnableToConnect, failed);
    }
    EXPECT_EQ(killSwitchAlerts, 1);
    // Back online ends the outage; the next one asks again.
    broadcast(S::Connected);
    broadcast(S::UnableToConnect, failed);
    EXPECT_EQ(killSwitchAlerts, 2);
    // So does a connection the user asks for.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), inventory::ServerPtr());
    broadcast(S::UnableToConnect, failed);
    EXPECT_EQ(killSwitchAlerts, 3);
}

TEST_F(PanelTest, NoKillSwitchDialogWithoutFirewallOrWithWireGuard) {
    // An unset firewall means no answer comes, which is treated like a firewall that is off.
    // WireGuard gets no dialog even with the firewall on, so the protocol is checked as well.
    const struct {
        std::optional<bool> firewall;
        foundation::VPNProtocol protocol;
        int alerts;
    } rows[] = {
        {true, foundation::VPNProtocol::UDP, 1},
        {true, foundation::VPNProtocol::TCP, 1},
        {false, foundation::VPNProtocol::UDP, 0},
        {std::nullopt, foundation::VPNProtocol::UDP, 0},
        {true, foundation::VPNProtocol::WireGuard, 0},
    };
    for (const auto &row : rows) {
        killSwitchAlerts = 0;
        firewallOn = row.firewall;
        protocol = row.protocol;
        auto panel = makePanel();
        broadcast(S::UnableToConnect, AppError{});
        EXPECT_EQ(killSwitchAlerts, row.alerts) << int(row.protocol);
    }
}

// ---------------------------------------------------------------- detail area

TEST_F(PanelTest, DetailArrowOpensTheDetailsOnlyWithAConnection) {
    // Statuses without a connection lead to the locations and leave the area alone.
    for (int status : {0, 1, 2, 4, 6}) {
        targets.clear();
        // The panel is made while disconnected, so the area starts at its usual height of 167.
        // Made with status 2 it would start in the connecting look, and the height check would say
        // nothing about the click.
        vpn->status = 1;
        auto panel = makePanel();
        vpn->status = status;
        panel->toggleConnectionDetail();
        EXPECT_EQ(targets, QStringList{QStringLiteral("locations tab")}) << status;
        EXPECT_EQ(panel->viewState().bottomViewHeight, 167) << status;
        EXPECT_FALSE(panel->viewState().detailsOpen) << status;
    }
    // Both a running and a paused tunnel have details to show. The Connected broadcast brings the
    // closed height of 167, the first click opens to 240 and the second returns to 167, with the
    // arrow turned each time.
    for (int status : {3, 5}) {
        targets.clear();
        vpn->status = status;
        auto panel = makePanel();
        broadcast(S::Connected);
        panel->toggleConnectionDetail();
        EXPECT_TRUE(panel->viewState().detailsOpen) << status;
        EXPECT_EQ(panel->viewState().bottomViewHeight, 240) << status;
        EXPECT_EQ(panel->viewState().detailArrow, "ic_uparrow") << status;
        panel->toggleConnectionDetail();
        EXPECT_FALSE(panel->viewState().detailsOpen) << status;
        EXPECT_EQ(panel->viewState().bottomViewHeight, 167) << status;
        EXPECT_EQ(panel->viewState().detailArrow, "ic_downarrow") << status;
        EXPECT_TRUE(targets.isEmpty()) << status;
    }
}

TEST_F(PanelTest, DetailArrowAtAnyOtherHeightCloses) {
    vpn->status = 2;
    auto panel = makePanel();
    broadcast(S::Connecting); // 64, with no Connected broadcast after it
    vpn->status = 3;
    // The height decides what a click does: only at 167 does it open. Coming from the 64 of the
    // connecting look it goes to the closed height first, so the details never unfold from a
    // half-drawn area.
    panel->toggleConnectionDetail();
    EXPECT_EQ(panel->viewState().bottomViewHeight, 167);
    EXPECT_FALSE(panel->viewState().detailsOpen);
}

TEST_F(PanelTest, OpenDetailsStayOpenWhileTheSameConnectionGoesOn) {
    struct Row {
        const char *what;
        std::function<void()> event;
        bool open;
        int height;
    };
    // Returns a closure that sets the live status and then sends the broadcast. Its values are
    // captured by copy because it runs long after this call has returned.
    auto state = [this](S s, int status) {
        return [this, s, status] {
            vpn->status = status;
            broadcast(s);
        };
    };
    const Row rows[] = {
        {"a second Connected broadcast", state(S::Connected, 3), true, 240},
        {"paused",
         [this] {
             vpn->status = 5;
             center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
         },
         true, 240},
        {"disconnected", state(S::Disconnected, 1), false, 167},
        {"connecting again", state(S::Connecting, 2), false, 64},
        {"unable to connect", state(S::UnableToConnect, 1), false, 167},
    };
    // Every row starts from a new panel with open details, applies one event and checks the flag
    // and the height together. A pause keeps 240, while a new attempt goes to the connecting
    // height of 64.
    for (const Row &row : rows) {
        vpn->status = 3;
        auto panel = makePanel();
        broadcast(S::Connected);
        panel->expandConnectionDetail();
        row.event();
        EXPECT_EQ(panel->viewState().detailsOpen, row.open) << row.what;
        EXPECT_EQ(panel->viewState().bottomViewHeight, row.height) << row.what;
    }

    // Paused, then resumed: still open. A new connection after a drop starts closed.
    vpn->status = 3;
    auto panel = makePanel();
    broadcast(S::Connected);
    panel->expandConnectionDetail();
    vpn->status = 5;
    center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
    // The status must be connected before the broadcast, because that is how the panel tells a
    // finished resume from a tunnel that is still paused. The details opened before the pause are
    // expected to have survived both steps.
    vpn->status = 3;
    center.post(QString::fromLatin1(vpn::notifications::kConnectionEstablished));
    EXPECT_TRUE(panel->viewState().detailsOpen);
    EXPECT_EQ(panel->viewState().detailArrow, "ic_uparrow");
    vpn->status = 1;
    broadcast(S::Disconnected);
    vpn->status = 3;
    broadcast(S::Connected);
    EXPECT_FALSE(panel->viewState().detailsOpen);
    EXPECT_EQ(panel->viewState().detailArrow, "ic_downarrow");
    // The panel going away closes them too.
    panel->expandConnectionDetail();
    panel->disappear();
    EXPECT_FALSE(panel->viewState().detailsOpen);
}

TEST_F(PanelTest, LocationsAndPreferencesShortcuts) {
    // Pairs a status with whether the shortcut opens the locations. It is held back while a
    // connection is being made, pausing or paused.
    const std::pair<int, bool> rows[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, false}, {5, false}};
    auto panel = makePanel();
    for (const auto &[status, opens] : rows) {
        targets.clear();
        vpn->status = status;
        panel->openLocations();
        EXPECT_EQ(targets.size(), opens ? 1 : 0) << status;
    }
    targets.clear();
    // The status is still 5 from the last row, so unlike the locations the preferences open even
    // during a pause.
    panel->openPreferences();
    EXPECT_EQ(targets, QStringList{QStringLiteral("preferences tab from detail")});
}

// ---------------------------------------------------------------- countdown

class CountdownTest : public ::testing::Test {
protected:
    // The values are given by position, so their order must match the struct. The first callback
    // ends the dialog and reports whether it was still open; the model reconnects only if it was.
    // The shortened message text leaves just the number to compare.
    AutoDialModel::Collaborators collaborators() {
        return {vpn, defaults,
                [this] {
                    ++dialogEnds;
                    return dialogOpen;
                },
                [this] { return now; },
                [](const char *key) {
                    return QString::fromLatin1(key) == QStringLiteral("alert.iks.UTC.counter.message %@")
                               ? QStringLiteral("again in %@")
                               : QString::fromLatin1(key);
                }};
    }
    // Gives an empty string when no attempt id is stored, so a test can check for the absence of a
    // redial without handling an optional.
    QString onGoing() const {
        return defaults->stringForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId))
            .value_or(QString());
    }
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    bool dialogOpen = true;
    int dialogEnds = 0;
};

TEST_F(CountdownTest, CountsFromTenAndReconnectsAfterTheTenthTick) {
    AutoDialModel model(collaborators());
    EXPECT_EQ(model.message(), QStringLiteral("again in 10"));
    QStringList shown;
    QObject::connect(&model, &AutoDialModel::messageChanged, [&](const QString &m) { shown << m; });
    // Nine ticks count from 9 down to 1. Nothing may be dialled yet, so a count that ends one tick
    // early fails at the check of the calls.
    for (int i = 0; i < 9; ++i) model.tick();
    EXPECT_EQ(shown, (QStringList{"again in 9", "again in 8", "again in 7", "again in 6", "again in 5",
                                  "again in 4", "again in 3", "again in 2", "again in 1"}));
    EXPECT_TRUE(vpn->calls.isEmpty());
    model.tick();
    EXPECT_EQ(dialogEnds, 1);
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("reconnect")});
    // The attempt id comes from the injected clock, so the expected value can be computed from the
    // same moment.
    EXPECT_EQ(onGoing(), connectionIdFor(now));
    EXPECT_FALSE(model.counting());
    // One tick more after the end. A timer event that was still under way must not cause a second
    // reconnect.
    model.tick();
    EXPECT_EQ(vpn->calls.size(), 1) << "the count runs out once";
}

TEST_F(CountdownTest, EndActions) {
    // An answer at the fifth tick, or a dialog already gone: no reconnect.
    {
        AutoDialModel model(collaborators());
        for (int i = 0; i < 5; ++i) model.tick();
        // Stands for the user answering the dialog halfway. The ten ticks that follow would be
        // more than enough to finish the count, yet the message stays and the dialog is not ended
        // by the model.
        model.stop();
        const QString shown = model.message();
        for (int i = 0; i < 10; ++i) model.tick();
        EXPECT_EQ(model.message(), shown);
        EXPECT_EQ(dialogEnds, 0);
        EXPECT_TRUE(vpn->calls.isEmpty());
    }
    {
        // Here the count does run out and the model asks to end the dialog, but hears that it was
        // no longer open. It must then neither reconnect nor store an attempt id.
        dialogOpen = false;
        AutoDialModel model(collaborators());
        for (int i = 0; i < 10; ++i) model.tick();
        EXPECT_EQ(dialogEnds, 1);
        EXPECT_TRUE(vpn->calls.isEmpty());
        EXPECT_TRUE(onGoing().isEmpty());
    }
    // Connected again meanwhile (the automatic retry got through): the dialog
    // closes, the working tunnel is not torn down for a redial. A retry still
    // dialling is replaced by the countdown's own.
    for (const auto &[status, redials] : {std::pair{3, false}, std::pair{2, true}, std::pair{1, true}}) {
        dialogOpen = true;
        dialogEnds = 0;
        vpn->calls.clear();
        vpn->status = status;
        AutoDialModel model(collaborators());
        for (int i = 0; i < 10; ++i) model.tick();
        EXPECT_EQ(dialogEnds, 1) << status;
        EXPECT_EQ(vpn->calls, redials ? QStringList{QStringLiteral("reconnect")} : QStringList{}) << status;
    }
}

// The other countdown tests call tick() themselves. This one starts the real timer and waits up to
// three seconds for its first step, from 10 to 9.
TEST_F(CountdownTest, TheTimerDrivesTheCount) {
    AutoDialModel model(collaborators());
    model.startCounting();
    ASSERT_TRUE(testing::spinUntil([&] { return model.remaining() == 9; }, std::chrono::seconds(3)));
}

// ---------------------------------------------------------------- connect button

class ConnectButtonTest : public ::testing::Test {
protected:
    // Collects the server of every connection request. The request is what the dashboard panel
    // reacts to, so the tests check it apart from the call that dials.
    void SetUp() override {
        tokens.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                            [this](const platform::Notification &n) {
                                                if (const auto *s = n.objectAs<inventory::ServerPtr>())
                                                    requested.push_back(*s);
                                            }));
    }
    // The gate is a counter with a preset answer, which lets a test see both whether it was asked
    // and what happens when it refuses. Fields captured by reference may change after the model
    // exists; kyrel, vpn and defaults are shared pointers to the fakes the test inspects.
    ConnectButtonModel make() {
        ConnectButtonModel::Collaborators c;
        c.kyrel = kyrel;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.canConnect = [this] {
            ++gateRuns;
            return gateAnswer;
        };
        c.clearLastVPNStateConnected = [this] { cleared = true; };
        c.showRefusal = [this](int code) { refusals.push_back(code); };
        c.center = &center;
        return ConnectButtonModel(std::move(c));
    }
    // A click takes its server from this preference, so most connecting tests store one first;
    // without it a click only asks for a recommended server.
    void storeRecommended(inventory::ServerPtr server) {
        foundation::setEncodedServer(*defaults, server, recommendedKey());
    }

    platform::NotificationCenter center;
    std::vector<platform::ObserverToken> tokens;
    std::shared_ptr<FakeConnect> kyrel = std::make_shared<FakeConnect>();
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    int gateRuns = 0;
    bool gateAnswer = true;
    bool cleared = false;
    std::vector<int> refusals;
    std::vector<inventory::ServerPtr> requested;
};

TEST_F(ConnectButtonTest, ClickActsByTheSdkStatus) {
    struct Row {
        int status;
        bool gate;
        const char *expect; // "", "disconnect", "connect"
    };
    // The button ignores clicks while the tunnel is connecting, pausing or paused. Unlike the
    // popover's toggle it does not cancel an attempt. Values outside the usual range, 6 and -1,
    // are treated like disconnected.
    const Row rows[] = {
        {0, true, "connect"}, {1, true, "connect"}, {2, true, ""},        {3, true, "disconnect"},
        {4, true, ""},        {5, true, ""},        {6, true, "connect"}, {-1, true, "connect"},
        {1, false, ""}, // the gate refused: it showed its own dialog
    };
    for (const Row &row : rows) {
        kyrel->calls.clear();
        vpn->calls.clear();
        requested.clear();
        gateRuns = 0;
        cleared = false;
        gateAnswer = row.gate;
        vpn->status = row.status;
        storeRecommended(inventory::Server::make(QStringLiteral("us"), inventory::ServerType::Country,
                                                 QStringLiteral("US"), QStringLiteral("United States")));
        auto model = make();
        model.clicked();
        const QString expect = QString::fromLatin1(row.expect);
        const bool disconnects = expect == QStringLiteral("disconnect");
        const bool connects = expect == QStringLiteral("connect");
        EXPECT_EQ(vpn->calls.contains(QStringLiteral("disconnect")), disconnects) << row.status;
        EXPECT_EQ(cleared, disconnects) << row.status;
        EXPECT_FALSE(vpn->calls.contains(QStringLiteral("cancel"))) << "a click never cancels";
        // The gate must have run once whenever the status leads to a connection, also in the row
        // where it refuses, and not at all otherwise. The expected number comes from the same
        // mapping the button uses, so the gate cannot be asked before a disconnect.
        EXPECT_EQ(gateRuns, clickActionForStatus(row.status) == ClickAction::GateThenConnect ? 1 : 0)
            << row.status;
        EXPECT_EQ(kyrel->calls.size(), connects ? 1u : 0u) << row.status;
        EXPECT_EQ(requested.size(), connects ? 1u : 0u) << row.status;
    }
}

TEST_F(ConnectButtonTest, ConnectsByTheServerType) {
    struct Row {
        inventory::ServerType type;
        const char *operation;
        const char *via;
    };
    // The server type selects the operation and the label for the statistics. Country, city and
    // dedicated address have operations of their own; the other two go through the general
    // "server" call, each with its own label.
    const Row rows[] = {
        {inventory::ServerType::Country, "country", "Country"},
        {inventory::ServerType::City, "city", "City"},
        {inventory::ServerType::DedicatedIp, "dedicated", "DedicatedIp"},
        // These two used to post the request and dial nothing.
        {inventory::ServerType::FastestServer, "server", "SmartConnect"},
        {inventory::ServerType::Shortcut, "server", "Shortcut"},
    };
    for (const Row &row : rows) {
        kyrel->calls.clear();
        requested.clear();
        auto server =
            inventory::Server::make(QStringLiteral("x"), row.type, QStringLiteral("DE"), QStringLiteral("X"));
        auto model = make();
        model.connect(server);
        // Checked before the call is looked at, since a posted request without a dial would leave
        // the panel showing a location nobody connects to.
        ASSERT_EQ(requested.size(), 1u) << row.via << ": the request is posted for every type";
        EXPECT_EQ(requested[0], server);
        ASSERT_EQ(kyrel->calls.size(), 1u) << row.via;
        const auto &call = kyrel->calls[0];
        EXPECT_EQ(call.operation, QString::fromLatin1(row.operation));
        // These two flags and the texts of the context are the same for every type. A busy SDK
        // must refuse the call, and the user's protocol is not replaced by another.
        EXPECT_TRUE(call.rejectWhenBusy);
        EXPECT_FALSE(call.allowProtocolFallback);
        EXPECT_EQ(call.context.connectVia, QString::fromLatin1(row.via));
        EXPECT_EQ(call.context.selectedInterface, QStringLiteral("Recommended"));
        EXPECT_EQ(call.context.selectedInterfaceScreen, QStringLiteral("Dashboard"));
        EXPECT_EQ(call.context.connectionInitiatedBy, QStringLiteral("User"));
        EXPECT_EQ(call.context.server, server);
        if (row.type == inventory::ServerType::DedicatedIp) EXPECT_TRUE(call.hosts.isEmpty());
    }
}

TEST_F(ConnectButtonTest, WithoutARecommendedServerAClickOnlyFetchesOne) {
    auto model = make();
    model.clicked();
    // The click ends with the fetch: no request is posted and nothing is dialled when the server
    // arrives later. It takes a second click, with a stored server, to connect.
    EXPECT_EQ(kyrel->recommendedFetches, 1);
    EXPECT_TRUE(kyrel->calls.empty());
    EXPECT_TRUE(requested.empty());
    storeRecommended(inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                             QStringLiteral("DE"), QStringLiteral("Berlin")));
    model.clicked();
    ASSERT_EQ(kyrel->calls.size(), 1u);
    EXPECT_EQ(kyrel->calls[0].operation, QStringLiteral("city"));
}

TEST_F(ConnectButtonTest, OnlyAccountRefusalsBecomeDialogs) {
    storeRecommended(inventory::Server::make(QStringLiteral("us"), inventory::ServerType::Country,
                                             QStringLiteral("US"), QStringLiteral("United States")));
    auto model = make();
    model.clicked();
    ASSERT_EQ(kyrel->calls.size(), 1u);
    // The callback is copied out and called once per code, which tries many results without
    // dialling again.
    const auto completion = kyrel->calls[0].completion;
    for (int code : {998, 701, 533, 999, -1001, -1002, -1000, 1111, 5003})
        completion(Error{QStringLiteral("Kyrel"), code, QString()});
    completion(std::nullopt);
    // Only the first four codes reach the user, in the order they came. The remaining errors and
    // the success must pass without a dialog.
    EXPECT_EQ(refusals, (std::vector<int>{998, 701, 533, 999}));
}

TEST(ConnectButtonLook, AnimationAndSizeFollowTheStates) {
    struct Step {
        S state;
        std::optional<QString> id;
        const char *animation;
        int side;
        bool changed;
    };
    const std::optional<QString> a = QStringLiteral("1.5"), b = QStringLiteral("2.5");
    // The steps run on one presenter, since the result depends on the attempt id it remembers. A
    // start animation begins only when the id differs from the remembered one: a after nothing, b
    // after a, and no id after b. In the last step no id meets no id, so the animation stays
    // "disconnected" while the size still grows to 200.
    const Step steps[] = {
        {S::Connecting, a, "connecting_start", 200, true},
        {S::Connecting, a, "connecting_start", 200, false}, // same attempt: the animation runs on
        {S::Connected, a, "connected_start", 200, true},    // keeps the large size
        {S::Redialing, a, "connected_start", 200, false},
        {S::Pausing, a, "connected_start", 200, false},
        {S::Paused, a, "disconnected", 100, true},
        {S::Connecting, b, "connecting_start", 200, true},
        {S::UnableToConnect, b, "disconnected", 100, true},
        {S::Connecting, std::nullopt, "connecting_start", 200, true}, // no id after an id: starts again
        {S::Disconnected, std::nullopt, "disconnected", 100, true},
        {S::Connecting, std::nullopt, "disconnected", 200, true}, // no id, none stored: animation stays
    };
    ConnectButtonPresenter presenter;
    int index = 0;
    for (const Step &step : steps) {
        // The return value tells whether anything in the look changed, which covers the size too:
        // the last step reports a change though its animation is the old one.
        EXPECT_EQ(presenter.render(step.state, step.id), step.changed) << index;
        EXPECT_EQ(presenter.look().animation, QString::fromLatin1(step.animation)) << index;
        EXPECT_EQ(presenter.look().side, step.side) << index;
        ++index;
    }
}

// ---------------------------------------------------------------- popover toggle

class PopoverToggleTest : public ConnectButtonTest {
protected:
    // The menu's model gets no gate and no way to show refusals, unlike the Connect button's. It
    // does get the chosen protocol, because its smart connect has to name one.
    std::unique_ptr<StatusMenuModel> makeMenu() {
        StatusMenuModel::Collaborators c;
        c.kyrel = kyrel;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.selectedProtocol = [this] { return protocol; };
        c.clearLastVPNStateConnected = [this] { cleared = true; };
        c.center = &center;
        return std::make_unique<StatusMenuModel>(std::move(c));
    }
    foundation::VPNProtocol protocol = foundation::VPNProtocol::UDP;
};

TEST_F(PopoverToggleTest, ToggleActsByTheLiveSdkStatus) {
    struct Row {
        int status;
        const char *sdkCall;
        bool clears;
        bool connects;
    };
    // While connecting the toggle cancels, where the Connect button does nothing. Pausing and
    // paused are left alone. The two connecting rows store no recommended server, and the toggle
    // still dials without fetching one first.
    const Row rows[] = {
        {2, "cancel", true, false}, {3, "disconnect", true, false}, {4, "", false, false},
        {5, "", false, false},      {0, "", false, true},           {1, "", false, true},
    };
    for (const Row &row : rows) {
        kyrel->calls.clear();
        vpn->calls.clear();
        requested.clear();
        cleared = false;
        vpn->status = row.status;
        auto menu = makeMenu();
        menu->toggle();
        // The dereference tests the first character, so an empty string stands for no SDK call at
        // all. Comparing whole lists also rules out any extra call.
        EXPECT_EQ(vpn->calls, *row.sdkCall ? QStringList{QString::fromLatin1(row.sdkCall)} : QStringList{})
            << row.status;
        EXPECT_EQ(cleared, row.clears) << row.status;
        EXPECT_EQ(kyrel->calls.size(), row.connects ? 1u : 0u) << row.status;
        EXPECT_EQ(requested.size(), row.connects ? 1u : 0u) << row.status;
    }
}

TEST_F(PopoverToggleTest, SmartConnectDialsTheUsersProtocolToTheRecommendedCountry) {
    storeRecommended(inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                             QStringLiteral("DE"), QStringLiteral("Berlin")));
    auto menu = makeMenu();
    menu->toggle();
    ASSERT_EQ(requested.size(), 1u);
    const auto server = requested[0];
    // The stored location is a city, but the request is announced as the fastest server and only
    // borrows the city's id, country code and name for display.
    EXPECT_EQ(server->type(), inventory::ServerType::FastestServer);
    EXPECT_EQ(server->id(), QStringLiteral("de-ber"));
    EXPECT_EQ(server->code(), QStringLiteral("DE"))
        << "the country field holds a country code, not a city id";
    EXPECT_EQ(server->name(), QStringLiteral("Berlin"));
    ASSERT_EQ(kyrel->calls.size(), 1u);
    const auto &call = kyrel->calls[0];
    EXPECT_EQ(call.operation, QStringLiteral("smart"));
    // Guards the two optional values before the next line reads through them; otherwise a missing
    // protocol would crash the test instead of failing it.
    ASSERT_TRUE(call.properties && call.properties->protocol());
    EXPECT_EQ(call.properties->protocol()->protocol, std::optional<QString>(QStringLiteral("UDP")));
    EXPECT_EQ(call.properties->smartConnectTags(), (QList<int>{0, 7}));
    EXPECT_EQ(call.context.connectVia, QStringLiteral("SmartConnect"));
    EXPECT_EQ(call.context.selectedInterfaceScreen, QStringLiteral("Topbar"));
    EXPECT_TRUE(call.rejectWhenBusy);

    // Without a stored location the smart connect still runs, with empty texts.
    defaults->remove(recommendedKey());
    requested.clear();
    menu->toggle();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_TRUE(requested[0]->id().isEmpty());
    EXPECT_TRUE(requested[0]->code().isEmpty());
}

TEST_F(PopoverToggleTest, BroadcastStateIsKeptButNotUsedToDecide) {
    // The model takes its first state from the live status, before any broadcast has come.
    vpn->status = 3;
    auto menu = makeMenu();
    EXPECT_EQ(menu->vpnStatus(), S::Connected);
    vpn::ConnectionInfo info;
    info.state = S::Paused;
    center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
    EXPECT_EQ(menu->vpnStatus(), S::Paused);
    // The kept state now says paused and the live status still says connected. Going by the kept
    // state the toggle would do nothing; the disconnect shows that the live status decides.
    menu->toggle();
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("disconnect")});
}

} // namespace
} // namespace vorlan::dashboard
