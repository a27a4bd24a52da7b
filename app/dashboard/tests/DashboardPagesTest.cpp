// The dashboard's lower area without widgets: the page for each state, the
// recent tile with its dedicated-IP checks, and the recommended page.
#include "app/dashboard/DashboardPages.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;
using inventory::Server;
using inventory::ServerPtr;
using inventory::ServerType;
using test_support::FakeConnect;
using test_support::FakeVpn;

// The first argument joins code and name, so DE with Berlin and DE with Frankfurt give different
// strings although the country is the same.
ServerPtr place(ServerType type, const char *code, const char *name) {
    auto server = Server::make(QString::fromLatin1(code) + QString::fromLatin1(name), type,
                               QString::fromLatin1(code), QString::fromLatin1(name));
    if (type == ServerType::DedicatedIp) server->ip = QStringLiteral("198.51.100.20");
    return server;
}

// ---------------------------------------------------------------- pages

TEST(BottomPages, IdentifiersAndTheStateTable) {
    // Round trip through the text form for the four pages listed, None included: an area without a
    // page still has an identifier of its own.
    for (BottomPage page :
         {BottomPage::DashboardFirst, BottomPage::Recent, BottomPage::Cancel, BottomPage::None})
        EXPECT_EQ(bottomPageFromIdentifier(bottomPageIdentifier(page)), page);
    EXPECT_EQ(bottomPageIdentifier(BottomPage::Recent), "segueRecent");
    EXPECT_EQ(bottomPageFromIdentifier(QStringLiteral("segueDashboardFirst")), BottomPage::DashboardFirst);
    // Near misses give no page instead of a default: matching is exact on case and on trailing
    // spaces. Since None passed the round trip above, its identifier is neither empty nor "none".
    for (const char *other : {"", "none", "SegueRecent", "segueCancel "})
        EXPECT_FALSE(bottomPageFromIdentifier(QString::fromLatin1(other))) << other;

    // BottomPage::None and std::nullopt mean different things here. None is a choice that empties
    // the area, while nullopt makes no choice, so the current page stays as it is, which is why
    // pausing from the cancel page keeps it.
    const struct {
        S state;
        std::optional<BottomPage> withoutRecents, withRecents;
    } rows[] = {
        {S::Connected, BottomPage::None, BottomPage::None},
        {S::UnableToBrowse, BottomPage::None, BottomPage::None},
        {S::Disconnected, BottomPage::DashboardFirst, BottomPage::Recent},
        {S::UnableToConnect, BottomPage::DashboardFirst, BottomPage::Recent},
        {S::Connecting, BottomPage::Cancel, BottomPage::Cancel},
        {S::Redialing, BottomPage::Cancel, BottomPage::Cancel},
        {S::Disconnecting, BottomPage::Cancel, BottomPage::Cancel},
        {S::Pausing, std::nullopt, std::nullopt},
        {S::Paused, std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        // Both columns are checked for every state, so a state that ignores the recents, such as
        // Connected, has to give the same answer twice.
        EXPECT_EQ(bottomPageForState(row.state, false), row.withoutRecents) << int(row.state);
        EXPECT_EQ(bottomPageForState(row.state, true), row.withRecents) << int(row.state);
    }
}

// Fixture for the presenter that picks the page. It gets its input in two ways: the SDK status and
// the recents, which it asks for itself, and the states posted on center. A test sets the first
// two before make() and drives the rest with broadcast().
class BottomTest : public ::testing::Test {
protected:
    std::unique_ptr<ConnectionBottomPresenter> make() {
        // The recents go in as a function, not as a list, so a test can change the list after
        // construction and the presenter finds the new one when it next asks. The function and the
        // pointer to center refer to the fixture, so the presenter must not outlive it.
        return std::make_unique<ConnectionBottomPresenter>(
            ConnectionBottomPresenter::Collaborators{vpn, [this] { return recents; }, &center});
    }
    // Posts on the calling thread, which the thread test below depends on. An id of std::nullopt
    // stands for a state that comes without a connection.
    void broadcast(S state, std::optional<QString> id) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.connectionId = std::move(id);
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
    }
    platform::NotificationCenter center;
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    QList<ServerPtr> recents;
};

TEST_F(BottomTest, LoadsThePageForTheSdkStatus) {
    // Made while pausing or paused, the start value is kept but nothing shows:
    // the recommended page had no room under the paused controls.
    const struct {
        // The raw integer status of the SDK, from which the first page is chosen before there has
        // been a broadcast.
        int status;
        bool recents;
        // page() is the value the presenter holds and shownPage() is what is visible. They differ
        // only in the rows for 4 and 5. Row 5 has recents and still holds DashboardFirst, so the
        // start value does not depend on the recents.
        BottomPage page, shown;
    } rows[] = {
        {0, false, BottomPage::DashboardFirst, BottomPage::DashboardFirst},
        {1, true, BottomPage::Recent, BottomPage::Recent},
        {2, false, BottomPage::Cancel, BottomPage::Cancel},
        {3, true, BottomPage::None, BottomPage::None},
        {4, false, BottomPage::DashboardFirst, BottomPage::None},
        {5, true, BottomPage::DashboardFirst, BottomPage::None},
        {7, true, BottomPage::Recent, BottomPage::Recent}, // outside 2…5: disconnected
    };
    for (const auto &row : rows) {
        // Status and recents have to be in place before make(), because the page is read straight
        // after construction with no notification in between.
        vpn->status = row.status;
        recents =
            row.recents ? QList<ServerPtr>{place(ServerType::Country, "DE", "Germany")} : QList<ServerPtr>{};
        auto bottom = make();
        EXPECT_EQ(bottom->page(), row.page) << row.status;
        EXPECT_EQ(bottom->shownPage(), row.shown) << row.status;
    }
    // The first state chosen after a paused start shows its page.
    vpn->status = 5;
    recents.clear();
    auto bottom = make();
    // page() is DashboardFirst both before and after this broadcast. Reacting only to a changed
    // value would leave the area empty, so the first chosen state has to show the page even when
    // it equals the start value.
    broadcast(S::Disconnected, std::nullopt);
    EXPECT_EQ(bottom->shownPage(), BottomPage::DashboardFirst);
}

TEST_F(BottomTest, CancelPageOncePerConnectionId) {
    auto bottom = make();
    int changes = 0;
    // Counts signals as well as pages, because a signal sent without need cannot be seen from
    // page() alone.
    QObject::connect(bottom.get(), &ConnectionBottomPresenter::pageChanged, [&changes] { ++changes; });
    broadcast(S::Connecting, QStringLiteral("A"));
    EXPECT_EQ(bottom->page(), BottomPage::Cancel);
    broadcast(S::Connected, QStringLiteral("A"));
    EXPECT_EQ(bottom->page(), BottomPage::None);
    // The same attempt again (a repeated broadcast, or tearing it down): no cancel page.
    broadcast(S::Redialing, QStringLiteral("A"));
    broadcast(S::Disconnecting, QStringLiteral("A"));
    EXPECT_EQ(bottom->page(), BottomPage::None);
    // The state is the same as the ignored one above and only the id is new, which is enough to
    // bring the cancel page back.
    broadcast(S::Redialing, QStringLiteral("B"));
    EXPECT_EQ(bottom->page(), BottomPage::Cancel);
    // Neither state chooses a page in the table, so the cancel page of "B" stays the held value
    // until Disconnected replaces it.
    broadcast(S::Pausing, QStringLiteral("B"));
    broadcast(S::Paused, QStringLiteral("B"));
    EXPECT_EQ(bottom->page(), BottomPage::Cancel);
    broadcast(S::Disconnected, std::nullopt);
    EXPECT_EQ(bottom->page(), BottomPage::DashboardFirst);
    // Two absent ids are the same connection; an absent and a present one are not.
    broadcast(S::Connecting, std::nullopt);
    broadcast(S::Connected, std::nullopt);
    broadcast(S::Connecting, std::nullopt);
    EXPECT_EQ(bottom->page(), BottomPage::None);
    broadcast(S::Connecting, QStringLiteral("C"));
    EXPECT_EQ(bottom->page(), BottomPage::Cancel);
    // The total for the whole run. A signal for one of the ignored broadcasts would raise it even
    // where page() still reads right.
    EXPECT_EQ(changes, 7);
}

TEST_F(BottomTest, PreferencesRefreshedOrClearedKeepThePageOfTheState) {
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, foundation::notifications::kPreferencesCleared}) {
        // The previous name left status 1 and an empty list behind, so both are set again for each
        // name.
        vpn->status = 3;
        recents = {place(ServerType::Country, "DE", "Germany")};
        auto bottom = make();
        center.post(QString::fromLatin1(name));
        // There is a recent at this point, so a handler that looked at the recents alone would
        // wrongly bring up the recent page.
        EXPECT_EQ(bottom->page(), BottomPage::None) << name << ": connected stays without a page";
        vpn->status = 1;
        // Nothing was broadcast since the status changed to 1. The new page can only come from
        // asking the SDK status again when the preferences notification arrives.
        center.post(QString::fromLatin1(name));
        EXPECT_EQ(bottom->page(), BottomPage::Recent) << name;
        recents.clear(); // the recents were cleared
        center.post(QString::fromLatin1(name));
        EXPECT_EQ(bottom->page(), BottomPage::DashboardFirst) << name;
    }
}

TEST_F(BottomTest, SdkInitialisedHidesThePageOnlyWhenConnected) {
    for (int status : {0, 1, 2, 3, 4, 5}) {
        // Each round starts disconnected and without recents, so the page is DashboardFirst before
        // the status under test is set.
        vpn->status = 1;
        auto bottom = make();
        vpn->status = status;
        center.post(QString::fromLatin1(vpn::notifications::kSDKInitialized));
        // This notification does not reload the page in full: at status 2 a freshly made presenter
        // holds Cancel, but here DashboardFirst has to stay. Only status 3 changes anything.
        EXPECT_EQ(bottom->page(), status == 3 ? BottomPage::None : BottomPage::DashboardFirst) << status;
    }
}

TEST_F(BottomTest, BroadcastsFromAnSdkThreadChangeThePageOnItsOwnThread) {
    auto bottom = make();
    // The post happens on the other thread, and join() makes sure it has returned before the page
    // is read, so the two threads never touch the presenter's state at the same time.
    std::thread sdk([this] { broadcast(S::Connecting, QStringLiteral("A")); });
    sdk.join();
    EXPECT_EQ(bottom->page(), BottomPage::DashboardFirst) << "not changed off its thread";
    // The change waits in the event queue of the presenter's thread, and running the queue here is
    // what applies it. Without this call the page would still be DashboardFirst.
    QCoreApplication::processEvents();
    EXPECT_EQ(bottom->page(), BottomPage::Cancel);
}

// ---------------------------------------------------------------- recent tile

class RecentTest : public ::testing::Test {
protected:
    // Shared by the recent tile and the recommended page, which both connect through this model.
    // The detail is read when asked for, so a test may set it after the presenter is made.
    DashboardRecentModel::Collaborators model() {
        DashboardRecentModel::Collaborators m;
        m.kyrel = kyrel;
        m.dedicatedIPDetail = [this] { return detail; };
        // A refusal is kept instead of shown, so tests can check the code, server and via it
        // carries.
        m.showRefusal = [this](const ConnectRefusal &refusal) { refusals.push_back(refusal); };
        m.center = &center;
        return m;
    }
    // Builds a tile whose hooks write to steps in the order they are called. The hooks answer at
    // once, so the whole chain of checks has finished when connectRecent() returns.
    std::unique_ptr<DashboardRecentPresenter> make() {
        DashboardRecentPresenter::Collaborators c;
        c.model = model();
        c.recents = [this] { return recents; };
        c.canConnect = [this] {
            // Noted before the answer is given, so a refused click leaves its "gate" entry too.
            steps << QStringLiteral("gate");
            return gateOpen;
        };
        c.automaticProtocol = [this] { return automatic; };
        c.selectedProtocol = [this] { return protocol; };
        c.showDedicatedProtocolNotSupported = [this](std::function<void()> onConfirm) {
            steps << QStringLiteral("protocol dialog");
            // Declining has no callback of its own: onConfirm is simply not called, and the chain
            // ends there. The in-use dialog works the same way.
            if (protocolConfirmed) onConfirm();
        };
        c.showDedicatedIPInUse = [this](std::function<void()> onConfirm) {
            steps << QStringLiteral("in-use dialog");
            if (killConfirmed) onConfirm();
        };
        c.fetchDedicatedIPStatus = [this](const QString &ip, std::function<void(Result<bool>)> done) {
            steps << QStringLiteral("status ") + ip;
            done(status);
        };
        c.killSession = [this](std::function<void()> done) {
            steps << QStringLiteral("kill");
            // Runs after the kill was requested and before it is answered, the moment at which a
            // test can change what the tile is about to connect to.
            if (beforeKillAnswer) beforeKillAnswer();
            done();
        };
        c.showDedicatedIPStatusFailed = [this] { steps << QStringLiteral("status failed"); };
        c.center = &center;
        auto tile = std::make_unique<DashboardRecentPresenter>(std::move(c));
        // Gives the tile its recent straight away, so recents has to be filled before make(). A
        // later change needs another refresh or a notification.
        tile->refreshRecent();
        return tile;
    }
    // Adds the operations the fake recorded to the end of steps, so one list tells the whole story
    // of a click. Call it once, after the click.
    void recordConnects() {
        for (const auto &call : kyrel->calls)
            steps << QStringLiteral("connect ") + call.operation;
    }

    platform::NotificationCenter center;
    std::shared_ptr<FakeConnect> kyrel = std::make_shared<FakeConnect>();
    QList<ServerPtr> recents;
    std::optional<account::DedicatedIPDetail> detail;
    std::vector<ConnectRefusal> refusals;
    QStringList steps;
    // The defaults let every check pass: gate open, automatic protocol, dialogs confirmed, address
    // free. A test sets only what it wants to differ.
    bool gateOpen = true;
    bool automatic = true;
    foundation::VPNProtocol protocol = foundation::VPNProtocol::UDP;
    bool protocolConfirmed = true;
    bool killConfirmed = true;
    // False means the dedicated IP is free, true that another session uses it, and an Error that
    // the check itself failed.
    Result<bool> status = false;
    std::function<void()> beforeKillAnswer;
};

TEST_F(RecentTest, TheTileShowsTheFirstRecentAndAClearingKeepsTheFlag) {
    auto tile = make();
    EXPECT_EQ(tile->recent(), nullptr);
    EXPECT_TRUE(tile->flag().isEmpty());
    recents = {place(ServerType::City, "DE", "Berlin"), place(ServerType::Country, "NL", "Netherlands")};
    tile->refreshRecent();
    // Compares pointers: the tile holds the very object from the list, not a copy of it.
    EXPECT_EQ(tile->recent(), recents.first());
    // The country code "DE" in lower case.
    EXPECT_EQ(tile->flag(), "de");
    recents.clear();
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesCleared));
    EXPECT_EQ(tile->recent(), nullptr);
    EXPECT_EQ(tile->flag(), "de") << "the flag goes when the tile shows again";
    tile->refreshRecent();
    EXPECT_TRUE(tile->flag().isEmpty());
}

TEST_F(RecentTest, AClickConnectsTheRecentByItsType) {
    // FastestServer and Shortcut share the operation "server" and differ only in via, so checking
    // the operation alone would not tell them apart. DedicatedIp is the one row with the screen
    // "Location".
    const struct {
        ServerType type;
        const char *operation, *via, *screen;
    } rows[] = {
        {ServerType::Country, "country", "Country", "Dashboard"},
        {ServerType::City, "city", "City", "Dashboard"},
        {ServerType::FastestServer, "server", "SmartConnect", "Dashboard"},
        {ServerType::Shortcut, "server", "Shortcut", "Dashboard"},
        {ServerType::DedicatedIp, "dedicated", "DedicatedIp", "Location"},
    };
    for (const auto &row : rows) {
        kyrel->calls.clear();
        recents = {place(row.type, "DE", "Berlin")};
        int requested = 0;
        auto token = center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                        [&requested](const platform::Notification &) { ++requested; });
        make()->connectRecent();
        // An ASSERT because front() on an empty list is undefined; the test has to stop here when
        // nothing was recorded.
        ASSERT_EQ(kyrel->calls.size(), 1u) << row.operation;
        const auto &call = kyrel->calls.front();
        EXPECT_EQ(call.operation, QString::fromLatin1(row.operation));
        EXPECT_EQ(call.context.connectVia, QString::fromLatin1(row.via)) << row.operation;
        EXPECT_EQ(call.context.selectedInterfaceScreen, QString::fromLatin1(row.screen)) << row.operation;
        EXPECT_EQ(call.context.selectedInterface, "Recent");
        EXPECT_EQ(call.context.connectionInitiatedBy, "User");
        EXPECT_EQ(call.context.server, recents.first());
        EXPECT_TRUE(call.rejectWhenBusy);
        // One click announces one request, also for DedicatedIp, whose connect comes only after
        // the status check.
        EXPECT_EQ(requested, 1) << row.operation;
    }
}

TEST_F(RecentTest, NothingConnectsWhenTheGateRefusesOrNothingIsRecent) {
    gateOpen = false;
    recents = {place(ServerType::Country, "DE", "Germany")};
    make()->connectRecent();
    gateOpen = true;
    recents.clear();
    make()->connectRecent();
    EXPECT_TRUE(kyrel->calls.empty());
    // The second click had no recent and still asked the gate, so the gate comes before the look
    // at the recent.
    EXPECT_EQ(steps, (QStringList{"gate", "gate"}));
}

TEST_F(RecentTest, DedicatedIpChecksBeforeItConnects) {
    const Error offline{QStringLiteral("Networking"), -1009, QStringLiteral("offline")};
    // The order is gate, protocol dialog, status, in-use dialog, kill, connect, and each list ends
    // where its row stops. The protocol dialog needs a manual choice of IPSec or WireGuard: the
    // "free" row has IPSec too, but automatic, and goes straight to the status.
    const struct {
        const char *what;
        bool automatic;
        foundation::VPNProtocol protocol;
        bool protocolConfirmed;
        Result<bool> status;
        bool killConfirmed;
        QStringList steps;
    } rows[] = {
        {"free",
         true,
         foundation::VPNProtocol::IPSec,
         true,
         false,
         true,
         {"gate", "status 198.51.100.20", "connect dedicated"}},
        {"in use, ended",
         true,
         foundation::VPNProtocol::UDP,
         true,
         true,
         true,
         {"gate", "status 198.51.100.20", "in-use dialog", "kill", "connect dedicated"}},
        {"in use, kept",
         true,
         foundation::VPNProtocol::UDP,
         true,
         true,
         false,
         {"gate", "status 198.51.100.20", "in-use dialog"}},
        {"manual IPSec, confirmed",
         false,
         foundation::VPNProtocol::IPSec,
         true,
         false,
         true,
         {"gate", "protocol dialog", "status 198.51.100.20", "connect dedicated"}},
        {"manual WireGuard, declined",
         false,
         foundation::VPNProtocol::WireGuard,
         false,
         false,
         true,
         {"gate", "protocol dialog"}},
        {"manual TCP",
         false,
         foundation::VPNProtocol::TCP,
         true,
         false,
         true,
         {"gate", "status 198.51.100.20", "connect dedicated"}},
        {"manual IKEv2",
         false,
         foundation::VPNProtocol::IKEv2,
         true,
         false,
         true,
         {"gate", "status 198.51.100.20", "connect dedicated"}},
        // The check failed: the user is told, nothing connects.
        {"status unknown",
         true,
         foundation::VPNProtocol::UDP,
         true,
         offline,
         true,
         {"gate", "status 198.51.100.20", "status failed"}},
    };
    // The rows share one fixture, so each sets every switch and clears both records. Otherwise the
    // steps of the row before would count as its own.
    for (const auto &row : rows) {
        steps.clear();
        kyrel->calls.clear();
        automatic = row.automatic;
        protocol = row.protocol;
        protocolConfirmed = row.protocolConfirmed;
        status = row.status;
        killConfirmed = row.killConfirmed;
        recents = {place(ServerType::DedicatedIp, "DE", "Frankfurt")};
        make()->connectRecent();
        recordConnects();
        EXPECT_EQ(steps, row.steps) << row.what;
    }
}

TEST_F(RecentTest, DedicatedIpConnectsWithTheStoredHostsAndTheTilesCurrentLocation) {
    recents = {place(ServerType::DedicatedIp, "DE", "Frankfurt")};
    make()->connectRecent();
    ASSERT_EQ(kyrel->calls.size(), 1u);
    // A missing detail does not stop the connect; it goes out with an empty host list.
    EXPECT_TRUE(kyrel->calls.front().hosts.isEmpty()) << "no stored detail: no hosts";
    EXPECT_TRUE(kyrel->calls.front().allowProtocolFallback);

    const account::DedicatedIPHost host{QStringLiteral("de-dip.example"), QStringLiteral("udp"),
                                        QStringLiteral("openvpn"), QStringLiteral("1194")};
    // Uses the address that place() gives the tile's server, so the stored detail and the tile
    // describe the same dedicated IP.
    detail = account::DedicatedIPDetail{QStringLiteral("198.51.100.20"), QStringLiteral("de"), {host}};
    kyrel->calls.clear();
    make()->connectRecent();
    ASSERT_EQ(kyrel->calls.size(), 1u);
    EXPECT_EQ(kyrel->calls.front().hosts, QList<account::DedicatedIPHost>{host});

    // The recents were cleared while the other session was being ended: nothing to connect.
    kyrel->calls.clear();
    // In use, with the kill confirmed by default, which takes the click through the kill hook.
    status = true;
    // The tile drops its recent before the kill is answered. The connect must use what the tile
    // holds at that moment, not what it held at the click, or it would dial a location that is no
    // longer there.
    beforeKillAnswer = [this] {
        recents.clear();
        center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    };
    make()->connectRecent();
    EXPECT_TRUE(kyrel->calls.empty());
}

TEST_F(RecentTest, RefusalsBecomeDialogsWithWhatTheyNeed) {
    recents = {place(ServerType::City, "DE", "Berlin")};
    // The first six codes get a dialog and the last three do not. -1000 sits right beside -1001,
    // so a range check in place of exact codes would fail here.
    for (int code : {998, 701, 533, 999, -1001, -1002, 1, -1000, 1111}) {
        refusals.clear();
        kyrel->calls.clear();
        make()->connectRecent();
        ASSERT_EQ(kyrel->calls.size(), 1u);
        // The tile was a temporary and is already destroyed when the completion runs. Turning an
        // error into a refusal therefore cannot rely on the tile still being there.
        kyrel->calls.front().completion(Error{QStringLiteral("Kyrel"), code, QString()});
        const bool dialog =
            code == 998 || code == 701 || code == 533 || code == 999 || code == -1001 || code == -1002;
        ASSERT_EQ(refusals.size(), dialog ? 1u : 0u) << code;
        if (!dialog) continue;
        EXPECT_EQ(refusals.front().code, code);
        EXPECT_EQ(refusals.front().server, recents.first());
        EXPECT_EQ(refusals.front().via, vpn::ConnectVia::City);
    }
    // Still the call from the last round, whose code 1111 left refusals empty. A completion
    // without an error must leave it empty as well.
    kyrel->calls.front().completion(std::nullopt);
    EXPECT_TRUE(refusals.empty());
}

// ---------------------------------------------------------------- recommended page

class FirstPageTest : public RecentTest {
protected:
    // Leaves appear() to the test, so it can look at the fetch count from the start. The gate here
    // answers without writing to steps.
    std::unique_ptr<DashboardFirstPresenter> makePage() {
        DashboardFirstPresenter::Collaborators c;
        c.model = model();
        c.appDefaults = defaults;
        // Only counts. The answer to a fetch is played by store() followed by the notification.
        c.fetchRecommendedLocation = [this] { ++fetches; };
        c.canConnect = [this] { return gateOpen; };
        c.center = &center;
        return std::make_unique<DashboardFirstPresenter>(std::move(c));
    }
    // Writes the server where the page looks for it, but does not tell the page; the test posts
    // kRecommendedServerUpdated for that.
    void store(const ServerPtr &server) {
        foundation::setEncodedServer(*defaults, server,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    int fetches = 0;
};

TEST_F(FirstPageTest, ShowsAndConnectsTheStoredRecommendation) {
    auto page = makePage();
    page->appear();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(page->recommended(), nullptr);
    // The gate is open here, so only the missing recommendation can hold the connect back.
    page->recommendedClicked();
    EXPECT_TRUE(kyrel->calls.empty()) << "nothing stored: nothing connects";

    store(place(ServerType::Country, "NL", "Netherlands"));
    center.post(QString::fromLatin1(foundation::notifications::kRecommendedServerUpdated));
    ASSERT_NE(page->recommended(), nullptr);
    EXPECT_EQ(page->recommended()->name(), "Netherlands");

    gateOpen = false;
    page->recommendedClicked();
    EXPECT_TRUE(kyrel->calls.empty());
    gateOpen = true;
    page->recommendedClicked();
    ASSERT_EQ(kyrel->calls.size(), 1u);
    EXPECT_EQ(kyrel->calls.front().operation, "country");
    // The interface is "Recent" although the click was on the recommended page.
    EXPECT_EQ(kyrel->calls.front().context.selectedInterface, "Recent");
    EXPECT_EQ(kyrel->calls.front().server->name(), "Netherlands");
}

} // namespace
} // namespace vorlan::dashboard
