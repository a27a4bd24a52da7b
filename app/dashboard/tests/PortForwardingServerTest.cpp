// The port-forwarding status of the connection details against the local
// HTTPS stand-in of the operator's API: every answer the server can give, as
// the details' three fields and the analytics events show it. TLS checks stay
// on; the test trusts its own throw-away CA.
#include "app/api/Networking.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/dashboard/ConnectionDetails.h"
#include "app/foundation/User.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/ApiTestServer.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace vorlan::dashboard {
namespace {

using Answer = vorlan::testing::ApiTestServer::PortForwardingAnswer;
using K = PortForwardingDisplay::Kind;

// Gives each test a logged-in, migrated user and an api::Networking that speaks TLS to a server of
// its own. A test sets the next answer with server->setPortForwarding(), drives a
// ConnectionDetailPresenter built from environment(), then reads the presenter, the tracked events
// and the requests the server saw.
class PortForwardingServerTest : public api::testing::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        server = std::make_unique<vorlan::testing::ApiTestServer>();
        ASSERT_TRUE(server->start(*pki));
        // The port is read from the running server, so the host can be written only after start(),
        // and it must be applied before a request goes out.
        settings.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(server->port());
        applySettings();
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // setCaCertificates replaces the system's list, so the test CA is the only root this
        // configuration accepts; the other defaults stay as they are.
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking = std::make_unique<api::Networking>();
        networking->setSslConfiguration(ssl);
        // Shorter than the 15 seconds load() waits, so a stalled transfer ends as a failed request
        // before the wait gives up.
        networking->setTransferTimeout(std::chrono::seconds(10));

        defaults->setBool(QStringLiteral("UserPreferences.loggedIn"), true);
        api::AuthObject session;
        session.accessToken = QStringLiteral("access-0");
        session.refreshToken = QStringLiteral("refresh-0");
        session.customerId = QStringLiteral("cust-1");
        session.refreshTokenExpiry = 99;
        api::AppManager::shared().saveSession(session);
        foundation::User user(defaults);
        user.setVpnUsername(QStringLiteral("vpn-alice"));
        user.setUuid(QStringLiteral("uuid-7"));
        // Stored explicitly, because a missing value counts as not migrated; the test for such a
        // user only removes this key.
        user.setIsUserNotMigratedToFA(false);
    }

    // googletest runs this even when an ASSERT in SetUp failed, hence the null check on server.
    // The client goes before the server it talks to, and the base, set up first, comes last.
    void TearDown() override {
        networking.reset();
        if (server) server->stop();
        ApiFixture::TearDown();
    }

    // The tracking function writes into this fixture through the captured this, so a presenter
    // must not outlive its test. localized returns the key itself, which is why the tests compare
    // keys and not translated texts.
    ConnectionDetailsEnvironment environment() {
        ConnectionDetailsEnvironment e;
        e.defaults = defaults;
        e.requestPortForwarding = portForwardingRequestOver(*networking);
        e.track = [this](const QString &event, const QVariantMap &properties) {
            tracked << event;
            trackedProperties << properties;
        };
        e.localized = [](const char *key) { return QString::fromLatin1(key); };
        e.center = &center;
        return e;
    }

    // One load of the details; false when no answer came in time.
    bool load(ConnectionDetailPresenter &presenter) {
        presenter.load();
        return vorlan::testing::spinUntil([&] { return !presenter.loadingPortForwardingStatus(); },
                                          std::chrono::seconds(15));
    }

    QTemporaryDir dir;
    std::unique_ptr<vorlan::testing::ApiTestServer> server;
    std::unique_ptr<api::Networking> networking;
    platform::NotificationCenter center;
    QStringList tracked;
    QList<QVariantMap> trackedProperties;
};

// The default port list is not empty, so the blocked, disabled and expired cases also show that
// ports do not reach the display there. Fields not set here keep Answer's own defaults.
Answer policy(const char *status, bool openAll, bool blockAll, const char *ports = "8080, 51413") {
    Answer a;
    a.status = status;
    a.openAllPorts = openAll;
    a.blockAllPorts = blockAll;
    a.ports = ports;
    return a;
}

TEST_F(PortForwardingServerTest, EachAnswerHasItsOwnDisplay) {
    Answer noExpiry = policy("active", false, false);
    noExpiry.withExpiryDate = false;
    // Success in the header but nothing to show: the failure is tracked with -1 while the display
    // stays Hidden and is not marked as updated.
    Answer noBody;
    noBody.withBody = false;
    Answer refused;
    refused.responseCode = 403;
    refused.message = "Add-on not active";
    struct Case {
        const char *name;
        Answer answer;
        K kind;
        QString status; // the status text shown (Hidden: unchanged, empty here)
        bool updated;
        QString event;
        std::optional<int> failureCode;
    };
    const QString viewed = QStringLiteral("app_view_firewall_policies");
    const QString failed = QStringLiteral("app_fail_get_firewall_policies");
    // The rows fix the precedence too. With both flags set, openAllPorts wins over blockAllPorts;
    // with status disabled or expired, openAllPorts = true is ignored and the status decides. The
    // port text passes through untouched: " 80,443 ;  8080 " keeps its blanks and mixed
    // separators.
    const QList<Case> cases{
        {"ports as received",
         policy("active", false, false, " 80,443 ;  8080 "),
         K::Ports,
         QStringLiteral(" 80,443 ;  8080 "),
         true,
         viewed,
         {}},
        {"empty port list", policy("active", false, false, ""), K::Ports, QString(), true, viewed, {}},
        {"all opened before all blocked",
         policy("active", true, true, ""),
         K::AllOpened,
         QStringLiteral("connection.details.port.forwarding.all.opened"),
         true,
         viewed,
         {}},
        {"all blocked",
         policy("active", false, true),
         K::AllBlocked,
         QStringLiteral("connection.details.port.forwarding.all.blocked"),
         true,
         viewed,
         {}},
        {"disabled add-on",
         policy("disabled", true, false),
         K::Disabled,
         QStringLiteral("connection.details.port.forwarding.disabled"),
         true,
         viewed,
         {}},
        {"expired add-on",
         policy("expired", true, false),
         K::Expired,
         QStringLiteral("connection.details.port.forwarding.expired"),
         true,
         viewed,
         {}},
        {"unknown status", policy("paused", false, false), K::Failed,
         QStringLiteral("connection.details.port.forwarding.failed.to.load"), true, failed, 4864},
        {"no expiry date", noExpiry, K::Failed,
         QStringLiteral("connection.details.port.forwarding.failed.to.load"), true, failed, 4865},
        {"header 200 without a body", noBody, K::Hidden, QString(), false, failed, -1},
        {"header code other than 200", refused, K::Failed,
         QStringLiteral("connection.details.port.forwarding.failed.to.load"), true, failed, 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->setPortForwarding(c.answer);
        // The server lives through the whole table, so its request log and the two event lists
        // start empty for each row; otherwise the counts at the end of the loop would add up.
        server->clearRequests();
        tracked.clear();
        trackedProperties.clear();
        // A new presenter per row: the Hidden row expects an empty status, which an earlier row's
        // text would spoil.
        ConnectionDetailPresenter presenter(environment());
        ASSERT_TRUE(load(presenter));
        EXPECT_EQ(presenter.portForwardingKind(), c.kind);
        EXPECT_EQ(presenter.portForwardingStatus(), c.status);
        EXPECT_EQ(presenter.portForwardingStatusUpdated(), c.updated);
        EXPECT_FALSE(presenter.loadingPortForwardingStatus());
        EXPECT_EQ(tracked, QStringList{c.event});
        if (c.failureCode) {
            ASSERT_EQ(trackedProperties.size(), 1);
            EXPECT_EQ(trackedProperties[0].value(QStringLiteral("api_error_code")).toInt(), *c.failureCode);
            EXPECT_FALSE(trackedProperties[0].value(QStringLiteral("reason")).toString().isEmpty());
        }
        if (c.answer.responseCode == 403)
            EXPECT_EQ(trackedProperties[0].value(QStringLiteral("reason")).toString(),
                      QStringLiteral("Add-on not active"));
        ASSERT_EQ(server->requests().size(), 1u);
    }
}

TEST_F(PortForwardingServerTest, TheRequestCarriesTheUserAndTheDeviceInItsQuery) {
    ConnectionDetailPresenter presenter(environment());
    ASSERT_TRUE(load(presenter));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto &r = requests.front();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/VORLAN/user/portforwarding/v3");
    EXPECT_TRUE(r.body.empty());
    // Query keys may repeat, so a plain lookup would hide a doubled parameter. The value comes
    // back only when the key occurs exactly once; with none or two uuid entries the result is
    // "<not once>", which equals no expected value.
    auto one = [&r](const char *key) {
        const auto range = r.query.equal_range(key);
        return std::distance(range.first, range.second) == 1 ? range.first->second
                                                             : std::string("<not once>");
    };
    EXPECT_EQ(one("username"), "vpn-alice");
    EXPECT_EQ(one("uuid"), "uuid-7");
    EXPECT_EQ(one("addon_status"), "port_forwarding");
    EXPECT_EQ(one("device_type"), "mac");
    EXPECT_EQ(one("device_id"), api::platformUUID().toStdString());
    EXPECT_EQ(r.header("Authorization"), "Bearer access-0");
}

// Without the key no request is made and the failure appears inside load() itself, so the test
// checks at once and does not spin. Unlike a failure reported by the server, this one tracks no
// event.
TEST_F(PortForwardingServerTest, AUserNotMigratedIsNeverAskedAndSeesTheFailure) {
    defaults->remove(QStringLiteral("UserPreferences.isUserNotMigratedToFA"));
    ConnectionDetailPresenter presenter(environment());
    presenter.load();
    EXPECT_EQ(presenter.portForwardingKind(), K::Failed);
    EXPECT_EQ(presenter.portForwardingStatus(),
              QStringLiteral("connection.details.port.forwarding.failed.to.load"));
    EXPECT_TRUE(presenter.portForwardingStatusUpdated());
    EXPECT_FALSE(presenter.loadingPortForwardingStatus());
    EXPECT_TRUE(tracked.isEmpty());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PortForwardingServerTest, RetryAsksAgainAndTheLastAnswerStays) {
    Answer refused;
    refused.responseCode = 500;
    refused.message = "Internal error";
    server->setPortForwarding(refused);
    ConnectionDetailPresenter presenter(environment());
    ASSERT_TRUE(load(presenter));
    EXPECT_EQ(presenter.portForwardingKind(), K::Failed);

    server->setPortForwarding(policy("active", false, false, "6881"));
    // Drops the first load's failure event, so the list below holds just the retry's click and the
    // view that follows it, in that order.
    tracked.clear();
    presenter.retry();
    // Checked before the event loop runs again: retry() itself has to raise the flag, or the wait
    // below would end at once on the old state.
    EXPECT_TRUE(presenter.loadingPortForwardingStatus()) << "the retry shows it is loading";
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !presenter.loadingPortForwardingStatus(); },
                                           std::chrono::seconds(15)));
    EXPECT_EQ(presenter.portForwardingKind(), K::Ports);
    EXPECT_EQ(presenter.portForwardingStatus(), QStringLiteral("6881"));
    EXPECT_EQ(tracked, (QStringList{QStringLiteral("app_click_retry_firewall_policies"),
                                    QStringLiteral("app_view_firewall_policies")}));
    // The log was not cleared in between: one request from load() and one from retry().
    EXPECT_EQ(server->requests().size(), 2u);
}

} // namespace
} // namespace vorlan::dashboard
