// Connecting from the lists: the record and the facade's call by location
// type, the dialog (or hand-back) by error code, and the dedicated-IP checks
// against the local API server.
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/foundation/Localized.h"
#include "app/foundation/User.h"
#include "app/locations/tests/LocationsFixture.h"
#include "testing/apiserver/LocalApi.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace vorlan::locations::testing {
namespace {

using inventory::Server;
using inventory::ServerType;

// Makes a server of the given type; code, name and address are the same for each type, so a
// difference between cases comes from the type or the list.
ServerPtr make(ServerType type, const QString &id = "1") {
    auto s = Server::make(id, type, "DE", "Berlin");
    s->ip = "203.0.113.7";
    return s;
}

class ConnectTest : public LocationsTest {};

// Runs connectFromList() over pairs of type and list. The list decides how the record says it came
// about: a Country is recorded as via Country from the countries list and via City from the cities
// list.
TEST_F(ConnectTest, EachTypeGoesToItsConnectWithTheListRecord) {
    const struct {
        ServerType type;
        ListKind list;
        bool fromSearch;
        QString call; // empty: nothing is connected
        // For a case with no call this is checked on listConnectionRecord() directly, as there is
        // no recorded connect to read it from.
        vpn::ConnectVia via;
    } cases[] = {
        {ServerType::Country, ListKind::Countries, false, "country", vpn::ConnectVia::Country},
        {ServerType::City, ListKind::Countries, true, "city", vpn::ConnectVia::City},
        {ServerType::DedicatedIp, ListKind::Countries, false, "dedicated", vpn::ConnectVia::DedicatedIp},
        {ServerType::FastestServer, ListKind::Countries, false, "", vpn::ConnectVia::SmartConnect},
        {ServerType::Shortcut, ListKind::Countries, false, "", vpn::ConnectVia::Shortcut},
        {ServerType::Country, ListKind::Cities, false, "country", vpn::ConnectVia::City},
        {ServerType::City, ListKind::Cities, true, "city", vpn::ConnectVia::City},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        connecting->calls.clear();
        clearPosts();
        const ServerPtr server = make(c.type);
        connectFromList(*connecting, *preserved, server, c.fromSearch, c.list, {});
        // Posted once in each case, even for the types that then connect nothing.
        ASSERT_EQ(postsNamed("KyrelVPNConnectionRequestedNotification").size(), 1u);
        if (c.call.isEmpty()) {
            EXPECT_TRUE(connecting->calls.empty());
            EXPECT_EQ(listConnectionRecord(server, false, c.list).connectVia, vpn::rawValue(c.via));
            continue;
        }
        ASSERT_EQ(connecting->calls.size(), 1u);
        const auto &call = connecting->calls.front();
        EXPECT_EQ(call.kind, c.call);
        EXPECT_TRUE(call.failIfConnected);
        EXPECT_FALSE(call.protocolFallback);
        EXPECT_EQ(call.record.connectVia, vpn::rawValue(c.via));
        EXPECT_EQ(call.record.selectedInterface, vpn::rawValue(c.fromSearch ? vpn::SelectedInterface::Search
                                                                            : vpn::SelectedInterface::List));
        EXPECT_EQ(call.record.selectedInterfaceScreen, vpn::rawValue(vpn::SelectedInterfaceScreen::Location));
        EXPECT_EQ(call.record.connectionInitiatedBy, vpn::rawValue(vpn::ConnectionInitiatedBy::User));
        EXPECT_EQ(call.record.server, server);
        // A null QString also equals an empty one, so this holds for either.
        EXPECT_EQ(call.record.nasIdentifier, QString());
    }
}

// The two lists part ways on two codes: -1001 from the countries list shows its dialog and is
// handed back, from the cities list it just shows the dialog; 5203 is handed back by the countries
// list and ignored by the cities list. Code 42 stands for a code with neither dialog nor
// hand-back.
TEST_F(ConnectTest, EachErrorCodeHasItsDialogOrHandBack) {
    const struct {
        int code;
        ListKind list;
        QString dialog; // empty: none
        std::optional<int> handedBack;
    } cases[] = {
        {998, ListKind::Countries, "showSubscriptionRequired", {}},
        {701, ListKind::Countries, "showAccountExpiredWithReason", {}},
        {533, ListKind::Countries, "showAccountDisabled", {}},
        {999, ListKind::Countries, "showPasswordChanged", {}},
        {-1001, ListKind::Countries, "showChangeLocation", -1001},
        {-1002, ListKind::Countries, "showSameLocation", {}},
        {5203, ListKind::Countries, "", 5203},
        {42, ListKind::Countries, "", {}},
        {-1001, ListKind::Cities, "showChangeLocation", {}},
        {5203, ListKind::Cities, "", {}},
        {998, ListKind::Cities, "showSubscriptionRequired", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        presenter->requests.clear();
        connecting->error = Error{"Connection", c.code, "refused"};
        std::vector<int> handed;
        ConnectHooks hooks;
        hooks.completion = [&handed](int code) { handed.push_back(code); };
        connectFromList(*connecting, *preserved, make(ServerType::City), false, c.list, hooks);
        // Lets anything queued by the connect run, so that a late dialog or hand-back counts too.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs(), c.dialog.isEmpty() ? QStringList{} : QStringList{c.dialog});
        // Comparing whole vectors checks the number of hand-backs as well as the code: a second
        // call would fail.
        EXPECT_EQ(handed, c.handedBack ? std::vector<int>{*c.handedBack} : std::vector<int>{});
    }
    // No error: nothing shown, nothing handed back.
    presenter->requests.clear();
    // The recorder keeps its error from the last case until it is reset.
    connecting->error.reset();
    connectFromList(*connecting, *preserved, make(ServerType::Country), false, ListKind::Countries, {});
    EXPECT_TRUE(dialogs().isEmpty());
}

// The requested notification must be missing too, so the notice has to come before the post that
// the other connects make.
TEST_F(ConnectTest, APendingSystemExtensionShowsTheNoticeAndConnectsNothing) {
    preserved->setAutomaticProtocol(false);
    preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    defaults->setInteger("AppPreference.openVPNSystemExtensionStatus", 0);
    ASSERT_TRUE(preserved->isSystemExtensionPending());
    int notices = 0;
    ConnectHooks hooks;
    hooks.showSystemExtensionNotice = [&notices] { ++notices; };
    connectFromList(*connecting, *preserved, make(ServerType::Country), false, ListKind::Countries, hooks);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(connecting->calls.empty());
    EXPECT_TRUE(postsNamed("KyrelVPNConnectionRequestedNotification").empty());
}

TEST_F(ConnectTest, TheGateStopsAListConnect) {
    auto model = makeCountriesModel();
    // Closed after the model was made and opened again later: the gate is asked at each connect,
    // not once at the start.
    gateOpen = false;
    model->connectFromList(make(ServerType::Country), false);
    EXPECT_TRUE(connecting->calls.empty());
    gateOpen = true;
    model->connectFromList(make(ServerType::Country), true);
    ASSERT_EQ(connecting->calls.size(), 1u);
    EXPECT_EQ(connecting->calls[0].record.selectedInterface, vpn::rawValue(vpn::SelectedInterface::Search));
}

// The dedicated-IP road against the local API server over HTTPS.
class DedicatedIPTest : public LocationsTest {
protected:
    // The base goes first because defaults and preserved, which are filled in below, come from it.
    void SetUp() override {
        LocationsTest::SetUp();
        local = std::make_unique<vorlan::testing::LocalApi>();
        ASSERT_TRUE(local->start());
        server = &local->server();
        local->makeCurrent();
        networking = &local->networking();
        vorlan::testing::storeAcceptedSession(*defaults);

        // The same address as dedicated() uses; its one host is what the connect test expects to
        // be passed on (hosts == 1).
        account::DedicatedIPDetail detail;
        detail.ip = "203.0.113.7";
        detail.hosts = {account::DedicatedIPHost{"dip.example.test", "UDP", "openvpn", "1194"}};
        foundation::User(defaults).setDedicatedIPDetail(detail);
        // With an automatic protocol the question about an unsupported protocol does not come up;
        // the last test turns this off to see it.
        preserved->setAutomaticProtocol(true);
    }
    // Undoes SetUp() from the inside out: the model goes first as it holds the networking pointer,
    // then the server, then the process-wide API settings, and the base last.
    void TearDown() override {
        model.reset();
        local.reset();
        api::ApiEnvironment::setCurrent(api::ApiEnvironment::defaults());
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        api::AppManager::shared().resetForTesting();
        LocationsTest::TearDown();
    }

    // Makes a new model on each call and destroys the one before, so a reference from an earlier
    // call is no longer valid. The gate is open here, and requests go to the local server.
    CountriesModel &countries() {
        CountriesModel::Collaborators c;
        c.networkingManager = networking;
        c.kyrel = connecting;
        c.kyrelDataFetcher = fetcher;
        c.preference = preserved;
        c.canConnect = [] { return true; };
        model = std::make_unique<CountriesModel>(std::move(c));
        return *model;
    }

    // Waits up to 15 seconds for more than dialogsBefore dialogs or for a first connect, and
    // returns false if neither came. With the default of 0 it returns at once when a dialog is
    // already there, so that default cannot be used to wait for a second one.
    bool waitForDialogOrConnect(size_t dialogsBefore = 0) {
        return vorlan::testing::spinUntil(
            [&] { return presenter->requests.size() > dialogsBefore || !connecting->calls.empty(); },
            std::chrono::seconds(15));
    }

    // The paths come in the order in which the server lists its requests; tests use their count to
    // show that nothing more was asked.
    std::vector<std::string> pathsAsked() const {
        std::vector<std::string> out;
        for (const auto &r : server->requests())
            out.push_back(r.path);
        return out;
    }

    ServerPtr dedicated() {
        auto s = Server::make("dip", ServerType::DedicatedIp, "DE", "Dedicated IP");
        s->ip = "203.0.113.7";
        return s;
    }

    std::unique_ptr<vorlan::testing::LocalApi> local;
    vorlan::testing::ApiTestServer *server = nullptr;
    api::Networking *networking = nullptr;
    std::unique_ptr<CountriesModel> model;
};

TEST_F(DedicatedIPTest, TheStatusRequestCarriesTheUserAndTheIpAndDecodesConnected) {
    // Ends with no user name stored, so the request has to send vpn_username with an empty value
    // and not leave it out.
    defaults->setString("UserPreferences.vpnUsername", "");
    defaults->remove("UserPreferences.vpnUsername");
    // -1 is expected to decode as no value, 0 as false and 1 as true: no value must stay apart
    // from false.
    for (int connected : {-1, 0, 1}) {
        SCOPED_TRACE(connected);
        server->dedicatedIPConnected = connected;
        server->clearRequests();
        std::optional<Result<DedicatedIPStatusModel>> reply;
        countries().fetchDedicatedIPStatus("203.0.113.7",
                                           [&](Result<DedicatedIPStatusModel> r) { reply = r; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return reply.has_value(); }, std::chrono::seconds(15)));
        ASSERT_TRUE(reply->ok()) << reply->error().message.toStdString();
        EXPECT_EQ(reply->value().connected,
                  connected < 0 ? std::nullopt : std::optional<bool>(connected == 1));
        const auto asked = server->requests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].method, "GET");
        EXPECT_EQ(asked[0].path, "/VORLAN/status/dedicated/ip");
        EXPECT_EQ(asked[0].query.find("dedicated_ip")->second, "203.0.113.7");
        ASSERT_EQ(asked[0].query.count("vpn_username"), 1u);
        EXPECT_EQ(asked[0].query.find("vpn_username")->second, "") << "no stored user name: empty";
        EXPECT_EQ(asked[0].query.count("device_id"), 1u);
    }
}

TEST_F(DedicatedIPTest, NotInUseConnectsWithTheStoredHosts) {
    server->dedicatedIPConnected = 0;
    countries().connectFromList(dedicated(), false);
    ASSERT_TRUE(waitForDialogOrConnect());
    ASSERT_EQ(connecting->calls.size(), 1u);
    EXPECT_EQ(connecting->calls[0].kind, "dedicated");
    EXPECT_EQ(connecting->calls[0].hosts, 1);
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(DedicatedIPTest, InUseAsksThenEndsTheOtherSessionThenConnects) {
    server->dedicatedIPConnected = 1;
    countries().connectFromList(dedicated(), false);
    ASSERT_TRUE(waitForDialogOrConnect());
    ASSERT_EQ(dialogs(), QStringList{"showDedicatedIPInUse"});
    EXPECT_TRUE(connecting->calls.empty());
    presenter->answerLast(ui::kAlertFirstButton);
    // waitForDialogOrConnect() would return at once here, as the first dialog still counts.
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return !connecting->calls.empty(); }, std::chrono::seconds(15)));
    const auto paths = pathsAsked();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[1], "/VORLAN/kill/session/dedicated/ip");
    EXPECT_EQ(connecting->calls[0].kind, "dedicated");
}

TEST_F(DedicatedIPTest, DecliningTheInUseDialogConnectsNothing) {
    server->dedicatedIPConnected = 1;
    countries().connectFromList(dedicated(), false);
    ASSERT_TRUE(waitForDialogOrConnect());
    presenter->answerLast(ui::kAlertSecondButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(connecting->calls.empty());
    // The status request alone: the other session was not ended.
    EXPECT_EQ(pathsAsked().size(), 1u);
}

TEST_F(DedicatedIPTest, AFailedSessionEndIsShownAndNothingConnects) {
    server->dedicatedIPConnected = 1;
    server->failKillSession = true;
    countries().connectFromList(dedicated(), false);
    ASSERT_TRUE(waitForDialogOrConnect());
    presenter->answerLast(ui::kAlertFirstButton);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return presenter->requests.size() == 2; },
                                           std::chrono::seconds(15)));
    EXPECT_EQ(dialogs(), (QStringList{"showDedicatedIPInUse", "showError"}));
    EXPECT_EQ(presenter->requests[1].request.title, foundation::localized("dedicated.ip.kill.failed.title"));
    // Gives a connect that was queued behind the error the chance to show itself before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(connecting->calls.empty());
}

TEST_F(DedicatedIPTest, AFailedStatusCheckIsShownAndNothingConnects) {
    server->malformedBodies = true;
    countries().connectFromList(dedicated(), false);
    ASSERT_TRUE(waitForDialogOrConnect());
    EXPECT_EQ(dialogs(), QStringList{"showError"});
    // showError serves both failures, so the title tells a failed status check from a failed
    // session end.
    EXPECT_EQ(presenter->requests[0].request.title,
              foundation::localized("dedicated.ip.status.failed.title"));
    EXPECT_TRUE(connecting->calls.empty());
}

TEST_F(DedicatedIPTest, AProtocolTheDedicatedIpCannotUseIsConfirmedBeforeTheStatus) {
    preserved->setAutomaticProtocol(false);
    preserved->setSelectedProtocol(foundation::VPNProtocol::WireGuard);
    server->dedicatedIPConnected = 0;
    countries().connectFromList(dedicated(), false);
    // Checked without a wait: the question is up by the time connectFromList() returns, and the
    // server has heard nothing yet.
    ASSERT_EQ(dialogs(), QStringList{"showDedicatedProtocolNotSupported"});
    EXPECT_TRUE(server->requests().empty());
    presenter->answerLast(ui::kAlertFirstButton);
    // Confirming lets the status check go out; the test ends with that request and does not wait
    // for the connect.
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return !server->requests().empty(); }, std::chrono::seconds(15)));
}

} // namespace
} // namespace vorlan::locations::testing
