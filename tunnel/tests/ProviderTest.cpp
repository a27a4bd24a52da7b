// The provider against a scripted client: start checks, the event table,
// errors, app-message replies, pause and resume.
#include "platform/KeyedArchive.h"
#include "tunnel/PacketTunnelProvider.h"
#include "tunnel/tests/TunnelFakes.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <limits>

namespace vorlan::tunnel {
namespace {

using testing::FakeClient;
using testing::FakeSystem;
using testing::ManualScheduler;

QByteArray archive(const QVariant &root) {
    auto data = platform::KeyedArchive::archive(root);
    EXPECT_TRUE(data.ok());
    return data.ok() ? data.value() : QByteArray();
}

QVariantMap goodConfiguration() {
    return {
        {QStringLiteral("ovpn"), QByteArray("client\nremote 198.19.0.1 1194\n")},
        {QStringLiteral("AppGroup"), QStringLiteral("group.com.vorlan.vpn")},
        {QStringLiteral("credentials"),
         archive(QVariantMap{{QStringLiteral("username"), QStringLiteral("alice")},
                             {QStringLiteral("password"), QStringLiteral("s3cret")}})},
    };
}

TunnelNetworkSettings connectedSettings(const QString &address = QStringLiteral("10.91.0.2")) {
    TunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = QStringLiteral("198.19.0.1");
    settings.interfaceName = QStringLiteral("tun0");
    settings.ipv4Settings = IPSettings{{{address, 24, {}}}, {}, {}};
    settings.dnsSettings = DNSSettings{{QStringLiteral("10.91.0.1")}, {}};
    return settings;
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = KyrelPacketTunnelProvider::make<PacketTunnelProvider>(
            system, KyrelPacketTunnelProvider::Dependencies{
                        [record = client] { return std::make_unique<FakeClient>(record); }, scheduler,
                        [this](const QString &name, const QVariantMap &info) {
                            posted.push_back({name, info});
                        },
                        [record = wireGuard] { return std::make_unique<FakeClient>(record); },
                        [record = ikev2] { return std::make_unique<FakeClient>(record); }});
    }

    void start(const std::optional<QVariantMap> &configuration) {
        provider->setProviderConfiguration(configuration);
        provider->startTunnel({}, [this](std::optional<ProviderError> error) { starts.push_back(error); });
    }

    void event(const QString &name) { client->delegate->handleEvent(name, {}); }

    std::optional<Error> configure(const std::optional<TunnelNetworkSettings> &settings) {
        std::optional<Error> outcome = Error{QStringLiteral("never called"), -1, {}};
        client->delegate->configureTunnel(settings, [&](std::optional<Error> e) { outcome = e; });
        return outcome;
    }

    void startConnected() {
        start(goodConfiguration());
        ASSERT_EQ(client->connects, 1);
        ASSERT_FALSE(configure(connectedSettings()));
        event(QStringLiteral("CONNECTED"));
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_FALSE(starts[0]);
    }

    // The reply text, or "<none>" when no reply was sent.
    QString message(const QByteArray &json) {
        std::optional<QByteArray> reply;
        bool called = false;
        provider->handleAppMessage(json, [&](std::optional<QByteArray> bytes) {
            called = true;
            reply = bytes;
        });
        if (!called) return QStringLiteral("<none>");
        return reply ? QString::fromUtf8(*reply) : QStringLiteral("<null>");
    }

    static ProviderError fatalError(const QVariant &fatal) {
        ProviderError error =
            makeAdapterError(OpenVPNAdapterError::ClientStopped, true, QStringLiteral("boom"));
        if (fatal.isValid())
            error.userInfo.insert(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey), fatal);
        else
            error.userInfo.remove(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey));
        return error;
    }

    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<FakeClient::Record> client = std::make_shared<FakeClient::Record>();
    std::shared_ptr<FakeClient::Record> wireGuard = std::make_shared<FakeClient::Record>();
    std::shared_ptr<FakeClient::Record> ikev2 = std::make_shared<FakeClient::Record>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<std::pair<QString, QVariantMap>> posted;
    std::vector<std::optional<ProviderError>> starts;
    std::shared_ptr<PacketTunnelProvider> provider;
};

// --- start ---

TEST_F(ProviderTest, BadProviderConfigurationsFailWithCodeOneBeforeTheProfileIsEvaluated) {
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> change;
    };
    const std::vector<Case> cases = {
        {"ovpn missing", [](QVariantMap &c) { c.remove(QStringLiteral("ovpn")); }},
        {"ovpn as text", [](QVariantMap &c) { c[QStringLiteral("ovpn")] = QStringLiteral("client"); }},
        {"AppGroup missing", [](QVariantMap &c) { c.remove(QStringLiteral("AppGroup")); }},
        {"AppGroup as data", [](QVariantMap &c) { c[QStringLiteral("AppGroup")] = QByteArray("g"); }},
        {"credentials missing", [](QVariantMap &c) { c.remove(QStringLiteral("credentials")); }},
        {"credentials as text",
         [](QVariantMap &c) { c[QStringLiteral("credentials")] = QStringLiteral("x"); }},
        {"credentials not an archive",
         [](QVariantMap &c) { c[QStringLiteral("credentials")] = QByteArray("junk"); }},
        {"credentials a list",
         [](QVariantMap &c) {
             c[QStringLiteral("credentials")] = archive(QVariantList{QStringLiteral("alice")});
         }},
        {"password missing",
         [](QVariantMap &c) {
             c[QStringLiteral("credentials")] =
                 archive(QVariantMap{{QStringLiteral("username"), QStringLiteral("alice")}});
         }},
        {"username not text",
         [](QVariantMap &c) {
             c[QStringLiteral("credentials")] = archive(QVariantMap{
                 {QStringLiteral("username"), qint64(7)}, {QStringLiteral("password"), QStringLiteral("p")}});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap configuration = goodConfiguration();
        c.change(configuration);
        starts.clear();
        start(configuration);
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_TRUE(starts[0]);
        EXPECT_EQ(starts[0]->error.domain, QLatin1String(kOpenVPNAdapterErrorDomain));
        EXPECT_EQ(starts[0]->error.code, 1);
        EXPECT_EQ(starts[0]->error.message, QStringLiteral("Failed to apply OpenVPN configuration."));
        EXPECT_FALSE(starts[0]->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString().contains("s3cret"));
        EXPECT_TRUE(client->configurations.empty());
    }
    starts.clear();
    start(std::nullopt);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]->error.code, 1);
}

TEST_F(ProviderTest, BuildsTheClientConfigurationAndCredentials) {
    struct Case {
        QVariant timeout;
        int expected;
    };
    // A start always ends: no time-out of zero, less or one that overflows a timer.
    const std::vector<Case> cases{{QVariant(), 30},
                                  {QStringLiteral("45"), 30},
                                  {45.5, 30},
                                  {45, 45},
                                  {1, 1},
                                  {0, 30},
                                  {-5, 30},
                                  {QVariant::fromValue(qlonglong(-1) << 40), 30},
                                  {3600, 3600},
                                  {3601, 3600},
                                  {QVariant::fromValue(qlonglong(4294967297)), 3600}, // 1 as an int
                                  {QVariant::fromValue(qlonglong(1) << 40), 3600},
                                  {QVariant::fromValue(std::numeric_limits<qulonglong>::max()), 3600}};
    for (const auto &c : cases) {
        QVariantMap configuration = goodConfiguration();
        if (c.timeout.isValid()) configuration[QStringLiteral("openvpnTimeout")] = c.timeout;
        start(configuration);
        const auto &config = client->configurations.back();
        EXPECT_EQ(config.connectionTimeoutSeconds, c.expected) << c.timeout.toString().toStdString();
        EXPECT_EQ(config.fileContent, goodConfiguration().value("ovpn").toByteArray());
        EXPECT_EQ(config.settings, (QMap<QString, QString>{{QStringLiteral("verb"), QStringLiteral("5")}}));
        EXPECT_EQ(config.clockTickMilliseconds, 1000);
        EXPECT_TRUE(config.forceCiphersuitesAESCBC);
        EXPECT_EQ(client->credentials.back().username, QStringLiteral("alice"));
        EXPECT_EQ(client->credentials.back().password, QStringLiteral("s3cret"));
    }
    EXPECT_EQ(client->connects, int(cases.size()));
    EXPECT_TRUE(starts.empty()); // nothing completes before the client reports
}

// A "wireguard" start drives the WireGuard client through the same road: its
// configuration and time-outs go to it, no credentials, the same events.
TEST_F(ProviderTest, AWireGuardStartDrivesTheWireGuardClientThroughTheSameEvents) {
    start(QVariantMap{{QStringLiteral("wireguard"), QByteArray("[Interface]\n")},
                      {QStringLiteral("AppGroup"), QStringLiteral("g")},
                      {QStringLiteral("openvpnTimeout"), 7},
                      {QStringLiteral("silenceLimit"), 4}});
    EXPECT_EQ(client->connects, 0) << "openvpn's client was used";
    ASSERT_EQ(wireGuard->configurations.size(), 1u);
    EXPECT_EQ(wireGuard->configurations[0].fileContent, QByteArray("[Interface]\n"));
    EXPECT_EQ(wireGuard->configurations[0].connectionTimeoutSeconds, 7);
    EXPECT_EQ(wireGuard->configurations[0].settings.value(QStringLiteral("silence-limit")), QStringLiteral("4"));
    EXPECT_TRUE(wireGuard->credentials.empty());
    EXPECT_EQ(wireGuard->connects, 1);
    wireGuard->delegate->handleEvent(QStringLiteral("CONNECTED"), {});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0]);
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("CONNECTED"));

    start(QVariantMap{{QStringLiteral("wireguard"), QStringLiteral("text, not data")},
                      {QStringLiteral("AppGroup"), QStringLiteral("g")}});
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_TRUE(starts[1]);
    EXPECT_EQ(starts[1]->error.code, 1);
}

// An "ikev2" or "ipsec" start drives the IKE client the same way, with the
// credentials as OpenVPN gets them and the time-out bounded alike ("ipsec"
// asking for IKEv1); without credentials it does not start.
class IkeStartTest : public ProviderTest, public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(IkeStartTest, DrivesTheIkeClientWithTheCredentials) {
    const auto [member, version] = GetParam();
    QVariantMap configuration = goodConfiguration();
    configuration.remove(QStringLiteral("ovpn"));
    configuration.insert(QString::fromLatin1(member), QByteArray("{}"));
    configuration.insert(QStringLiteral("openvpnTimeout"), QVariant::fromValue(qlonglong(1) << 40));
    start(configuration);
    EXPECT_EQ(client->connects, 0) << "openvpn's client was used";
    ASSERT_EQ(ikev2->configurations.size(), 1u);
    EXPECT_EQ(ikev2->configurations[0].fileContent, QByteArray("{}"));
    EXPECT_EQ(ikev2->configurations[0].connectionTimeoutSeconds, 3600);
    EXPECT_EQ(ikev2->configurations[0].settings.value(QStringLiteral("ike-version")), QString::fromLatin1(version));
    ASSERT_EQ(ikev2->credentials.size(), 1u);
    EXPECT_EQ(ikev2->credentials[0].username, QStringLiteral("alice"));
    EXPECT_EQ(ikev2->credentials[0].password, QStringLiteral("s3cret"));
    EXPECT_EQ(ikev2->connects, 1);
    ikev2->delegate->handleEvent(QStringLiteral("CONNECTED"), {});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0]);

    configuration.remove(QStringLiteral("credentials"));
    start(configuration);
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_TRUE(starts[1]);
    EXPECT_EQ(starts[1]->error.code, 1);
    EXPECT_EQ(ikev2->connects, 1);
}

INSTANTIATE_TEST_SUITE_P(Ikev2AndIpsec, IkeStartTest,
                         ::testing::Values(std::pair<const char *, const char *>{"ikev2", ""},
                                           std::pair<const char *, const char *>{"ipsec", "1"}));

TEST_F(ProviderTest, ApplyAndCredentialsFailuresEndTheStartWithTheClientsError) {
    client->applyError = makeAdapterError(OpenVPNAdapterError::ConfigurationFailure, true,
                                          QStringLiteral("Options error: bad"));
    start(goodConfiguration());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(*starts[0], *client->applyError);
    EXPECT_TRUE(client->credentials.empty());
    EXPECT_EQ(client->connects, 0);
    event(QStringLiteral("CONNECTED")); // no start is pending: nothing completes twice
    EXPECT_EQ(starts.size(), 1u);

    client->applyError.reset();
    client->credentialsError = makeAdapterError(OpenVPNAdapterError::CredentialsFailure, true);
    start(goodConfiguration());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1]->error.code, 2);
    EXPECT_EQ(starts[1]->error.message, QStringLiteral("Failed to provide OpenVPN credentials."));
    EXPECT_EQ(client->connects, 0);
}

// --- events and errors ---

TEST_F(ProviderTest, EventTableRecordsStatusWordsAndCompletesTheStartOnce) {
    start(goodConfiguration());
    struct Row {
        const char *event;
        const char *word;
        size_t starts;
        bool reasserting;
    };
    const std::vector<Row> rows = {
        {"RESOLVE", "RESOLVE", 0, false},
        {"WAIT", "WAIT", 0, false},
        {"RECONNECTING", "RECONNECTING", 0, false}, // a retry inside the start: not reasserting
        {"CONNECTING", "CONNECTING", 0, false},
        {"GET_CONFIG", "GETCONFIG", 0, false},
        {"ASSIGN_IP", "ASSIGNIP", 0, false},
        {"ADD_ROUTES", "DEFAULT", 0, false},
        {"CONNECTED", "CONNECTED", 1, false},
        {"INFO", "INFO", 1, false},
        {"RECONNECTING", "RECONNECTING", 1, true},
        {"AUTH_PENDING", "DEFAULT", 1, true},
        {"WARN", "DEFAULT", 1, true},
        {"PAUSE", "PAUSE", 1, true},
        {"RESUME", "RESUME", 1, true},
        {"WAIT_PROXY", "DEFAULT", 1, true},
        {"SOMETHING_NEW", "DEFAULT", 1, true},
        {"CONNECTED", "CONNECTED", 1, false},
        {"DISCONNECTED", "DISCONNECTED", 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.event);
        event(QString::fromLatin1(row.event));
        EXPECT_EQ(provider->vpnStatusString(), QString::fromLatin1(row.word));
        EXPECT_EQ(starts.size(), row.starts);
        EXPECT_EQ(provider->reasserting(), row.reasserting);
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0]);
    EXPECT_EQ(system->reasserting_, (std::vector<bool>{true, false}));
}

TEST_F(ProviderTest, FatalErrorsFailAPendingStartOrCancelARunningTunnel) {
    start(goodConfiguration());
    for (const QVariant &notFatal :
         {QVariant(), QVariant(false), QVariant(QStringLiteral("true")), QVariant(1)}) {
        event(QStringLiteral("WAIT"));
        client->delegate->handleError(fatalError(notFatal));
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("WAIT"));
    }
    const ProviderError fatal = fatalError(true);
    client->delegate->handleError(fatal);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(*starts[0], fatal);
    EXPECT_TRUE(system->cancelled.empty());

    client->delegate->handleError(fatal); // no start pending any more
    ASSERT_EQ(system->cancelled.size(), 1u);
    EXPECT_EQ(*system->cancelled[0], fatal);
    client->delegate->handleError(fatalError(false));
    EXPECT_EQ(system->cancelled.size(), 1u);
}

TEST_F(ProviderTest, ConfigureTunnelPassesSettingsAndTheSystemsOutcome) {
    start(goodConfiguration());
    EXPECT_FALSE(configure(connectedSettings()));
    EXPECT_FALSE(configure(std::nullopt));
    system->failApply = Error{QStringLiteral("TunnelNetworkSettings"), 5, QStringLiteral("no such device")};
    EXPECT_EQ(configure(connectedSettings()), system->failApply);
    ASSERT_EQ(system->applied.size(), 3u);
    EXPECT_EQ(system->applied[0], connectedSettings());
    EXPECT_FALSE(system->applied[1]);
}

TEST_F(ProviderTest, LogLinesAreWrittenLiterally) {
    start(goodConfiguration());
    client->delegate->handleLogMessage(QStringLiteral("100% done %s %@ %n"));
    EXPECT_TRUE(system->logs.contains(QStringLiteral("OpenVPN 100% done %s %@ %n")));
}

TEST_F(ProviderTest, StopDisconnectsAndEndsTheProcessWithoutWaiting) {
    startConnected();
    bool stopped = false;
    provider->stopTunnel(0, [&] { stopped = true; });
    EXPECT_EQ(client->disconnects, 1);
    EXPECT_EQ(system->exits, std::vector<int>{0});
    EXPECT_FALSE(stopped);
    event(QStringLiteral("DISCONNECTED")); // only if the event beats the exit
    EXPECT_TRUE(stopped);
}

TEST_F(ProviderTest, SleepCompletesAtOnceAndWakeDoesNothing) {
    startConnected();
    bool slept = false;
    provider->sleep([&] { slept = true; });
    provider->wake();
    EXPECT_TRUE(slept);
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("CONNECTED"));
}

// --- app messages ---

TEST_F(ProviderTest, AppMessageRepliesByteForByte) {
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|"));
    startConnected();
    struct Row {
        QByteArray message;
        QString reply;
    };
    const std::vector<Row> rows = {
        {R"({"action":"VPNSTATUS"})", "success|connected"},
        {R"({"action":"vpnstatus"})", "success|connected"},
        {R"({"action":"RESUME"})", "error|VPN is not paused, cannot resume"},
        {R"([{"action":"PAUSE"}])", "error|Invalid JSON or missing 'action'"},
        {R"({"time":5})", "error|Invalid JSON or missing 'action'"},
        {R"({"action":5})", "error|Invalid JSON or missing 'action'"},
        {R"({"action":"STOP"})", "error|Invalid Action"},
        {R"({"action":""})", "error|Invalid Action"},
        {R"({"action":"PAUSE"})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":0})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":-5})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":"30"})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":true})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":86400.5})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":1e300})", "error|Invalid or missing 'time'"},
        {R"({"action":"VPNSTATUS"})", "success|connected"}, // nothing above changed the state
        {R"({"action":"pause","time":30})", "success|paused"},
        {R"({"action":"VPNSTATUS"})", "success|paused"},
        {R"({"action":"PAUSE","time":5})", "success|paused"}, // refused while paused, still "paused"
        {R"({"action":"Resume"})", "success|resumed"},
        {R"({"action":"VPNSTATUS"})", "success|connected"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(message(row.message), row.reply) << row.message.toStdString();

    QJsonParseError expected;
    QJsonDocument::fromJson("not json", &expected);
    EXPECT_EQ(message("not json"), QStringLiteral("error|JSON Error: ") + expected.errorString());
    EXPECT_TRUE(message("").startsWith(QStringLiteral("error|JSON Error: ")));
}

TEST_F(ProviderTest, MessagesWithoutReplyHandlerStillAct) {
    startConnected();
    provider->handleAppMessage(R"({"action":"PAUSE","time":10})", nullptr);
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("PAUSED"));
}

// --- pause and resume ---

TEST_F(ProviderTest, PauseWithdrawsSettingsAndAutoResumeReappliesTheRememberedOnes) {
    startConnected();
    system->applied.clear();
    EXPECT_EQ(message(R"({"action":"PAUSE","time":2.5})"), QStringLiteral("success|paused"));
    ASSERT_EQ(system->applied.size(), 1u);
    ASSERT_TRUE(system->applied[0]);
    EXPECT_EQ(system->applied[0]->tunnelRemoteAddress, QStringLiteral("0.0.0.0"));
    EXPECT_FALSE(system->applied[0]->ipv4Settings || system->applied[0]->ipv6Settings ||
                 system->applied[0]->dnsSettings);
    ASSERT_EQ(scheduler->scheduled.size(), 1u);
    EXPECT_EQ(scheduler->scheduled[0].first, std::chrono::milliseconds(2500));
    EXPECT_TRUE(posted.empty());

    scheduler->fireAll();
    ASSERT_EQ(system->applied.size(), 2u);
    EXPECT_EQ(system->applied[1], connectedSettings());
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("CONNECTED"));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, QStringLiteral("RESUMED"));
    EXPECT_TRUE(posted[0].second.isEmpty());
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("error|VPN is not paused, cannot resume"));
}

TEST_F(ProviderTest, ManualResumeCancelsTheAutomaticOne) {
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    EXPECT_EQ(system->applied.back(), connectedSettings());
    const size_t applied = system->applied.size();
    scheduler->fireAll();
    EXPECT_EQ(system->applied.size(), applied);
    EXPECT_TRUE(posted.empty());
}

TEST_F(ProviderTest, ASecondPauseKeepsTheFirstResumeTime) {
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    const auto first = scheduler->scheduled;
    EXPECT_EQ(message(R"({"action":"PAUSE","time":600})"), QStringLiteral("success|paused"));
    ASSERT_EQ(scheduler->scheduled.size(), 1u);
    EXPECT_EQ(scheduler->scheduled[0].first, std::chrono::milliseconds(30000));
    EXPECT_FALSE(scheduler->scheduled[0].second->isCancelled());
    EXPECT_TRUE(system->logs.contains(QStringLiteral("VPN is already paused")));
    scheduler->fireAll();
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(ProviderTest, AFailedResumeReportsTheErrorAndStaysPaused) {
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    system->failApply = Error{QStringLiteral("TunnelNetworkSettings"), 3, QStringLiteral("ip failed")};
    const size_t before = system->applied.size();
    EXPECT_EQ(message(R"({"action":"RESUME"})"),
              QStringLiteral("error|ResumeVPN error: Failed to resume VPN with error: ip failed"));
    // What was half applied is withdrawn again, and the status says paused.
    ASSERT_EQ(system->applied.size(), before + 2);
    EXPECT_EQ(system->applied[before], connectedSettings());
    EXPECT_FALSE(system->applied.back()->ipv4Settings);
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("PAUSED"));
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|paused"));

    system->failApply.reset();
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed")); // a retry works
    EXPECT_EQ(system->applied.back(), connectedSettings());
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("CONNECTED"));

    // The automatic resume fails the same way: "RESUMED" carries the error, the tunnel stays paused.
    message(R"({"action":"PAUSE","time":30})");
    system->failApply = Error{QStringLiteral("TunnelNetworkSettings"), 3, QStringLiteral("ip failed")};
    scheduler->fireAll();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].second.value(QStringLiteral("error")).toString(),
              QStringLiteral("ResumeVPN error: Failed to resume VPN with error: ip failed"));
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("PAUSED"));
    system->failApply.reset();
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
}

TEST_F(ProviderTest, PauseAnswersAfterTheWithdrawalAndAFailedOneLeavesTheTunnelRunning) {
    startConnected();
    // The reply comes from the settings' completion: a system that answers later delays it.
    system->deferCompletions = true;
    std::optional<QByteArray> reply;
    provider->handleAppMessage(R"({"action":"PAUSE","time":30})",
                               [&](std::optional<QByteArray> bytes) { reply = bytes; });
    EXPECT_FALSE(reply);
    ASSERT_EQ(system->pending.size(), 1u);
    system->pending[0](std::nullopt);
    EXPECT_EQ(reply, QByteArray("success|paused"));
    system->deferCompletions = false;
    system->pending.clear();
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    scheduler->scheduled.clear(); // the cancelled automatic resume

    system->failApply = Error{QStringLiteral("TunnelNetworkSettings"), 4, QStringLiteral("route busy")};
    const size_t before = system->applied.size();
    EXPECT_EQ(message(R"({"action":"PAUSE","time":30})"),
              QStringLiteral("error|Failed to pause VPN: route busy"));
    // The remembered settings are put back, nothing is scheduled, the status is unchanged.
    ASSERT_EQ(system->applied.size(), before + 2);
    EXPECT_EQ(system->applied.back(), connectedSettings());
    EXPECT_TRUE(scheduler->scheduled.empty());
    EXPECT_EQ(provider->vpnStatusString(), QStringLiteral("CONNECTED"));
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("error|VPN is not paused, cannot resume"));

    system->failApply.reset();
    EXPECT_EQ(message(R"({"action":"PAUSE","time":30})"), QStringLiteral("success|paused"));
    EXPECT_EQ(scheduler->scheduled.size(), 1u);
}

TEST_F(ProviderTest, SettingsFromAReconnectionWhilePausedAreRememberedAndTheResumeStillFires) {
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    event(QStringLiteral("RECONNECTING"));
    EXPECT_FALSE(configure(connectedSettings(QStringLiteral("10.91.0.7"))));
    event(QStringLiteral("CONNECTED"));
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), QStringLiteral("success|paused"));      // not "connected"
    EXPECT_EQ(message(R"({"action":"PAUSE","time":5})"), QStringLiteral("success|paused")); // still paused
    ASSERT_EQ(scheduler->scheduled.size(), 1u);
    scheduler->fireAll();
    EXPECT_EQ(system->applied.back(), connectedSettings(QStringLiteral("10.91.0.7")));
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(ProviderTest, ResumeReappliesSettingsWithoutDns) {
    // A server that pushes no DNS: the resume must still bring the addresses back.
    start(goodConfiguration());
    TunnelNetworkSettings noDns = connectedSettings();
    noDns.dnsSettings.reset();
    EXPECT_FALSE(configure(noDns));
    event(QStringLiteral("CONNECTED"));
    message(R"({"action":"PAUSE","time":30})");
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    EXPECT_EQ(system->applied.back(), noDns);

    message(R"({"action":"PAUSE","time":30})"); // the pause's empty settings are not remembered
    scheduler->fireAll();
    EXPECT_EQ(system->applied.back(), noDns);
    EXPECT_EQ(provider->getStoredTunnelNetworkSettings(), noDns);
}

TEST_F(ProviderTest, ResumeWithNothingRememberedAppliesAbsentSettings) {
    start(goodConfiguration());
    EXPECT_FALSE(configure(std::nullopt)); // a withdrawal is never remembered
    message(R"({"action":"PAUSE","time":30})");
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    EXPECT_FALSE(system->applied.back());
}

TEST_F(ProviderTest, ASecondStartAfterAFailedOneStillRemembersSettings) {
    client->applyError = makeAdapterError(OpenVPNAdapterError::ConfigurationFailure, true);
    start(goodConfiguration());
    client->applyError.reset();
    starts.clear();
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    EXPECT_EQ(message(R"({"action":"RESUME"})"), QStringLiteral("success|resumed"));
    EXPECT_EQ(system->applied.back(), connectedSettings());
}

TEST_F(ProviderTest, AProviderGoneBeforeTheAutoResumeDoesNothing) {
    startConnected();
    message(R"({"action":"PAUSE","time":30})");
    const size_t applied = system->applied.size();
    provider.reset();
    scheduler->fireAll();
    EXPECT_EQ(system->applied.size(), applied);
    EXPECT_TRUE(posted.empty());
}

} // namespace
} // namespace vorlan::tunnel
