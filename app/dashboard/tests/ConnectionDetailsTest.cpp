// The connection details without a server: traffic totals, the add-on
// entries and the preferences link; the connected-location panel's model and
// its state handling over fakes, an own notification centre and memory
// defaults.
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/vpn/ConnectionRecords.h"
#include "testing/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;
using Look = ConnectionLocationPresenter::Look;

// The code is passed twice, as the first and third argument, so a server made here has the same
// text for id and code. That is why the tests can compare id() with "US" or "DE", and why an
// answer carrying only the code "DE" can be matched with a stored country.
inventory::ServerPtr country(const char *code, const char *name) {
    return inventory::Server::make(QString::fromLatin1(code), inventory::ServerType::Country,
                                   QString::fromLatin1(code), QString::fromLatin1(name));
}

// Fixture for presenters that run over fakes. What the presenters ask for ends up in the lists and
// counters below, and what they read comes from the fixture's fake VPN, in-memory defaults and
// clock. The callbacks capture this fixture, so a presenter built from environment() must be
// destroyed before it.
class DetailsTest : public ::testing::Test {
protected:
    void SetUp() override { foundation::User(defaults).setVpnUsername(QStringLiteral("vpn-bob")); }

    // Each call returns a new struct, but its callbacks reach the same fixture members through
    // this. A test can therefore change now, accountPage or immediateLocation after building a
    // presenter, and the next callback uses the new value. Members of the struct itself, such as
    // presentAddonSheet, have to be set before the presenter is built.
    ConnectionDetailsEnvironment environment() {
        ConnectionDetailsEnvironment e;
        e.vpn = vpn;
        e.defaults = defaults;
        // Appends to both lists at once, so events[i] and properties_[i] belong together. Clear
        // both between cases, or the pairing is lost.
        e.track = [this](const QString &event, const QVariantMap &properties) {
            events << event;
            properties_ << properties;
        };
        e.accountPage = [this] { return accountPage; };
        e.openUrl = [this](const QUrl &url) { opened << url; };
        e.showDedicatedIPInfo = [this] { ++dedicatedInfoShown; };
        e.showPreferences = [this] { ++preferencesShown; };
        // Answers in one of two ways. With immediateLocation set, the completion runs inside the
        // request itself; otherwise it is parked in pendingLocations, which lets a test look at
        // the loading state first and then choose the answer through answerLocation().
        e.getConnectedLocation = [this](std::function<void(ConnectedLocationResult)> completion) {
            if (immediateLocation)
                completion(*immediateLocation);
            else
                pendingLocations.push_back(std::move(completion));
        };
        // Writes the enum as its number, so expected texts read like "add DE via 3". Reordering
        // the values of FavoriteVia would change these texts without changing any behaviour.
        e.addFavorite = [this](const inventory::ServerPtr &server, FavoriteVia via) {
            favoriteCalls << QStringLiteral("add %1 via %2").arg(server->id()).arg(int(via));
        };
        e.removeFavorite = [this](const inventory::ServerPtr &server) {
            favoriteCalls << QStringLiteral("remove %1").arg(server->id());
        };
        e.now = [this] { return now; };
        // Gives back the key itself, so label checks compare keys and don't depend on a
        // translation. Country names don't come this way: the Polish name in the widget test
        // follows the language attached to the private bundle.
        e.localized = [](const char *key) { return QString::fromLatin1(key); };
        e.center = &center;
        // Without a running timer, the shown time moves only when a test changes now and calls
        // tick(), which makes durations exact to the second.
        e.runTimer = false;
        return e;
    }

    // Builds a new object on every call, over the same defaults. What a test writes through it is
    // what the presenters read, since the shared store holds the values and not this object.
    foundation::PreservedPreferences preserved() {
        return foundation::PreservedPreferences(defaults, foundation::User(defaults));
    }
    void storeRecommended(const inventory::ServerPtr &server) {
        foundation::setEncodedServer(*defaults, server,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
    void storeLastConnection(const inventory::ServerPtr &server) {
        test_support::storeLastConnection(*defaults, server);
    }
    void setConnectionId(const char *id) {
        defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                            QString::fromLatin1(id));
    }
    // Posts the state and then runs the event loop, so that work queued by the handlers gets its
    // turn before the test looks. Set vpn->status first where the location matters: the model
    // reads the status from the fake VPN, not from the posted info.
    void broadcast(S state) {
        vpn::ConnectionInfo info;
        info.state = state;
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
        QApplication::processEvents();
    }
    // Lets the queued request start, then answers it.
    void answerLocation(ConnectedLocationResult result) {
        QApplication::processEvents();
        // A failed ASSERT leaves only this helper, and the calling test goes on with its own
        // checks.
        ASSERT_FALSE(pendingLocations.empty());
        // Taken out of the list before it is called, because a completion may lead to a new
        // request. That request would append to pendingLocations while the vector is in use, and
        // erasing afterwards would work on changed contents.
        auto completion = std::move(pendingLocations.front());
        pendingLocations.erase(pendingLocations.begin());
        completion(std::move(result));
        // The answer isn't necessarily applied inside the completion. This second run of the event
        // loop lets the presenter take it over before the test reads location() or ip().
        QApplication::processEvents();
    }
    // A null code or ip leaves that field as the type constructs it, which is how a test makes an
    // answer without an address.
    static vpn::Kyrel::ConnectedLocation found(const char *name, const char *code, const char *ip) {
        vpn::Kyrel::ConnectedLocation l;
        l.name = QString::fromLatin1(name);
        if (code) l.code = QString::fromLatin1(code);
        if (ip) l.ip = QString::fromLatin1(ip);
        return l;
    }

    // Declared first and so destroyed last among these members. Presenters get its plain address,
    // and those held by a derived fixture or a test body are gone before it.
    platform::NotificationCenter center;
    std::shared_ptr<test_support::FakeVpn> vpn = std::make_shared<test_support::FakeVpn>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QUrl accountPage{QStringLiteral("https://vorlan.example/#account")};
    QStringList events;
    QList<QVariantMap> properties_;
    QList<QUrl> opened;
    int dedicatedInfoShown = 0, preferencesShown = 0;
    std::vector<std::function<void(ConnectedLocationResult)>> pendingLocations;
    std::optional<ConnectedLocationResult> immediateLocation; // answered at once when set
    QStringList favoriteCalls;
    // A fixed UTC moment, so that durations counted from it don't depend on the machine's clock,
    // time zone or daylight saving.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
};

// ---------------------------------------------------------------- traffic

TEST_F(DetailsTest, TrafficTotalsShowFromOneKilobyteIn) {
    // The expected texts have a point as the decimal separator, so the default locale is pinned
    // for the test and set back to C at its end. The body uses only EXPECT checks, which don't
    // return early; an ASSERT here could skip that last line and leave the locale changed for
    // later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        quint64 in, out;
        QString dataIn, dataInUnit, dataOut, dataOutUnit;
    };
    // Units step by 1024 and at most two decimals are shown, without trailing zeros: 1536 / 1024
    // gives "1.5", 1234567 / 1048576 is about 1.177 and gives "1.18", and exactly 2 MB gives "2".
    // The threshold looks at the incoming count alone: 500 bytes out are shown once 1024 came in,
    // while 5 MB out stay hidden behind 1023 in.
    const QList<Case> cases{
        {1023, 5 * 1024 * 1024, "0", "KB", "0", "KB"}, // below 1 KB in: nothing changes
        {1024, 500, "1", "KB", "500", "B"},
        {1536, 1536, "1.5", "KB", "1.5", "KB"},
        {1234567, 2 * 1024 * 1024, "1.18", "MB", "2", "MB"},
        {3ull * 1024 * 1024 * 1024 * 1024, 1024, "3", "TB", "1", "KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // A new presenter for each case, because totals below the threshold leave the fields as
        // they were. The first row can expect "0" and "KB" only from an untouched presenter.
        ConnectionDetailPresenter presenter(environment());
        presenter.handleTraffic({c.in, c.out});
        EXPECT_EQ(presenter.dataIn(), c.dataIn);
        EXPECT_EQ(presenter.dataInUnit(), c.dataInUnit);
        EXPECT_EQ(presenter.dataOut(), c.dataOut);
        EXPECT_EQ(presenter.dataOutUnit(), c.dataOutUnit);
    }
    // The last shown totals stay when a report below 1 KB follows.
    ConnectionDetailPresenter presenter(environment());
    presenter.handleTraffic({4096, 2048});
    presenter.handleTraffic({10, 10});
    EXPECT_EQ(presenter.dataIn(), QStringLiteral("4"));
    EXPECT_EQ(presenter.dataOut(), QStringLiteral("2"));
    QLocale::setDefault(QLocale::c());
}

TEST_F(DetailsTest, TrafficFromTheSdkThreadReachesTheFieldsOnTheGuiThread) {
    ConnectionDetailPresenter presenter(environment());
    QThread *changedOn = nullptr;
    // Connected without a context object, so the lambda runs directly on whichever thread emits
    // changed. The recorded thread is therefore the emitting one, which is what the test is after.
    QObject::connect(&presenter, &ConnectionDetailPresenter::changed,
                     [&] { changedOn = QThread::currentThread(); });
    std::thread sdk([this] {
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    vpn::DataTransmission{2048, 4096});
        // An object of another type under the same notification name. It must be passed over,
        // leaving the 2 and 4 KB from the first post in place.
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    QStringLiteral("not totals"));
    });
    // Both posts are over before the GUI thread runs its loop again. The fields can then change
    // only through work handed over to this thread, which spinUntil waits for.
    sdk.join();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return presenter.dataIn() == QStringLiteral("2"); },
                                           std::chrono::seconds(5)));
    EXPECT_EQ(presenter.dataOut(), QStringLiteral("4"));
    EXPECT_EQ(changedOn, QThread::currentThread());
}

// ---------------------------------------------------------------- add-ons

TEST_F(DetailsTest, PortForwardingAddonIsReadFromTheActiveAddonsOfConsumerAccounts) {
    auto addon = [](std::optional<QString> slug) {
        return account::ActiveAddon{QStringLiteral("Add-on"), QStringLiteral("2027-01-01"),
                                    QStringLiteral("active"), std::move(slug)};
    };
    struct Case {
        const char *name;
        std::optional<bool> isB2C; // none: not stored
        std::optional<QList<account::ActiveAddon>> addons;
        bool expected;
    };
    // The slug is matched as a part of the text and with regard to case:
    // "vpn_port_forwarding_yearly" counts, "Port_Forwarding" doesn't. An account with no stored
    // kind is treated as a consumer one, while a stored false turns the add-on off even with the
    // exact slug in the list.
    const QList<Case> cases{
        {"no add-ons stored", std::nullopt, std::nullopt, false},
        {"consumer by default, slug in the list", std::nullopt,
         QList{addon(QStringLiteral("port_forwarding"))}, true},
        {"slug inside a longer one", true, QList{addon(QStringLiteral("vpn_port_forwarding_yearly"))}, true},
        {"case differs", true, QList{addon(QStringLiteral("Port_Forwarding"))}, false},
        {"other add-ons and one without a slug", true,
         QList{addon(QStringLiteral("dedicated_ip")), addon(std::nullopt)}, false},
        {"business account", false, QList{addon(QStringLiteral("port_forwarding"))}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString b2cKey = foundation::PreservedPreferences::userKey(QStringLiteral("isB2C"));
        // The defaults live through the whole loop, so a case that stands for "not stored" has to
        // remove the key. Otherwise it would read the value left by the case before.
        if (c.isB2C)
            defaults->setBool(b2cKey, *c.isB2C);
        else
            defaults->remove(b2cKey);
        foundation::User(defaults).setActiveAddons(c.addons);
        ConnectionDetailPresenter presenter(environment());
        EXPECT_EQ(presenter.model().hasPortForwardingAddon(), c.expected);
    }
}

// Follows a click on either button to its end. An add-on already held skips the sheet: the
// dedicated IP then shows only its notice, port forwarding goes straight to the account page.
// Otherwise the details event is tracked first, and the answer 1 adds the second event and opens
// the page, while -1001 stops there.
TEST_F(DetailsTest, PurchaseEntries) {
    const QVariantMap dedicated{{"selected_interface_screen", "Dashboard"},
                                {"selected_interface", "connection_details"},
                                {"addon", "Dedicated IP"}};
    QVariantMap port = dedicated;
    port.insert(QStringLiteral("addon"), QStringLiteral("Port Forwarding"));
    QWidget window;
    struct Case {
        const char *name;
        bool dedicatedServerStored;
        bool hasPortForwarding;
        bool dedicatedButton;           // else the port-forwarding one
        std::optional<int> sheetAnswer; // none: no sheet is offered by the environment
        QStringList events;
        QVariantMap properties; // of every event
        bool pageOpened;
        int sheets;
        int infoShown;
    };
    const QList<Case> cases{
        {"dedicated IP already held: only the notice", true, false, true, 1, {}, {}, false, 0, 1},
        {"dedicated IP, sheet answered get",
         false,
         false,
         true,
         1,
         {"app_click_addon_details", "app_click_addon"},
         dedicated,
         true,
         1,
         0},
        {"dedicated IP, sheet cancelled",
         false,
         false,
         true,
         -1001,
         {"app_click_addon_details"},
         dedicated,
         false,
         1,
         0},
        {"port forwarding already held: page at once",
         false,
         true,
         false,
         1,
         {"app_click_addon"},
         port,
         true,
         0,
         0},
        {"port forwarding, sheet cancelled",
         false,
         false,
         false,
         -1001,
         {"app_click_addon_details"},
         port,
         false,
         1,
         0},
        {"port forwarding without a sheet: the page",
         false,
         false,
         false,
         std::nullopt,
         {"app_click_addon_details", "app_click_addon"},
         port,
         true,
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both holdings are written in every case, as nothing or as a value, since the stored
        // preferences carry over from one case to the next.
        preserved().setDedicatedServer(c.dedicatedServerStored ? country("DE", "Germany") : nullptr);
        foundation::User(defaults).setActiveAddons(
            c.hasPortForwarding
                ? std::optional(QList{account::ActiveAddon{"PF", "", "active", "port_forwarding"}})
                : std::nullopt);
        events.clear();
        properties_.clear();
        opened.clear();
        dedicatedInfoShown = 0;
        int sheets = 0;
        QString sheetAddon;
        auto e = environment();
        // With no answer given, the callback stays empty, as in an environment that can't show a
        // sheet. The presenter then goes on as if the user had agreed: both events are tracked and
        // the page opens.
        if (c.sheetAnswer) {
            e.presentAddonSheet = [&](QWidget *on, const QString &addon, std::function<void(int)> ended) {
                EXPECT_EQ(on, &window);
                ++sheets;
                sheetAddon = addon;
                // Ends the sheet within the call that presents it, so tracking and page opening
                // are finished when the buy method returns and no event loop is needed.
                ended(*c.sheetAnswer);
            };
        }
        ConnectionDetailPresenter presenter(e);
        if (c.dedicatedButton)
            presenter.buyDedicatedIp(&window);
        else
            presenter.buyPortForwarding(&window);
        EXPECT_EQ(events, c.events);
        for (const QVariantMap &p : properties_)
            EXPECT_EQ(p, c.properties);
        EXPECT_EQ(sheets, c.sheets);
        if (sheets) EXPECT_EQ(sheetAddon, c.dedicatedButton ? "Dedicated IP" : "Port Forwarding");
        EXPECT_EQ(dedicatedInfoShown, c.infoShown);
        // The page address must come through with its host and its "#account" fragment intact,
        // though a query is added to it. A query simply appended to the text would land behind the
        // fragment and become part of it.
        if (c.pageOpened) {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened[0].host(), QStringLiteral("vorlan.example"));
            EXPECT_EQ(opened[0].fragment(), QStringLiteral("account"));
            EXPECT_TRUE(opened[0].query().contains(QStringLiteral("utm_medium=apps")))
                << opened[0].toString().toStdString();
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
    }
}

TEST_F(DetailsTest, AMalformedAccountPageOpensNothing) {
    // This text has neither a scheme nor a host. The click is still tracked with both events,
    // since no sheet is set here, but openUrl must not be called with such an address.
    accountPage = QUrl(QStringLiteral("not a page"));
    ConnectionDetailPresenter presenter(environment());
    presenter.buyPortForwarding(nullptr);
    EXPECT_EQ(events, (QStringList{"app_click_addon_details", "app_click_addon"}));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(DetailsTest, PreferencesLinkMarksTheVisitFromTheDetailsAndOpensThePreferences) {
    ConnectionDetailPresenter presenter(environment());
    presenter.showPreferencesScreen();
    EXPECT_TRUE(
        defaults->boolForKey(foundation::PreservedPreferences::userKey(QStringLiteral("isFromDetail"))));
    EXPECT_EQ(preferencesShown, 1);
}

TEST_F(DetailsTest, TheDetailsViewShowsRetryOnlyAfterAFailure) {
    auto e = environment();
    foundation::User(defaults).setIsUserNotMigratedToFA(false);
    // Declared before the view, so it outlives it: the request callback holds a reference to this
    // list. Completions stay in it after use, and so the index is the number of the attempt and
    // the size counts the requests made so far.
    std::vector<std::function<void(Result<PortForwardingResponseModel>)>> pending;
    e.requestPortForwarding = [&](const api::ParameterChanges &, auto completion) {
        pending.push_back(completion);
    };
    ConnectionDetailController view(std::make_unique<ConnectionDetailPresenter>(e), e.localized);
    view.show();
    auto *status = view.findChild<QLabel *>(QStringLiteral("portForwardingStatus"));
    auto *retry = view.findChild<QAbstractButton *>(QStringLiteral("retryButton"));
    ASSERT_TRUE(status && retry);
    ASSERT_EQ(pending.size(), 1u) << "showing the view asks once";
    EXPECT_EQ(status->text(), QStringLiteral("connection.details.port.forwarding.loading"));
    EXPECT_FALSE(retry->isVisible());
    // The code decides what the user sees. A failure with 500 keeps the row, with the failure text
    // and the retry button, whereas the -1 further down hides the whole row.
    pending[0](Error{QStringLiteral("VORLANVPNError"), 500, QStringLiteral("Internal error")});
    EXPECT_EQ(status->text(), QStringLiteral("connection.details.port.forwarding.failed.to.load"));
    EXPECT_TRUE(retry->isVisible());
    retry->click();
    ASSERT_EQ(pending.size(), 2u);
    // Expiry arrives as a successful reply with a status, not as an error, so it takes a different
    // path from the failure above and must hide the button which that failure showed.
    PortForwardingResponseModel expired;
    expired.status = PortForwardingResponseModel::Status::Expired;
    pending[1](expired);
    EXPECT_EQ(status->text(), QStringLiteral("connection.details.port.forwarding.expired"));
    EXPECT_FALSE(retry->isVisible()) << "retrying does not renew an add-on";
    // The server's port text is shown as text, markup included.
    view.presenter().retry();
    ASSERT_EQ(pending.size(), 3u);
    PortForwardingResponseModel marked;
    marked.enabledPorts = QStringLiteral("<img src=\"https://tracker.example/p.png\">8080");
    pending[2](marked);
    // Comparing the text alone would not be enough: QLabel returns the same string in either
    // format, and its default setting detects markup by itself. The plain-text format is what
    // keeps the tag from being rendered.
    EXPECT_EQ(status->text(), marked.enabledPorts);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    // A reply the request layer reports with a negative code hides the row.
    view.presenter().retry();
    ASSERT_EQ(pending.size(), 4u);
    pending[3](Error{QStringLiteral("VORLANVPNError"), -1, QStringLiteral("no body")});
    EXPECT_FALSE(status->isVisible());
    EXPECT_FALSE(view.findChild<QLabel *>(QStringLiteral("lblPortForwarding"))->isVisible());
    EXPECT_FALSE(retry->isVisible());
    // Opening the details again asks again.
    view.hide();
    // Showing the view starts the request, so hiding and showing makes a fifth one. The loading
    // text replaces what the negative code left behind.
    view.show();
    EXPECT_EQ(pending.size(), 5u);
    EXPECT_EQ(status->text(), QStringLiteral("connection.details.port.forwarding.loading"));
}

// ---------------------------------------------------------------- connected location

class LocationTest : public DetailsTest {
protected:
    // The base set-up runs first, so that the username is stored before the presenter is built
    // over the same defaults.
    void SetUp() override {
        DetailsTest::SetUp();
        presenter_ = std::make_unique<ConnectionLocationPresenter>(locationCollaborators(environment()),
                                                                   &center, false);
    }
    ConnectionLocationPresenter &presenter() { return *presenter_; }
    // As a member of the derived fixture, it is destroyed before the centre and the stores it
    // works on. The widget test resets it early; presenter() must not be called after that.
    std::unique_ptr<ConnectionLocationPresenter> presenter_;
    inventory::ServerPtr recommended = country("US", "United States");
    inventory::ServerPtr dialled = country("DE", "Germany");
};

TEST_F(LocationTest, CurrentServerFollowsTheSdkStatus) {
    storeRecommended(recommended);
    storeLastConnection(dialled);
    // The status picks the source: 2 and 3 give the last connection, 4 and 5 give no server, and
    // the rest, including the unknown 7, give the recommended one. The two stored countries
    // differ, so the id alone tells which source was read. No broadcast is needed, as the model
    // asks the VPN on each call.
    const QList<std::pair<int, QString>> cases{
        {0, "US"}, {1, "US"}, {2, "DE"}, {3, "DE"}, {4, QString()}, {5, QString()}, {7, "US"},
    };
    for (const auto &[status, id] : cases) {
        SCOPED_TRACE(status);
        vpn->status = status;
        const auto server = presenter().model().currentServer();
        EXPECT_EQ(server ? server->id() : QString(), id);
    }
}

TEST_F(LocationTest, StatesAndTheirLooks) {
    storeRecommended(recommended);
    storeLastConnection(dialled);
    // 3600 + 2 * 60 + 3 is 3723 seconds ago, which has to show as 01:02:03.
    vpn->started = now.addSecs(-(3600 + 2 * 60 + 3));
    setConnectionId("800000000.1");
    immediateLocation = ConnectedLocationResult(found("Hamburg", "DE", "203.0.113.9"));
    struct Step {
        int status;
        S state;
        Look look;
        QString location; // id shown; empty = none
        bool timer;
    };
    // One presenter walks through the rows in order, and later rows depend on earlier ones. The
    // sixth connects under the same connection id as the second, so no new location is requested
    // and the recommended country from the disconnect stays. Pausing and paused leave look,
    // location and timer alone, although the model has no server for those two statuses.
    const QList<Step> steps{
        {2, S::Connecting, Look::Connecting, "DE", false},
        {3, S::Connected, Look::Connected, "DE", true}, // the connected location's answer
        {5, S::Paused, Look::Connected, "DE", true},    // paused: nothing changes
        {4, S::Pausing, Look::Connected, "DE", true},
        {1, S::Disconnected, Look::Disconnected, "US", false},
        {3, S::Connected, Look::Connected, "US", true}, // loaded for this connection already
        {1, S::UnableToConnect, Look::Disconnected, "US", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(vpn::rawValue(s.state));
        vpn->status = s.status;
        broadcast(s.state);
        QApplication::processEvents();
        EXPECT_EQ(presenter().look(), s.look);
        EXPECT_EQ(presenter().location() ? presenter().location()->id() : QString(), s.location);
        EXPECT_EQ(presenter().timerRunning(), s.timer);
    }
    EXPECT_EQ(presenter().connectedTime(), QStringLiteral("01:02:03")) << "kept after the disconnect";
    EXPECT_TRUE(presenter().ip().isEmpty());
}

TEST_F(LocationTest, OneLocationRequestPerConnectionAndAnotherAfterAFailure) {
    vpn->status = 3;
    setConnectionId("800000000.1");
    broadcast(S::Connected);
    broadcast(S::Connected);
    QApplication::processEvents();
    ASSERT_EQ(pendingLocations.size(), 1u) << "a second broadcast while loading asks nothing";
    EXPECT_TRUE(presenter().loadingLocation());

    // An answer without an address leaves the location empty; the next broadcast asks again.
    answerLocation(found("Frankfurt", "DE", nullptr));
    // Loading has ended, yet no connection id was noted as loaded. The missing note is what allows
    // the next broadcast to ask again; an answer with an error is treated in the same way below.
    EXPECT_FALSE(presenter().loadingLocation());
    EXPECT_FALSE(presenter().location());
    EXPECT_FALSE(presenter().locationLoadedForId());
    broadcast(S::Connected);
    answerLocation(Error{QStringLiteral("VORLANVPNErrorDomain"), 4010, QStringLiteral("no location")});
    EXPECT_FALSE(presenter().location());
    EXPECT_FALSE(presenter().loadingLocation());

    broadcast(S::Connected);
    answerLocation(found("Frankfurt", "DE", "203.0.113.9"));
    ASSERT_TRUE(presenter().location());
    EXPECT_EQ(presenter().location()->id(), QStringLiteral("DE"));
    EXPECT_EQ(presenter().location()->code(), QStringLiteral("DE"));
    EXPECT_EQ(presenter().location()->name(), QStringLiteral("Frankfurt"));
    EXPECT_EQ(presenter().location()->type(), inventory::ServerType::Country);
    EXPECT_EQ(presenter().ip(), QStringLiteral("203.0.113.9"));
    EXPECT_EQ(presenter().locationLoadedForId(), QStringLiteral("800000000.1"));

    broadcast(S::Connected);
    QApplication::processEvents();
    EXPECT_TRUE(pendingLocations.empty()) << "loaded for this connection already";
    // The noted id no longer matches the ongoing one, and this alone causes the new request: state
    // and status are the same as before.
    setConnectionId("800000100.5");
    broadcast(S::Connected);
    QApplication::processEvents();
    EXPECT_EQ(pendingLocations.size(), 1u) << "a new connection asks again";
}

TEST_F(LocationTest, AnswersAndBroadcastsFromOtherThreadsAreAppliedOnTheGuiThread) {
    vpn->status = 3;
    setConnectionId("800000000.1");
    std::thread sdk([this] {
        vpn::ConnectionInfo info;
        info.state = S::Connected;
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
    });
    sdk.join();
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return !pendingLocations.empty(); }, std::chrono::seconds(5)));
    QThread *changedOn = nullptr;
    QObject::connect(&presenter(), &ConnectionLocationPresenter::changed,
                     [&] { changedOn = QThread::currentThread(); });
    // The completion is copied here and captured by value, so the other thread never touches the
    // fixture's vector.
    auto completion = pendingLocations.front();
    std::thread answer([completion] {
        vpn::Kyrel::ConnectedLocation l;
        l.name = QStringLiteral("Zurich");
        l.code = QStringLiteral("CH");
        l.ip = QStringLiteral("198.51.100.4");
        completion(l);
    });
    answer.join();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return presenter().location() != nullptr; },
                                           std::chrono::seconds(5)));
    EXPECT_EQ(changedOn, QThread::currentThread());
    EXPECT_EQ(presenter().ip(), QStringLiteral("198.51.100.4"));
}

TEST_F(LocationTest, OtherSignalsAndTheFirstLook) {
    storeRecommended(recommended);
    vpn->status = 7; // not a status the table knows: disconnected
    presenter().appear();
    EXPECT_EQ(presenter().look(), Look::Disconnected);
    EXPECT_EQ(presenter().location()->id(), QStringLiteral("US"));

    vpn->status = 3;
    setConnectionId("800000000.1");
    // Posted on the GUI thread and checked with no event loop run in between, so the look has to
    // change within the post itself.
    center.post(QString::fromLatin1(vpn::notifications::kSDKInitialized));
    EXPECT_EQ(presenter().look(), Look::Connected);
    vpn->status = 1;
    center.post(QStringLiteral("VPNAccountDidChangeNotification"));
    EXPECT_EQ(presenter().look(), Look::Disconnected);
    center.post(QString::fromLatin1(vpn::notifications::kSDKInitialized));
    EXPECT_EQ(presenter().look(), Look::Disconnected) << "initialised while not connected: nothing";
}

TEST_F(LocationTest, TheStarAndTheToggleReadTheSameFavourites) {
    storeRecommended(recommended);
    storeLastConnection(dialled);
    struct Case {
        const char *name;
        int status;
        bool inFavorites; // the location's id is among the user's favourites
        bool ownFlag;     // the stored copy's own favourite mark
        QString image;    // before the click
        QString call;     // what the click asks for; empty = nothing
    };
    // The user's list decides, not the mark on the server: a listed country is removed even with
    // its mark off, and a marked one missing from the list is added. The number after "via"
    // differs with the status, 3 when connected and 4 when disconnected. Statuses 4 and 5 have no
    // server, so the star is hidden and a click asks for nothing.
    const QList<Case> cases{
        {"connected, not a favourite", 3, false, false, "LocationsFavoriteUnfilledHovered", "add DE via 3"},
        {"disconnected, not a favourite", 1, false, false, "LocationsFavoriteUnfilledHovered",
         "add US via 4"},
        {"listed though its own mark is off", 3, true, false, "LocationsFavoriteFilled", "remove DE"},
        {"marked though no longer listed", 1, false, true, "LocationsFavoriteUnfilledHovered",
         "add US via 4"},
        {"paused: no location", 5, true, true, "LocationsFavoriteUnfilledHovered", QString()},
        {"pausing: no location", 4, false, false, "LocationsFavoriteUnfilledHovered", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpn->status = c.status;
        recommended->setFavorite(c.ownFlag);
        dialled->setFavorite(c.ownFlag);
        // The mark was changed on the objects in memory, so both are stored again for the model to
        // read it.
        storeRecommended(recommended);
        storeLastConnection(dialled);
        // The unlisted cases keep France in the list, so a list that merely isn't empty can't pass
        // for a match.
        preserved().setFavorites(c.inFavorites
                                     ? QList{country("DE", "Germany"), country("US", "United States")}
                                     : QList<inventory::ServerPtr>{country("FR", "France")});
        favoriteCalls.clear();
        presenter().refreshFavoriteImage();
        EXPECT_EQ(presenter().buttonFavoriteImage(), c.image);
        EXPECT_EQ(presenter().buttonFavoriteHidden(), c.call.isEmpty());
        presenter().favoriteButtonClicked();
        EXPECT_EQ(favoriteCalls, c.call.isEmpty() ? QStringList{} : QStringList{c.call});
    }
}

TEST_F(LocationTest, TheStarFollowsFavouritesChangedElsewhereAndClearedPreferences) {
    storeRecommended(recommended);
    vpn->status = 1;
    presenter().appear();
    EXPECT_EQ(presenter().buttonFavoriteImage(), QStringLiteral("LocationsFavoriteUnfilledHovered"));
    // Changes the stored list before posting, because the notification carries no list and the
    // star is worked out from the preferences again.
    preserved().setFavorites({country("US", "United States")});
    center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
    EXPECT_EQ(presenter().buttonFavoriteImage(), QStringLiteral("LocationsFavoriteFilled"));
    preserved().setFavorites({});
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    EXPECT_EQ(presenter().buttonFavoriteImage(), QStringLiteral("LocationsFavoriteUnfilledHovered"));
}

TEST_F(LocationTest, TheWidgetShowsTheLocationAddressAndTime) {
    storeRecommended(recommended);
    storeLastConnection(dialled);
    vpn->started = now.addSecs(-65);
    presenter_.reset(); // the widget's own presenter only
    auto e = environment();
    ConnectionLocationController view(
        std::make_unique<ConnectionLocationPresenter>(locationCollaborators(e), &center, false), e.localized);
    view.show();
    auto label = [&view](const char *name) {
        // A child that can't be found yields a readable text, so the comparison fails with a
        // message instead of reading through a null pointer.
        auto *l = view.findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(label("locationName"), QStringLiteral("United States"));
    // In Polish the country is named as the lists name it.
    i18n::PrivateBundle::main().attachLanguage(QStringLiteral("pl"));
    // Hiding and showing again makes the view fetch the name anew, now in Polish.
    view.hide();
    view.show();
    const QString polish = label("locationName");
    // The bundle is shared by the whole process, so English is set back before the result is
    // checked.
    i18n::PrivateBundle::main().attachLanguage(QStringLiteral("en"));
    EXPECT_EQ(polish, QStringLiteral("Stany Zjednoczone"));
    vpn->status = 3;
    setConnectionId("800000000.1");
    broadcast(S::Connected);
    EXPECT_EQ(label("locationName"), QStringLiteral("connected.location.loading"));
    answerLocation(found("Berlin", "DE", "203.0.113.7"));
    EXPECT_EQ(label("locationName"), QStringLiteral("Berlin"));
    EXPECT_EQ(label("ip"), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(label("connectedTime"), QStringLiteral("00:01:05"));
    // The connection began 65 seconds before the old time; two more make 67, shown as 00:01:07
    // once tick() is called by hand.
    now = now.addSecs(2);
    view.presenter().tick();
    EXPECT_EQ(label("connectedTime"), QStringLiteral("00:01:07"));
    auto *star = view.findChild<QAbstractButton *>(QStringLiteral("buttonFavorite"));
    ASSERT_TRUE(star);
    EXPECT_TRUE(star->isVisible());
    star->click();
    EXPECT_EQ(favoriteCalls, QStringList{QStringLiteral("add DE via 3")});
}

} // namespace
} // namespace vorlan::dashboard
