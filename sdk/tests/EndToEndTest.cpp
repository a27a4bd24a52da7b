// The Linux SDK for real, as root: the inventory service on loopback, OpenVPN
// servers (UDP and TCP) in a lab's server namespace, the tunnel program
// started by the SDK inside the lab's client namespace.
#include "killswitch/KillSwitchRules.h"
#include "sdk/firewall/FirewallManager.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "sdk/linux/wireguard/WireGuardKeys.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/LabBlackHole.h"
#include "testing/vpnlab/LabHelper.h"
#include "testing/vpnlab/LabInventory.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <atomic>
#include <future>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace vorlan::sdk {
namespace {

using killswitch::kKillSwitchTable;
using testing::VpnLab;

// Everything the SDK reports, in order, with a wait for the next report.
class Journal : public KyrelManagerDelegate {
public:
    void add(const QString &event) {
        std::lock_guard lock(mutex_);
        events_ << event;
        changed_.notify_all();
    }
    QStringList events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits until an event starting with `prefix` has been reported.
    bool waitFor(const QString &prefix, std::chrono::milliseconds timeout) {
        return !waitForAny({prefix}, timeout).isEmpty();
    }
    // The first event starting with one of `prefixes`, once there is one; empty after `timeout`.
    QString waitForAny(const QStringList &prefixes, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        QString found;
        changed_.wait_for(lock, timeout, [&] {
            for (const QString &e : events_)
                for (const QString &prefix : prefixes)
                    if (e.startsWith(prefix)) {
                        found = e;
                        return true;
                    }
            return false;
        });
        return found;
    }

    void kyrelManagerDidConnecting(KyrelManager &) override { add("connecting"); }
    void kyrelManagerDidConnect(const std::optional<KyrelConnectionDetails> &d) override {
        lastDetails = d;
        add("connected " + d->protocol->protocol.value_or("") + " " + d->serverIp.value_or(""));
    }
    void kyrelManagerDidDisconnect(const std::optional<KyrelConnectionDetails> &d) override {
        add(QString("disconnected type=%1 manual=%2 cancelled=%3")
                .arg(d->disconnectionType)
                .arg(d->isDisconnectedManually)
                .arg(d->isCancelled));
    }
    void kyrelManagerOnRedialing(const std::optional<KyrelConnectionDetails> &,
                                 const std::optional<Error> &e) override {
        add(QString("redialing %1 %2").arg(e ? e->code : 0).arg(e ? e->message : QString()));
    }
    void kyrelManagerDialErrorReceived(const std::optional<Error> &e,
                                       const std::optional<KyrelConnectionDetails> &) override {
        add(QString("dial error %1 %2").arg(e ? e->code : 0).arg(e ? e->message : QString()));
    }
    void kyrelManagerDidReceivedConnectedLocation(const std::optional<KyrelLocation> &l,
                                                  const std::optional<Error> &e) override {
        add(QString("location %1")
                .arg(l && l->city ? l->city->name.value_or("") : (e ? e->message : QString("none"))));
    }
    void kyrelManagerDidPaused(KyrelManager &) override { add("paused"); }
    void kyrelManagerWillDial(const KyrelConnectionDetails &d,
                              KyrelManagerDelegate::Proceed proceed) override {
        add("will dial " + d.serverIp.value_or("") + " " + QString::number(d.serverPort.value_or(0)));
        if (dialRules) return dialRules(d, std::move(proceed));
        proceed(std::nullopt);
    }
    void kyrelManagerWillReachInventory(const QList<KillSwitchEndpoint> &endpoints,
                                        KyrelManagerDelegate::Proceed proceed) override {
        QStringList named;
        for (const KillSwitchEndpoint &e : endpoints)
            named << QString("%1 %2 %3").arg(e.address, e.protocol).arg(e.port);
        add("will reach inventory " + named.join(", "));
        if (inventoryRules) return inventoryRules(endpoints, std::move(proceed));
        proceed(std::nullopt);
    }
    // Run before each dial and before the inventory is asked; the SDK goes
    // on when they call `proceed`.
    std::function<void(const KyrelConnectionDetails &, KyrelManagerDelegate::Proceed proceed)> dialRules;
    std::function<void(const QList<KillSwitchEndpoint> &, KyrelManagerDelegate::Proceed proceed)>
        inventoryRules;
    void kyrelManagerOnUnableToAccessInternet(KyrelManager &,
                                              const std::optional<KyrelConnectionDetails> &d) override {
        add("no internet " + (d ? d->serverIp.value_or("") : QString("none")));
    }

    std::optional<KyrelConnectionDetails> lastDetails;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList events_;
};

template <class T> class Waiter {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        cv_.notify_all();
    }
    std::optional<T> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// The firewall manager answers on a thread of its own: the SDK's callbacks
// wait for it while the test's thread waits for them.
struct FirewallOnThread {
    explicit FirewallOnThread(const FirewallManagerSettings &settings) : manager(new FirewallManager(settings)) {
        thread.start();
        manager->moveToThread(&thread);
    }
    ~FirewallOnThread() {
        QMetaObject::invokeMethod(manager, [m = manager] { delete m; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    FirewallManager *manager;
};

class SdkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = testing::namespaceSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        if (const QString why = VpnLab::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        auto lab = VpnLab::create({{"alice", "correct-horse"}});
        ASSERT_TRUE(lab) << lab.error().message.toStdString();
        lab_ = std::move(lab.value());
        testing::VpnLabServer udp;
        udp.port = 1194;
        udp.subnet = "10.91.0";
        const Status udpStarted = lab_->startServer(udp);
        ASSERT_TRUE(udpStarted) << udpStarted.error().message.toStdString();
        testing::VpnLabServer tcp;
        tcp.port = 443;
        tcp.subnet = "10.93.0";
        testing::VpnLabTransport overTcp;
        overTcp.tcp = true;
        const Status tcpStarted = lab_->startServer(tcp, overTcp);
        ASSERT_TRUE(tcpStarted) << tcpStarted.error().message.toStdString();

        // A WireGuard server too, where wireguard-go is installed.
        if (testing::WireGuardLabServer::unavailableReason().isEmpty()) {
            wireGuard_ = std::make_unique<testing::WireGuardLabServer>(*lab_, wireGuardOptions_);
            const Status wgStarted = wireGuard_->start();
            ASSERT_TRUE(wgStarted) << wgStarted.error().message.toStdString();
        }

        if (withIkev2_) {
            if (const QString why = testing::StrongSwanLabServer::unavailableReason(); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
            ikev2_ = std::make_unique<testing::StrongSwanLabServer>(*lab_, QMap<QString, QString>{{"alice", "correct-horse"}});
            const Status ikeStarted = ikev2_->start();
            ASSERT_TRUE(ikeStarted) << ikeStarted.error().message.toStdString();
        }

        ASSERT_TRUE(pkiDir_.isValid());
        const auto pki = testing::makeTestPki(pkiDir_.path().toStdString());
        ASSERT_TRUE(pki);
        testing::InventoryOptions options;
        ASSERT_TRUE(testing::listLabServers(options, *lab_));
        options.labUdpPort = 1194;
        options.labTcpPort = 443;
        if (testing::WireGuardLabServer *wireGuard = wireGuard_.get()) {
            options.labWireGuardPublicKey = wireGuard->publicKey();
            options.registerWireGuardKey = [wireGuard](const QString &key) { return wireGuard->registerKey(key); };
        }
        if (ikev2_) options.labIkev2Port = options.labIpsecPort = 500;
        if (ipsecByKey_) options.ipsecPsk = testing::StrongSwanLabServer::kIpsecPsk;
        inventory_ = std::make_unique<testing::InventoryServer>(options);
        ASSERT_TRUE(inventory_->start(*pki));

        LinuxSdkSettings &settings = settings_;
        settings.inventoryURL = inventory_->baseURL();
        settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
        settings.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
        settings.launcherPrefix = {"ip", "netns", "exec", lab_->clientNamespace()};
        settings.elevate = false;
        settings.openvpnTimeoutSeconds = 15;
        settings.trafficInterval = std::chrono::milliseconds(300);
        settings.wireGuardSilenceLimit = std::chrono::seconds(kWireGuardSilenceLimit);
        makeManager();
    }
    // The lab's WireGuard server sends a keepalive every second once it knows
    // the client: a few seconds without one is a lost server.
    static constexpr int kWireGuardSilenceLimit = 4;

    void makeManager() {
        manager_.reset();
        KyrelConfiguration configuration;
        configuration.appGroupIdentifier = "group.com.vorlan.vpn.mac";
        configuration.tunnelProviderBundleIdentifier = "com.vorlan.vpn.mac.packet-tunnel";
        manager_ = LinuxKyrelManager::make(configuration, settings_);
        manager_->setDelegate(journal_);
        manager_->setStateDidChangedHandler(
            [this](quint64 code) { journal_->add(QString("state %1").arg(code)); });
        manager_->setOnPacketsTransmitted([this](std::optional<quint64> in, std::optional<quint64> out) {
            std::lock_guard lock(trafficMutex_);
            traffic_.push_back({in.value_or(0), out.value_or(0)});
        });
        manager_->setKyrelCredential(KyrelCredential::initWithUsername("alice", "correct-horse"));
    }

    void TearDown() override {
        manager_.reset(); // stops a tunnel that still runs
        inventory_.reset();
        wireGuard_.reset();
        ikev2_.reset();
        lab_.reset();
    }

    KyrelCountry germany() {
        Waiter<QList<KyrelCountry>> countries;
        manager_->getCountriesWithSuccess(
            [&](auto list) { countries.set(list.value_or(QList<KyrelCountry>{})); },
            [&](Error) { countries.set({}); });
        const auto list = countries.wait(std::chrono::seconds(10)).value_or(QList<KyrelCountry>{});
        EXPECT_GE(list.size(), 30);
        for (const KyrelCountry &c : list)
            if (c.country == QString("DE")) return c;
        ADD_FAILURE() << "no Germany in the inventory";
        return {};
    }

    KyrelProperties only(const KyrelCountry &country, const QString &protocol) {
        auto properties = KyrelProperties::initWithCountry(country, std::nullopt);
        properties.setProtocol(KyrelProtocol::withProtocol(protocol));
        properties.setSecondaryProtocol(KyrelProtocol::withProtocol(protocol));
        properties.setTertiaryProtocol(KyrelProtocol::withProtocol(protocol));
        properties.setEnableProtocolSwitch(false);
        properties.setUseAutomaticPort(true);
        return properties;
    }

    std::optional<Error> connect(const KyrelProperties &properties) {
        Waiter<std::optional<Error>> answer;
        manager_->connectWithProperties(
            properties, [&](std::optional<QString>) { answer.set(std::nullopt); },
            [&](std::optional<Error> e) { answer.set(e); });
        return answer.wait(std::chrono::seconds(5)).value_or(Error{"test", -1, "no answer"});
    }

    // The tunnel programs this test started (through the SDK) in its client namespace.
    void killTunnelPrograms() {
        const auto pids = lab_->run({"ip", "netns", "pids", lab_->clientNamespace()});
        for (const QByteArray &line : pids.output.split('\n')) {
            const int pid = line.trimmed().toInt();
            QFile comm(QString("/proc/%1/comm").arg(pid));
            if (pid > 1 && comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("com.vorlan.vpn"))
                ::kill(pid, SIGKILL);
        }
    }

    // Captures what leaves the client on the outer link (the other side's own
    // chatter is no leak) into `pcap`; false when tcpdump does not start.
    bool captureOuterLink(QProcess &capture, const QString &pcap) {
        capture.setProcessChannelMode(QProcess::MergedChannels);
        capture.start("ip", {"netns", "exec", lab_->clientNamespace(), "timeout", "120", "tcpdump", "-n", "-U",
                             "--immediate-mode", "-Q", "out", "-i", lab_->clientVeth(), "-w", pcap});
        if (!capture.waitForStarted(3000)) return false;
        QByteArray said;
        QDeadlineTimer capturing(10000);
        while (!said.contains("listening on") && !capturing.hasExpired() && capture.waitForReadyRead(100))
            said += capture.readAll();
        return true;
    }

    // Pings to outside from the client all the time, over IPv4 and IPv6; true
    // once both run (and have sent a few).
    bool startPings(QProcess &pings, QProcess &pings6, const QString &v6Address) {
        const QString client = lab_->clientNamespace();
        pings.start("ip", {"netns", "exec", client, "ping", "-n", "-q", "-i", "0.2", "-w", "100",
                           VpnLab::kInternetAddress});
        pings6.start("ip", {"netns", "exec", client, "ping", "-6", "-n", "-q", "-i", "0.2", "-w", "100", v6Address});
        const bool started = pings.waitForStarted(3000) && pings6.waitForStarted(3000);
        QThread::msleep(600);
        return started;
    }

    std::pair<quint64, quint64> lastTraffic() {
        std::lock_guard lock(trafficMutex_);
        return traffic_.empty() ? std::pair<quint64, quint64>{0, 0} : traffic_.back();
    }

    // Connected over `protocol`, traffic grows with a ping, pause and resume,
    // then a manual disconnection.
    void connectPingPauseDisconnect(const QString &protocol, bool pauseAndResume) {
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), protocol)));
        ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
            << journal_->events().join('\n').toStdString();
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
        // The order the state listener relies on. WireGuard's first dial
        // reaches the service first, to register the device's key.
        QStringList events = journal_->events();
        if (protocol == "WireGuard" && events.value(2).startsWith("will reach inventory")) events.removeAt(2);
        const QStringList upTo = events.mid(0, 5);
        const bool ike = protocol == "IKEV" || protocol == "IPSEC";
        const QString port = protocol == "UDP" ? "1194" : protocol == "TCP" ? "443" : ike ? "500" : "51820";
        EXPECT_EQ(upTo, (QStringList{"state 2", "connecting", "will dial 198.19.0.1 " + port, "state 3",
                                     "connected " + protocol + " 198.19.0.1"}))
            << journal_->events().join('\n').toStdString();
        EXPECT_TRUE(journal_->waitFor("location ", std::chrono::seconds(5)));

        // The IKE server hands out addresses only: what is behind it answers.
        const QString serverTunnel = protocol == "UDP"   ? "10.91.0.1"
                                     : protocol == "TCP" ? "10.93.0.1"
                                     : ike               ? VpnLab::kInternetAddress
                                                         : "10.94.0.1";
        EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), serverTunnel, std::chrono::seconds(5)));
        QThread::msleep(400);
        const auto before = lastTraffic();
        for (int i = 0; i < 3; ++i)
            lab_->runIn(lab_->clientNamespace(),
                        {"ping", "-n", "-q", "-c", "3", "-i", "0.2", "-s", "1000", serverTunnel});
        QThread::msleep(700);
        const auto after = lastTraffic();
        std::fprintf(stderr, "[%s] traffic before %llu/%llu, after pings %llu/%llu\n", qPrintable(protocol),
                     (unsigned long long)before.first, (unsigned long long)before.second,
                     (unsigned long long)after.first, (unsigned long long)after.second);
        EXPECT_GT(after.first, before.first + 9000) << "received bytes did not grow";
        EXPECT_GT(after.second, before.second + 9000) << "sent bytes did not grow";

        if (pauseAndResume) {
            Waiter<std::optional<Error>> paused;
            manager_->pauseWithTimer(1, [&](std::optional<Error> e) { paused.set(e); });
            const auto pausedAnswer = paused.wait(std::chrono::seconds(10));
            ASSERT_TRUE(pausedAnswer);
            EXPECT_FALSE(*pausedAnswer) << pausedAnswer->value().message.toStdString();
            EXPECT_TRUE(journal_->waitFor("paused", std::chrono::seconds(2)));
            EXPECT_TRUE(journal_->events().contains("state 14"));
            EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusPaused);

            journal_->clear();
            Waiter<std::optional<Error>> resumed;
            manager_->resumeWithCompletion([&](std::optional<Error> e) { resumed.set(e); });
            const auto resumedAnswer = resumed.wait(std::chrono::seconds(30));
            ASSERT_TRUE(resumedAnswer);
            EXPECT_FALSE(*resumedAnswer) << resumedAnswer->value().message.toStdString();
            EXPECT_TRUE(journal_->events().contains("state 3"));
            EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
            EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), serverTunnel, std::chrono::seconds(15)));
        }

        journal_->clear();
        manager_->disconnectVPN();
        ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
        EXPECT_TRUE(journal_->events().contains("disconnected type=1 manual=1 cancelled=0"))
            << journal_->events().join('\n').toStdString();
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusDisconnected);
        std::fprintf(stderr, "[%s] last events: %s\n", qPrintable(protocol),
                     qPrintable(journal_->events().join(", ")));
    }

    void killSwitchCapture(const QString &protocol, const QString &tunnelAddress, const std::function<void()> &drop,
                           const std::function<void()> &recover,
                           const std::function<bool(const QString &)> &toEndpoint, std::chrono::seconds dropWithin);

    QTemporaryDir pkiDir_;
    LinuxSdkSettings settings_;
    std::unique_ptr<VpnLab> lab_;
    std::unique_ptr<testing::WireGuardLabServer> wireGuard_;
    testing::WireGuardLabOptions wireGuardOptions_;
    bool withIkev2_ = false; // an IKEv2 and IPSec server too (SdkIkev2EndToEnd)
    bool ipsecByKey_ = false; // its IPSec servers prove themselves by the pre-shared key
    std::unique_ptr<testing::StrongSwanLabServer> ikev2_;
    std::unique_ptr<testing::InventoryServer> inventory_;
    std::shared_ptr<LinuxKyrelManager> manager_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::mutex trafficMutex_;
    std::vector<std::pair<quint64, quint64>> traffic_;
};

TEST_F(SdkEndToEnd, ConnectsByCountryOverUdpAndTcpPausesResumesAndRefusesAWrongPassword) {
    connectPingPauseDisconnect("UDP", true);
    connectPingPauseDisconnect("TCP", false);

    // A drop (the tunnel program dies) is reported as one; reconnecting dials again.
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "UDP")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)));
    killTunnelPrograms();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(journal_->events().contains("disconnected type=0 manual=0 cancelled=0"))
        << journal_->events().join('\n').toStdString();
    journal_->clear();
    manager_->setDoCheckInternetConnectivity(false);
    manager_->reconnectVPN();
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));

    // Cancelling an attempt under way.
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "TCP")));
    manager_->cancelVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(journal_->events().contains("disconnected type=1 manual=0 cancelled=1"))
        << journal_->events().join('\n').toStdString();
    for (const QString &e : journal_->events())
        EXPECT_FALSE(e.startsWith("connected ")) << e.toStdString();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusDisconnected);

    journal_->clear();
    manager_->setKyrelCredential(KyrelCredential::initWithUsername("alice", "wrong"));
    ASSERT_FALSE(connect(only(germany(), "UDP")));
    ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(journal_->waitFor("dial error 5005", std::chrono::seconds(1)))
        << journal_->events().join('\n').toStdString();
    for (const QString &e : journal_->events())
        EXPECT_FALSE(e.startsWith("connected")) << e.toStdString();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusDisconnected);
    std::fprintf(stderr, "[wrong password] events: %s\n", qPrintable(journal_->events().join(", ")));
}

// A network that drops UDP: automatic selection (with the application's
// excluded title, which names no SDK protocol) gives each silent UDP server up
// within the time-out, reports it at once, and connects over TCP.
TEST_F(SdkEndToEnd, AutomaticFallsBackToTcpWhereUdpIsDroppedAndReportsEachFailureInTime) {
    settings_.openvpnTimeoutSeconds = 6;
    settings_.startGrace = std::chrono::milliseconds(1000);
    makeManager();
    manager_->setExcludeProtocols({KyrelProtocol::withProtocol("OpenVPN - TCP")});
    const QString ns = lab_->serverNamespace();
    for (const QStringList &argv :
         {QStringList{"nft", "add", "table", "inet", "udpblock"},
          QStringList{"nft", "add", "chain", "inet", "udpblock", "input",
                      "{ type filter hook input priority 0 ; }"},
          QStringList{"nft", "add", "rule", "inet", "udpblock", "input", "udp", "dport", "1194", "drop"}})
        ASSERT_TRUE(lab_->runIn(ns, argv).ok()) << argv.join(' ').toStdString();

    auto automatic = KyrelProperties::initWithCountry(germany(), std::nullopt);
    automatic.setUseLastSuccessfulDialedProtocol(true);
    journal_->clear();
    QElapsedTimer clock;
    clock.start();
    ASSERT_FALSE(connect(automatic));
    ASSERT_TRUE(journal_->waitFor("redialing", std::chrono::seconds(20)))
        << journal_->events().join('\n').toStdString();
    const qint64 firstFailure = clock.elapsed();
    std::fprintf(stderr, "[udp dropped] first failure reported after %lld ms (time-out %d s)\n",
                 (long long)firstFailure, settings_.openvpnTimeoutSeconds);
    EXPECT_LE(firstFailure, settings_.openvpnTimeoutSeconds * 1000 + 1000 + 2000);
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(40)))
        << journal_->events().join('\n').toStdString();
    ASSERT_TRUE(journal_->lastDetails);
    EXPECT_EQ(journal_->lastDetails->protocol->protocol, QString("TCP"));
    EXPECT_EQ(journal_->lastDetails->serverPort, std::optional<quint16>(443));
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.93.0.1", std::chrono::seconds(5)));
    std::fprintf(stderr, "[udp dropped] events: %s\n", qPrintable(journal_->events().join(", ")));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
}

// The server stops answering a connected tunnel: once openvpn gives the
// server up and reconnects, the SDK says it is reconnecting and that the
// internet cannot be reached.
TEST_F(SdkEndToEnd, ALostServerIsReportedAsNoInternet) {
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "UDP")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    const QString ns = lab_->serverNamespace();
    for (const QStringList &argv :
         {QStringList{"nft", "add", "table", "inet", "udpblock"},
          QStringList{"nft", "add", "chain", "inet", "udpblock", "input",
                      "{ type filter hook input priority 0 ; }"},
          QStringList{"nft", "add", "rule", "inet", "udpblock", "input", "udp", "dport", "1194", "drop"}})
        ASSERT_TRUE(lab_->runIn(ns, argv).ok()) << argv.join(' ').toStdString();
    // The lab's servers push a ping restart of 10 s.
    ASSERT_TRUE(journal_->waitFor("no internet", std::chrono::seconds(30)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(journal_->events().contains("no internet 198.19.0.1"));
    EXPECT_TRUE(journal_->events().contains("state 12"));
    EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnecting);
    std::fprintf(stderr, "[server lost] events: %s\n", qPrintable(journal_->events().join(", ")));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
}

// Runs `work` on a thread inside a network namespace; the threads it starts
// (the SDK's engine, Qt's network threads) are made there too.
void inNamespace(const QString &ns, const std::function<void()> &work) {
    std::thread([&] {
        const int fd = ::open(QFile::encodeName("/run/netns/" + ns).constData(), O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        if (!entered) {
            ADD_FAILURE() << "cannot enter namespace " << ns.toStdString();
            return;
        }
        work();
    }).join();
}

// The kill switch as the application drives it, with the real helper loading
// the rules into the lab's client namespace, where the SDK runs as on a
// user's machine: its inventory service sits behind the outer link (an
// address of the server namespace) and its tunnel program starts there.
// Captured on the outer link from before the connection request, with an
// IPv4 and an IPv6 ping to outside running all the time: once the first rules
// are loaded, nothing passes but the inventory service until the dial's rules
// replace them, then the dialled server; nothing of the connection itself
// goes out before the first rules. With the inventory cached the dial's rules
// are the first; the dial's rules let the tunnel's echo requests to the
// dialled server out beside its port. Against a live, a slow and a dead server; the rules stay
// after a failed dial. The slow server sends through a token bucket of
// 1 kbit/s from its dial on (no delay qdisc here), so its handshake takes
// seconds. When the service cannot be reached, the request fails with the
// rules kept, and lifting them brings the internet back.
TEST_F(SdkEndToEnd, TheKillSwitchHoldsFromTheRequestOnAgainstALiveASlowAndADeadServer) {
    for (const char *tool : {"tcpdump", "nft", "tc", "openssl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                .isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    if (const QString why = testing::LabHelper::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString client = lab_->clientNamespace();
    const QString serverNs = lab_->serverNamespace();
    const QString inventoryAddress = "198.19.0.2";
    const QString serverV6 = "fd00:198:18::1";
    for (const QStringList &argv :
         {QStringList{"ip", "-n", serverNs, "addr", "add", inventoryAddress + "/32", "dev", "lo"},
          QStringList{"ip", "-n", serverNs, "addr", "add", serverV6 + "/64", "dev", lab_->serverVeth(),
                      "nodad"},
          QStringList{"ip", "-n", client, "addr", "add", "fd00:198:18::2/64", "dev", lab_->clientVeth(),
                      "nodad"}})
        ASSERT_TRUE(VpnLab::run(argv).ok()) << argv.join(' ').toStdString();

    // The inventory service's certificate names its address.
    const QString cert = lab_->workDir() + "/inventory.pem", key = lab_->workDir() + "/inventory-key.pem";
    const auto made =
        VpnLab::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                     "/CN=vorlan-lab-inventory", "-addext", "subjectAltName=IP:" + inventoryAddress});
    ASSERT_TRUE(made.ok()) << made.output.toStdString();
    QFile certFile(cert);
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
    const QByteArray certPem = certFile.readAll();
    testing::TestPki inventoryPki{cert.toStdString(), cert.toStdString(), key.toStdString(),
                                  certPem.toStdString()};
    testing::InventoryOptions options;
    ASSERT_TRUE(testing::listLabServers(options, *lab_));
    options.bindAddress = inventoryAddress;
    std::unique_ptr<testing::InventoryServer> outer;
    bool listening = false;
    inNamespace(serverNs, [&] {
        outer = std::make_unique<testing::InventoryServer>(options);
        listening = outer->start(inventoryPki);
    });
    ASSERT_TRUE(listening);
    const QString inventoryPort = QString::number(outer->port());
    settings_.inventoryURL = outer->baseURL();
    settings_.inventoryCaPem = certPem;

    auto helper = testing::LabHelper::create(*lab_);
    ASSERT_TRUE(helper.ok()) << helper.error().message.toStdString();
    FirewallOnThread firewallOnThread(helper.value()->firewall().settings());
    FirewallManager *firewall = firewallOnThread.manager;
    // As the app does while the setting is on: the helper is started and has
    // checked this process before the first request.
    auto keptUp = [firewall] {
        bool up = false;
        QMetaObject::invokeMethod(
            firewall, [firewall, &up] { up = firewall->isKeptConnectionUp(); }, Qt::BlockingQueuedConnection);
        return up;
    };
    firewall->setKeepConnected(true);
    ASSERT_TRUE(vorlan::testing::spinUntil(keptUp, std::chrono::seconds(10)));

    enum class Server { Live, Slow, Dead };
    struct Case {
        Server kind;
        bool cached;
    };
    for (const Case &c : {Case{Server::Live, false}, Case{Server::Live, true}, Case{Server::Slow, false},
                          Case{Server::Slow, true}, Case{Server::Dead, false}, Case{Server::Dead, true}}) {
        const bool dead = c.kind == Server::Dead;
        const bool slow = c.kind == Server::Slow;
        const QString name = QString(dead   ? "dead"
                                     : slow ? "slow"
                                            : "live") +
                             (c.cached ? ", cached" : ", not cached");
        SCOPED_TRACE(name.toStdString());
        settings_.openvpnTimeoutSeconds = slow ? 40 : 5;
        settings_.maxDialAttempts = 1;
        inNamespace(client, [&] { makeManager(); });

        std::atomic<qint64> inventoryRulesAt{0}, dialRulesAt{0}; // the first of each
        // Every load in order, true for a dial's: what passes is what the last one before lets through.
        std::mutex loadsMutex;
        std::vector<std::pair<qint64, bool>> loads;
        const auto loadedAt = [&](bool dial) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            std::lock_guard lock(loadsMutex);
            loads.emplace_back(now, dial);
            qint64 none = 0;
            (dial ? dialRulesAt : inventoryRulesAt).compare_exchange_strong(none, now);
        };
        std::atomic<int> refused{0};
        journal_->inventoryRules = [&](const QList<KillSwitchEndpoint> &endpoints,
                                       KyrelManagerDelegate::Proceed proceed) {
            firewall->enableFirewall(endpoints, [&, proceed](Status loaded) {
                refused += !loaded.ok();
                loadedAt(false);
                proceed(std::nullopt);
            });
        };
        std::atomic<bool> limited{true};
        journal_->dialRules = [&](const KyrelConnectionDetails &d, KyrelManagerDelegate::Proceed proceed) {
            // The server turns slow from its dial on: what it sends leaves
            // through a token bucket (the inventory has answered by then).
            if (slow)
                limited = lab_->runIn(serverNs, {"tc", "qdisc", "replace", "dev", lab_->serverVeth(), "root",
                                                 "tbf", "rate", "1kbit", "burst", "1600", "latency", "60s"})
                              .ok();
            firewall->enableFirewall(d.serverIp.value_or(""), d.protocol->protocol.value_or(""),
                                     d.serverPort.value_or(0), [&, proceed](Status loaded) {
                                         refused += !loaded.ok();
                                         loadedAt(true);
                                         proceed(std::nullopt);
                                     });
        };
        if (dead)
            for (const QStringList &argv :
                 {QStringList{"nft", "add", "table", "inet", "udpblock"},
                  QStringList{"nft", "add", "chain", "inet", "udpblock", "input",
                              "{ type filter hook input priority 0 ; }"},
                  QStringList{"nft", "add", "rule", "inet", "udpblock", "input", "udp", "dport", "1194", "drop"}})
                ASSERT_TRUE(lab_->runIn(serverNs, argv).ok()) << argv.join(' ').toStdString();
        KyrelCountry country;
        country.country = QStringLiteral("DE");
        if (c.cached) country = germany();

        const QString pcap =
            lab_->workDir() + "/ks-" + QString(name).replace(", ", "-").replace(' ', '-') + ".pcap";
        QProcess capture;
        ASSERT_TRUE(captureOuterLink(capture, pcap));
        // The leaks a connection must stop: the internet, asked all the time, over both families.
        QProcess pings, pings6;
        ASSERT_TRUE(startPings(pings, pings6, serverV6));

        journal_->clear();
        const qint64 requestedAt = QDateTime::currentMSecsSinceEpoch();
        ASSERT_FALSE(connect(only(country, "UDP")));
        ASSERT_TRUE(journal_->waitFor(dead ? "dial error" : "connected", std::chrono::seconds(slow ? 80 : 30)))
            << journal_->events().join('\n').toStdString();
        const qint64 endedAt = QDateTime::currentMSecsSinceEpoch();
        if (!limited) GTEST_SKIP() << "no token-bucket qdisc";
        QThread::msleep(1000);
        for (QProcess *p : {&pings, &pings6}) {
            p->kill();
            p->waitForFinished(2000);
        }
        capture.terminate();
        capture.waitForFinished(5000);
        const QStringList events = journal_->events();
        EXPECT_EQ(refused.load(), 0) << "the helper refused rules";
        ASSERT_GT(dialRulesAt.load(), 0);
        const qint64 firstRulesAt = c.cached ? dialRulesAt.load() : inventoryRulesAt.load();
        if (c.cached) {
            // Not before the dial; after a failed one the service is asked again (the server may have moved).
            EXPECT_EQ(inventoryRulesAt.load() > 0, dead) << events.join('\n').toStdString();
            EXPECT_TRUE(inventoryRulesAt.load() == 0 || inventoryRulesAt.load() > dialRulesAt.load());
        } else {
            ASSERT_GT(inventoryRulesAt.load(), 0);
            EXPECT_EQ(events.indexOf("will reach inventory " + inventoryAddress + " TCP " + inventoryPort), 2)
                << events.join('\n').toStdString();
        }
        EXPECT_LT(events.indexOf("will dial 198.19.0.1 1194"), events.indexOf(dead ? "state 1" : "state 3"))
            << events.join('\n').toStdString();
        // Kept after a failed dial: the user is still protected.
        EXPECT_TRUE(helper.value()->rulesLoaded());

        QProcess read;
        read.start("tcpdump", {"-n", "-tt", "-r", pcap});
        ASSERT_TRUE(read.waitForFinished(10000));
        int gap4 = 0, gap6 = 0, toInventory = 0, toServer = 0, echoes = 0;
        QStringList early, leaks;
        const QString inventoryEndpoint = inventoryAddress + "." + inventoryPort;
        for (const QString &line : QString::fromUtf8(read.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const qint64 at = qint64(line.section(' ', 0, 0).toDouble() * 1000);
            // The link's own housekeeping, let through by design (or dropped).
            if (line.contains(" ARP") || line.contains("router solicitation") ||
                line.contains("neighbor solicitation") || line.contains("neighbor advertisement") ||
                line.contains("multicast listener"))
                continue;
            if (at < requestedAt) continue;
            const bool inventory = line.contains(" > " + inventoryEndpoint + ":");
            const bool server = line.contains(" > 198.19.0.1.1194:");
            // The tunnel's path probe, to the dialled server alone.
            const bool echo = line.contains(" > 198.19.0.1: ICMP echo request");
            if (at < firstRulesAt) {
                // Before any rules: the user's own traffic while the helper loads
                // them; nothing of the connection may go yet.
                if (inventory || server || echo)
                    early << line;
                else if (line.contains(" IP6 "))
                    ++gap6;
                else
                    ++gap4;
                continue;
            }
            // What the last load before lets through.
            bool dialRules = false;
            std::lock_guard lock(loadsMutex);
            for (const auto &[loadAt, dial] : loads)
                if (loadAt <= at) dialRules = dial;
            if (inventory && !dialRules)
                ++toInventory;
            else if (server && dialRules)
                ++toServer;
            else if (echo && dialRules)
                ++echoes;
            else leaks << line;
        }
        EXPECT_TRUE(early.isEmpty()) << early.mid(0, 10).join('\n').toStdString();
        EXPECT_EQ(toInventory > 0, !c.cached || dead)
            << "the inventory " << (c.cached && !dead ? "was asked" : "did not pass");
        EXPECT_GT(toServer, 0) << "the dial did not pass";
        EXPECT_TRUE(leaks.isEmpty()) << leaks.mid(0, 10).join('\n').toStdString();
        std::fprintf(
            stderr,
            "[kill switch, %s] first rules %lld ms after the request (%d IPv4, %d IPv6 pings out before "
            "them); inventory rules at %lld ms, dial rules at %lld ms, %s at %lld ms; after the first "
            "rules: %d to the inventory, %d to the server, %d echo requests to it, %lld others\n",
            qPrintable(name), (long long)(firstRulesAt - requestedAt), gap4, gap6,
            (long long)(inventoryRulesAt ? inventoryRulesAt - requestedAt : -1),
            (long long)(dialRulesAt - requestedAt), dead ? "failed" : "connected",
            (long long)(endedAt - requestedAt), toInventory, toServer, echoes, (long long)leaks.size());

        journal_->inventoryRules = nullptr;
        journal_->dialRules = nullptr;
        if (slow) lab_->runIn(serverNs, {"tc", "qdisc", "del", "dev", lab_->serverVeth(), "root"});
        if (dead) lab_->runIn(serverNs, {"nft", "delete", "table", "inet", "udpblock"});
        if (!dead) {
            manager_->disconnectVPN();
            ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
        }
        lab_->runIn(client, {"nft", "delete", "table", "inet", kKillSwitchTable});
    }

    // The service cannot be reached under its rules: the request fails as it
    // would without them, the rules stay, and lifting them (the kill-switch
    // dialog's "resume internet") lets everything through again.
    inNamespace(client, [&] { makeManager(); });
    journal_->inventoryRules = [&](const QList<KillSwitchEndpoint> &endpoints,
                                   KyrelManagerDelegate::Proceed proceed) {
        firewall->enableFirewall(endpoints, [proceed](Status) { proceed(std::nullopt); });
    };
    outer->stop();
    EXPECT_TRUE(lab_->pingWithin(client, serverV6, std::chrono::seconds(5)));
    journal_->clear();
    KyrelCountry germanyByCode;
    germanyByCode.country = QStringLiteral("DE");
    ASSERT_FALSE(connect(only(germanyByCode, "UDP")));
    ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(30)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(journal_->waitFor("dial error 5008", std::chrono::seconds(1)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(journal_->events().filter("will dial").isEmpty())
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(helper.value()->rulesLoaded());
    EXPECT_FALSE(lab_->ping(client, serverV6)) << "the rules let the internet through";
    Waiter<bool> lifted;
    firewall->disableFirewall([&](Status result) { lifted.set(result.ok()); });
    EXPECT_EQ(lifted.wait(std::chrono::seconds(10)), std::optional<bool>(true));
    EXPECT_FALSE(helper.value()->rulesLoaded());
    EXPECT_TRUE(lab_->pingWithin(client, serverV6, std::chrono::seconds(5)));
    journal_->inventoryRules = nullptr;
    EXPECT_TRUE(keptUp()) << "the helper dropped the kept connection";

    manager_.reset();
    helper.value().reset();
    outer.reset();
}

// What a WireGuard tunnel leaves in the client namespace once it has ended:
// its device, its routing table, its rules, its socket.
QStringList wireGuardLeftovers(VpnLab &lab) {
    QStringList left;
    const QString ns = lab.clientNamespace();
    if (lab.runIn(ns, {"ip", "link"}).output.contains("tunwg")) left << "a tunwg device";
    for (const char *family : {"-4", "-6"}) {
        if (!lab.runIn(ns, {"ip", family, "route", "show", "table", "22092"}).output.trimmed().isEmpty())
            left << QString("routes in table 22092 (%1)").arg(family);
        if (lab.runIn(ns, {"ip", family, "rule"}).output.contains("22092"))
            left << QString("rules naming 22092 (%1)").arg(family);
    }
    // /run/wireguard is the machine's, shared with other tests' tunnels: a
    // socket is left over when the program it is named after is gone.
    QStringList sockets;
    for (const QString &socket :
         QDir(QString::fromLatin1("/var/run/wireguard")).entryList({"tunwg*"}, QDir::System | QDir::Files)) {
        const qint64 pid = socket.mid(5, socket.indexOf('.') - 5).toLongLong();
        if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)) sockets << socket;
    }
    if (!sockets.isEmpty()) left << "sockets " + sockets.join(' ');
    return left;
}

// WireGuard through the lab's wireguard-go server: the key pair made and kept
// in the keyring, registered with the service; connected only after a
// handshake; traffic counted; pause and resume; a server restart the tunnel
// rides out by itself (a generous silence limit), and with the test's short
// limit a frozen server reported as a drop in time, then a reconnect; after
// the disconnection nothing of it is left, and its private key is in no file.
TEST_F(SdkEndToEnd, WireGuardConnectsCountsRidesOutARestartReportsASilentServerAndLeavesNothing) {
    if (!wireGuard_) GTEST_SKIP() << testing::WireGuardLabServer::unavailableReason().toStdString();
    connectPingPauseDisconnect("WireGuard", true);
    EXPECT_EQ(wireGuardLeftovers(*lab_), QStringList{});

    // A restart: the client's wireguard-go shakes hands again on its own.
    settings_.wireGuardSilenceLimit = std::chrono::seconds(40);
    makeManager();
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "WireGuard")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    ASSERT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.94.0.1", std::chrono::seconds(5)));
    const Status restarted = wireGuard_->restart();
    ASSERT_TRUE(restarted) << restarted.error().message.toStdString();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.94.0.1", std::chrono::seconds(35)));
    std::fprintf(stderr, "[wireguard] through again %lld ms after the server's restart\n", (long long)clock.elapsed());
    EXPECT_TRUE(journal_->events().filter("disconnected").isEmpty()) << journal_->events().join('\n').toStdString();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));

    // A silent server: a drop within the limit (plus a poll), then a reconnect.
    settings_.wireGuardSilenceLimit = std::chrono::seconds(kWireGuardSilenceLimit);
    makeManager();
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "WireGuard")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)));
    ASSERT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.94.0.1", std::chrono::seconds(5)));
    wireGuard_->setSilent(true);
    clock.restart();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(kWireGuardSilenceLimit + 10)))
        << journal_->events().join('\n').toStdString();
    const qint64 reportedAfter = clock.elapsed();
    std::fprintf(stderr, "[wireguard] silent server reported after %lld ms (limit %d s)\n", (long long)reportedAfter,
                 kWireGuardSilenceLimit);
    // The limit, one poll of the tunnel (1 s) and the tunnel's ending (bounded by its 3 s wait for wireguard-go).
    EXPECT_LE(reportedAfter, (kWireGuardSilenceLimit + 1 + 3) * 1000);
    EXPECT_TRUE(journal_->events().contains("disconnected type=0 manual=0 cancelled=0"))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return wireGuardLeftovers(*lab_).isEmpty(); },
                                           std::chrono::seconds(5)))
        << wireGuardLeftovers(*lab_).join(", ").toStdString();
    wireGuard_->setSilent(false);
    journal_->clear();
    manager_->reconnectVPN();
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.94.0.1", std::chrono::seconds(5)));
    journal_->clear();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(journal_->events().contains("disconnected type=1 manual=1 cancelled=0"));
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return wireGuardLeftovers(*lab_).isEmpty(); },
                                           std::chrono::seconds(5)))
        << wireGuardLeftovers(*lab_).join(", ").toStdString();

    // The key is the keyring's, and no file where programs write holds it.
    const auto stored = platform::KeychainBackend::shared()->read(QString(), kWireGuardKeyItem);
    ASSERT_TRUE(stored.ok()) << stored.error->message.toStdString();
    const QString privateKey = stored.value.value_or(QString());
    ASSERT_EQ(privateKey.size(), 44);
    const auto found = VpnLab::run({"grep", "-rlsF", "--devices=skip", "--", privateKey, "/tmp", "/run", "/var/tmp",
                                    lab_->workDir()},
                                   std::chrono::seconds(60));
    EXPECT_NE(found.exitCode, 0) << "the private key is in " << found.output.toStdString();
    EXPECT_TRUE(found.output.trimmed().isEmpty()) << "the private key is in " << found.output.toStdString();
}

// The kill switch with `protocol`: the helper's rules for its endpoint,
// loaded before the dial as the application does. Captured on the outer link
// while IPv4 and IPv6 pings to outside run all the time, through a
// connection, a drop (`drop` causes it, `recover` undoes its cause), a
// reconnection and the disconnection: nothing leaves but what `toEndpoint`
// accepts and the tunnel's echo requests to the server, and nothing of them
// before the rules.
void SdkEndToEnd::killSwitchCapture(const QString &protocol, const QString &tunnelAddress,
                                    const std::function<void()> &drop, const std::function<void()> &recover,
                                    const std::function<bool(const QString &)> &toEndpoint,
                                    std::chrono::seconds dropWithin) {
    if (QStandardPaths::findExecutable("tcpdump", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty())
        GTEST_SKIP() << "tcpdump is not installed";
    if (const QString why = testing::LabHelper::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString client = lab_->clientNamespace();
    const QString serverV6 = "fd00:198:18::1";
    for (const QStringList &argv :
         {QStringList{"ip", "-n", lab_->serverNamespace(), "addr", "add", serverV6 + "/64", "dev", lab_->serverVeth(),
                      "nodad"},
          QStringList{"ip", "-n", client, "addr", "add", "fd00:198:18::2/64", "dev", lab_->clientVeth(), "nodad"}})
        ASSERT_TRUE(VpnLab::run(argv).ok()) << argv.join(' ').toStdString();
    auto helper = testing::LabHelper::create(*lab_);
    ASSERT_TRUE(helper.ok()) << helper.error().message.toStdString();
    FirewallOnThread firewallOnThread(helper.value()->firewall().settings());
    FirewallManager *firewall = firewallOnThread.manager;
    std::atomic<int> refused{0}, loads{0};
    std::atomic<qint64> firstRulesAt{0};
    journal_->dialRules = [&](const KyrelConnectionDetails &d, KyrelManagerDelegate::Proceed proceed) {
        firewall->enableFirewall(d.serverIp.value_or(""), d.protocol->protocol.value_or(""), d.serverPort.value_or(0),
                                 [&, proceed](Status loaded) {
                                     refused += !loaded.ok();
                                     if (++loads == 1) firstRulesAt = QDateTime::currentMSecsSinceEpoch();
                                     proceed(std::nullopt);
                                 });
    };
    const KyrelCountry country = germany(); // the inventory is cached: only the dial's rules

    const QString pcap = lab_->workDir() + "/" + protocol + "-ks.pcap";
    QProcess capture;
    ASSERT_TRUE(captureOuterLink(capture, pcap));
    QProcess pings, pings6;
    ASSERT_TRUE(startPings(pings, pings6, serverV6));
    const qint64 requestedAt = QDateTime::currentMSecsSinceEpoch();

    journal_->clear();
    ASSERT_FALSE(connect(only(country, protocol)));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25))) << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(client, tunnelAddress, std::chrono::seconds(5)));
    EXPECT_TRUE(lab_->pingWithin(client, VpnLab::kInternetAddress, std::chrono::seconds(5)));
    EXPECT_FALSE(lab_->ping(client, serverV6)) << "IPv6 passed beside the tunnel";
    drop();
    ASSERT_TRUE(journal_->waitFor("disconnected", dropWithin));
    EXPECT_TRUE(helper.value()->rulesLoaded()) << "a drop lifted the kill switch";
    QThread::msleep(1500); // dropped, rules on: nothing may pass now
    recover();
    journal_->clear();
    manager_->reconnectVPN();
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25))) << journal_->events().join('\n').toStdString();
    journal_->clear();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    QThread::msleep(1500); // disconnected, rules still on
    for (QProcess *p : {&pings, &pings6}) {
        p->kill();
        p->waitForFinished(2000);
    }
    capture.terminate();
    capture.waitForFinished(5000);
    EXPECT_EQ(refused.load(), 0) << "the helper refused the rules for the " << protocol.toStdString() << " endpoint";
    EXPECT_EQ(loads.load(), 2);

    QProcess read;
    read.start("tcpdump", {"-n", "-tt", "-r", pcap});
    ASSERT_TRUE(read.waitForFinished(10000));
    int endpointPackets = 0, echoes = 0, before = 0;
    QStringList early, leaks;
    for (const QString &line : QString::fromUtf8(read.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const qint64 at = qint64(line.section(' ', 0, 0).toDouble() * 1000);
        if (at < requestedAt || line.contains(" ARP") || line.contains("router solicitation") ||
            line.contains("neighbor solicitation") || line.contains("neighbor advertisement") ||
            line.contains("multicast listener"))
            continue;
        const bool endpoint = toEndpoint(line);
        // The tunnel's path probe, to the dialled server alone.
        const bool echo = line.contains(" > 198.19.0.1: ICMP echo request");
        if (at < firstRulesAt) {
            // The user's own traffic while the helper loads the rules; nothing of the tunnel yet.
            if (endpoint || echo) early << line;
            ++before;
        } else if (endpoint) {
            ++endpointPackets;
        } else if (echo) {
            ++echoes;
        } else {
            leaks << line;
        }
    }
    std::fprintf(stderr,
                 "[%s kill switch] rules %lld ms after the request (%d packets before them); then %d packets "
                 "to the endpoint, %d echo requests to it, %lld others\n",
                 qPrintable(protocol), (long long)(firstRulesAt - requestedAt), before, endpointPackets, echoes,
                 (long long)leaks.size());
    EXPECT_TRUE(early.isEmpty()) << early.mid(0, 10).join('\n').toStdString();
    EXPECT_GT(endpointPackets, 0);
    EXPECT_TRUE(leaks.isEmpty()) << leaks.mid(0, 10).join('\n').toStdString();
    journal_->dialRules = nullptr;
    manager_.reset();
    helper.value().reset();
}

// WireGuard: a silent server is the drop; nothing but UDP to its port.
TEST_F(SdkEndToEnd, TheKillSwitchLetsOnlyTheWireGuardEndpointOutThroughAConnectADropAndADisconnect) {
    if (!wireGuard_) GTEST_SKIP() << testing::WireGuardLabServer::unavailableReason().toStdString();
    killSwitchCapture(
        "WireGuard", "10.94.0.1", [this] { wireGuard_->setSilent(true); }, [this] { wireGuard_->setSilent(false); },
        [](const QString &line) { return line.contains(" > 198.19.0.1.51820: UDP"); },
        std::chrono::seconds(kWireGuardSilenceLimit + 10));
}

// The same lab with a strongSwan responder (IKEv2) beside the other servers.
class SdkIkev2EndToEnd : public SdkEndToEnd {
protected:
    void SetUp() override {
        withIkev2_ = true;
        SdkEndToEnd::SetUp();
    }
};

// The private folders of IKEv2 tunnels (charon's settings in them) in the
// temporary folder the tunnel programs get.
QFileInfoList ikev2Folders() {
    QFileInfoList found;
    for (const QFileInfo &folder :
         QDir(QDir::tempPath()).entryInfoList({"vorlan-tunnel-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(folder.filePath() + "/strongswan.conf")) found << folder;
    return found;
}

// Whether the program a private folder names (vorlan-tunnel-<pid>-…) runs.
bool tunnelOfFolderRuns(const QString &name) {
    const qint64 pid = name.section('-', 2, 2).toLongLong();
    return pid > 0 && testing::processRunning(pid);
}

// What an IKEv2 tunnel leaves once it has ended: its device, routes and
// rules, its charon, its private folder.
QStringList ikev2Leftovers(VpnLab &lab) {
    QStringList left;
    const QString ns = lab.clientNamespace();
    const QByteArray links = lab.runIn(ns, {"ip", "link"}).output;
    if (links.contains("ipsec")) left << "an ipsec device";
    // Ours, and the one charon's own routes go to.
    for (const char *table : {"22092", "22093"})
        for (const char *family : {"-4", "-6"}) {
            // A table never made (only failed attempts in this namespace) is none.
            const auto routes = lab.runIn(ns, {"ip", family, "route", "show", "table", table});
            if (routes.ok() && !routes.output.trimmed().isEmpty())
                left << QString("routes in table %1 (%2)").arg(table, family);
            if (lab.runIn(ns, {"ip", family, "rule"}).output.contains(table))
                left << QString("rules naming %1 (%2)").arg(table, family);
        }
    for (const QByteArray &line : lab.run({"ip", "netns", "pids", ns}).output.split('\n')) {
        QFile comm(QString("/proc/%1/comm").arg(line.trimmed().toInt()));
        if (line.trimmed().toInt() > 1 && comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("charon"))
            left << "charon " + QString::fromLatin1(line.trimmed());
    }
    // The tunnel's private folders are in the temporary folder it was given,
    // shared with other tests' tunnels: one with charon's settings whose
    // program has ended is left over.
    for (const QFileInfo &folder : ikev2Folders())
        if (!tunnelOfFolderRuns(folder.fileName())) left << "folder " + folder.filePath();
    return left;
}

// IKEv2 through the lab's strongSwan responder (EAP-MSCHAPv2 with the lab
// user, its certificate checked against the lab's authority): connected with
// a virtual address and the pushed DNS, traffic counted, pause and resume; a
// responder restart reported as a drop in time and a reconnect; after each
// ending nothing of it is left.
TEST_F(SdkIkev2EndToEnd, Ikev2ConnectsCountsReconnectsAfterAServerRestartAndLeavesNothing) {
    connectPingPauseDisconnect("IKEV", true);
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(*lab_).join(", ").toStdString();

    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "IKEV")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString() << ikev2_->log().toStdString();
    ASSERT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kInternetAddress, std::chrono::seconds(5)));
    const Status restarted = ikev2_->restart();
    ASSERT_TRUE(restarted) << restarted.error().message.toStdString();
    QElapsedTimer clock;
    clock.start();
    // Dead-peer detection every 2 s (half the test's limit), then about 6 s of retransmissions.
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(30)))
        << journal_->events().join('\n').toStdString();
    std::fprintf(stderr, "[ikev2] the restarted server reported as a drop after %lld ms\n", (long long)clock.elapsed());
    EXPECT_TRUE(journal_->events().contains("disconnected type=0 manual=0 cancelled=0"))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(*lab_).join(", ").toStdString();
    journal_->clear();
    manager_->reconnectVPN();
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kInternetAddress, std::chrono::seconds(5)));
    journal_->clear();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(journal_->events().contains("disconnected type=1 manual=1 cancelled=0"));
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(*lab_).join(", ").toStdString();

    // A wrong password is an authentication failure, not a dead server.
    manager_->setKyrelCredential(KyrelCredential::initWithUsername("alice", "wrong"));
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "IKEV")));
    ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(journal_->waitFor("dial error 5005", std::chrono::seconds(1)))
        << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(*lab_).join(", ").toStdString();
}

// IKEv2 and IPSec: a restarted responder is the drop; nothing but IKE and
// ESP in UDP to the server's ports 500 and 4500.
class SdkIkeKillSwitch : public SdkIkev2EndToEnd, public ::testing::WithParamInterface<const char *> {};

TEST_P(SdkIkeKillSwitch, TheKillSwitchLetsOnlyIkeToTheServerOutThroughAConnectADropAndADisconnect) {
    killSwitchCapture(
        GetParam(), VpnLab::kInternetAddress, [this] { ASSERT_TRUE(ikev2_->restart()); }, [] {},
        [](const QString &line) {
            return line.contains(" > 198.19.0.1.500: ") || line.contains(" > 198.19.0.1.4500: ");
        },
        std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(IkeProtocols, SdkIkeKillSwitch, ::testing::Values("IKEV", "IPSEC"));

// A path that drops every packet over 1200 bytes and says nothing (no
// "fragmentation needed" comes back): the tunnel finds what the path carries
// and 2 MB pass both ways, on every protocol. On a clean path the tunnel
// keeps its own sizes. With the kill switch on (the rules for the dialled
// server loaded before the dial, as the helper loads them) the probe's echoes
// to the server pass and the same 2 MB do.
class SdkBlackHole : public SdkEndToEnd, public ::testing::WithParamInterface<std::tuple<const char *, bool>> {
protected:
    void SetUp() override {
        withIkev2_ = QString(std::get<0>(GetParam())) == "IKEV";
        SdkEndToEnd::SetUp();
    }
};

TEST_P(SdkBlackHole, TwoMegabytesPassBothWaysOverAPathThatDropsLargePacketsSilently) {
    const QString protocol = std::get<0>(GetParam());
    const bool killSwitch = std::get<1>(GetParam());
    if (protocol == "WireGuard" && !wireGuard_) GTEST_SKIP() << testing::WireGuardLabServer::unavailableReason().toStdString();
    if (!QFile::exists("/usr/bin/iperf3")) GTEST_SKIP() << "iperf3 is not installed";
    const QString address = protocol == "UDP"   ? "10.91.0.1"
                            : protocol == "TCP" ? "10.93.0.1"
                            : protocol == "IKEV" ? VpnLab::kInternetAddress
                                                 : "10.94.0.1";
    const QString client = lab_->clientNamespace();
    const auto routeMtus = [&] {
        QStringList found;
        for (const char *family : {"-4", "-6"})
            for (const QByteArray &line :
                 lab_->runIn(client, {"ip", family, "route", "show", "table", "22092"}).output.split('\n'))
                if (line.contains(" mtu ")) found << QString::fromLatin1(line.trimmed());
        return found;
    };
    std::atomic<int> rulesRefused{0};
    if (killSwitch) {
        // Before the known sizes are kept, and without the echoes' rules the probe would have none.
        journal_->dialRules = [&](const KyrelConnectionDetails &d, KyrelManagerDelegate::Proceed proceed) {
            const auto rules = killswitch::KillSwitchRules::build(
                d.serverIp.value_or(""), d.protocol->protocol.value_or(""), d.serverPort.value_or(0));
            QTemporaryFile file;
            const bool loaded = rules.ok() && file.open() && file.write(rules.value().toUtf8()) > 0 && file.flush() &&
                                lab_->runIn(client, {"nft", "-f", file.fileName()}).ok();
            rulesRefused += !loaded;
            proceed(std::nullopt);
        };
    }
    const auto connectAndCarry = [&](const char *path) {
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), protocol)));
        ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
            << journal_->events().join('\n').toStdString();
        ASSERT_TRUE(lab_->pingWithin(client, address, std::chrono::seconds(5)));
        for (const bool reverse : {false, true}) {
            const double mbits = testing::timedTransfer(*lab_, address, 2, reverse, std::chrono::seconds(20));
            std::fprintf(stderr, "[%s, %s%s] 2 MB %s: %.1f Mbit/s\n", qPrintable(protocol), path,
                         killSwitch ? ", kill switch on" : "", reverse ? "down" : "up", mbits);
            EXPECT_GT(mbits, 0) << path << ": 2 MB " << (reverse ? "from" : "to")
                                << " the server did not pass within 20 s";
        }
    };

    // The clean path under the kill switch is the capture tests' own.
    if (!killSwitch) {
        connectAndCarry("clean path");
        EXPECT_EQ(routeMtus(), QStringList()) << "a clean path's routes keep the tunnel's own MTU";
        manager_->disconnectVPN();
        ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    }

    testing::LabBlackHole blackHole(*lab_, 1200);
    ASSERT_TRUE(blackHole.ok());
    connectAndCarry("black hole over 1200 bytes");
    // Over UDP the routes into the tunnel carry what fits (where it has routes
    // of its own; the OpenVPN servers here push none); over TCP the relay's
    // segments do.
    if (protocol == "WireGuard" || protocol == "IKEV") {
        const QStringList mtus = routeMtus();
        EXPECT_FALSE(mtus.isEmpty());
        for (const QString &route : mtus)
            EXPECT_TRUE(route.contains(" mtu lock ")) << route.toStdString();
    }
    if (killSwitch) {
        EXPECT_EQ(rulesRefused.load(), 0) << "nft refused the kill switch's rules";
        // Outside the tunnel (its mark takes the way to the link): echo to
        // the dialled server passes, to any other host it does not.
        const auto outsideEcho = [&](const char *host) {
            return lab_->runIn(client, {"ping", "-n", "-q", "-c", "1", "-W", "1", "-m", "22092", host}).ok();
        };
        EXPECT_TRUE(outsideEcho(VpnLab::kServerWanAddress));
        EXPECT_FALSE(outsideEcho(VpnLab::kLinkPeerAddress)) << "the rules let echo to another host through";
    }
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    journal_->dialRules = nullptr;
    if (killSwitch) lab_->runIn(client, {"nft", "delete", "table", "inet", kKillSwitchTable});
}

INSTANTIATE_TEST_SUITE_P(Protocols, SdkBlackHole,
                         ::testing::Combine(::testing::Values("UDP", "TCP", "WireGuard", "IKEV"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, bool>> &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "UnderTheKillSwitch" : "");
                         });

// The servers move while connected: the inventory names a new address and
// the old one goes silent. The redial the application makes after the drop
// does not keep dialling the old address from the cached inventory: the
// first failed dial has the service asked again, and the new address serves.
TEST_F(SdkEndToEnd, AServerThatMovedWhileConnectedIsRedialledAtItsNewAddress) {
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "UDP")));
    ASSERT_TRUE(journal_->waitFor("connected UDP 198.19.0.1", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    const int fetchesBefore = inventory_->requestCount.load();

    // The new address leads to the same server; the old one answers no more.
    const QString server = lab_->serverNamespace();
    const QString table = QString("vorlan_moved_%1").arg(QCoreApplication::applicationPid());
    for (const QStringList &argv :
         {QStringList{"ip", "addr", "add", "198.19.0.2/32", "dev", "lo"},
          QStringList{"nft", "add", "table", "ip", table},
          QStringList{"nft", "add", "chain", "ip", table, "old", "{ type filter hook prerouting priority -150 ; }"},
          QStringList{"nft", "add", "rule", "ip", table, "old", "ip", "daddr", "198.19.0.1", "iifname",
                      lab_->serverVeth(), "drop"},
          QStringList{"nft", "add", "chain", "ip", table, "new", "{ type nat hook prerouting priority -100 ; }"},
          QStringList{"nft", "add", "rule", "ip", table, "new", "ip", "daddr", "198.19.0.2", "dnat", "to",
                      "198.19.0.1"}})
        ASSERT_TRUE(lab_->runIn(server, argv).ok()) << argv.join(' ').toStdString();
    inventory_->moveLabServers("198.19.0.2");
    journal_->clear();
    QElapsedTimer clock;
    clock.start();

    // As the application does: a reconnect after the drop and after each failed attempt.
    int handled = 0;
    bool back = false;
    QStringList timeline;
    qint64 dropAt = -1, backAt = -1;
    while (!back && clock.elapsed() < 90000) {
        journal_->waitFor("connected UDP 198.19.0.2", std::chrono::milliseconds(200));
        const QStringList events = journal_->events();
        for (; handled < events.size(); ++handled) {
            timeline << QString("%1 ms %2").arg(clock.elapsed()).arg(events[handled]);
            if (events[handled].startsWith("connected UDP 198.19.0.2")) {
                back = true;
                backAt = clock.elapsed();
            }
            if (events[handled].startsWith("disconnected") || events[handled].startsWith("dial error")) {
                if (dropAt < 0) dropAt = clock.elapsed();
                manager_->reconnectVPN();
            }
        }
    }
    std::fprintf(stderr, "[moved server] the service asked %d times; what the SDK said:\n%s\n",
                 inventory_->requestCount.load() - fetchesBefore, qPrintable(timeline.join('\n')));
    ASSERT_TRUE(back);
    // From the drop: one dial at the old address (its time-out, 15 s here), then the service's document.
    EXPECT_LT(backAt - dropAt, 30000);
    EXPECT_TRUE(journal_->events().contains("will dial 198.19.0.2 1194"));
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected type=1", std::chrono::seconds(10)));
}

// Where strongSwan is missing, IKEv2 and IPSec are refused before anything
// is dialled, saying what to install; with the protocol switch on the next
// protocol connects.
TEST_F(SdkEndToEnd, IkeProtocolsWithoutStrongSwanAreRefusedBeforeTheDialSayingWhatToInstall) {
    QTemporaryDir noStrongSwan;
    ASSERT_TRUE(noStrongSwan.isValid());
    settings_.strongSwanFolder = noStrongSwan.path();
    makeManager();
    const KyrelCountry country = germany();
    for (const QString &protocol : QStringList{"IKEV", "IPSEC"}) {
        SCOPED_TRACE(protocol.toStdString());
        journal_->clear();
        ASSERT_FALSE(connect(only(country, protocol)));
        ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(10)));
        const QString events = journal_->events().join('\n');
        EXPECT_TRUE(events.contains(
            QString("dial error 5006 %1 runs on strongSwan").arg(protocol == "IKEV" ? "IKEv2" : "IPSec")))
            << events.toStdString();
        EXPECT_TRUE(events.contains("strongswan-charon, strongswan-swanctl")) << events.toStdString();
        EXPECT_FALSE(events.contains("will dial")) << events.toStdString();
    }
    journal_->clear();
    auto properties = KyrelProperties::initWithCountry(country, std::nullopt);
    properties.setProtocol(KyrelProtocol::withProtocol("IPSEC"));
    properties.setEnableProtocolSwitch(true);
    ASSERT_FALSE(connect(properties));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25))) << journal_->events().join('\n').toStdString();
    const QStringList events = journal_->events();
    EXPECT_TRUE(events.join('\n').contains("redialing 5006 IPSec runs on strongSwan")) << events.join('\n').toStdString();
    EXPECT_TRUE(events.contains("connected UDP 198.19.0.1")) << events.join('\n').toStdString();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
}

// IPSec (IKEv1 with XAuth) on the same responder: by the server's
// certificate (hybrid), and by the operator's pre-shared key.
class SdkIpsecByKeyEndToEnd : public SdkIkev2EndToEnd {
protected:
    void SetUp() override {
        ipsecByKey_ = true;
        SdkIkev2EndToEnd::SetUp();
    }
};

// Connected with a virtual address and the pushed DNS, traffic counted,
// pause and resume, a manual disconnection and nothing left; a wrong
// password is a refused sign-in (5005), not a dead server.
void connectsThenRefusesAWrongPassword(SdkEndToEnd &test, VpnLab &lab, LinuxKyrelManager &manager,
                                       const std::shared_ptr<Journal> &journal,
                                       const std::function<std::optional<Error>()> &connectIpsec,
                                       const std::function<void()> &connectPingPauseDisconnect) {
    connectPingPauseDisconnect();
    if (test.HasFatalFailure()) return;
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(lab).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(lab).join(", ").toStdString();
    manager.setKyrelCredential(KyrelCredential::initWithUsername("alice", "wrong"));
    journal->clear();
    ASSERT_FALSE(connectIpsec());
    ASSERT_TRUE(journal->waitFor("dial error", std::chrono::seconds(30))) << journal->events().join('\n').toStdString();
    EXPECT_TRUE(journal->waitFor("dial error 5005", std::chrono::seconds(1)))
        << journal->events().join('\n').toStdString();
    EXPECT_FALSE(journal->events().join('\n').contains("redialing")) << "another server would refuse it too";
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return ikev2Leftovers(lab).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(lab).join(", ").toStdString();
}

TEST_F(SdkIkev2EndToEnd, IpsecByTheServersCertificateConnectsCountsAndRefusesAWrongPassword) {
    connectsThenRefusesAWrongPassword(
        *this, *lab_, *manager_, journal_, [&] { return connect(only(germany(), "IPSEC")); },
        [&] { connectPingPauseDisconnect("IPSEC", true); });
    std::fprintf(stderr, "[ipsec] responder's log tail: %s\n", ikev2_->log().right(1500).constData());
}

TEST_F(SdkIpsecByKeyEndToEnd, IpsecByTheOperatorsKeyConnectsCountsAndRefusesAWrongPassword) {
    connectsThenRefusesAWrongPassword(
        *this, *lab_, *manager_, journal_, [&] { return connect(only(germany(), "IPSEC")); },
        [&] { connectPingPauseDisconnect("IPSEC", false); });
}

// Smart connect as the tray and the left panel ask for it ("IPSEC" with the
// protocol switch on) is dialled over IPSec at once: no redial.
TEST_F(SdkIkev2EndToEnd, SmartConnectOverIpsecConnectsWithoutARedial) {
    ASSERT_FALSE(connect(KyrelProperties::initWithProtocol(KyrelProtocol::withProtocol("IPSEC"), {0, 7})));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString() << ikev2_->log().toStdString();
    EXPECT_TRUE(journal_->events().contains("connected IPSEC 198.19.0.1")) << journal_->events().join('\n').toStdString();
    EXPECT_FALSE(journal_->events().join('\n').contains("redialing")) << journal_->events().join('\n').toStdString();
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), VpnLab::kInternetAddress, std::chrono::seconds(5)));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
}

QByteArray commOf(qint64 pid) {
    QFile file(QString("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A process that has ended (a zombie counts as ended).
bool goneWithin(qint64 pid, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        QFile status(QString("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ")) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
}

// The tunnel's charon of a connection, in the client's namespace; 0 when none runs.
qint64 clientCharon(VpnLab &lab) {
    for (const QByteArray &line :
         lab.run({"ip", "netns", "pids", lab.clientNamespace()}).output.split('\n')) {
        const qint64 pid = line.trimmed().toLongLong();
        QFile comm(QString("/proc/%1/comm").arg(pid));
        if (pid > 1 && comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("charon")) return pid;
    }
    return 0;
}

// A tunnel program killed (SIGKILL) while IKEv2 is up: charon goes with it,
// and its folder (settings, VICI socket, the hook's record of the address and
// the peer) is in the program's own temporary folder, named for the program,
// never loose in the machine's /tmp; the next start removes it.
TEST_F(SdkIkev2EndToEnd, AKilledIkev2TunnelLeavesItsFolderOnlyInItsOwnPlaceUntilTheNextStart) {
    QTemporaryDir ownTmp;
    ASSERT_TRUE(ownTmp.isValid());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ownTmp.path()));
    const auto restoreTmp = qScopeGuard([&] {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    });

    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "IKEV")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString() << ikev2_->log().toStdString();
    const qint64 charon = clientCharon(*lab_);
    ASSERT_GT(charon, 0) << "no charon runs for the tunnel";
    const QString folder = QFileInfo(QString("/proc/%1/cwd").arg(charon)).symLinkTarget();
    const QList<QByteArray> charonStat = testing::procStatFields(charon);
    ASSERT_GT(charonStat.size(), 1);
    const qint64 program = charonStat.at(1).toLongLong();
    std::fprintf(stderr, "[ikev2 folder] charon %lld of program %lld works in %s\n", (long long)charon,
                 (long long)program, qPrintable(folder));
    EXPECT_EQ(QFileInfo(folder).path().toStdString(), QDir(ownTmp.path()).canonicalPath().toStdString())
        << "not in the program's TMPDIR";
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QString("vorlan-tunnel-%1-").arg(program)))
        << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/updown.env")) << "the hook's record is in the folder";

    journal_->clear();
    ASSERT_EQ(::kill(pid_t(program), SIGKILL), 0);
    EXPECT_TRUE(goneWithin(charon, std::chrono::seconds(5))) << "charon outlived its program";
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)))
        << journal_->events().join('\n').toStdString();
    // Nobody was left to remove it: it waits in the program's own place.
    EXPECT_TRUE(QFileInfo::exists(folder)) << folder.toStdString();
    EXPECT_FALSE(folder.startsWith("/tmp/vorlan-ike-")) << folder.toStdString();

    // The next start removes the killed program's folder.
    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "IKEV")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the killed program's folder stayed: " << folder.toStdString();
    journal_->clear();
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(
        vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
        << ikev2Leftovers(*lab_).join(", ").toStdString();
    EXPECT_TRUE(QDir(ownTmp.path()).isEmpty())
        << QDir(ownTmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
}

// A server that cannot authenticate itself (set up without its private keys:
// over IKEv2 it answers AUTHENTICATION_FAILED before any EAP, over IPSec it
// cannot sign) is a failed connection, not a refused password: 5003, while a
// wrong password stays 5005.
TEST_F(SdkIkev2EndToEnd, AServerThatCannotAuthenticateItselfIsNoRefusedPassword) {
    ikev2_->setPrivateKeyLoaded(false);
    const Status restarted = ikev2_->restart();
    ASSERT_TRUE(restarted) << restarted.error().message.toStdString();
    const KyrelCountry country = germany();
    for (const char *protocol : {"IKEV", "IPSEC"}) {
        SCOPED_TRACE(protocol);
        journal_->clear();
        ASSERT_FALSE(connect(only(country, protocol)));
        ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(40)))
            << journal_->events().join('\n').toStdString() << ikev2_->log().toStdString();
        std::fprintf(stderr, "[%s server without its key] events: %s\n", protocol,
                     qPrintable(journal_->events().join(", ")));
        const QStringList events = journal_->events();
        const auto seen = [&](const char *prefix) {
            return std::any_of(events.cbegin(), events.cend(),
                               [&](const QString &e) { return e.startsWith(prefix); });
        };
        EXPECT_TRUE(seen("dial error 5003 ")) << events.join('\n').toStdString();
        EXPECT_FALSE(seen("dial error 5005 "))
            << "taken for a refused password: " << events.join('\n').toStdString();
        EXPECT_TRUE(
            vorlan::testing::spinUntil([&] { return ikev2Leftovers(*lab_).isEmpty(); }, std::chrono::seconds(5)))
            << ikev2Leftovers(*lab_).join(", ").toStdString();
    }
}

// The program started ahead, and its openvpn once it runs.
std::pair<qint64, qint64> waitingTunnel(LinuxKyrelManager &manager, qint64 notThis = 0) {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!deadline.hasExpired()) {
        const qint64 pid = manager.waitingTunnelPid();
        if (pid > 0 && pid != notThis)
            for (const qint64 child : testing::childProcesses(pid))
                if (commOf(child) == "openvpn") return {pid, child};
        QThread::msleep(20);
    }
    return {0, 0};
}

// With the program started ahead, a connect sends it the start request; each
// ended tunnel is followed by a new waiting one; a waiting program that died
// is replaced by the dial; teardown leaves no process and no private folder.
TEST_F(SdkEndToEnd, ATunnelProgramStartedAheadServesTheNextConnectAndLeavesNothingBehind) {
    settings_.tunnelAhead = true;
    makeManager();
    const auto [first, firstOpenvpn] = waitingTunnel(*manager_);
    ASSERT_GT(first, 0) << "no tunnel program waits with its openvpn";
    EXPECT_TRUE(commOf(first).startsWith("com.vorlan.vpn")) << commOf(first).constData();

    journal_->clear();
    ASSERT_FALSE(connect(only(germany(), "UDP")));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    EXPECT_EQ(manager_->waitingTunnelPid(), 0) << "a second program waits while connected";
    EXPECT_FALSE(goneWithin(first, std::chrono::milliseconds(0)))
        << "the waiting program was not the one used";
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), "10.91.0.1", std::chrono::seconds(5)));
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    EXPECT_TRUE(goneWithin(first, std::chrono::seconds(5)));

    // After the tunnel ended another waits; killed, it does not break the connect.
    const auto [second, secondOpenvpn] = waitingTunnel(*manager_, first);
    ASSERT_GT(second, 0) << "no new tunnel program waits after the disconnection";
    // No wait: the dial may come before the SDK has seen the program end.
    const KyrelProperties udp = only(germany(), "UDP");
    // A killed program cannot remove its openvpn's folder; the next one does.
    const QString killedDir = QFileInfo(QString("/proc/%1/cwd").arg(secondOpenvpn)).symLinkTarget();
    journal_->clear();
    ::kill(pid_t(second), SIGKILL);
    ASSERT_FALSE(connect(udp));
    ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
        << journal_->events().join('\n').toStdString();
    for (const QString &e : journal_->events())
        EXPECT_FALSE(e.startsWith("redialing")) << e.toStdString();
    EXPECT_TRUE(goneWithin(second, std::chrono::seconds(5)));
    EXPECT_TRUE(goneWithin(secondOpenvpn, std::chrono::seconds(5))) << "the killed program's openvpn stayed";
    ASSERT_TRUE(killedDir.contains("/vorlan-tunnel-")) << killedDir.toStdString();
    EXPECT_FALSE(QFileInfo::exists(killedDir)) << "the killed program's folder was left";
    manager_->disconnectVPN();
    ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));

    // The application ends, then teardown: each time the waiting program, its
    // openvpn and that one's folder go, and none follows.
    for (const bool quitting : {true, false}) {
        SCOPED_TRACE(quitting ? "the application ends" : "the manager is torn down");
        if (!quitting) makeManager();
        const auto [program, openvpn] = waitingTunnel(*manager_);
        ASSERT_GT(program, 0);
        const QString privateDir = QFileInfo(QString("/proc/%1/cwd").arg(openvpn)).symLinkTarget();
        EXPECT_FALSE(privateDir.isEmpty());
        if (quitting) {
            manager_->stopWaitingTunnel();
            EXPECT_EQ(manager_->waitingTunnelPid(), 0);
        } else {
            manager_.reset();
        }
        EXPECT_TRUE(goneWithin(program, std::chrono::milliseconds(0)));
        EXPECT_TRUE(goneWithin(openvpn, std::chrono::seconds(3)));
        EXPECT_FALSE(!privateDir.isEmpty() && QFileInfo::exists(privateDir)) << privateDir.toStdString();
    }
}

// A program launched at the request (none waits) starts the client the last
// dial began with while this one is planned: told it with --protocol.
TEST_F(SdkIkev2EndToEnd, AProgramLaunchedAtTheRequestIsToldTheProtocolTheLastDialBeganWith) {
    settings_.tunnelAhead = false;
    makeManager();
    const auto toldProtocol = [] {
        for (const qint64 child : testing::childProcesses(::getpid())) {
            if (!commOf(child).startsWith("com.vorlan.vpn")) continue;
            QFile cmdline(QString("/proc/%1/cmdline").arg(child));
            if (!cmdline.open(QIODevice::ReadOnly)) continue;
            const QByteArrayList argv = cmdline.readAll().split('\0');
            const qsizetype at = argv.indexOf("--protocol");
            return at >= 0 ? argv.value(at + 1) : QByteArray("(none)");
        }
        return QByteArray("(no program)");
    };
    const struct {
        const char *protocol;
        QByteArray told;
    } dials[] = {{"IKEV", "(none)"}, {"IKEV", "ikev2"}, {"UDP", "ikev2"}, {"UDP", "(none)"}, {"IPSEC", "(none)"},
                 {"UDP", "ipsec"}};
    for (const auto &dial : dials) {
        SCOPED_TRACE(dial.protocol);
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), dial.protocol)));
        ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
            << journal_->events().join('\n').toStdString() << ikev2_->log().toStdString();
        EXPECT_EQ(toldProtocol(), dial.told);
        manager_->disconnectVPN();
        ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
    }
}

// With no program started ahead, the one for a connect starts at the request
// and loads while the SDK plans the dial: it already runs when the dial is
// let through and is the one the dial uses; an attempt that ends without a
// dial (refused before it, or cancelled) takes it along and leaves none waiting.
TEST_F(SdkEndToEnd, AtTheRequestTheTunnelProgramStartsBeforeTheDialAndGoesWithAnAttemptThatNeverDials) {
    settings_.tunnelAhead = false;
    makeManager();
    EXPECT_EQ(manager_->waitingTunnelPid(), 0) << "a program waits although none is started ahead";
    enum class End { Connected, Refused, Cancelled };
    for (const End end : {End::Connected, End::Refused, End::Cancelled}) {
        SCOPED_TRACE(int(end));
        std::atomic<qint64> atDial{0};
        std::promise<void> dialHeld;
        journal_->dialRules = [&](const KyrelConnectionDetails &, KyrelManagerDelegate::Proceed proceed) {
            atDial = manager_->waitingTunnelPid();
            if (end == End::Cancelled) return dialHeld.set_value(); // never let through
            proceed(end == End::Refused ? std::optional<Error>(Error{"test", 1, "refused by the test"})
                                        : std::nullopt);
        };
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), "UDP")));
        if (end == End::Cancelled) {
            ASSERT_EQ(dialHeld.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
            manager_->disconnectVPN();
        }
        const char *expected = end == End::Connected ? "connected"
                               : end == End::Refused ? "dial error"
                                                     : "disconnected";
        ASSERT_TRUE(journal_->waitFor(expected, std::chrono::seconds(25)))
            << journal_->events().join('\n').toStdString();
        ASSERT_GT(atDial.load(), 0) << "no program ran when the dial was let through";
        if (end == End::Connected) {
            EXPECT_FALSE(goneWithin(atDial, std::chrono::milliseconds(0))) << "the dial did not use it";
            manager_->disconnectVPN();
            ASSERT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(10)));
        }
        EXPECT_TRUE(goneWithin(atDial, std::chrono::seconds(5)));
        EXPECT_EQ(manager_->waitingTunnelPid(), 0);
    }
    journal_->dialRules = nullptr;
}

// A tunnel program that cannot run fails the dial the same way whether or not
// the SDK tried to start it ahead.
TEST_F(SdkEndToEnd, AMissingTunnelProgramFailsTheDialTheSameWayWithOrWithoutAStartAhead) {
    settings_.tunnelProgram = "/nonexistent/com.vorlan.vpn.mac.packet-tunnel";
    settings_.launcherPrefix.clear();
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "started ahead" : "started at the dial");
        settings_.tunnelAhead = ahead;
        makeManager();
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), "UDP")));
        ASSERT_TRUE(journal_->waitFor("dial error", std::chrono::seconds(10)))
            << journal_->events().join('\n').toStdString();
        EXPECT_TRUE(journal_->waitFor("dial error 5011 cannot start /nonexistent", std::chrono::seconds(1)))
            << journal_->events().join('\n').toStdString();
        EXPECT_EQ(manager_->waitingTunnelPid(), 0);
    }
}

// Every protocol against a server that stops answering, an idle link, a link
// that goes down for 3 s and a path that comes back while a dial waits, with
// servers as operators run them: the WireGuard server sends no keepalives,
// and no test limit shortens the drop.
class SdkPathEndToEnd : public SdkEndToEnd {
protected:
    void SetUp() override {
        withIkev2_ = true;
        wireGuardOptions_.keepaliveSeconds = 0;
        SdkEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        settings_.wireGuardSilenceLimit.reset();
        makeManager();
    }

    struct PathCase {
        QString protocol;
        QString tunnelAddress; // answers through the tunnel only
        QString serverPorts;   // nft's set of the server's UDP ports
        int idleSeconds;       // quiet for this long without a drop
        QString silentHost;    // through the tunnel, answers nothing
    };
    // WireGuard's timers reach furthest (a handshake every 2 min, ours 25 s
    // keepalives unanswered): its idle link is the long one.
    std::vector<PathCase> pathCases() const {
        std::vector<PathCase> cases{{"UDP", "10.91.0.1", "1194", 30, "10.91.0.99"}};
        if (wireGuard_) cases.push_back({"WireGuard", "10.94.0.1", "51820", 175, "10.94.0.99"});
        cases.push_back({"IKEV", VpnLab::kInternetAddress, "500, 4500", 30, "10.92.0.99"});
        return cases;
    }

    void connectOver(const QString &protocol) {
        journal_->clear();
        ASSERT_FALSE(connect(only(germany(), protocol)));
        ASSERT_TRUE(journal_->waitFor("connected", std::chrono::seconds(25)))
            << journal_->events().join('\n').toStdString();
    }
    void disconnect() {
        journal_->clear();
        manager_->disconnectVPN();
        EXPECT_TRUE(journal_->waitFor("disconnected", std::chrono::seconds(15)));
    }
    // The server's ports silenced both ways (or no longer) in the server
    // namespace: it neither hears nor says anything, keepalives included.
    // `oneWay`: it only hears nothing; what it sends (its keepalives) still
    // arrives.
    void blockServer(const QString &ports, bool block, bool oneWay = false) {
        const QString ns = lab_->serverNamespace();
        if (!block) {
            ASSERT_TRUE(lab_->runIn(ns, {"nft", "delete", "table", "inet", "deadpath"}).ok());
            return;
        }
        QList<QStringList> commands{
            {"nft", "add", "table", "inet", "deadpath"},
            {"nft", "add", "chain", "inet", "deadpath", "input", "{ type filter hook input priority 0 ; }"},
            {"nft", "add", "rule", "inet", "deadpath", "input", "udp", "dport", "{ " + ports + " }", "drop"}};
        if (!oneWay)
            commands += QList<QStringList>{
                {"nft", "add", "chain", "inet", "deadpath", "output", "{ type filter hook output priority 0 ; }"},
                {"nft", "add", "rule", "inet", "deadpath", "output", "udp", "sport", "{ " + ports + " }", "drop"}};
        for (const QStringList &argv : commands)
            ASSERT_TRUE(lab_->runIn(ns, argv).ok()) << argv.join(' ').toStdString();
    }
    void setLink(bool up) {
        const QString ns = lab_->clientNamespace();
        ASSERT_TRUE(lab_->runIn(ns, {"ip", "link", "set", lab_->clientVeth(), up ? "up" : "down"}).ok());
        // As a network manager brings it back: link up, default route on it.
        if (up)
            ASSERT_TRUE(lab_->runIn(ns, {"ip", "route", "replace", "default", "via", "198.18.0.1", "dev",
                                         lab_->clientVeth()})
                            .ok());
    }
    // Pings through the tunnel, 5 a second, for at most `seconds`.
    void startPings(QProcess &pings, const QString &address, int seconds) {
        pings.start("ip", {"netns", "exec", lab_->clientNamespace(), "ping", "-n", "-q", "-i", "0.2", "-w",
                           QString::number(seconds), address});
        ASSERT_TRUE(pings.waitForStarted(3000));
    }
    static void stop(QProcess &process) {
        process.kill();
        process.waitForFinished(2000);
    }
    // Milliseconds until a ping through the tunnel is answered, or -1 after `within`.
    qint64 msUntilAnswered(const QString &address, std::chrono::seconds within) {
        QElapsedTimer clock;
        clock.start();
        return lab_->pingWithin(lab_->clientNamespace(), address, within) ? clock.elapsed() : -1;
    }
    QString events() { return journal_->events().join(", "); }
};

// A server that stops answering while traffic flows is known within 10 s:
// openvpn restarts (no internet, reasserting), WireGuard and IKEv2 end with a
// drop. Once it answers again the connection is back: openvpn's by itself or
// by the application's reconnect, the others by the reconnect. WireGuard and
// IKEv2 do the same where only the way to the server is cut and its
// keepalives still arrive.
TEST_F(SdkPathEndToEnd, AServerThatStopsAnsweringIsNoticedWithinTenSecondsAndReconnected) {
    for (const PathCase &c : pathCases())
    for (const bool oneWay : {false, true}) {
        // openvpn hears the server's keepalives through a one-way cut: only
        // its ping-restart ends that (about 22 s).
        if (oneWay && c.protocol == "UDP") continue;
        const QString kind = oneWay ? "one-way cut" : "dead server";
        SCOPED_TRACE((c.protocol + ", " + kind).toStdString());
        connectOver(c.protocol);
        ASSERT_GE(msUntilAnswered(c.tunnelAddress, std::chrono::seconds(5)), 0);
        QProcess pings;
        startPings(pings, c.tunnelAddress, 60);
        QThread::msleep(1000);
        journal_->clear();
        blockServer(c.serverPorts, true, oneWay);
        QElapsedTimer clock;
        clock.start();
        const QString noticed = journal_->waitForAny({"no internet", "disconnected"}, std::chrono::seconds(25));
        const qint64 took = clock.elapsed();
        std::fprintf(stderr, "[%s %s] noticed after %lld ms: %s\n", qPrintable(c.protocol), qPrintable(kind),
                     (long long)took, qPrintable(noticed));
        EXPECT_FALSE(noticed.isEmpty()) << events().toStdString();
        EXPECT_LE(took, 10000) << events().toStdString();

        blockServer(c.serverPorts, false);
        clock.restart();
        // openvpn reconnects in place unless its reconnection ran out of time first.
        const QString after = noticed.startsWith("disconnected")
                                  ? noticed
                                  : journal_->waitForAny({"connected", "disconnected"}, std::chrono::seconds(30));
        if (after.startsWith("disconnected")) {
            journal_->clear();
            manager_->reconnectVPN(); // as the application's auto-reconnect does
        }
        EXPECT_TRUE(journal_->waitFor("connected", std::chrono::seconds(30))) << events().toStdString();
        const qint64 answered = msUntilAnswered(c.tunnelAddress, std::chrono::seconds(10));
        std::fprintf(stderr, "[%s %s] back %lld ms after it answered again (%s)\n", qPrintable(c.protocol),
                     qPrintable(kind), (long long)(answered < 0 ? -1 : clock.elapsed()),
                     after.startsWith("disconnected") ? "reconnected" : "in place");
        EXPECT_GE(answered, 0);
        stop(pings);
        disconnect();
    }
}

// A connection nobody uses stays up: no drop, no reconnection, and traffic
// passes at once afterwards.
TEST_F(SdkPathEndToEnd, AnIdleLinkStaysUp) {
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.protocol.toStdString());
        connectOver(c.protocol);
        journal_->clear();
        const QString ended = journal_->waitForAny({"no internet", "disconnected", "state"},
                                                   std::chrono::seconds(c.idleSeconds));
        EXPECT_TRUE(ended.isEmpty()) << events().toStdString();
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
        const qint64 answered = msUntilAnswered(c.tunnelAddress, std::chrono::seconds(5));
        std::fprintf(stderr, "[%s idle %d s] events: %s; first ping answered after %lld ms\n",
                     qPrintable(c.protocol), c.idleSeconds, qPrintable(events()), (long long)answered);
        EXPECT_GE(answered, 0);
        disconnect();
    }
}

// Traffic that no host answers (pings to an address nobody has, for 15 s)
// is no cut way: the server still answers, so nothing is reported and the
// connection stays.
TEST_F(SdkPathEndToEnd, TrafficNobodyAnswersIsNoDeadServer) {
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.protocol.toStdString());
        connectOver(c.protocol);
        journal_->clear();
        QProcess pings;
        startPings(pings, c.silentHost, 15);
        const QString ended =
            journal_->waitForAny({"no internet", "disconnected", "state"}, std::chrono::seconds(15));
        stop(pings);
        const qint64 answered = msUntilAnswered(c.tunnelAddress, std::chrono::seconds(5));
        std::fprintf(stderr, "[%s unanswered pings 15 s] events: %s; the server answered after %lld ms\n",
                     qPrintable(c.protocol), qPrintable(events()), (long long)answered);
        EXPECT_TRUE(ended.isEmpty()) << events().toStdString();
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
        EXPECT_GE(answered, 0);
        disconnect();
    }
}

// The link goes down for 3 s: every protocol stays Connected (the machine's
// own lost network is what tells the user), nothing is reported, and traffic
// passes again within seconds of the link's return.
TEST_F(SdkPathEndToEnd, AThreeSecondLinkDownLeavesEveryProtocolConnected) {
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.protocol.toStdString());
        connectOver(c.protocol);
        QProcess pings;
        startPings(pings, c.tunnelAddress, 60);
        QThread::msleep(1000);
        journal_->clear();
        setLink(false);
        QThread::msleep(3000);
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
        setLink(true);
        const qint64 answered = msUntilAnswered(c.tunnelAddress, std::chrono::seconds(10));
        QThread::msleep(2000); // anything the flap set off
        std::fprintf(stderr, "[%s 3 s link down] traffic back %lld ms after the link; events: %s\n",
                     qPrintable(c.protocol), (long long)answered, qPrintable(events()));
        EXPECT_TRUE(journal_->events().isEmpty()) << events().toStdString();
        EXPECT_EQ(manager_->getCurrentVPNStatus(), StatusConnected);
        EXPECT_GE(answered, 0);
        EXPECT_LE(answered, 5000);
        stop(pings);
        disconnect();
    }
}

// A dial made while the link is down (a reconnect during an outage) is in
// flight when the path comes back: it connects within moments, rather than
// when its protocol would next try or once its time-out has run out. openvpn
// is restarted the moment the way to the server is back (within 2 s);
// WireGuard tries its handshake every 5 s, charon retransmits within 2.2 s.
TEST_F(SdkPathEndToEnd, ADialInFlightConnectsSoonAfterThePathReturns) {
    const QMap<QString, qint64> boundMs{{"UDP", 2000}, {"WireGuard", 6000}, {"IKEV", 4000}};
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.protocol.toStdString());
        const KyrelCountry country = germany(); // the inventory before the link goes
        setLink(false);
        journal_->clear();
        ASSERT_FALSE(connect(only(country, c.protocol)));
        EXPECT_TRUE(journal_->waitFor("will dial", std::chrono::seconds(10))) << events().toStdString();
        QThread::msleep(4000);
        const bool connectedEarly = !journal_->waitForAny({"connected"}, std::chrono::milliseconds(0)).isEmpty();
        setLink(true);
        QElapsedTimer clock;
        clock.start();
        const QString outcome =
            journal_->waitForAny({"connected", "dial error", "disconnected"}, std::chrono::seconds(20));
        const qint64 took = clock.elapsed();
        std::fprintf(stderr, "[%s dial in flight] %s %lld ms after the path returned; events: %s\n",
                     qPrintable(c.protocol), qPrintable(outcome), (long long)took, qPrintable(events()));
        EXPECT_FALSE(connectedEarly);
        EXPECT_TRUE(outcome.startsWith("connected")) << events().toStdString();
        EXPECT_LE(took, boundMs.value(c.protocol));
        EXPECT_GE(msUntilAnswered(c.tunnelAddress, std::chrono::seconds(5)), 0);
        disconnect();
    }
}

} // namespace
} // namespace vorlan::sdk
