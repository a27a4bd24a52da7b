// The connect road for real, as root: the facade and the state listener over
// the Linux SDK, the inventory service on loopback, and OpenVPN servers in a
// lab's server namespace (the tunnel program runs in its client namespace).
#include "app/api/Networking.h"
#include "app/foundation/errors/ErrorCatalogue.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/SdkConversions.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/firewall/FirewallManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/LabHelper.h"
#include "testing/vpnlab/LabSdk.h"
#include "testing/vpnlab/PacketCapture.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace vorlan::vpn {
namespace {

using vorlan::testing::VpnLab;

class LiveConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString why = VpnLab::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();

        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        foundation::User(defaults).setStatus(foundation::User::Status::Active);
        restoreStores_ = true;

        vorlan::testing::LabSdkOptions labOptions;
        labOptions.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
        labOptions.redirectGateway = redirectGateway_;
        if (withIpsec_) {
            if (const QString why = vorlan::testing::StrongSwanLabServer::unavailableReason(); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
            labOptions.ipsecServer = true;
        }
        // WireGuard and IKEv2 beside OpenVPN, where their programs are installed.
        if (withEveryProtocol_) {
            labOptions.wireGuardServer = vorlan::testing::WireGuardLabServer::unavailableReason().isEmpty();
            labOptions.ikev2Server = vorlan::testing::StrongSwanLabServer::unavailableReason().isEmpty();
        }
        auto made = vorlan::testing::LabSdk::create(labOptions);
        ASSERT_TRUE(made) << made.error().message.toStdString();
        labSdk_ = std::move(made.value());
        lab_ = &labSdk_->lab();
        manager_ = labSdk_->manager();

        analytics_ = std::make_shared<testing::RecordingAnalytics>();
        preserved_ = std::make_shared<foundation::PreservedPreferences>(defaults);
        app_ = std::make_shared<foundation::AppPreferences>(defaults);
        tracker_ =
            std::make_shared<analytics::EventTracker>(analytics_, app_, preserved_, QStringLiteral("TEST"));
        firewall_ = std::make_shared<testing::RecordingFirewall>();
        firewall_->enabled = false; // no kill-switch rules loaded

        VpnSeams seams = VpnSeams::standard();
        seams.sharedManager = [m = manager_] { return m; };
        seams.networkReachable = [] { return true; };
        seams.firewall = firewall_;
        seams.fetchRecommendedLocation = [this] { makeKyrel()->fetchRecommendedLocation(); };
        seams.addToRecents = [](const inventory::ServerPtr &) {};
        seams_ = seams;
        listener_ =
            std::make_shared<StateListener>(app_, tracker_, preserved_, false, &Kyrel::stateChangeHandler,
                                            &StateListener::handlePacketsTransmitted, seams_);
        manager_->setDelegate(listener_);
        manager_->setStateDidChangedHandler(&Kyrel::stateChangeHandler);
        manager_->setOnPacketsTransmitted(&StateListener::handlePacketsTransmitted);

        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &n) {
                std::lock_guard lock(mutex_);
                if (const auto *info = n.objectAs<ConnectionInfo>()) states_.push_back(*info);
                if (n.name == QLatin1String(notifications::kFetchIP))
                    fetchedIp_ = n.userInfo.value("ip").toString();
                changed_.notify_all();
            });
    }

    void TearDown() override {
        api::Networking::shared().startListeningReachability(nullptr);
        observer_.reset();
        if (manager_) {
            manager_->setDelegate(nullptr);
            manager_.reset(); // stops a tunnel that still runs
        }
        listener_.reset();
        manager_.reset();
        labSdk_.reset();
        lab_ = nullptr;
        if (restoreStores_) {
            platform::UserDefaults::setStandard(savedDefaults_);
            platform::KeychainBackend::setShared(savedKeychain_);
        }
    }

    std::shared_ptr<Kyrel> makeKyrel() {
        return std::make_shared<Kyrel>(manager_, nullptr, foundation::User(defaults), app_, tracker_,
                                       preserved_, nullptr, seams_);
    }

    // Waits for a state broadcast matching `match`; bounded.
    std::optional<ConnectionInfo> waitForState(const std::function<bool(const ConnectionInfo &)> &match,
                                               std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<ConnectionInfo> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto &info : states_)
                if (match(info)) {
                    found = info;
                    return true;
                }
            return false;
        });
        return found;
    }
    // As above, running the main event loop meanwhile (reachability reports,
    // the listener's timers and the error catalogue live there).
    std::optional<ConnectionInfo> spinForState(const std::function<bool(const ConnectionInfo &)> &match,
                                               std::chrono::milliseconds timeout, size_t from = 0) {
        std::optional<ConnectionInfo> found;
        vorlan::testing::spinUntil(
            [&] {
                std::lock_guard lock(mutex_);
                for (size_t i = from; i < states_.size(); ++i)
                    if (match(states_[i])) {
                        found = states_[i];
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    // A completion that keeps the facade's answer in `answer`.
    Kyrel::Completion keepAnswer(std::optional<std::optional<Error>> &answer) {
        return [this, &answer](std::optional<Error> error) {
            std::lock_guard lock(mutex_);
            answer = error;
            changed_.notify_all();
        };
    }
    std::optional<ConnectionInfo> waitForConnected() {
        return waitForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Connected; },
                            std::chrono::seconds(40));
    }
    size_t stateCount() {
        std::lock_guard lock(mutex_);
        return states_.size();
    }
    QString stateTrail() {
        std::lock_guard lock(mutex_);
        QStringList out;
        for (const auto &info : states_)
            out << QString::number(rawValue(info.state));
        return out.join(' ');
    }

    std::shared_ptr<platform::UserDefaults> defaults;

    bool redirectGateway_ = false; // the server pushes a default route: the tunnel takes everything
    bool withIpsec_ = false;       // the lab's servers also serve IPSec
    bool withEveryProtocol_ = false; // also a WireGuard server and an IKEv2 responder, where they run
    std::unique_ptr<vorlan::testing::LabSdk> labSdk_;
    VpnLab *lab_ = nullptr;
    std::shared_ptr<sdk::LinuxKyrelManager> manager_;
    std::shared_ptr<testing::RecordingAnalytics> analytics_;
    std::shared_ptr<foundation::PreservedPreferences> preserved_;
    std::shared_ptr<foundation::AppPreferences> app_;
    std::shared_ptr<analytics::EventTracker> tracker_;
    std::shared_ptr<testing::RecordingFirewall> firewall_;
    VpnSeams seams_;
    std::shared_ptr<StateListener> listener_;

    // Germany, as a user's connect from the list records it.
    static foundation::LastConnection germanyRecord() {
        foundation::LastConnection record;
        record.selectedInterface = rawValue(SelectedInterface::List);
        record.connectVia = rawValue(ConnectVia::Country);
        record.selectedInterfaceScreen = rawValue(SelectedInterfaceScreen::Location);
        record.connectionInitiatedBy = rawValue(ConnectionInitiatedBy::User);
        record.server = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
        return record;
    }
    // That connect, the SDK asked at once.
    void connectToGermany() {
        const foundation::LastConnection record = germanyRecord();
        storeLastConnection(*defaults, record);
        auto properties = makeKyrel()->applyConnectionOptions(
            sdk::KyrelProperties::initWithCountry(
                sdk::KyrelCountry{QString("DE"), QString("Germany"), false, {}, {}, {}, 0}, std::nullopt),
            record);
        manager_->connectWithProperties(properties, nullptr, nullptr);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ConnectionInfo> states_;
    std::optional<QString> fetchedIp_;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    bool restoreStores_ = false;
    platform::ObserverToken observer_;
};

TEST_F(LiveConnectTest, ConnectByCountryToConnectedAndBackToDisconnected) {
    // The inventory as the fetch caches it; with automatic protocol selection
    // the list shown is the one offering "IKEV", and Germany is in it.
    std::optional<QList<sdk::KyrelCountry>> countries;
    std::mutex m;
    std::condition_variable cv;
    manager_->getCountriesWithSuccess(
        [&](std::optional<QList<sdk::KyrelCountry>> list) {
            std::lock_guard lock(m);
            countries = list.value_or(QList<sdk::KyrelCountry>{});
            cv.notify_all();
        },
        [&](Error) {
            std::lock_guard lock(m);
            countries = QList<sdk::KyrelCountry>{};
            cv.notify_all();
        });
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(15), [&] { return countries.has_value(); });
    }
    ASSERT_TRUE(countries && !countries->isEmpty());
    const auto shown = inventory::filterCountries(
        *countries, inventory::protocolText(preserved_->automaticProtocol(), preserved_->selectedProtocol()));
    EXPECT_EQ(shown.size(), countries->size());
    inventory::setCachedSdkCountries(*defaults, *countries);

    const foundation::LastConnection record = germanyRecord();
    const auto germany = record.server;

    std::optional<std::optional<Error>> answer;
    makeKyrel()->connectToCountry(*germany, record, true, keepAnswer(answer));
    const auto connected = waitForConnected();
    ASSERT_TRUE(connected) << "states seen: " << stateTrail().toStdString();
    {
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value()) << answer->value().message.toStdString();
        EXPECT_EQ(states_.front().state, KyrelConnectionState::Connecting);
    }
    EXPECT_EQ(connected->connectedIp, QString::fromLatin1(VpnLab::kServerWanAddress));
    EXPECT_EQ(connected->connectedTo, QStringLiteral("Germany")); // the SDK names the country
    EXPECT_EQ(connected->selectedProtocol, QStringLiteral("Automatic"));
    EXPECT_EQ(connected->dialedProtocol, QStringLiteral("UDP"));
    EXPECT_EQ(connected->connectionId, onGoingConnectionId(*defaults));
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusConnected);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
    EXPECT_EQ(preserved_->dialedProtocol(), foundation::VPNProtocol::UDP);
    const auto stored = storedLastConnection(*defaults);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->server->id(), QStringLiteral("DE"));
    EXPECT_TRUE(stored->nasIdentifier && !stored->nasIdentifier->isEmpty());
    EXPECT_TRUE(analytics_->last("app_connected").has_value());

    manager_->disconnectVPN();
    const auto disconnected =
        waitForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Disconnected; },
                     std::chrono::seconds(20));
    ASSERT_TRUE(disconnected) << "states seen: " << stateTrail().toStdString();
    EXPECT_TRUE(disconnected->manualDisconnection);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusDisconnected);
    EXPECT_EQ(defaults->integerForKey("AppPreference.manualDisconnectionCount"), 1);
    // The kill switch is off: the disconnection only asks whether rules are
    // loaded (on the helper link's thread, so it may come after the state).
    vorlan::testing::spinUntil([&] { return !firewall_->calls().isEmpty(); }, std::chrono::seconds(5));
    EXPECT_EQ(firewall_->calls(), QStringList{"ask"});
    EXPECT_TRUE(analytics_->last("app_disconnected").has_value());
}

// The lab's servers also serve IPSec (strongSwan, IKEv1 with XAuth).
class LiveIpsecConnectTest : public LiveConnectTest {
protected:
    void SetUp() override {
        withIpsec_ = true;
        LiveConnectTest::SetUp();
    }
};

// The tray's smart connect and the left panel's fastest-server row ask for
// the stored protocol, which automatic selection keeps at IPSec: the request
// is dialled over IPSec at once and connects, with no redial on the way.
TEST_F(LiveIpsecConnectTest, SmartConnectWithTheStoredIpsecConnectsOverIpsecWithoutARedial) {
    preserved_->setAutomaticProtocol(true);
    ASSERT_EQ(preserved_->selectedProtocol(), foundation::VPNProtocol::IPSec);
    foundation::LastConnection record;
    record.selectedInterface = rawValue(SelectedInterface::SmartConnect);
    record.connectVia = rawValue(ConnectVia::SmartConnect);
    record.connectionInitiatedBy = rawValue(ConnectionInitiatedBy::User);
    std::optional<std::optional<Error>> answer;
    makeKyrel()->connect(
        sdk::KyrelProperties::initWithProtocol(
            sdk::KyrelProtocol::withProtocol(foundation::sdkName(preserved_->selectedProtocol())),
            {int(sdk::KyrelSmartConnectTag::Recommended), int(sdk::KyrelSmartConnectTag::Available)}),
        ConnectVia::SmartConnect, record, true, keepAnswer(answer));
    const auto connected = waitForConnected();
    ASSERT_TRUE(connected) << "states seen: " << stateTrail().toStdString();
    {
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value()) << answer->value().message.toStdString();
        for (const auto &info : states_)
            EXPECT_NE(info.state, KyrelConnectionState::Redialing) << "states seen: " << stateTrail().toStdString();
    }
    EXPECT_EQ(connected->dialedProtocol, QStringLiteral("IPSEC"));
    EXPECT_EQ(connected->connectedIp, QString::fromLatin1(VpnLab::kServerWanAddress));
    EXPECT_EQ(preserved_->dialedProtocol(), foundation::VPNProtocol::IPSec);
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kInternetAddress, std::chrono::seconds(5)));
    manager_->disconnectVPN();
    EXPECT_TRUE(waitForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Disconnected; },
                             std::chrono::seconds(20)));
}

// The same road with a server for every protocol.
class LiveEveryProtocolTest : public LiveConnectTest {
protected:
    LiveEveryProtocolTest() { withEveryProtocol_ = true; }
};

// The path out goes away for longer than the SDK's dial list lasts and comes
// back, for each protocol: the connection is wanted all along and traffic
// passes through the tunnel again within 2 s of the path's return, whether
// the tunnel rode the cut out (WireGuard) or dropped and is dialled again as
// the network returns (a dial in flight then is restarted, not left to its
// time-out). Reachability is the kernel's, read in the lab's client
// namespace, where the tunnel runs.
TEST_F(LiveEveryProtocolTest, APathCutOf130SecondsIsSurvived) {
    ASSERT_TRUE(api::Networking::shared().reachablityManager() == nullptr);
    auto source = api::makeSystemReachabilitySource(QStringLiteral("/run/netns/") + lab_->clientNamespace());
    ASSERT_TRUE(source);
    api::Networking::shared().startListeningReachability(std::move(source));
    seams_.networkReachable = VpnSeams::standard().networkReachable;
    listener_ = std::make_shared<StateListener>(app_, tracker_, preserved_, false, &Kyrel::stateChangeHandler,
                                                &StateListener::handlePacketsTransmitted, seams_);
    manager_->setDelegate(listener_);
    preserved_->setAutoReconnectOnConnectionDrop(true);
    preserved_->setAutomaticProtocol(false);
    preserved_->setConnectToFallback(false);

    struct Case {
        foundation::VPNProtocol protocol;
        const char *name;
        QString behindTunnel; // answers only through the tunnel
        bool served;
    };
    const Case cases[] = {
        {foundation::VPNProtocol::UDP, "UDP", "10.91.0.1", true},
        {foundation::VPNProtocol::WireGuard, "WireGuard", "10.94.0.1", labSdk_->wireGuard() != nullptr},
        {foundation::VPNProtocol::IKEv2, "IKEv2", QString::fromLatin1(VpnLab::kInternetAddress),
         labSdk_->ikev2() != nullptr},
    };
    const QString ns = lab_->clientNamespace();
    const auto isConnected = [](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Connected; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.served) {
            std::fprintf(stderr, "[path cut 130 s] %s: no server in this lab, skipped\n", c.name);
            continue;
        }
        preserved_->setSelectedProtocol(c.protocol);
        connectToGermany();
        ASSERT_TRUE(spinForState(isConnected, std::chrono::seconds(40), stateCount())) << stateTrail().toStdString();
        ASSERT_TRUE(lab_->pingWithin(ns, c.behindTunnel, std::chrono::seconds(5)));

        const size_t beforeCut = stateCount();
        ASSERT_TRUE(lab_->runIn(ns, {"ip", "link", "set", lab_->clientVeth(), "down"}).ok());
        vorlan::testing::spinUntil([] { return false; }, std::chrono::seconds(130));
        const bool droppedDuringCut = bool(spinForState(
            [](const ConnectionInfo &i) {
                return i.state == KyrelConnectionState::Disconnected ||
                       i.state == KyrelConnectionState::UnableToConnect;
            },
            std::chrono::milliseconds(0), beforeCut));

        // The path comes back as a network manager brings it: link up, default route on it.
        ASSERT_TRUE(lab_->runIn(ns, {"ip", "link", "set", lab_->clientVeth(), "up"}).ok());
        ASSERT_TRUE(
            lab_->runIn(ns, {"ip", "route", "replace", "default", "via", "198.18.0.1", "dev", lab_->clientVeth()})
                .ok());
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        bool through = false;
        // Short pings: the time is measured to a few tenths of a second.
        vorlan::testing::spinUntil(
            [&] {
                return through =
                           lab_->runIn(ns, {"ping", "-n", "-q", "-c", "1", "-W", "0.3", c.behindTunnel}).ok();
            },
            std::chrono::seconds(30));
        const qint64 took = sinceReturn.elapsed();
        const bool connected = bool(spinForState(isConnected, std::chrono::seconds(5), beforeCut)) ||
                               (!droppedDuringCut && manager_->getCurrentVPNStatus() == sdk::StatusConnected);
        std::fprintf(stderr,
                     "[path cut 130 s] %s: dropped during the cut: %s; traffic through the tunnel %lld ms after "
                     "the path's return\n",
                     c.name, droppedDuringCut ? "yes" : "no", (long long)took);
        EXPECT_TRUE(through) << "states seen: " << stateTrail().toStdString();
        EXPECT_LE(took, 2000) << "states seen: " << stateTrail().toStdString();
        EXPECT_TRUE(connected) << "states seen: " << stateTrail().toStdString();
        EXPECT_TRUE(vorlan::testing::spinUntil(
            [&] { return manager_->getCurrentVPNStatus() == sdk::StatusConnected; }, std::chrono::seconds(5)));

        manager_->disconnectVPN();
        EXPECT_TRUE(
            spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Disconnected; },
                         std::chrono::seconds(20), stateCount()));
        EXPECT_FALSE(listener_->autoReconnectWanted());
    }
}

// The same road where the tunnel takes all traffic: a way out that is not
// the tunnel is a leak.
class LiveConnectEverythingTest : public LiveConnectTest {
protected:
    LiveConnectEverythingTest() { redirectGateway_ = true; }

    // The tunnel's rules and its hold's, of both families.
    QStringList tunnelRules() {
        QStringList rules;
        for (const char *family : {"-4", "-6"})
            for (const QByteArray &line :
                 lab_->runIn(lab_->clientNamespace(), {"ip", family, "rule", "show"}).output.split('\n'))
                if (line.startsWith("22090:") || line.startsWith("22091:") || line.startsWith("22092:"))
                    rules << QString::fromLatin1(family) + QLatin1Char(' ') + QString::fromUtf8(line);
        return rules;
    }
};

// The tunnel program dies (SIGKILL) under a connection with auto-reconnect
// and the kill switch off: no reconnect is coming, so the local network and
// the way out are open again at once, not blocked while the app says
// Disconnected, and nothing of the tunnel's rules is left.
TEST_F(LiveConnectEverythingTest, ATunnelKilledWithNoReconnectComingLeavesNoBlock) {
    preserved_->setAutoReconnectOnConnectionDrop(false);
    connectToGermany();
    ASSERT_TRUE(spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Connected; },
                             std::chrono::seconds(40)))
        << stateTrail().toStdString();
    const QString client = lab_->clientNamespace();
    ASSERT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kInternetAddress), std::chrono::seconds(5)));
    ASSERT_FALSE(tunnelRules().isEmpty());
    // The tunnel program is openvpn's parent.
    const qint64 openvpn = vorlan::testing::processInNamespace(client, "openvpn");
    ASSERT_GT(openvpn, 0);
    const pid_t tunnel = pid_t(vorlan::testing::procStatFields(openvpn).value(1).toInt());
    ASSERT_GT(tunnel, 1);
    const size_t beforeKill = stateCount();
    ASSERT_EQ(::kill(tunnel, SIGKILL), 0);
    ASSERT_TRUE(spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Disconnected; },
                             std::chrono::seconds(10), beforeKill))
        << stateTrail().toStdString();
    QElapsedTimer clock;
    clock.start();
    const bool open =
        lab_->pingWithin(client, QString::fromLatin1(VpnLab::kServerWanAddress), std::chrono::seconds(3));
    std::fprintf(stderr, "[killed, no reconnect] the way out open %lld ms after Disconnected\n",
                 (long long)clock.elapsed());
    EXPECT_TRUE(open) << "the way out stayed blocked";
    EXPECT_TRUE(lab_->ping(client, QStringLiteral("198.18.0.1"))) << "the local network stayed blocked";
    EXPECT_TRUE(tunnelRules().isEmpty()) << tunnelRules().join('\n').toStdString();
    EXPECT_FALSE(listener_->autoReconnectWanted());
}

// The server stops answering for 130 s with the kill switch off: the
// connection drops, the app redials with back-off, every dial fails, and all
// that time (connecting, redialing, waiting for the next try) not one packet
// of a ping to outside leaves by the outer link. Once the server answers
// again the connection is back, and the user's disconnection opens the way out.
TEST_F(LiveConnectEverythingTest, ALongOutageLetsNothingOutOutsideTheTunnelWhileTheAppRedials) {
    if (QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty()) GTEST_SKIP() << "no tcpdump";
    preserved_->setAutoReconnectOnConnectionDrop(true);
    connectToGermany();
    const auto isConnected = [](const ConnectionInfo &i) {
        return i.state == KyrelConnectionState::Connected;
    };
    ASSERT_TRUE(spinForState(isConnected, std::chrono::seconds(40))) << stateTrail().toStdString();
    const QString client = lab_->clientNamespace();
    const QString internet = QString::fromLatin1(VpnLab::kInternetAddress);
    ASSERT_TRUE(lab_->pingWithin(client, internet, std::chrono::seconds(5)));

    // What passes the client's outer link, and a ping to outside all the time.
    vorlan::testing::PacketCapture capture;
    const QString why = capture.start(client, lab_->clientVeth(), lab_->workDir() + "/outage.pcap",
                                      QStringLiteral("198.18.0.1"), std::chrono::seconds(300));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QProcess pings;
    pings.start("ip", {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.2", "-w", "250", internet});
    ASSERT_TRUE(pings.waitForStarted(3000));

    // The server stops answering.
    for (const QStringList &argv :
         {QStringList{"nft", "add", "table", "inet", "outage"},
          QStringList{"nft", "add", "chain", "inet", "outage", "input", "{ type filter hook input priority 0 ; }"},
          QStringList{"nft", "add", "rule", "inet", "outage", "input", "udp", "dport", "1194", "drop"}})
        ASSERT_TRUE(lab_->runIn(lab_->serverNamespace(), argv).ok()) << argv.join(' ').toStdString();
    const size_t beforeOutage = stateCount();
    vorlan::testing::spinUntil([] { return false; }, std::chrono::seconds(130));
    const bool redialed = bool(spinForState(
        [](const ConnectionInfo &i) {
            return i.state == KyrelConnectionState::Redialing || i.state == KyrelConnectionState::UnableToConnect ||
                   i.state == KyrelConnectionState::Disconnected;
        },
        std::chrono::milliseconds(0), beforeOutage));
    const bool stillWanted = listener_->autoReconnectWanted();
    ASSERT_TRUE(lab_->runIn(lab_->serverNamespace(), {"nft", "delete", "table", "inet", "outage"}).ok());
    const size_t beforeReturn = stateCount();
    const bool back = bool(spinForState(isConnected, std::chrono::seconds(90), beforeReturn));
    pings.kill();
    pings.waitForFinished(2000);
    capture.stop();
    const QStringList leaked = capture.read("icmp and dst host " + internet);
    std::fprintf(stderr, "[outage 130 s] redialed: %s, still wanted: %s, back: %s, pings in the clear: %lld\n",
                 redialed ? "yes" : "no", stillWanted ? "yes" : "no", back ? "yes" : "no",
                 (long long)leaked.size());
    EXPECT_FALSE(capture.read("udp port 1194").isEmpty()) << "the capture saw nothing";
    EXPECT_TRUE(redialed) << "the outage was never seen: " << stateTrail().toStdString();
    EXPECT_TRUE(stillWanted);
    EXPECT_TRUE(leaked.isEmpty()) << leaked.size() << " pings in the clear:\n"
                                  << leaked.mid(0, 10).join('\n').toStdString();
    EXPECT_TRUE(back) << "states seen: " << stateTrail().toStdString();

    manager_->disconnectVPN();
    EXPECT_TRUE(
        spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Disconnected; },
                     std::chrono::seconds(20), stateCount()));
    EXPECT_TRUE(lab_->pingWithin(client, QString::fromLatin1(VpnLab::kServerWanAddress), std::chrono::seconds(3)))
        << "the way out stayed blocked";
}

// The kill switch on and its helper out of reach: nothing is dialled and
// nothing asked of the inventory service; the attempt ends with the kill
// switch's own error, and not one packet leaves the client's outer link.
TEST_F(LiveConnectTest, HelperOutOfReachWithTheKillSwitchOnDialsNothing) {
    QTemporaryDir nowhere;
    sdk::FirewallManagerSettings settings;
    settings.socketPath = nowhere.filePath(QStringLiteral("no-helper.sock"));
    settings.replyTimeout = std::chrono::seconds(5);
    sdk::FirewallManager unreachable(settings);
    class ManagerFirewall : public FirewallControl {
    public:
        explicit ManagerFirewall(sdk::FirewallManager &m) : m_(m) {}
        void enableFirewall(const QString &ip, const QString &protocol, Completion done) override {
            m_.enableFirewall(ip, protocol, std::move(done));
        }
        void enableFirewall(const QList<sdk::KillSwitchEndpoint> &endpoints, Completion done) override {
            m_.enableFirewall(endpoints, std::move(done));
        }
        void disableFirewall(Completion done) override { m_.disableFirewall(std::move(done)); }
        void isAnyFirewallEnabled(std::function<void(Result<bool>)> done) override {
            m_.isAnyFirewallEnabled(std::move(done));
        }

    private:
        sdk::FirewallManager &m_;
    };
    seams_.firewall = std::make_shared<ManagerFirewall>(unreachable);
    listener_ = std::make_shared<StateListener>(app_, tracker_, preserved_, false, &Kyrel::stateChangeHandler,
                                                &StateListener::handlePacketsTransmitted, seams_);
    manager_->setDelegate(listener_);
    preserved_->setEnableIKS(true);

    // Every TCP or UDP packet out of the client's outer link is counted.
    const QString ns = lab_->clientNamespace();
    const QString table = QStringLiteral("count%1").arg(::getpid());
    ASSERT_TRUE(lab_->runIn(ns, {"nft", "add", "table", "inet", table}).ok());
    ASSERT_TRUE(lab_->runIn(ns, {"nft", "add", "chain", "inet", table, "out",
                                 "{ type filter hook output priority 0; }"})
                    .ok());
    ASSERT_TRUE(lab_->runIn(ns, {"nft", "add", "rule", "inet", table, "out", "oifname", lab_->clientVeth(),
                                 "meta", "l4proto", "{ tcp, udp }", "counter"})
                    .ok());
    const int inventoryAsked = labSdk_->inventory().requestCount.load();

    connectToGermany();
    const auto failed =
        spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::UnableToConnect; },
                     std::chrono::seconds(30));
    ASSERT_TRUE(failed) << "states seen: " << stateTrail().toStdString();
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, errors::ErrorCatalogue::kKillSwitchNotReadyCode);
    EXPECT_FALSE(failed->error->message.value_or(QString()).isEmpty());
    EXPECT_FALSE(
        spinForState([](const ConnectionInfo &i) { return i.state == KyrelConnectionState::Connected; },
                     std::chrono::seconds(3)))
        << "connected without the kill switch's rules";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), sdk::StatusDisconnected);
    EXPECT_EQ(labSdk_->inventory().requestCount.load(), inventoryAsked)
        << "the inventory was asked without rules";
    const QByteArray listing = lab_->runIn(ns, {"nft", "list", "table", "inet", table}).output;
    EXPECT_TRUE(listing.contains("counter packets 0 bytes 0")) << listing.toStdString();
    lab_->runIn(ns, {"nft", "delete", "table", "inet", table});
}

// --- another local user's kill switch ---

// This program started again as another local user (the helper lets root
// replace any rules, so both users here are other than root).
constexpr const char *kUserRoleVariable = "VORLAN_LIVE_USER_ROLE";

QString roleValue(const char *name) {
    return qEnvironmentVariable(name);
}

// The role "load": that user's app loads its kill switch's rules for the lab
// server through the helper, and ends (the rules stay, as after a crash).
TEST(AnotherUsersKillSwitchRole, DISABLED_LoadRules) {
    if (roleValue(kUserRoleVariable) != QLatin1String("load"))
        GTEST_SKIP() << "a role of the kill-switch lab test";
    std::optional<Status> loaded;
    sdk::FirewallManager::shared().enableFirewall(
        QList<sdk::KillSwitchEndpoint>{
            {QString::fromLatin1(VpnLab::kServerWanAddress), QStringLiteral("UDP"), 1194}},
        [&](Status result) { loaded = result; });
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return loaded.has_value(); }, std::chrono::seconds(20)));
    std::printf("loaded %d\n", loaded->ok() ? 0 : loaded->error().code);
}

// The role "connect": this user's app, the kill switch on, asks to connect
// over the Linux SDK; what the user is shown is printed.
TEST(AnotherUsersKillSwitchRole, DISABLED_Connect) {
    if (roleValue(kUserRoleVariable) != QLatin1String("connect"))
        GTEST_SKIP() << "a role of the kill-switch lab test";
    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("bob"));
    foundation::User(defaults).setStatus(foundation::User::Status::Active);

    sdk::LinuxSdkSettings settings;
    settings.inventoryURL = roleValue("VORLAN_LIVE_INVENTORY_URL");
    QFile ca(roleValue("VORLAN_LIVE_INVENTORY_CA"));
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    settings.inventoryCaPem = ca.readAll();
    settings.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
    settings.elevate = false;
    auto manager = sdk::LinuxKyrelManager::make(vorlan::testing::LabSdk::configuration(), settings);
    manager->setKyrelCredential(sdk::KyrelCredential::initWithUsername("bob", "secret"));

    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
    auto app = std::make_shared<foundation::AppPreferences>(defaults);
    auto tracker = std::make_shared<analytics::EventTracker>(std::make_shared<testing::RecordingAnalytics>(),
                                                             app, preserved, QStringLiteral("TEST"));
    VpnSeams seams = VpnSeams::standard();
    seams.sharedManager = [manager] { return manager; };
    seams.networkReachable = [] { return true; };
    seams.fetchRecommendedLocation = [] {};
    seams.addToRecents = [](const inventory::ServerPtr &) {};
    auto listener =
        std::make_shared<StateListener>(app, tracker, preserved, false, &Kyrel::stateChangeHandler,
                                        &StateListener::handlePacketsTransmitted, seams);
    manager->setDelegate(listener);
    preserved->setEnableIKS(true);

    std::mutex mutex;
    std::optional<ConnectionInfo> ended;
    const platform::ObserverToken observer = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(notifications::kVPNState), [&](const platform::Notification &n) {
            const auto *info = n.objectAs<ConnectionInfo>();
            std::lock_guard lock(mutex);
            if (info && (info->state == KyrelConnectionState::UnableToConnect ||
                         info->state == KyrelConnectionState::Connected))
                ended = *info;
        });
    foundation::LastConnection record;
    record.server = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    storeLastConnection(*defaults, record);
    Kyrel kyrel(manager, nullptr, foundation::User(defaults), app, tracker, preserved, nullptr, seams);
    manager->connectWithProperties(
        kyrel.applyConnectionOptions(
            sdk::KyrelProperties::initWithCountry(
                sdk::KyrelCountry{QString("DE"), QString("Germany"), false, {}, {}, {}, 0}, std::nullopt),
            record),
        nullptr, nullptr);
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] {
            std::lock_guard lock(mutex);
            return ended.has_value();
        },
        std::chrono::seconds(40)));
    std::lock_guard lock(mutex);
    std::printf("state %d error %lld status %llu\n", int(rawValue(ended->state)),
                ended->error ? (long long)ended->error->code : 0LL,
                (unsigned long long)manager->getCurrentVPNStatus());
    std::printf("said %s\n", qPrintable(ended->error ? ended->error->title.value_or(QString()) : QString()));
    manager->setDelegate(nullptr);
}

// Two local users, neither root: the first one's app loaded its kill switch's
// rules through the helper (they stay, as they do after that app was killed);
// the second one's connect, with its own kill switch on, ends before anything
// is asked or dialled, and says that another user's kill switch is on on this
// machine (not that its own helper failed), and the first one's rules stay.
TEST_F(LiveConnectTest, AnotherUsersKillSwitchIsTheReasonThisUsersConnectIsRefused) {
    if (const QString why = vorlan::testing::LabHelper::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto made = vorlan::testing::LabHelper::create(*lab_);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    std::unique_ptr<vorlan::testing::LabHelper> helper = std::move(made.value());
    // Its socket (0666, as the socket unit makes it) is reached through the
    // fixture's folder: the users may pass through it, as through /run.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(helper->socketPath()).path()).constData(), 0711), 0);

    // Each user's own folders, for what the app keeps.
    QTemporaryDir homes;
    ASSERT_TRUE(homes.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(homes.path()).constData(), 0755), 0);
    const QString caPath = homes.filePath(QStringLiteral("inventory-ca.pem"));
    {
        QFile ca(caPath);
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(labSdk_->settings().inventoryCaPem);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(caPath).constData(), 0644), 0);
    const auto runAs = [&](uid_t uid, const char *role) {
        const QString home = homes.filePath(QString::number(uid));
        QDir().mkpath(home);
        [[maybe_unused]] const int owned = ::chown(QFile::encodeName(home).constData(), uid, uid);
        QProcessEnvironment environment = helper->environment();
        environment.insert(QString::fromLatin1(kUserRoleVariable), QString::fromLatin1(role));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            environment.insert(QString::fromLatin1(name), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        environment.insert(QStringLiteral("VORLAN_LIVE_INVENTORY_URL"), labSdk_->settings().inventoryURL);
        environment.insert(QStringLiteral("VORLAN_LIVE_INVENTORY_CA"), caPath);
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess user;
        user.setProcessEnvironment(environment);
        user.setChildProcessModifier([uid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        });
        user.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_also_run_disabled_tests"),
                    QStringLiteral("--gtest_filter=AnotherUsersKillSwitchRole.*")});
        if (!user.waitForFinished(60000)) user.kill();
        user.waitForFinished(5000);
        const QByteArray output = user.readAllStandardOutput();
        if (user.exitCode() != 0)
            ADD_FAILURE() << role << " as " << uid << " ended with " << user.exitCode() << ":\n"
                          << output.toStdString() << user.readAllStandardError().right(3000).toStdString();
        return output;
    };

    const QByteArray loaded = runAs(65534, "load");
    ASSERT_TRUE(loaded.contains("loaded 0")) << loaded.toStdString() << helper->helperLog().toStdString();
    ASSERT_TRUE(helper->rulesLoaded());
    const QByteArray rules = helper->listRules();
    const int inventoryAsked = labSdk_->inventory().requestCount.load();

    const QByteArray refused = runAs(65533, "connect");
    std::fprintf(stderr, "[another user's kill switch] %s", refused.constData());
    const QString expected = QStringLiteral("state %1 error %2 status %3")
                                 .arg(int(rawValue(KyrelConnectionState::UnableToConnect)))
                                 .arg(errors::ErrorCatalogue::kAnotherUsersKillSwitchCode)
                                 .arg(sdk::StatusDisconnected);
    EXPECT_TRUE(refused.contains(expected.toUtf8())) << "expected " << expected.toStdString() << ", got\n"
                                                     << refused.toStdString();
    EXPECT_TRUE(refused.contains("said Another User's Kill Switch Is On")) << refused.toStdString();
    EXPECT_EQ(labSdk_->inventory().requestCount.load(), inventoryAsked) << "asked without rules of its own";
    EXPECT_EQ(helper->listRules(), rules) << "the other user's rules were replaced or lifted";
}

} // namespace
} // namespace vorlan::vpn
