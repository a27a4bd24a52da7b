// The state listener against the fake SDK: a whole session from connect to
// manual disconnect, the kill-switch timer, the drop handling, the error
// callbacks and the analytics property sets.
#include "app/foundation/errors/ErrorCatalogue.h"
#include "app/foundation/NotificationNames.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/ConnectionProperties.h"
#include "app/vpn/tests/VpnFixture.h"

#include <QMetaType>
#include <algorithm>
#include <set>

namespace vorlan::vpn {
namespace {

using foundation::VPNProtocol;
using testing::VpnFixture;

// Warnings logged while a test runs.
class LogCapture {
public:
    // The message store is static and shared, so construction starts by clearing it. The lines
    // seen afterwards belong to the newest capture, and two captures alive at once would mix their
    // messages.
    LogCapture() {
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda can capture nothing and reaches
        // its storage through the static functions below. It keeps messages of every type, not
        // warnings alone, and passes none on to the handler it replaces.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            // Qt may call a message handler from whatever thread logs, so the append takes the
            // lock.
            std::lock_guard lock(mutex());
            lines() << message;
        });
    }
    // Puts the earlier handler back. The collected lines stay in the static list until the next
    // capture clears them.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    QStringList all() const {
        // The copy is made under the lock, so a caller can filter and join its own list while
        // other threads still log.
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // A function-local static is built on first use, so the handler can lock it without depending
    // on any capture object's lifetime.
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList &lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous_;
};

// Details of a complete, healthy connection. The disconnection type and the manual and cancelled
// flags keep their defaults, and a test copies the result and changes just the field its case is
// about.
sdk::KyrelConnectionDetails berlinDetails() {
    sdk::KyrelConnectionDetails d;
    d.city = sdk::KyrelCity{};
    d.city->name = QStringLiteral("Berlin");
    d.country = QStringLiteral("DE");
    d.serverIp = QStringLiteral("203.0.0.2");
    d.serverAddress = QStringLiteral("de-1.servers.example");
    d.nasIdentifier = QStringLiteral("nas-1");
    d.protocol = sdk::KyrelProtocol::withProtocol(QStringLiteral("UDP"));
    d.connectionAttempts = 1;
    return d;
}

// Passing std::nullopt gives a location that has a country but no address. The kill-switch cases
// use it to tell that state apart from having no location at all.
sdk::KyrelLocation berlinLocation(std::optional<QString> ip = QStringLiteral("203.0.0.2")) {
    sdk::KyrelLocation l;
    l.country = sdk::KyrelCountry{};
    l.country->country = QStringLiteral("DE");
    l.country->name = QStringLiteral("Germany");
    l.ip = std::move(ip);
    return l;
}

// Wires a real listener to the fake SDK. A test drives the fake with emit calls, then reads what
// came out at the other end: broadcasts, analytics events, firewall calls, stored preferences and
// log lines.
class StateListenerTest : public VpnFixture {
protected:
    void SetUp() override {
        VpnFixture::SetUp();
        listener = makeListener();
        fake->setDelegate(listener);
        // This handler and the packet handler below are set without a listener object. A test that
        // builds a new listener therefore has to repeat the setDelegate() call but not these two.
        fake->setStateDidChangedHandler(&Kyrel::stateChangeHandler);
        fake->setOnPacketsTransmitted(&StateListener::handlePacketsTransmitted);
    }
    void TearDown() override {
        // The delegate is detached before the base fixture is torn down, so the fake has no
        // listener to call while the rest goes away.
        fake->setDelegate(nullptr);
        VpnFixture::TearDown();
    }
    // Reduces the recorded state broadcasts to their states, in the order they were posted, so a
    // whole session can be compared with one list.
    std::vector<KyrelConnectionState> stateSequence() {
        std::vector<KyrelConnectionState> out;
        for (const auto &info : states())
            out.push_back(info.state);
        return out;
    }
    std::vector<DataTransmission> traffic() {
        std::vector<DataTransmission> out;
        // The pointer form of std::any_cast gives null when the type differs, so the dereference
        // below relies on every broadcast of this name carrying a DataTransmission by value.
        for (const auto &b : broadcasts(QString::fromLatin1(notifications::kTransmittedPackets)))
            out.push_back(*std::any_cast<DataTransmission>(&b.object));
        return out;
    }
    QStringList connectionEvents() {
        // An allow list: other analytics events are dropped, so they cannot upset the order being
        // compared. A new connection event has to be added here before a test can see it. The
        // kill-switch event gets its reason appended, as in "app_block_internet_iks:VPN issue".
        static const QSet<QString> ours{
            "app_connect",   "app_ttc", "app_connected", "app_disconnected",
            "app_cancelled", "app_utc", "app_utb",       "app_block_internet_iks"};
        QStringList out;
        for (const auto &e : analyticsClient->events())
            if (ours.contains(e.name))
                out << (e.name == "app_block_internet_iks"
                            ? e.name + ":" + e.properties.value("reason").toString()
                            : e.name);
        return out;
    }

    // Tests that swap the firewall assign the new one first and then build a new listener, so that
    // the listener works with the replacement.
    std::shared_ptr<StateListener> listener;
};

// Follows one connection through connect, a drop, the redial and a manual disconnection, then
// checks every output together at the end. Most of the later lists cover the whole session, so an
// extra step in the middle changes several expectations below it.
TEST_F(StateListenerTest, ScriptedSessionFromConnectToManualDisconnect) {
    // Capturing starts before the connect, since the expected terminal output begins with its
    // "[VPN] connecting" line.
    LogCapture log;
    preserved->setEnableIKS(true);
    auto kyrel = makeKyrel();
    const sdk::KyrelConnectionDetails details = berlinDetails();
    fake->connectScript = sdk::fake::FakeKyrelManager::connectsWith(details);
    bool accepted = false;
    kyrel->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::Country,
                   lastConnection(country("DE", "Germany")), true,
                   [&](std::optional<Error> e) { accepted = !e; });
    // The connected location is what broadcasts "FetchIP" and schedules the kill switch. It is
    // sent once in this test and not after the redial, which is why one "FetchIP" and one "enable"
    // are expected at the end.
    fake->emitConnectedLocation(berlinLocation(), std::nullopt);
    fake->emitPackets(600, 100);
    fake->emitPackets(1000, 400);
    settle();
    EXPECT_TRUE(accepted);
    // Read now because the reconnect replaces the stored id. The later comparison against this
    // copy is what shows that the redial counts as a new attempt.
    const QString firstId = onGoingConnectionId(*defaults).value_or(QString());

    // The kill switch waits a second, then goes up for the connected server.
    EXPECT_EQ(timer.delays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    EXPECT_TRUE(firewall->calls().isEmpty());
    // Nothing scheduled runs until the test fires it. No firewall call before this line and one
    // after it prove that the rules come from the delayed step and not from the callback itself.
    timer.fireAll();
    EXPECT_EQ(firewall->calls(), QStringList{"enable 203.0.0.2 UDP"});

    // The tunnel drops: reported, then redialled with a new attempt id.
    sdk::KyrelConnectionDetails drop = details;
    // Type 0 without the manual or cancelled flag is treated as a drop and leads to a reconnect,
    // as type 3 does in a later test. Types 1 and 2 are ordinary endings and do not.
    drop.disconnectionType = 0;
    fake->setStatusForTest(sdk::StatusDisconnected);
    fake->emitDidDisconnect(drop);
    settle();
    EXPECT_EQ(fake->calls().count("reconnectVPN"), 1);
    EXPECT_FALSE(fake->doCheckInternetConnectivity());
    EXPECT_NE(onGoingConnectionId(*defaults), firstId);
    // The reconnect changes who initiated the stored connection but keeps its server, so the
    // redial still goes to Germany.
    EXPECT_EQ(storedLastConnection(*defaults)->connectionInitiatedBy, QStringLiteral("AutoReconnect"));
    EXPECT_EQ(storedLastConnection(*defaults)->server->name(), QStringLiteral("Germany"));

    // The redial comes up; the new connection's traffic counts from zero.
    fake->connectsWith(details)(*fake);
    // These totals are below the last ones of the old tunnel. If 1000/400 had been kept as a base,
    // 300/50 would come out as -700/-350; the expected report is 300/50 unchanged.
    fake->emitPackets(300, 50);
    fake->emitPackets(500, 90);
    settle();

    // The user disconnects.
    sdk::KyrelConnectionDetails manual = details;
    // Both the type and the flag are set for the user's own disconnection. The flag shows up as
    // manualDisconnection in the last state, and the stored manual-disconnection counter ends at
    // 1.
    manual.disconnectionType = 1;
    manual.isDisconnectedManually = true;
    fake->setStatusForTest(sdk::StatusDisconnected);
    fake->emitDidDisconnect(manual);
    settle();

    using S = KyrelConnectionState;
    EXPECT_EQ(stateSequence(), (std::vector<S>{S::Connecting, S::Connected, S::Disconnected, S::Connecting,
                                               S::Connected, S::Disconnected}));
    // The terminal: one line per change, none for a repeated state.
    EXPECT_EQ(log.all().filter(QStringLiteral("[VPN]")),
              QStringList({"[VPN] connecting", "[VPN] connected", "[VPN] disconnected", "[VPN] connecting",
                           "[VPN] connected", "[VPN] disconnected"}));
    // The indexes follow the sequence checked above: 1 is the first Connected, 2 the drop and 5
    // the manual disconnection.
    const auto infos = states();
    EXPECT_EQ(infos[1].connectedTo, QStringLiteral("DE"));
    EXPECT_EQ(infos[1].connectedIp, QStringLiteral("203.0.0.2"));
    EXPECT_EQ(infos[1].dialedProtocol, QStringLiteral("UDP"));
    // The chosen and the dialled protocol are reported apart: the user's choice stays "Automatic"
    // while the tunnel itself runs over UDP.
    EXPECT_EQ(infos[1].selectedProtocol, QStringLiteral("Automatic"));
    EXPECT_FALSE(infos[2].manualDisconnection);
    EXPECT_TRUE(infos[5].manualDisconnection);
    EXPECT_EQ(broadcasts("ConnectionEstablished").size(), 2u);
    ASSERT_EQ(broadcasts("FetchIP").size(), 1u);
    EXPECT_EQ(broadcasts("FetchIP")[0].userInfo.value("ip"), QStringLiteral("203.0.0.2"));

    // Dialled here, so the first report is traffic of the new tunnel, not a starting point.
    EXPECT_EQ(traffic(), (std::vector<DataTransmission>{{600, 100}, {1000, 400}, {300, 50}, {500, 90}}));

    // "app_connect" appears once, for the user's request. The redial reports a time to connect and
    // a connection but no second request, and the kill-switch event falls between the drop and the
    // redial.
    EXPECT_EQ(connectionEvents(), QStringList({"app_connect", "app_ttc", "app_connected", "app_disconnected",
                                               "app_block_internet_iks:VPN issue", "app_ttc", "app_connected",
                                               "app_disconnected"}));
    // There is a single "ask" and "disable" pair, and it belongs to the manual disconnection. The
    // drop lifts nothing, so the internet stays blocked while the redial is under way.
    EXPECT_EQ(firewall->calls(), QStringList({"enable 203.0.0.2 UDP", "ask", "disable"}));

    // Stores: the recents got Germany twice, the protocol and counters.
    EXPECT_EQ(recentIds(), QStringList({"DE", "DE"}));
    EXPECT_EQ(preserved->dialedProtocol(), VPNProtocol::UDP);
    EXPECT_EQ(defaults->integerForKey("AppPreference.manualDisconnectionCount"), 1);
    // Two connections came up during the session, but the recommended servers were fetched once.
    EXPECT_EQ(recommendedFetches.load(), 1);
    // This flag is read from the standard defaults and not from the fixture's own store like the
    // values around it.
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey("IsConnectedSuccessfullyOnThisDeviceEver"));
    const QVariant storedConnected = defaults->object("AppPreference.mixpanelConnectedProperties");
    EXPECT_TRUE(storedConnected.isValid());
}

// The delayed step must judge the situation again when it runs, not when it was scheduled. Each
// row connects, changes something during the wait, fires the timer and names the one log line that
// explains why no rules were loaded.
TEST_F(StateListenerTest, KillSwitchGoesUpOnlyForALiveTunnelWithAnAddress) {
    preserved->setEnableIKS(true);
    // No connect callback runs here, so the protocol in the rules comes from this stored value.
    // That is why the expected call ends in "IKEV" although berlinDetails() says UDP.
    preserved->setDialedProtocol(VPNProtocol::IKEv2);
    struct Case {
        const char *name;
        std::optional<sdk::KyrelLocation> location;
        // Set between the location callback and the timer. Scheduling happens while connected in
        // every row, and just the state found at firing time differs.
        int statusWhenTimerFires;
        QStringList expected;
        const char *logged;
    };
    const Case cases[] = {
        {"still connected", berlinLocation(), sdk::StatusConnected, {"enable 203.0.0.2 IKEV"}, nullptr},
        {"disconnected within the second", berlinLocation(), sdk::StatusDisconnected, {}, "no longer up"},
        {"reconnecting within the second", berlinLocation(), sdk::StatusConnecting, {}, "no longer up"},
        {"no address", berlinLocation(std::nullopt), sdk::StatusConnected, {}, "address is unknown"},
        {"no location", std::nullopt, sdk::StatusConnected, {}, "address is unknown"},
        {"another connection up within the second",
         berlinLocation(),
         sdk::StatusConnected,
         {},
         "new attempt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh firewall, listener and log capture per row keep the call lists and line counts
        // from adding up across rows.
        auto fw = std::make_shared<testing::RecordingFirewall>();
        firewall = fw;
        listener = makeListener();
        fake->setDelegate(listener);
        LogCapture log;
        fake->setStatusForTest(sdk::StatusConnected);
        fake->emitConnectedLocation(c.location, std::nullopt);
        settle();
        fake->setStatusForTest(c.statusWhenTimerFires);
        // This row is picked out by its name, so renaming it would drop the step. The status is
        // still connected here; the changed connection id is the sole sign that the timer belongs
        // to an older attempt.
        if (std::string(c.name).starts_with("another"))
            setOnGoingConnectionId(*defaults, QStringLiteral("77.5")); // the next attempt
        timer.fireAll();
        EXPECT_EQ(fw->calls(), c.expected);
        if (c.logged)
            EXPECT_TRUE(log.all().filter(QString::fromLatin1(c.logged)).size() == 1)
                << qPrintable(log.all().join('\n'));
    }
    // Kill switch off: "FetchIP" only, nothing scheduled.
    preserved->setEnableIKS(false);
    // The rows above have already sent broadcasts of their own. Without clearing them, the count
    // of one below would not describe this last connection.
    clearBroadcasts();
    fake->emitConnectedLocation(berlinLocation(), std::nullopt);
    settle();
    EXPECT_TRUE(timer.delays().empty());
    EXPECT_EQ(broadcasts("FetchIP").size(), 1u);
}

// The failure set on the fake hits both the enable and the disable but not the question in
// between. One connect and one disconnect must therefore leave two log lines.
TEST_F(StateListenerTest, FirewallFailuresAreLoggedNotSwallowed) {
    preserved->setEnableIKS(true);
    firewall->failure = Error{"FirewallManager", 1, "nothing listens"};
    LogCapture log;
    fake->setStatusForTest(sdk::StatusConnected);
    fake->emitConnectedLocation(berlinLocation(), std::nullopt);
    settle();
    timer.fireAll();
    sdk::KyrelConnectionDetails done = berlinDetails();
    done.disconnectionType = 1;
    fake->emitDidDisconnect(done);
    settle();
    // The rules say IPSEC and not the UDP of berlinDetails(): after a connected location they use
    // the stored dialled protocol, and in this test no connect callback has stored one before the
    // timer fires.
    EXPECT_EQ(firewall->calls(), QStringList({"enable 203.0.0.2 IPSEC", "ask", "disable"}));
    // One line comes from the failed enable and one from the failed lift. The timer is not fired
    // again after the disconnection, so a repeated lift does not add a third.
    EXPECT_EQ(log.all().filter("nothing listens").size(), 2) << qPrintable(log.all().join('\n'));
}

// With the kill switch on, the rules for the dialled server come before the
// dial; without them there is no dial (the attempt ends with the kill
// switch's own error, or with another user's kill switch's when their rules are
// loaded), and nothing is lifted when a dial fails.
TEST_F(StateListenerTest, KillSwitchRulesComeBeforeTheDial) {
    // A row is one dial: the firewall's answer goes in, and the expected calls, the log line and
    // the refusal come out. The default for the last field means that just the row about another
    // user's rules has to name its own code.
    struct Case {
        const char *name;
        bool setting;
        std::optional<QString> address;
        std::optional<Error> failure;
        QStringList calls;
        const char *logged;
        bool refused;
        // The catalogue's error the user is shown when refused.
        qint64 shown = errors::ErrorCatalogue::kKillSwitchNotReadyCode;
    };
    // The last row is the exception to "no rules, no dial": without a server address there is
    // nothing to write rules for, so no firewall call is made and the dial goes ahead even with
    // the kill switch on.
    const Case cases[] = {
        {"on", true, QStringLiteral("203.0.0.2"), std::nullopt, {"enable 203.0.0.2 TCP"}, nullptr, false},
        {"on, helper missing",
         true,
         QStringLiteral("203.0.0.2"),
         Error{"FirewallManager", 1, "nothing listens"},
         {"enable 203.0.0.2 TCP"},
         "before the dial",
         true},
        {"on, rules of another user",
         true,
         QStringLiteral("203.0.0.2"),
         Error{"FirewallManager", 8, "another user's"},
         {"enable 203.0.0.2 TCP"},
         "before the dial",
         true,
         errors::ErrorCatalogue::kAnotherUsersKillSwitchCode},
        {"off", false, QStringLiteral("203.0.0.2"), std::nullopt, {}, nullptr, false},
        {"no server address", true, std::nullopt, std::nullopt, {}, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preserved->setEnableIKS(c.setting);
        auto fw = std::make_shared<testing::RecordingFirewall>();
        fw->failure = c.failure;
        firewall = fw;
        listener = makeListener();
        LogCapture log;
        sdk::KyrelConnectionDetails details = berlinDetails();
        details.serverIp = c.address;
        details.protocol = sdk::KyrelProtocol::withProtocol(QStringLiteral("TCP"));
        int proceeded = 0;
        std::optional<Error> refusal;
        // The SDK waits for this completion, so it has to come exactly once whatever the outcome.
        // An empty argument lets the dial go on, and an error refuses it.
        listener->kyrelManagerWillDial(details, [&](std::optional<Error> r) {
            ++proceeded;
            refusal = r;
        });
        EXPECT_EQ(proceeded, 1);
        EXPECT_EQ(refusal.has_value(), c.refused);
        EXPECT_EQ(fw->calls(), c.calls);
        if (c.logged) EXPECT_EQ(log.all().filter(QString::fromLatin1(c.logged)).size(), 1);
        // The dial fails (or the SDK ends the refused attempt): the rules stay,
        // and a refusal says the kill switch was not ready.
        clearBroadcasts();
        // A refused attempt comes back with the very error the listener gave. An accepted one
        // fails with an ordinary dial error, which covers both ways an attempt can end after this
        // point.
        listener->kyrelManagerDialErrorReceived(refusal.value_or(Error{"KyrelSDK", 5001, "no answer"}),
                                                details);
        settle();
        // The list is the same as before the dial error: neither "ask" nor "disable" was added, so
        // a failed dial leaves the block in place.
        EXPECT_EQ(fw->calls(), c.calls);
        const auto s = states();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back().state, KyrelConnectionState::UnableToConnect);
        if (c.refused) {
            // The state carries the catalogue's code for the user and not the firewall's own.
            // Firewall code 1 becomes the not-ready error and code 8 the one about another user's
            // rules.
            EXPECT_EQ(s.back().error->code, c.shown);
            // Another user's rules are no kill switch of this user's to mend.
            EXPECT_EQ(s.back().error->action.has_value(),
                      c.shown == errors::ErrorCatalogue::kKillSwitchNotReadyCode);
        } else {
            // An ordinary dial failure must not be presented as a kill-switch problem when the
            // rules loaded well or were not needed.
            EXPECT_NE(s.back().error->code, errors::ErrorCatalogue::kKillSwitchNotReadyCode);
        }
    }
}

// A cancel while the dial's rules are on their way: the lift waits for them,
// or they would land after it and block everything.
TEST_F(StateListenerTest, ACancelDuringTheDialsRulesLiftsThemOnceLoaded) {
    preserved->setEnableIKS(true);
    // The fake records an enable at once but holds back its completion until releaseEnables(),
    // which opens the gap in which the cancel arrives.
    firewall->holdEnables = true;
    int proceeded = 0;
    listener->kyrelManagerWillDial(berlinDetails(), [&](std::optional<Error>) { ++proceeded; });
    sdk::KyrelConnectionDetails cancelled = berlinDetails();
    cancelled.isCancelled = true;
    fake->emitDidDisconnect(cancelled);
    settle();
    // At this point neither "ask" nor "disable" may appear, although the cancel has been handled.
    // The lift is remembered and waits for the pending enable.
    EXPECT_EQ(firewall->calls(), QStringList{"enable 203.0.0.2 UDP"});
    firewall->releaseEnables();
    // The completion still runs once after the cancel, so the SDK is not left waiting for an
    // answer. The lift then follows in the normal order, question first.
    EXPECT_EQ(proceeded, 1);
    EXPECT_EQ(firewall->calls(), QStringList({"enable 203.0.0.2 UDP", "ask", "disable"}));
}

// With the kill switch on, a connection request that must ask the inventory
// service first lets only the service through (without the rules it is not
// asked); the dial's rules replace them; when the service cannot be reached
// they stay (the failure offers the way back), and a cancel while they are on
// their way lifts them once loaded.
TEST_F(StateListenerTest, KillSwitchLetsOnlyTheInventoryThroughBeforeTheDial) {
    // One IPv4 and one IPv6 endpoint, both from ranges reserved for documentation. The expected
    // call lists them in this order with address, protocol and port, so losing either one or
    // swapping them fails the comparison.
    const QList<sdk::KillSwitchEndpoint> inventory{{"192.0.2.10", "TCP", 443}, {"2001:db8::10", "TCP", 443}};
    const QString early = QStringLiteral("enable only 192.0.2.10 TCP 443, 2001:db8::10 TCP 443");
    // The log text is checked just where a row names one. A row that ends before the dial expects
    // a single firewall call, as nothing replaces the early rules.
    struct Case {
        const char *name;
        bool setting;
        std::optional<Error> failure;
        bool dials; // the inventory answered, the dial follows
        QStringList calls;
        const char *logged;
    };
    const Case cases[] = {
        {"on, then the dial", true, std::nullopt, true, {early, "enable 203.0.0.2 UDP"}, nullptr},
        {"on, the inventory unreachable", true, std::nullopt, false, {early}, nullptr},
        {"on, helper missing",
         true,
         Error{"FirewallManager", 1, "nothing listens"},
         false,
         {early},
         "before the inventory"},
        {"off", false, std::nullopt, true, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preserved->setEnableIKS(c.setting);
        auto fw = std::make_shared<testing::RecordingFirewall>();
        fw->failure = c.failure;
        firewall = fw;
        listener = makeListener();
        LogCapture log;
        int proceeded = 0;
        std::optional<Error> refusal;
        listener->kyrelManagerWillReachInventory(inventory, [&](std::optional<Error> r) {
            ++proceeded;
            refusal = r;
        });
        EXPECT_EQ(proceeded, 1);
        // Without the rules nothing is asked: the attempt ends there.
        EXPECT_EQ(refusal.has_value(), c.failure.has_value());
        // The refusal carries the SDK's own not-ready code, not code 1 of the firewall's error, so
        // the SDK can recognise it without knowing the firewall's codes.
        if (refusal) EXPECT_EQ(refusal->code, sdk::KyrelErrorCode::kKillSwitchNotReady);
        // If the inventory answered, the dial adds its own "enable" as the second call. Otherwise
        // the attempt ends with an error and no connection details, and the call list must stay as
        // it was.
        if (c.dials)
            listener->kyrelManagerWillDial(berlinDetails(), [&](std::optional<Error>) { ++proceeded; });
        else
            listener->kyrelManagerDialErrorReceived(Error{"KyrelSDK", 5008, "no inventory"}, std::nullopt);
        settle();
        EXPECT_EQ(fw->calls(), c.calls);
        if (c.logged) EXPECT_EQ(log.all().filter(QString::fromLatin1(c.logged)).size(), 1);
    }

    preserved->setEnableIKS(true);
    // The same gap as in the cancel test above, but for the early rules. The listener is rebuilt
    // for the new firewall and set as delegate again, because the cancel reaches it through the
    // fake.
    auto held = std::make_shared<testing::RecordingFirewall>();
    held->holdEnables = true;
    firewall = held;
    listener = makeListener();
    fake->setDelegate(listener);
    int proceeded = 0;
    listener->kyrelManagerWillReachInventory(inventory, [&](std::optional<Error>) { ++proceeded; });
    sdk::KyrelConnectionDetails cancelled = berlinDetails();
    cancelled.isCancelled = true;
    fake->emitDidDisconnect(cancelled);
    settle();
    EXPECT_EQ(held->calls(), QStringList{early});
    held->releaseEnables();
    EXPECT_EQ(proceeded, 1);
    // The lift follows the held enable without any dial in between, so a cancel during the
    // inventory step also ends with the block gone.
    EXPECT_EQ(held->calls(), QStringList({early, "ask", "disable"}));
}

// A drop is redialled when auto-reconnect is on, the network is reachable, the server is not a
// dedicated IP and WireGuard is not combined with the kill switch. Each refusing row breaks one of
// these conditions.
TEST_F(StateListenerTest, DropsReconnectOnlyWhenTheyMay) {
    struct Case {
        const char *name;
        bool autoReconnect, reachable, killSwitch;
        VPNProtocol protocol;
        bool dedicated;
        bool reconnects;
        // The event is tracked just with the kill switch on. The reason is "VPN issue" when
        // auto-reconnect is on and the network is there, and "Internet issue" when either is
        // missing, so a reachable network with auto-reconnect off also gives the latter.
        const char *iksReason; // nullptr: none tracked
        bool unableToConnect;
    };
    const Case cases[] = {
        {"plain drop", true, true, false, VPNProtocol::UDP, false, true, nullptr, false},
        {"kill switch", true, true, true, VPNProtocol::UDP, false, true, "VPN issue", false},
        {"wireguard with kill switch", true, true, true, VPNProtocol::WireGuard, false, false, "VPN issue",
         true},
        {"dedicated ip", true, true, false, VPNProtocol::UDP, true, false, nullptr, false},
        {"auto-reconnect off", false, true, true, VPNProtocol::UDP, false, false, "Internet issue", false},
        {"no network", true, false, true, VPNProtocol::UDP, false, false, "Internet issue", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        analyticsClient->clear();
        clearBroadcasts();
        // The fake counts calls over the whole test, so each row compares with the count it
        // started from.
        const int reconnectsBefore = int(fake->calls().count("reconnectVPN"));
        preserved->setAutoReconnectOnConnectionDrop(c.autoReconnect);
        preserved->setEnableIKS(c.killSwitch);
        // With the automatic choice off, the row's selected protocol is the one that counts. The
        // WireGuard row depends on this.
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(c.protocol);
        reachable = c.reachable;
        auto server = c.dedicated
                          ? inventory::Server::make("d", inventory::ServerType::DedicatedIp, "DE", "Mine")
                          : country("DE", "Germany");
        foundation::LastConnection before = lastConnection(server);
        // This identifier and the id "5.5" below are known starting values. A reconnect empties
        // the first and replaces the second, and a drop that is not redialled must leave both
        // alone.
        before.nasIdentifier = QStringLiteral("nas-1");
        storeLastConnection(*defaults, before);
        setOnGoingConnectionId(*defaults, QStringLiteral("5.5"));

        sdk::KyrelConnectionDetails drop = berlinDetails();
        drop.disconnectionType = 3;
        fake->emitDidDisconnect(drop);
        settle();

        EXPECT_EQ(int(fake->calls().count("reconnectVPN")) - reconnectsBefore, c.reconnects ? 1 : 0);
        const auto after = storedLastConnection(*defaults);
        // Only a reconnect that starts is recorded as one, with a new id.
        EXPECT_EQ(after->connectionInitiatedBy,
                  c.reconnects ? QStringLiteral("AutoReconnect") : QStringLiteral("User"));
        EXPECT_EQ(after->nasIdentifier, c.reconnects ? QString("") : QString("nas-1"));
        EXPECT_EQ(onGoingConnectionId(*defaults) != QStringLiteral("5.5"), c.reconnects);
        const auto iks = analyticsClient->last("app_block_internet_iks");
        EXPECT_EQ(iks.has_value(), c.iksReason != nullptr);
        if (iks && c.iksReason) EXPECT_EQ(iks->properties.value("reason"), QString::fromLatin1(c.iksReason));
        const auto s = states();
        ASSERT_FALSE(s.empty());
        // The WireGuard row gets two states: the drop is reported first as Disconnected and then
        // followed by UnableToConnect, so the user learns why nothing redials. In the other rows
        // the last state is still Disconnected.
        EXPECT_EQ(s.front().state, KyrelConnectionState::Disconnected);
        EXPECT_EQ(s.back().state, c.unableToConnect ? KyrelConnectionState::UnableToConnect
                                                    : KyrelConnectionState::Disconnected);
        if (c.unableToConnect) EXPECT_EQ(s.back().error, AppError::wireGuardKillSwitchError());
    }
}

// The helper dies while it is asked whether rules are loaded, or while it
// lifts them, after a disconnection: an error is no answer, so the question or
// the lift goes again a second later (a fresh helper answers), and when that
// fails too the user is told and offered the way back. Another user's rules
// are an answer: nothing of ours to lift, nothing to tell.
TEST_F(StateListenerTest, AQuestionOrALiftTheHelperDiedUnderIsRetriedThenTheUserIsAsked) {
    preserved->setEnableIKS(true);
    const struct {
        const char *name;
        // How many of the next questions or lifts fail before the fake works again. With 1 the
        // retry succeeds, and with 2 the retry fails as well.
        int failingAsks, failingDisables;
        Error askError;
        // The firewall calls before and after the timer fires; the second list includes the first.
        // Equal lists mean that no retry is expected. When the question fails twice, "ask" becomes
        // "ask", "ask" and no lift follows, since it is still unknown whether rules are loaded.
        QStringList first, afterRetry;
        bool told;
        qsizetype warnings; // every failure leaves its line; another user's rules are none
    } cases[] = {
        {"lift fails once", 0, 1, {}, {"ask", "disable"}, {"ask", "disable", "disable"}, false, 1},
        {"lift fails twice", 0, 2, {}, {"ask", "disable"}, {"ask", "disable", "disable"}, true, 2},
        {"question fails once",
         1,
         0,
         {"FirewallManager", 2, "The firewall helper closed the connection."},
         {"ask"},
         {"ask", "ask", "disable"},
         false,
         1},
        {"question fails twice",
         2,
         0,
         {"FirewallManager", 1, "Nothing listens on the helper's socket."},
         {"ask"},
         {"ask", "ask"},
         true,
         2},
        {"another user's rules",
         1,
         0,
         {"FirewallManager", 8, "The kill-switch rules loaded are another user's."},
         {"ask"},
         {"ask"},
         false,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto fw = std::make_shared<testing::RecordingFirewall>();
        fw->failingDisables = c.failingDisables;
        fw->failingAsks = c.failingAsks;
        fw->askError = c.askError;
        firewall = fw;
        listener = makeListener();
        fake->setDelegate(listener);
        clearBroadcasts();
        LogCapture log;
        sdk::KyrelConnectionDetails done = berlinDetails();
        done.disconnectionType = 1;
        fake->emitDidDisconnect(done);
        settle();
        EXPECT_EQ(fw->calls(), c.first);
        // Derived from the two lists, so a row cannot state a retry that its calls contradict.
        const bool retried = c.first != c.afterRetry;
        EXPECT_EQ(timer.delays(), retried
                                      ? std::vector<std::chrono::milliseconds>{StateListener::kLiftRetryDelay}
                                      : std::vector<std::chrono::milliseconds>{});
        timer.fireAll();
        settle();
        EXPECT_EQ(fw->calls(), c.afterRetry);
        EXPECT_EQ(broadcasts(QString::fromLatin1(notifications::kKillSwitchLiftFailed)).size(),
                  c.told ? 1u : 0u);
        // One retry is the limit: after the second failure nothing more is scheduled and the
        // broadcast takes over.
        EXPECT_TRUE(timer.delays().empty());
        EXPECT_EQ(log.all().filter(QStringLiteral("not lifted")).size(), c.warnings);
    }
}

// "Resume Internet" in the kill-switch dialog while a dropped connection is
// being retried: the retries end (one under way is cancelled), so no retry's
// rules block the internet again; 60 s of the back-off's clock later the
// internet is still open.
TEST_F(StateListenerTest, ResumingTheInternetEndsTheRetries) {
    preserved->setEnableIKS(true);
    preserved->setAutoReconnectOnConnectionDrop(true);
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    const auto reconnects = [this] { return int(fake->calls().count("reconnectVPN")); };
    // The first pass resumes while the retry still waits on its timer, the second while the retry
    // is dialling. Just the second has an attempt to cancel.
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "a retry dialling" : "a retry scheduled");
        auto fw = std::make_shared<testing::RecordingFirewall>();
        firewall = fw;
        listener = makeListener();
        fake->setDelegate(listener);
        sdk::KyrelConnectionDetails drop = berlinDetails();
        drop.disconnectionType = 0;
        fake->emitDidDisconnect(drop);
        settle();
        const int afterDrop = reconnects();
        // The reconnect's dial loads its rules and fails: a retry is scheduled.
        listener->kyrelManagerWillDial(berlinDetails(), [](std::optional<Error>) {});
        fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
        settle();
        // An assertion that ends the test: without a scheduled retry the rest would pass without
        // having shown anything.
        ASSERT_TRUE(listener->autoReconnectScheduled());
        if (underWay) {
            timer.fireAll(); // the retry starts and dials
            ASSERT_EQ(reconnects(), afterDrop + 1);
            // The status is set by hand so that the listener finds an attempt under way and has a
            // reason to call cancelVPN.
            fake->setStatusForTest(sdk::StatusConnecting);
        }
        const int cancelsBefore = int(fake->calls().count("cancelVPN"));

        // The dialog's second button.
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(notifications::kInternetResumed));
        // The notification ends the retrying, and the lift is a call of its own. The test makes
        // both, in this order, so no retry can bring the rules back after the lift.
        fw->disableFirewall([](Status) {});
        EXPECT_FALSE(listener->autoReconnectWanted());
        EXPECT_EQ(int(fake->calls().count("cancelVPN")) - cancelsBefore, underWay ? 1 : 0);
        fake->setStatusForTest(sdk::StatusDisconnected);

        // Both baselines are taken after the lift, so the loop below can compare against the state
        // right after the resume.
        const QStringList lifted = fw->calls();
        const int reconnectsAtResume = reconnects();
        std::chrono::milliseconds elapsed{0};
        // Stands in for a minute of waiting. Everything due is fired together and the longest
        // delay is counted: a leftover 2 s retry gives 2 s, and a chain that kept going would be
        // followed until 60 s had passed. The loop ends early when nothing is scheduled.
        while (elapsed < std::chrono::seconds(60)) {
            const auto due = timer.delays();
            if (due.empty()) break;
            elapsed += *std::max_element(due.begin(), due.end());
            timer.fireAll();
            settle();
        }
        EXPECT_EQ(reconnects(), reconnectsAtResume) << "a retry came after the internet was resumed";
        EXPECT_EQ(fw->calls(), lifted) << "rules came back after the internet was resumed";
        // The one "enable" is from the failed reconnect's dial. The filter does not match
        // "disable", as that word does not contain "enable".
        EXPECT_EQ(fw->calls().filter(QStringLiteral("enable")).size(), 1);
    }
}

// The SDK keeps a failed reconnect's block (traffic stays inside the dead
// tunnel) only while a retry is to come: a dial error after which none is
// scheduled tells it so, one with a retry scheduled or one that only says an
// attempt is under way does not.
TEST_F(StateListenerTest, OnlyARetryToComeKeepsAFailedReconnectsBlock) {
    // The call endReconnectHold is how the SDK learns that no retry will come. Each row sends one
    // dial error and checks whether that call was made.
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    struct Case {
        const char *name;
        bool drop;               // a drop made the connection wanted first
        bool autoReconnectAtError;
        int code;
        bool kept;
    };
    const Case cases[] = {
        {"a retry is scheduled", true, true, 5003, true},
        {"auto-reconnect turned off during the reconnect", true, false, 5003, false},
        {"a refused password", true, true, sdk::KyrelErrorCode::kAuthenticationFailed, false},
        {"a reconnect nobody wanted (Try Again)", false, true, 5003, false},
        {"an attempt already under way", true, true, sdk::KyrelErrorCode::kAlreadyConnecting, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new listener starts without a wanted connection. The row without a drop needs this,
        // since the rows before it leave one wanted.
        listener = makeListener();
        fake->setDelegate(listener);
        preserved->setAutoReconnectOnConnectionDrop(true);
        if (c.drop) {
            sdk::KyrelConnectionDetails drop = berlinDetails();
            drop.disconnectionType = 0;
            fake->emitDidDisconnect(drop);
            settle();
            ASSERT_TRUE(listener->autoReconnectWanted());
        }
        // Set after the drop and before the error. Off from the start, the drop would not have
        // made the connection wanted, and the second row would test something else.
        preserved->setAutoReconnectOnConnectionDrop(c.autoReconnectAtError);
        const auto ended = [this] { return int(fake->calls().count("endReconnectHold")); };
        const int before = ended();
        fake->emitDialError(sdk::kyrelError(c.code, "failed"), berlinDetails());
        settle();
        EXPECT_EQ(ended() - before, c.kept ? 0 : 1);
        // The hold can be kept for two reasons. With code 5003 a retry is scheduled, but with an
        // attempt already under way nothing is, as that attempt will bring its own result.
        EXPECT_EQ(listener->autoReconnectScheduled(), c.kept && c.code == 5003);
    }
}

// A drop the user did not ask for keeps the connection wanted: failed
// reconnects are retried later and later, a retry made stale does nothing, and
// a connection or the user's own request ends the retrying.
TEST_F(StateListenerTest, FailedReconnectsAreRetriedWithBackOffUntilConnected) {
    preserved->setAutoReconnectOnConnectionDrop(true);
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    const auto reconnects = [this] { return int(fake->calls().count("reconnectVPN")); };
    sdk::KyrelConnectionDetails drop = berlinDetails();
    drop.disconnectionType = 0;
    fake->emitDidDisconnect(drop);
    settle();
    // The first reconnect follows the drop at once without a timer. The back-off starts with the
    // first failure.
    ASSERT_EQ(reconnects(), 1);
    EXPECT_TRUE(listener->autoReconnectWanted());
    EXPECT_FALSE(listener->autoReconnectScheduled());

    using std::chrono::milliseconds;
    // The delay doubles from 2 s: 4, 8, 16, 32. The next step would be 64 s, which the limit cuts
    // to 60 s, and the repeated last entry shows that it stays there.
    const std::vector<milliseconds> expected{milliseconds(2000),  milliseconds(4000),  milliseconds(8000),
                                             milliseconds(16000), milliseconds(32000), milliseconds(60000),
                                             milliseconds(60000)};
    for (size_t i = 0; i < expected.size(); ++i) {
        fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
        settle();
        ASSERT_EQ(timer.delays(), std::vector<milliseconds>{expected[i]}) << i;
        EXPECT_TRUE(listener->autoReconnectScheduled());
        // The broadcast still says what happened.
        EXPECT_EQ(states().back().state, KyrelConnectionState::UnableToConnect);
        // A marker that is easy to recognise: if the retry did not create an id of its own, "old"
        // would still be stored after the timer fires.
        setOnGoingConnectionId(*defaults, QStringLiteral("old"));
        timer.fireAll();
        // The drop's own reconnect plus one per fired timer: for i = 0 that is 2, and for i = 6 it
        // is 8.
        EXPECT_EQ(reconnects(), int(i) + 2);
        EXPECT_FALSE(listener->autoReconnectScheduled());
        EXPECT_NE(onGoingConnectionId(*defaults), QStringLiteral("old")) << "a new attempt id";
        EXPECT_EQ(storedLastConnection(*defaults)->connectionInitiatedBy, QStringLiteral("AutoReconnect"));
    }

    // Back up: the next failure is the user's own and is not retried.
    fake->emitDidConnect(berlinDetails());
    fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
    settle();
    // The successful connection cleared the wish to reconnect, so the same error code that
    // scheduled a retry above now schedules nothing.
    EXPECT_TRUE(timer.delays().empty());
    EXPECT_FALSE(listener->autoReconnectWanted());

    // A retry that was scheduled before the user asked for another location
    // does nothing when it comes due; so does one after a cancel.
    for (const bool cancel : {false, true}) {
        fake->emitDidDisconnect(drop);
        settle();
        fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
        settle();
        ASSERT_EQ(timer.delays().size(), 1u);
        EXPECT_EQ(timer.delays().front(), milliseconds(2000)) << "the back-off starts again";
        // A cancel reaches the listener as a disconnection with the cancelled flag, a new request
        // as a notification that carries the chosen server. Both have to make the pending retry
        // stale.
        if (cancel) {
            sdk::KyrelConnectionDetails cancelled = berlinDetails();
            cancelled.isCancelled = true;
            fake->emitDidDisconnect(cancelled);
            settle();
        } else {
            platform::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(notifications::kConnectionRequested), country("FR", "France"));
        }
        const int before = reconnects();
        // The timer is fired even though the retry is no longer wanted. Whether it was removed or
        // does nothing when due, the reconnect count must not move.
        timer.fireAll();
        EXPECT_EQ(reconnects(), before);
        EXPECT_FALSE(listener->autoReconnectWanted());
    }

    // Turning auto-reconnect off stops a retry that is already scheduled.
    fake->emitDidDisconnect(drop);
    settle();
    fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
    settle();
    // Turned off after the retry was scheduled and before it is due, so the retry must not act on
    // the setting as it was at scheduling time.
    preserved->setAutoReconnectOnConnectionDrop(false);
    const int before = reconnects();
    timer.fireAll();
    EXPECT_EQ(reconnects(), before);
    EXPECT_FALSE(listener->autoReconnectWanted());
}

// A password the server refuses on a reconnect ends the retries at once: one
// broadcast, the "Password Changed" flag (its dialog asks to log in again),
// and neither a retry nor the network's return dials again.
TEST_F(StateListenerTest, ARefusedPasswordOnAReconnectStopsTheRetriesAndSaysSo) {
    preserved->setAutoReconnectOnConnectionDrop(true);
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    const auto reconnects = [this] { return int(fake->calls().count("reconnectVPN")); };
    int passwordChangedPosts = 0;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kPasswordChanged),
        [&](const platform::Notification &n) {
            // Only a post that carries a true flag is counted. One without a bool or with false is
            // ignored, so the expected 1 means the dialog is asked for exactly once.
            const auto *flag = n.objectAs<bool>();
            if (flag && *flag) ++passwordChangedPosts;
        });
    sdk::KyrelConnectionDetails drop = berlinDetails();
    drop.disconnectionType = 0;
    fake->emitDidDisconnect(drop);
    settle();
    ASSERT_EQ(reconnects(), 1);

    // A refused login differs from the 5003 used elsewhere: trying the same password again cannot
    // succeed, so this failure is not one to retry.
    fake->emitDialError(sdk::kyrelError(sdk::KyrelErrorCode::kAuthenticationFailed, "refused"), berlinDetails());
    settle();
    EXPECT_TRUE(timer.delays().empty()) << "no retry is scheduled";
    EXPECT_FALSE(listener->autoReconnectWanted());
    EXPECT_TRUE(preserved->passwordChanged());
    EXPECT_EQ(passwordChangedPosts, 1);
    EXPECT_EQ(states().back().state, KyrelConnectionState::UnableToConnect);
    // Both triggers that could dial again, the network's return and a due timer, are tried in
    // turn. The count stays at the drop's single reconnect.
    listener->networkReturned();
    timer.fireAll();
    settle();
    EXPECT_EQ(reconnects(), 1);
}

// Without a network the wanted connection waits for it; its return reconnects
// at once (also when a retry came due while it was away), unless something is
// already under way.
TEST_F(StateListenerTest, TheNetworkComingBackReconnectsAWantedConnection) {
    preserved->setAutoReconnectOnConnectionDrop(true);
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    const auto reconnects = [this] { return int(fake->calls().count("reconnectVPN")); };
    // Sends just the report. What the listener finds when it checks the network itself is the
    // fixture's reachable flag, so the test sets that flag before each report.
    const auto networkReport = [](bool up) {
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("NetworkReachabilityChangedNotification"),
            QVariantMap{{QStringLiteral("reachable"), up}});
    };
    sdk::KyrelConnectionDetails drop = berlinDetails();
    drop.disconnectionType = 0;

    reachable = false;
    fake->emitDidDisconnect(drop);
    settle();
    EXPECT_EQ(reconnects(), 0);
    // The drop is remembered although nothing was dialled. This remembered wish is what the
    // network's return acts on later.
    EXPECT_TRUE(listener->autoReconnectWanted());
    networkReport(false);
    EXPECT_EQ(reconnects(), 0);
    reachable = true;
    networkReport(true);
    EXPECT_EQ(reconnects(), 1);

    // The reconnect fails while the network goes away again: the retry that
    // comes due waits, and the network's return starts it.
    fake->emitDialError(sdk::kyrelError(5003, "no answer"), berlinDetails());
    settle();
    reachable = false;
    // The retry comes due without a network and starts nothing, yet the connection stays wanted,
    // or the later report could not bring it back.
    timer.fireAll();
    EXPECT_EQ(reconnects(), 1);
    reachable = true;
    // With an attempt in progress the report must not start a second one. Once the status is
    // disconnected again, the same report reconnects and the count goes from 1 to 2.
    fake->setStatusForTest(sdk::StatusConnecting);
    networkReport(true);
    EXPECT_EQ(reconnects(), 1) << "something is already under way";
    fake->setStatusForTest(sdk::StatusDisconnected);
    networkReport(true);
    EXPECT_EQ(reconnects(), 2);

    // Connected: a later network report changes nothing here.
    fake->emitDidConnect(berlinDetails());
    settle();
    networkReport(true);
    EXPECT_EQ(reconnects(), 2);

    // Without auto-reconnect nothing is wanted, network or not.
    preserved->setAutoReconnectOnConnectionDrop(false);
    // The drop happens without a network again, as at the start of the test, but with
    // auto-reconnect off. The returning network must now leave the count at 2.
    reachable = false;
    fake->emitDidDisconnect(drop);
    settle();
    reachable = true;
    networkReport(true);
    EXPECT_EQ(reconnects(), 2);
    EXPECT_FALSE(listener->autoReconnectWanted());
}

// None of these endings may lead to a reconnect. The rows differ in whether the loaded rules are
// lifted and whether the exclusion list for switching servers survives.
TEST_F(StateListenerTest, OrdinaryAndCancelledDisconnections) {
    struct Case {
        const char *name;
        qint64 type;
        bool cancelled;
        // False just for the two rows in which another connection replaces this one: the list is
        // kept for the switch and emptied in every other ending.
        bool exclusionsEmptied;
        QStringList firewallCalls;
        const char *event;
        bool setting = true;
        // The fake's answer to "ask". With false the calls stop after the question, since there is
        // nothing to lift.
        bool rulesLoaded = true;
    };
    // The cancelled row has type 0, which alone would count as a drop; the cancelled flag takes
    // precedence and no reconnect follows. A replaced connection keeps its rules while the kill
    // switch is on but lifts them when the setting is off.
    const Case cases[] = {
        {"asked for", 1, false, true, {"ask", "disable"}, "app_disconnected"},
        // The replacing connection brings its rules before its dial.
        {"replaced", 2, false, false, {}, "app_disconnected"},
        {"replaced, kill switch off", 2, false, false, {"ask", "disable"}, "app_disconnected", false},
        // The rules came with the dial.
        {"cancelled attempt", 0, true, true, {"ask", "disable"}, "app_cancelled"},
        // A logout turns the setting off before it disconnects: the loaded rules still go.
        {"setting turned off first", 1, false, true, {"ask", "disable"}, "app_disconnected", false},
        {"no rules loaded", 1, false, true, {"ask"}, "app_disconnected", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preserved->setEnableIKS(c.setting);
        auto fw = std::make_shared<testing::RecordingFirewall>();
        fw->enabled = c.rulesLoaded;
        firewall = fw;
        listener = makeListener();
        fake->setDelegate(listener);
        clearBroadcasts();
        // Puts something in the list first, so that a row can tell an emptied list from one that
        // was empty from the start.
        app->setExculdedIdentifiersForSwitchServer(QStringList{"x"});
        setOnGoingConnectionId(*defaults, QStringLiteral("9.5"));
        const int reconnectsBefore = int(fake->calls().count("reconnectVPN"));
        sdk::KyrelConnectionDetails d = berlinDetails();
        d.disconnectionType = c.type;
        d.isCancelled = c.cancelled;
        fake->emitDidDisconnect(d);
        settle();
        EXPECT_EQ(defaults->stringArrayForKey("AppPreference.exculdedIdentifiersForSwitchServer")
                      .value_or(QStringList{})
                      .isEmpty(),
                  c.exclusionsEmptied);
        EXPECT_EQ(fw->calls(), c.firewallCalls);
        EXPECT_EQ(int(fake->calls().count("reconnectVPN")), reconnectsBefore);
        EXPECT_EQ(analyticsClient->names().last(), QString::fromLatin1(c.event));
        const auto s = states();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].state, KyrelConnectionState::Disconnected);
        EXPECT_EQ(s[0].cancelled, c.cancelled);
        if (c.cancelled) {
            // A cancelled attempt stores its connection id as the last one for feedback. Its state
            // names no country, because the attempt did not end in a connection.
            EXPECT_EQ(defaults->stringForKey("AppPreference.lastFeedbackConnectionId"),
                      QStringLiteral("9.5"));
            EXPECT_EQ(s[0].connectedTo, std::nullopt);
        }
    }
}

// The rows share one store and build on each other, so their order matters. The recents grow from
// empty to "FR" and later "FR", "FR", and the last row relies on the UDP stored by the row before
// it.
TEST_F(StateListenerTest, ConnectedStoresTheRecordAndKeepsDedicatedIpsOutOfRecents) {
    struct Case {
        const char *name;
        std::optional<foundation::LastConnection> stored;
        QString protocolText;
        QStringList recents;
        VPNProtocol dialedAfter;
    };
    auto dedicated = inventory::Server::make("d", inventory::ServerType::DedicatedIp, "DE", "Mine");
    const Case cases[] = {
        {"no stored record", std::nullopt, "TCP", {}, VPNProtocol::TCP},
        {"country", lastConnection(country("FR", "France")), "UDP", {"FR"}, VPNProtocol::UDP},
        {"dedicated ip",
         lastConnection(dedicated, SelectedInterface::DedicatedIp, ConnectVia::DedicatedIp),
         "UDP",
         {"FR"},
         VPNProtocol::UDP},
        // An unknown dialled protocol leaves the stored one alone.
        {"unknown protocol", lastConnection(country("FR", "France")), "SSTP", {"FR", "FR"}, VPNProtocol::UDP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the first row this stores an empty value, so the connect callback finds no record and
        // has to create one.
        storeLastConnection(*defaults, c.stored);
        sdk::KyrelConnectionDetails d = berlinDetails();
        d.protocol = sdk::KyrelProtocol::withProtocol(c.protocolText);
        d.isDialedWithQuantumResistantServer = true;
        fake->emitDidConnect(d);
        settle();
        const auto record = storedLastConnection(*defaults);
        ASSERT_TRUE(record);
        // The values of a record made from nothing. Its server has an empty id, which fits with
        // the recents staying empty in that row.
        if (!c.stored) {
            EXPECT_EQ(record->selectedInterface, QStringLiteral("Recommended"));
            EXPECT_EQ(record->connectVia, QStringLiteral("Country"));
            EXPECT_EQ(record->selectedInterfaceScreen, QStringLiteral("Dashboard"));
            EXPECT_EQ(record->connectionInitiatedBy, QStringLiteral("User"));
            EXPECT_EQ(record->server->id(), QString());
        }
        EXPECT_EQ(record->nasIdentifier, QStringLiteral("nas-1"));
        EXPECT_TRUE(record->dialedWithQRServer);
        EXPECT_EQ(recentIds(), c.recents);
        EXPECT_EQ(preserved->dialedProtocol(), c.dialedAfter);
    }
}

TEST_F(StateListenerTest, ErrorCallbacksPostTrackAndSwallowWhatIsNoFailure) {
    setOnGoingConnectionId(*defaults, QStringLiteral("3.5"));
    // A marker for the swallowed errors: they must leave "old" in place, while the real dial error
    // further down replaces it with the current id "3.5".
    defaults->setString("AppPreference.lastFeedbackConnectionId", "old");
    // Already connected / connecting: not a failure.
    for (const int code : {5104, 5043}) {
        fake->emitDialError(sdk::kyrelError(code, "x"), berlinDetails());
        settle();
    }
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(analyticsClient->events().empty());
    EXPECT_EQ(defaults->stringForKey("AppPreference.lastFeedbackConnectionId"), QStringLiteral("old"));

    // A redial: post first, then track, both with the redial set.
    fake->emitRedialing(berlinDetails(), sdk::kyrelError(5003, "server failed"));
    // A redial report without details is dropped entirely, so the count below stays at one state
    // and one event.
    fake->emitRedialing(std::nullopt, sdk::kyrelError(5003, "ignored"));
    settle();
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].state, KyrelConnectionState::Redialing);
    EXPECT_EQ(states()[0].error, AppError::lookup(5003, false));
    const auto redialPost = broadcasts("KyrelVPNStateNotification")[0].userInfo;
    EXPECT_EQ(redialPost.value("kyrel_inner_exception_code"), 5003);
    // A redial goes on by itself, so its error is marked as not shown. The dial error below ends
    // the attempt and is marked as shown.
    EXPECT_EQ(redialPost.value("shown"), false);
    EXPECT_EQ(analyticsClient->names(), QStringList{"app_utc"});

    // A dial error without details or error: generic error, placeholder values.
    fake->emitDialError(std::nullopt, std::nullopt);
    settle();
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[1].state, KyrelConnectionState::UnableToConnect);
    // Without an SDK error the lookup uses code 0 and gives the generic error, while the posted
    // exception code is -1 with an empty message. The number of attempts falls back to the text
    // "1".
    EXPECT_EQ(states()[1].error, AppError::lookup(0, true));
    const auto dialPost = broadcasts("KyrelVPNStateNotification")[1].userInfo;
    EXPECT_EQ(dialPost.value("connection_attempts"), QStringLiteral("1"));
    EXPECT_EQ(dialPost.value("shown"), true);
    EXPECT_EQ(dialPost.value("kyrel_inner_exception_code"), -1);
    EXPECT_EQ(dialPost.value("kyrel_inner_exception_message"), QString());
    EXPECT_EQ(defaults->stringForKey("AppPreference.lastFeedbackConnectionId"), QStringLiteral("3.5"));

    // No internet: only while this machine has a network; tracked before posting.
    reachable = false;
    fake->emitUnableToAccessInternet(berlinDetails());
    settle();
    // With no network on the machine itself, the missing internet says nothing about the tunnel.
    // Neither a state nor an event may come out.
    EXPECT_EQ(states().size(), 2u);
    reachable = true;
    fake->emitUnableToAccessInternet(berlinDetails());
    settle();
    ASSERT_EQ(states().size(), 3u);
    EXPECT_EQ(states()[2].state, KyrelConnectionState::UnableToBrowse);
    EXPECT_EQ(analyticsClient->names().last(), QStringLiteral("app_utb"));
}

TEST_F(StateListenerTest, ExtensionOutcomesAreStoredPerExtension) {
    const QString openVPN = foundation::MainBundle::packetTunnelIdentifier();
    const QString wireGuard = foundation::MainBundle::wireguardPacketTunnelIdentifier();
    const QString statusKey = "AppPreference.openVPNSystemExtensionStatus";
    const QString wgKey = "AppPreference.wgSystemExtensionStatus";

    listener->requestCompleted(openVPN, 0);
    EXPECT_EQ(defaults->integerForKey(statusKey), 1);
    auto changed = broadcasts("ExtensionStatusChanged");
    // A successful request announces twice: once from the preference setter and once from the
    // listener itself. The second has no object attached, which is how the two are told apart
    // here.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_FALSE(changed[1].object.has_value());

    clearBroadcasts();
    // The identifier is compared with its case, so the upper-case form matches neither extension.
    // Just the listener's own announcement goes out and no status changes.
    listener->requestCompleted(openVPN.toUpper(), 0); // concerns neither, still announced
    EXPECT_EQ(broadcasts("ExtensionStatusChanged").size(), 1u);
    listener->requestCompleted(wireGuard, 1);
    EXPECT_EQ(defaults->integerForKey(wgKey), 2);
    // One from the unmatched request above plus one from the setter. For result 1 the listener
    // adds no announcement of its own.
    EXPECT_EQ(broadcasts("ExtensionStatusChanged").size(), 2u); // the setter's only

    listener->requestFailed(openVPN, Error{"x", 77, "refused"});
    EXPECT_EQ(defaults->integerForKey(statusKey), 4);
    EXPECT_EQ(defaults->integerForKey("AppPreference.openVPNSystemExtensionErrorCode"), 77);
    listener->requestNeedsUserApproval(openVPN);
    EXPECT_EQ(defaults->integerForKey(statusKey), 3);
    // The approval request changes the status but leaves the earlier error code, so 77 is still
    // stored beside status 3.
    EXPECT_EQ(defaults->integerForKey("AppPreference.openVPNSystemExtensionErrorCode"), 77);
}

// --- property sets ---

QStringList keysOf(const QVariantMap &map) {
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

// The keys are compared as a whole, so a missing key fails as surely as an extra one. They are the
// names the analytics side receives, which makes renaming one a change in the reported data.
TEST(ConnectionPropertiesTest, EachEventCarriesExactlyItsKeys) {
    const QStringList common{"server_ip",
                             "server_dns",
                             "selected_protocol_name",
                             "dialed_protocol_name",
                             "iks_enabled",
                             "auto_reconnect",
                             "personalise_server_selection_enabled",
                             "is_filtered_server",
                             "is_filtered_server_requested",
                             "nas_identifier",
                             "included_nas_identifiers",
                             "excluded_nas_identifiers",
                             "connection_attempts",
                             "connection_method",
                             "session_id",
                             "time_between_connect_cancel",
                             "connect_with_failover",
                             "is_connection_over_connection",
                             "speed_test_response"};
    const QStringList selection{
        "connect_via",       "selected_interface", "selected_interface_screen", "connection_initiated_by",
        "selected_location", "connect_to_fallback"};
    const QStringList quantum{"is_dialed_with_quantum_server"};
    const QStringList error{"kyrel_inner_exception_code", "kyrel_inner_exception_message", "shown"};
    // The count is a second check on the table itself: for Redial it is 19 common, 6 selection, 3
    // error keys and the location, 29 in all. Redial has no quantum key, and NoInternet spells its
    // location key "dialedLocation".
    const struct {
        PropertySet set;
        QStringList keys;
        int count;
    } cases[] = {
        {PropertySet::TimeToConnect,
         common + quantum + QStringList{"time_to_connect_server", "time_to_find_server"}, 22},
        {PropertySet::Connected, common + quantum + selection + QStringList{"dialed_location"}, 27},
        {PropertySet::Cancelled, common + quantum + selection + QStringList{"dialed_location"}, 27},
        {PropertySet::Disconnected, common + quantum + selection + QStringList{"dialed_location", "auto_dc"},
         28},
        {PropertySet::Redial, common + selection + error + QStringList{"dialed_location"}, 29},
        {PropertySet::DialError, common + quantum + selection + error + QStringList{"dialed_location"}, 30},
        {PropertySet::NoInternet, common + quantum + selection + QStringList{"dialedLocation"}, 27},
    };
    PropertyInputs in;
    // Default details show that the keys are present even when there is no value to report. With
    // no speed-test response, no numbered server keys are added either.
    in.details = sdk::KyrelConnectionDetails{};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.set));
        QStringList expected = c.keys;
        // The expected keys are joined group by group, so they are sorted to match the order
        // keysOf() returns.
        expected.sort();
        EXPECT_EQ(keysOf(connectionProperties(c.set, in)), expected);
        EXPECT_EQ(expected.size(), c.count);
    }
}

TEST(ConnectionPropertiesTest, ValuesFollowDetailsStoresAndChoices) {
    PropertyInputs in;
    sdk::KyrelConnectionDetails d;
    d.city = sdk::KyrelCity{};
    d.city->name = QString(); // an empty city name falls back to the country
    d.country = QStringLiteral("DE");
    // Type 2 means that another connection replaced this one and becomes
    // is_connection_over_connection. The manual flag set to false below becomes auto_dc, so the
    // two values come from separate fields.
    d.disconnectionType = 2;
    d.isDisconnectedManually = false;
    d.connectionAttempts = 3;
    // The servers sit in a list under "body". The text in the middle is there on purpose, to show
    // that an element of the wrong type is skipped without stopping the rest.
    d.fastestServerFindingApiResponse = QVariantMap{
        {"body", QVariantMap{{"servers", QVariantList{QVariantMap{{"ip", "1.1.1.1"}}, QStringLiteral("odd"),
                                                      QVariantMap{{"ip", "3.3.3.3"}}}}}}};
    in.details = d;
    in.selectedProtocolName = QStringLiteral("Automatic");
    in.liked = {"A", "C"};
    in.disliked = {"B"};
    in.lastServerLiked = true;
    in.error = sdk::kyrelError(5003, "failed");

    const QVariantMap disconnected = connectionProperties(PropertySet::Disconnected, in);
    EXPECT_EQ(disconnected.value("dialed_location"), QStringLiteral("DE"));
    EXPECT_EQ(disconnected.value("is_connection_over_connection"), true);
    EXPECT_EQ(disconnected.value("auto_dc"), true);
    EXPECT_EQ(disconnected.value("connection_attempts"), QStringLiteral("3"));
    EXPECT_EQ(disconnected.value("included_nas_identifiers"), QStringLiteral("A,C"));
    EXPECT_EQ(disconnected.value("excluded_nas_identifiers"), QStringLiteral("B"));
    EXPECT_EQ(disconnected.value("is_filtered_server_requested"), true);
    EXPECT_EQ(disconnected.value("connect_via"), QString()); // no last connection stored
    EXPECT_EQ(disconnected.value("selected_location"), QString());
    // Non-dictionary elements are skipped; positions keep their numbers.
    EXPECT_TRUE(disconnected.contains("speed_test_server_1"));
    EXPECT_FALSE(disconnected.contains("speed_test_server_2"));
    EXPECT_TRUE(disconnected.contains("speed_test_server_3"));
    EXPECT_TRUE(disconnected.value("speed_test_server_3").toString().contains("3.3.3.3"));

    // The same inputs with another property set: the error values now appear because this set
    // includes them.
    const QVariantMap redial = connectionProperties(PropertySet::Redial, in);
    EXPECT_EQ(redial.value("kyrel_inner_exception_code"), 5003);
    EXPECT_EQ(redial.value("kyrel_inner_exception_message"), QStringLiteral("failed"));
    EXPECT_EQ(redial.value("shown"), false);

    // Each response stops one level earlier or later than the last: none, empty, an empty body, a
    // body without servers and an empty server list. All have to give an empty result.
    for (const auto &response :
         {std::optional<QVariantMap>(), std::optional<QVariantMap>(QVariantMap{}),
          std::optional<QVariantMap>(QVariantMap{{"body", QVariantMap{}}}),
          std::optional<QVariantMap>(QVariantMap{{"body", QVariantMap{{"other", 1}}}}),
          std::optional<QVariantMap>(QVariantMap{{"body", QVariantMap{{"servers", QVariantList{}}}}})})
        EXPECT_TRUE(speedTestServers(response).isEmpty());
}

TEST_F(StateListenerTest, PersonalisedChoicesComeFromTheLastConnectionsCountry) {
    preserved->setEnablePersonaliseServer(true);
    const struct {
        const char *name;
        // The order of the entries matters: the first one decides whether a filtered server counts
        // as requested. In the second row A is liked too, but B comes first and is disliked, so
        // the value is false.
        QList<std::pair<QString, bool>> entries;
        bool requested;
        QString included, excluded;
    } cases[] = {
        {"A liked first", {{"A", true}, {"B", false}, {"C", true}}, true, "A,C", "B"},
        {"B disliked first", {{"B", false}, {"A", true}}, false, "A", "B"},
    };
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The choices are stored per country. They go in under "DE", the country of the stored
        // last connection, which is where the listener has to look them up.
        foundation::PreservedPreferences::PersonalizeServerMap map;
        QList<platform::ArchivedObject> list;
        for (const auto &[id, liked] : c.entries)
            list << inventory::PersonalizeServerModel::PersonalizeServer(id, liked).archived();
        map.insert("DE", list);
        preserved->setPersonalizeServer(map);
        analyticsClient->clear();
        fake->emitDidConnect(berlinDetails());
        settle();
        const auto connected = analyticsClient->last("app_connected");
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->properties.value("is_filtered_server_requested"), c.requested);
        EXPECT_EQ(connected->properties.value("included_nas_identifiers"), c.included);
        EXPECT_EQ(connected->properties.value("excluded_nas_identifiers"), c.excluded);
    }
}

} // namespace
} // namespace vorlan::vpn
