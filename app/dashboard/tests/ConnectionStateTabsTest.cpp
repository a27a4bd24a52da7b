// The connection state tabs: what each broadcast does to the tabs and the
// desktop notices (a table of event sequences), the troubleshooting requests,
// the password dialog, broadcasts from other threads, and the notices
// reaching a notification service on the session bus.
#include "app/dashboard/ConnectionStateTabs.h"
#include "app/foundation/NotificationNames.h"
#include "testing/NotificationServiceStandIn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;

// Runs the GUI loop until the condition holds or the time is up. The condition is asked once more
// at the end, so work finished in the last round still counts. It is therefore called at least
// twice and must have no side effects. A timeout returns false and leaves the failure to the
// caller.
bool waitFor(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// With both flags left out, a Disconnected is one that nobody asked for, which is what the model
// may take for a drop. A disconnect by the user needs the third argument, a cancelled attempt the
// second.
vpn::ConnectionInfo info(S state, bool cancelled = false, bool manual = false) {
    vpn::ConnectionInfo i;
    i.state = state;
    i.cancelled = cancelled;
    i.manualDisconnection = manual;
    return i;
}

// --- decisions ---

struct Step {
    vpn::ConnectionInfo info;
    bool requested = false; // the user asked for a connection just before
};
struct SequenceCase {
    const char *name;
    std::vector<Step> steps;
    // The same settings go with every step of a sequence, and so a case can't switch them midway;
    // the widget tests below do that.
    ConnectionStateModel::Settings settings;
    // The effect of the last step.
    std::optional<StateTab> select;
    // A text key, not the shown text; null means that the last step gives no notice.
    const char *notice;
};

TEST(ConnectionStateModel, EachSequenceEndsInItsEffect) {
    const char *connected = "kyrel.connected-notification.message";
    const char *disconnected = "kyrel.disconnected-notification.message";
    const char *dropped = "kyrel.dropped-notification.message";
    // The first value allows notices, the second says that the kill switch is on.
    const ConnectionStateModel::Settings on{true, false};
    const ConnectionStateModel::Settings off{false, false};
    const ConnectionStateModel::Settings killSwitch{true, true};
    // A disconnection counts as dropped when the tunnel was up, nobody ended it and no new
    // connection was requested. UnableToBrowse also counts as up, and Disconnecting or Paused in
    // between doesn't change that. The first Disconnected uses the tunnel up, so a second one is
    // plain. With the kill switch on, a drop is reported as a plain disconnection too. Only
    // Connecting selects a tab.
    const std::vector<SequenceCase> cases{
        {"connected", {{info(S::Connected)}}, on, {}, connected},
        {"connected, notices off", {{info(S::Connected)}}, off, {}, nullptr},
        {"user disconnects",
         {{info(S::Connected)}, {info(S::Disconnected, false, true)}},
         on,
         {},
         disconnected},
        {"failed attempt ends", {{info(S::UnableToConnect)}, {info(S::Disconnected)}}, on, {}, disconnected},
        {"cancelled attempt", {{info(S::Connecting)}, {info(S::Disconnected, true)}}, on, {}, nullptr},
        {"drop", {{info(S::Connected)}, {info(S::Disconnecting)}, {info(S::Disconnected)}}, on, {}, dropped},
        {"drop while paused",
         {{info(S::Connected)}, {info(S::Paused)}, {info(S::Disconnected)}},
         on,
         {},
         dropped},
        {"drop without internet", {{info(S::UnableToBrowse)}, {info(S::Disconnected)}}, on, {}, dropped},
        {"drop under the kill switch",
         {{info(S::Connected)}, {info(S::Disconnected)}},
         killSwitch,
         {},
         disconnected},
        {"drop, notices off", {{info(S::Connected)}, {info(S::Disconnected)}}, off, {}, nullptr},
        {"replaced by a new connection",
         {{info(S::Connected)}, {info(S::Disconnected), true}},
         on,
         {},
         disconnected},
        {"drop after a reconnect",
         {{info(S::Connected)}, {info(S::Connecting), true}, {info(S::Connected)}, {info(S::Disconnected)}},
         on,
         {},
         dropped},
        {"second disconnection is no drop",
         {{info(S::Connected)}, {info(S::Disconnected)}, {info(S::Disconnected)}},
         on,
         {},
         disconnected},
        {"connecting", {{info(S::Connecting)}}, on, StateTab::Connection, nullptr},
        {"redialing", {{info(S::Redialing)}}, on, {}, nullptr},
        {"unable to connect", {{info(S::UnableToConnect)}}, on, {}, nullptr},
        {"pausing", {{info(S::Pausing)}}, on, {}, nullptr},
        {"paused", {{info(S::Paused)}}, on, {}, nullptr},
        {"disconnecting", {{info(S::Disconnecting)}}, on, {}, nullptr},
    };
    for (const auto &c : cases) {
        // The model remembers earlier states, so each sequence needs a new one.
        ConnectionStateModel model;
        StateEffect last;
        for (const Step &step : c.steps) {
            // The request comes before the state it affects. In "replaced by a new connection" it
            // turns the following Disconnected into a plain one; in "drop after a reconnect" a
            // later Connected ends that effect, and the next loss is a drop again.
            if (step.requested) model.connectionRequested();
            // Overwritten on every step, so only the effect of the last one is compared; the steps
            // before just prepare the model.
            last = model.stateChanged(step.info, c.settings);
        }
        EXPECT_EQ(last, (StateEffect{c.select, c.notice}))
            << c.name << ": got " << (last.noticeKey ? last.noticeKey : "none");
    }
}

TEST(ConnectionStateModel, TroubleshootRequestsCarryWhatTheyHold) {
    AppError error;
    error.code = 5101;
    const QVariantMap properties{{QStringLiteral("reason"), QStringLiteral("timeout")}};

    // Wraps an object in a notification, so the checks below differ only in what the notification
    // carries: the typed struct, a map with two keys, or nothing.
    auto from = [](std::any object) { return troubleshootRequestFrom({QString(), std::move(object), {}}); };
    const auto typed = from(foundation::TroubleshootRequest{properties, error});
    EXPECT_EQ(typed.utcProperties, properties);
    EXPECT_EQ(typed.error, error);

    const auto map = from(QVariantMap{{QStringLiteral("utcProperties"), properties},
                                      {QStringLiteral("error"), QVariant::fromValue(error)}});
    EXPECT_EQ(map.utcProperties, properties);
    EXPECT_EQ(map.error, error);

    const auto noError = from(QVariantMap{{QStringLiteral("utcProperties"), properties}});
    EXPECT_EQ(noError.utcProperties, properties);
    EXPECT_FALSE(noError.error);

    // Both keys are present but hold other kinds, a text for the map and a number for the error.
    // Each is dropped by itself and must not turn into an empty map or an error with code 5101.
    const auto wrongKinds = from(QVariantMap{{QStringLiteral("utcProperties"), QStringLiteral("text")},
                                             {QStringLiteral("error"), 5101}});
    EXPECT_FALSE(wrongKinds.utcProperties);
    EXPECT_FALSE(wrongKinds.error);

    const auto none = from({});
    EXPECT_FALSE(none.utcProperties);
    EXPECT_FALSE(none.error);
}

// --- the widget over a recording sender ---

struct Delivered {
    QString kind, title, body;
    QThread *thread = nullptr;
};
// Keeps every notice instead of showing it, along with the thread that delivered it. The list has
// no lock, so reading it from the test relies on delivery happening on the GUI thread, which one
// of the tests below checks.
class RecordingSender : public platform::NotificationSender {
public:
    void deliver(const QString &kind, const QString &title, const QString &body) override {
        delivered.push_back({kind, title, body, QThread::currentThread()});
    }
    std::vector<Delivered> delivered;
};

class ConnectionStateTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
        preferences =
            std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
    }
    // Builds the tabs over the fixture's preferences, sender and centre. The callbacks capture the
    // fixture, so the tabs must go first; as locals of a test body they do.
    std::unique_ptr<ConnectionStateViewController> make() {
        ConnectionStateViewController::Collaborators c;
        c.preservedPreference = preferences;
        c.notices = sender;
        // The angle brackets show that a text went through the lookup: a key passed on untouched
        // would arrive without them and fail the comparison.
        c.localized = [](const char *key) { return QStringLiteral("<%1>").arg(QString::fromLatin1(key)); };
        c.showPasswordChanged = [this] { ++passwordDialogs; };
        c.center = &center;
        auto *connection = new QLabel(QStringLiteral("connection"));
        connection->setObjectName(QStringLiteral("connectionView"));
        return std::make_unique<ConnectionStateViewController>(c, connection);
    }
    void broadcast(const vpn::ConnectionInfo &i) {
        // The handlers may queue their work, so the event loop runs before the test looks at the
        // sender or the tabs.
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), i);
        QApplication::processEvents();
    }
    std::vector<QString> bodies() const {
        std::vector<QString> out;
        for (const auto &d : sender->delivered)
            out.push_back(d.body);
        return out;
    }

    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<foundation::PreservedPreferences> preferences;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    int passwordDialogs = 0;
};

TEST_F(ConnectionStateTabsTest, NoticesFollowTheSettingWhichIsOnWhenAbsent) {
    // Nothing is stored for the setting at this point, and the first notice has to appear all the
    // same. The user's disconnect then falls into the time when notices are off, which leaves two
    // connected notices out of three broadcasts. The tabs aren't rebuilt in between, so the
    // setting has to be read anew for each state.
    auto tabs = make();
    broadcast(info(S::Connected));
    preferences->setAllowVPNNotifications(false);
    broadcast(info(S::Disconnected, false, true));
    preferences->setAllowVPNNotifications(true);
    broadcast(info(S::Connected));
    ASSERT_EQ(sender->delivered.size(), 2u);
    EXPECT_EQ(sender->delivered[0].kind, QStringLiteral("VORLANVPNConnectionNotification"));
    EXPECT_EQ(sender->delivered[0].title, QStringLiteral("VORLANVPN"));
    EXPECT_EQ(bodies(), (std::vector<QString>{QStringLiteral("<kyrel.connected-notification.message>"),
                                              QStringLiteral("<kyrel.connected-notification.message>")}));
}

TEST_F(ConnectionStateTabsTest, AKillSwitchThatHoldsTheTrafficMakesADropAPlainDisconnection) {
    auto tabs = make();
    // The same pair of states is sent with the kill switch on and later with it off. The first
    // loss is reported as a plain disconnection, the last one as dropped.
    preferences->setEnableIKS(true);
    broadcast(info(S::Connected));
    broadcast(info(S::Disconnected));
    preferences->setEnableIKS(false);
    broadcast(info(S::Connected));
    // The request carries a null server, yet the asking alone is enough to make the next
    // disconnection a replacement. It has no effect beyond the following Connected, and so the
    // loss after that is a drop.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), inventory::ServerPtr{});
    broadcast(info(S::Disconnected)); // replaced by the connection just asked for
    broadcast(info(S::Connected));
    broadcast(info(S::Disconnected));
    EXPECT_EQ(bodies(), (std::vector<QString>{QStringLiteral("<kyrel.connected-notification.message>"),
                                              QStringLiteral("<kyrel.disconnected-notification.message>"),
                                              QStringLiteral("<kyrel.connected-notification.message>"),
                                              QStringLiteral("<kyrel.disconnected-notification.message>"),
                                              QStringLiteral("<kyrel.connected-notification.message>"),
                                              QStringLiteral("<kyrel.dropped-notification.message>")}));
}

TEST_F(ConnectionStateTabsTest, TroubleshootingRequestsFillTheViewAndSwitchTabs) {
    auto tabs = make();
    EXPECT_EQ(tabs->selectedTab(), StateTab::Connection);
    EXPECT_EQ(tabs->tabView(StateTab::Connection)->objectName(), QStringLiteral("connectionView"));

    // Without the support screens' view: a placeholder whose button goes back.
    center.post(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC));
    QApplication::processEvents();
    EXPECT_EQ(tabs->selectedTab(), StateTab::Troubleshoot);
    auto *back = tabs->findChild<QPushButton *>(QStringLiteral("troubleshootBack"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), QStringLiteral("<cancel>"));
    back->click();
    EXPECT_EQ(tabs->selectedTab(), StateTab::Connection);

    std::vector<std::pair<QVariantMap, std::optional<AppError>>> filled;
    auto *view = new QLabel(QStringLiteral("troubleshoot"));
    // Replaces the placeholder together with its back button. The request made before this point
    // isn't repeated for the new view, which is why two entries are expected in filled at the end
    // and not three.
    tabs->setTroubleshootView(view, [&](const QVariantMap &properties, const std::optional<AppError> &error) {
        filled.emplace_back(properties, error);
    });
    EXPECT_EQ(tabs->tabView(StateTab::Troubleshoot), view);
    EXPECT_FALSE(tabs->findChild<QPushButton *>(QStringLiteral("troubleshootBack")));

    AppError error;
    error.code = 5101;
    const QVariantMap properties{{QStringLiteral("reason"), QStringLiteral("timeout")}};
    center.post(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC),
                foundation::TroubleshootRequest{properties, error});
    QApplication::processEvents();
    EXPECT_EQ(tabs->selectedTab(), StateTab::Troubleshoot);
    // A request without an error still shows the tab, with the error cleared.
    center.post(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC),
                foundation::TroubleshootRequest{properties, std::nullopt});
    // The callback runs for this request as well, with an empty error. Skipping it would leave the
    // error 5101 of the request before on display.
    QApplication::processEvents();
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled[0].first, properties);
    EXPECT_EQ(filled[0].second, error);
    EXPECT_FALSE(filled[1].second);

    // States other than Connecting leave the tab alone.
    for (S state : {S::Redialing, S::UnableToConnect, S::Pausing, S::Paused, S::Connected, S::Disconnected})
        broadcast(info(state));
    EXPECT_EQ(tabs->selectedTab(), StateTab::Troubleshoot);
    broadcast(info(S::Connecting));
    EXPECT_EQ(tabs->selectedTab(), StateTab::Connection);

    // A request that carries nothing at all still opens the tab. This puts the view where the
    // dismissal has something to undo.
    center.post(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC));
    QApplication::processEvents();
    center.post(QString::fromLatin1(foundation::notifications::kDismissTroubleshootForUTC));
    QApplication::processEvents();
    EXPECT_EQ(tabs->selectedTab(), StateTab::Connection);
}

TEST_F(ConnectionStateTabsTest, PasswordChangedShowsTheDialogOnlyForTrue) {
    auto tabs = make();
    const QString name = QString::fromLatin1(foundation::notifications::kPasswordChanged);
    center.post(name, false);
    center.post(name);
    // The text "true" is no bool and must not be converted into one. Together with the false and
    // the missing object, it has to leave the counter at 0 before the real true raises it to 1.
    center.post(name, QStringLiteral("true"));
    QApplication::processEvents();
    EXPECT_EQ(passwordDialogs, 0);
    center.post(name, true);
    QApplication::processEvents();
    EXPECT_EQ(passwordDialogs, 1);
}

TEST_F(ConnectionStateTabsTest, BroadcastsFromOtherThreadsAreHandledOnTheGuiThread) {
    auto tabs = make();
    // Starts on the other tab, so that the Connecting broadcast makes a real change and
    // selectedTabChanged is emitted.
    tabs->selectTab(StateTab::Troubleshoot);
    QThread *gui = QThread::currentThread();
    QThread *tabChangedOn = nullptr;
    // A direct connection runs the lambda on the emitting thread. A queued one would run it on the
    // GUI thread in any case and hide where the signal came from.
    QObject::connect(
        tabs.get(), &ConnectionStateViewController::selectedTabChanged, tabs.get(),
        [&] { tabChangedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread([this] {
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info(S::Connecting));
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info(S::Connected));
        center.post(QString::fromLatin1(foundation::notifications::kPasswordChanged), true);
    }).join();
    // The three posts are handled only while this loop runs. Waiting for both the notice and the
    // dialog covers the last two; the tab change comes from the first.
    ASSERT_TRUE(waitFor([&] { return !sender->delivered.empty() && passwordDialogs == 1; }));
    EXPECT_EQ(tabs->selectedTab(), StateTab::Connection);
    EXPECT_EQ(tabChangedOn, gui);
    EXPECT_EQ(sender->delivered[0].thread, gui);
}

TEST_F(ConnectionStateTabsTest, NothingRunsAfterTheTabsAreGone) {
    // The broadcast is sent from another thread and the event loop doesn't run before the reset,
    // so its work is still queued when the tabs are destroyed. Running the loop in between would
    // deliver the notice and defeat the test.
    auto tabs = make();
    std::thread([this] {
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info(S::Connected));
    }).join();
    tabs.reset(); // the queued work goes with it
    QApplication::processEvents();
    EXPECT_TRUE(sender->delivered.empty());
}

// --- the notices on a notification service ---

class ConnectionNoticesOnTheBus : public ConnectionStateTabsTest {
protected:
    void SetUp() override {
        ConnectionStateTabsTest::SetUp();
        // Without a usable service the tests are skipped, with the reason as the message. The bus
        // and desktop pointers are then still empty; TearDown runs even so and resetting them does
        // nothing.
        if (const QString why = service.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tabs-notices")));
        desktop = std::make_shared<platform::DesktopNotifications>(*bus);
    }
    void TearDown() override {
        // Goes in the reverse order of the set-up: the notifications were built on the connection,
        // so they go before it, and the service stops last. The name must be the one used for
        // connecting, or the connection would stay registered for the next test.
        desktop.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tabs-notices"));
        service.stop();
    }
    std::unique_ptr<ConnectionStateViewController> makeOnBus() {
        ConnectionStateViewController::Collaborators c;
        c.preservedPreference = preferences;
        c.notices = desktop;
        // Keys come back unchanged here, unlike in make(), so the bodies expected from the service
        // are the bare keys.
        c.localized = [](const char *key) { return QString::fromLatin1(key); };
        c.center = &center;
        return std::make_unique<ConnectionStateViewController>(c, new QWidget);
    }
    // Waits until no send is under way. The service's answer holds the id that the next notice has
    // to replace, so sending the next state too early could open a second notice.
    void broadcastAndSettle(const vpn::ConnectionInfo &i) {
        broadcast(i);
        ASSERT_TRUE(waitFor([this] { return desktop->inFlight() == 0; }));
    }

    vorlan::testing::NotificationServiceStandIn service;
    std::unique_ptr<QDBusConnection> bus;
    std::shared_ptr<platform::DesktopNotifications> desktop;
};

TEST_F(ConnectionNoticesOnTheBus, ConnectDisconnectAndDropReplaceOneNotice) {
    auto tabs = makeOnBus();
    broadcastAndSettle(info(S::Connecting)); // no notice
    broadcastAndSettle(info(S::Connected));
    broadcastAndSettle(info(S::Disconnected, false, true));
    broadcastAndSettle(info(S::Connected));
    broadcastAndSettle(info(S::Disconnected));       // the tunnel went by itself
    broadcastAndSettle(info(S::Disconnected, true)); // a cancelled attempt: nothing

    const auto calls = service.calls();
    // Six broadcasts make four calls: Connecting has no notice, nor does the cancelled attempt at
    // the end.
    ASSERT_EQ(calls.size(), 4u);
    const QStringList expected{QStringLiteral("kyrel.connected-notification.message"),
                               QStringLiteral("kyrel.disconnected-notification.message"),
                               QStringLiteral("kyrel.connected-notification.message"),
                               QStringLiteral("kyrel.dropped-notification.message")};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].summary, QStringLiteral("VORLANVPN"));
        EXPECT_EQ(calls[i].body, expected[qsizetype(i)]);
        // The first notice replaces nothing, hence 0. Each later one names the id given to the
        // first, and the service answers with that same id, so a single notice changes its text.
        EXPECT_EQ(calls[i].replacesId, i == 0 ? 0u : calls[0].answeredId) << i;
        EXPECT_EQ(calls[i].answeredId, calls[0].answeredId) << "one notice on screen";
    }

    // Dismissed by the user: the next one is a new notice.
    service.close(calls[0].answeredId);
    // The closing is reported over the bus, so the test waits until the stored id is back to 0. A
    // notice sent before that would still try to replace the dismissed one.
    ASSERT_TRUE(waitFor([&] { return desktop->currentId(QString::fromLatin1(kConnectionNoticeKind)) == 0; }));
    broadcastAndSettle(info(S::Connected));
    EXPECT_EQ(service.calls().back().replacesId, 0u);
    EXPECT_NE(service.calls().back().answeredId, calls[0].answeredId);
}

} // namespace
} // namespace vorlan::dashboard
