// The SDK set-up and the state and traffic handlers, against the fake SDK.
#include "app/vpn/Kyrel.h"
#include "app/vpn/TrafficTotals.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/ExtensionManager.h"
#include "sdk/fake/FakeKyrelManager.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vorlan::vpn {
namespace {

using sdk::fake::FakeKyrelManager;

// Swaps the process-wide defaults, keychain and SDK manager for in-memory or fake ones, and
// records every notification posted while a test runs. The originals go back in TearDown, so one
// test's stored values don't leak into the next.
class SetUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        platform::UserDefaults::setStandard(platform::UserDefaults::inMemory());
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        fakeOf_ = FakeKyrelManager::install();
        // The totals are process-wide and outlive a test. The traffic test expects its first
        // report to be treated as the first after launch, which would fail with readings left over
        // from an earlier test.
        TrafficTotals::shared().reset();
        // The empty name subscribes to notifications of every name, so the tests can also assert
        // that nothing was posted.
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &n) {
                std::lock_guard lock(mutex_);
                posted_.push_back(n);
            });
    }
    void TearDown() override {
        // Callbacks still queued must run while the recorder and the in-memory stores are in
        // place; later they would reach the restored ones. The pointer is tested because a test
        // may end before the fake exists.
        if (auto fake = fakeOf_()) fake->drainCallbacks();
        observer_.reset();
        sdk::ExtensionManager::shared().setDelegate(nullptr);
        sdk::KyrelManager::setFactory(nullptr);
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }

    // Returns a copy taken under the lock, so a caller can walk it while callbacks go on posting.
    // An empty name selects everything.
    std::vector<platform::Notification> posted(const QString &name = {}) {
        std::lock_guard lock(mutex_);
        std::vector<platform::Notification> out;
        for (const auto &n : posted_)
            if (name.isEmpty() || n.name == name) out.push_back(n);
        return out;
    }
    void clearPosted() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

    std::function<std::shared_ptr<FakeKyrelManager>()> fakeOf_;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    // Its callback captures this and uses the two members below. Members are destroyed in reverse
    // order, so this one would outlive them; TearDown therefore resets it explicitly first.
    platform::ObserverToken observer_;
    std::mutex mutex_;
    std::vector<platform::Notification> posted_;
};

TEST_F(SetUpTest, TwoRunsFromTwoThreadsLeaveOneListenerEverywhere) {
    foundation::User user;
    Kyrel::configureSDK(user);
    auto fake = fakeOf_();
    ASSERT_TRUE(fake);
    // Weak on purpose: a shared pointer here would keep the first listener alive and the expiry
    // check below could never pass.
    std::weak_ptr<StateListener> first = Kyrel::stateListener();

    // The SDK keeps calling back while the set-up runs twice more, at once.
    std::atomic<bool> stop{false};
    std::thread sdkEvents([&] {
        while (!stop) {
            fake->emitStateChange(3);
            fake->emitPackets(1000, 500);
            fake->emitDidDisconnect(sdk::KyrelConnectionDetails{});
            QThread::usleep(200);
        }
    });
    std::thread a([] { Kyrel::configureSDK(foundation::User()); });
    std::thread b([] { Kyrel::configureSDK(foundation::User()); });
    a.join();
    b.join();
    // Set only after both set-ups have returned, so events keep arriving during the whole of each
    // replacement of the listener.
    stop = true;
    sdkEvents.join();
    // A callback still in the queue could hold a listener, which would upset both the expiry check
    // and the owner count.
    fake->drainCallbacks();

    const std::shared_ptr<StateListener> current = Kyrel::stateListener();
    ASSERT_TRUE(current);
    EXPECT_TRUE(first.expired()); // released once the SDK stopped calling it
    EXPECT_EQ(fake->delegate(), std::static_pointer_cast<sdk::KyrelManagerDelegate>(current));
    EXPECT_EQ(fake->shieldDelegate(), std::static_pointer_cast<sdk::KyrelShieldManagerDelegate>(current));
    EXPECT_EQ(sdk::ExtensionManager::shared().delegate(),
              std::static_pointer_cast<sdk::ExtensionManagerDelegate>(current));
    // Owners: this test, the process-wide variable, the SDK's delegate, shield
    // delegate, extension delegate, state handler and traffic handler.
    EXPECT_EQ(current.use_count(), 7);
    // Three set-ups ran, one before the threads and one in each, yet the announcement must go out
    // once.
    EXPECT_EQ(posted(notifications::kSDKInitialized).size(), 1u);
}

TEST_F(SetUpTest, ConfigurationCredentialAndExcludedProtocol) {
    auto defaults = platform::UserDefaults::standard();
    foundation::User user;
    user.setLoggedIn(true);
    user.setVpnUsername(QString("vpnuser"));
    Kyrel::configureSDK(user); // no password stored: no credential, no error
    auto fake = fakeOf_();
    ASSERT_TRUE(fake);
    EXPECT_FALSE(fake->credential());
    const sdk::KyrelConfiguration configuration = fake->configuration();
    EXPECT_TRUE(configuration.enableVPNLogs);
    EXPECT_TRUE(configuration.persistVPNDetails);
    EXPECT_EQ(configuration.tunnelProviderBundleIdentifier, foundation::MainBundle::packetTunnelIdentifier());
    EXPECT_EQ(configuration.appGroupIdentifier, foundation::MainBundle::packetTunnelGroup());
    ASSERT_EQ(fake->excludedProtocols().size(), 1);
    EXPECT_EQ(fake->excludedProtocols().first().protocol, QString("OpenVPN - TCP"));

    user.setVpnPassword(QString("s3cret"));
    // The second run must update the manager already in use: the checks below read the same fake
    // that had no credential after the first run.
    Kyrel::configureSDK(user);
    ASSERT_TRUE(fake->credential());
    EXPECT_EQ(fake->credential()->username, "vpnuser");
    EXPECT_EQ(fake->credential()->password, "s3cret");
}

TEST_F(SetUpTest, StateChangeCodesBecomeBroadcasts) {
    Kyrel::configureSDK(foundation::User());
    auto fake = fakeOf_();
    fake->drainCallbacks(); // the initialised report
    // The connecting broadcast takes its connection id from this stored value, which must come
    // through as the same text.
    platform::UserDefaults::standard()->setString("AppPreference.onGoingConnectionId",
                                                  QString("787654321.5"));
    clearPosted();
    struct Case {
        quint64 code;
        QStringList names;
    };
    // Codes 2 and 12 both give the connecting broadcast, which carries a ConnectionInfo; 3 and 14
    // give bare notifications without an object. The rest must post nothing at all, hence the
    // empty lists.
    const Case cases[] = {
        {2, {"KyrelVPNStateNotification"}},
        {12, {"KyrelVPNStateNotification"}},
        {3, {"ConnectionEstablished"}},
        {14, {"ConnectionPaused"}},
        {0, {}},
        {1, {}},
        {4, {}},
        {11, {}},
        {13, {}},
        {15, {}},
    };
    for (const Case &c : cases) {
        clearPosted();
        fake->emitStateChange(c.code);
        fake->drainCallbacks();
        QStringList names;
        for (const auto &n : posted())
            names << n.name;
        EXPECT_EQ(names, c.names) << c.code;
        if (c.code == 2 || c.code == 12) {
            // Held in a variable because info points into it; taking the pointer from a temporary
            // would leave it dangling.
            const auto all = posted();
            const ConnectionInfo *info = all.front().objectAs<ConnectionInfo>();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->state, KyrelConnectionState::Connecting);
            EXPECT_EQ(info->connectionId, QString("787654321.5"));
            EXPECT_FALSE(info->connectedTo);
            EXPECT_EQ(info->dialedProtocol, QString());
            EXPECT_EQ(info->obfuscationEnabled, false);
        } else if (!c.names.isEmpty()) {
            EXPECT_FALSE(posted().front().object.has_value());
        }
    }
    // No on-going connection id stored: none in the broadcast.
    platform::UserDefaults::standard()->remove("AppPreference.onGoingConnectionId");
    clearPosted();
    fake->emitStateChange(2);
    fake->drainCallbacks();
    const auto last = posted();
    ASSERT_EQ(last.size(), 1u);
    ASSERT_TRUE(last.front().objectAs<ConnectionInfo>());
    // The id must be unset, not an empty string.
    EXPECT_FALSE(last.front().objectAs<ConnectionInfo>()->connectionId);
}

TEST_F(SetUpTest, TrafficTotalsCountFromTheStartOfTheCurrentConnection) {
    Kyrel::configureSDK(foundation::User());
    auto fake = fakeOf_();
    enum Event { Report, Disconnect, Connecting };
    struct Step {
        const char *what;
        // Raw counter readings as the SDK reports them, not increments; nullopt stands for a
        // counter missing from the report.
        std::optional<quint64> in, out;
        Event event;
        DataTransmission expected;
    };
    // The rows build on each other, so inserting or moving one changes the expectations after it.
    // Each direction is counted separately. Incoming: 600 is the start, 1000 gives 400, and 900
    // and 0 add nothing. The zero still becomes the point to count from, so 300 adds 300 and makes
    // 700. Outgoing only grows, so 700 less the start of 100 gives 600. After a disconnection or a
    // new dial the start is zero, so the first report counts in full, unlike the one after launch.
    const Step steps[] = {
        {"first report after launch only sets the start", 600, 100, Report, {0, 0}},
        {"growth", 1000, 400, Report, {400, 300}},
        {"a counter that went back adds nothing", 900, 500, Report, {400, 400}},
        {"a zero reading keeps the totals", 0, 500, Report, {400, 400}},
        {"and counting goes on from it", 300, 700, Report, {700, 600}},
        {"a missing counter changes nothing", std::nullopt, 800, Report, {700, 700}},
        {"disconnection", std::nullopt, std::nullopt, Disconnect, {}},
        {"next connection counts from zero", 250, 50, Report, {250, 50}},
        {"and grows", 1250, 1050, Report, {1250, 1050}},
        {"a new dial", std::nullopt, std::nullopt, Connecting, {}},
        {"its first report is traffic", 5140, 5140, Report, {5140, 5140}},
    };
    for (const Step &s : steps) {
        clearPosted();
        // Disconnect and Connecting rows only change the state for the rows that follow; their
        // expected value is not checked.
        if (s.event == Disconnect) {
            fake->emitDidDisconnect(sdk::KyrelConnectionDetails{});
            fake->drainCallbacks();
            continue;
        }
        if (s.event == Connecting) {
            fake->emitDidConnecting();
            fake->drainCallbacks();
            continue;
        }
        fake->emitPackets(s.in, s.out);
        fake->drainCallbacks();
        const auto sent = posted(notifications::kTransmittedPackets);
        // Every report must post exactly one notification, even when a reading adds nothing to the
        // totals.
        ASSERT_EQ(sent.size(), 1u) << s.what;
        ASSERT_TRUE(sent.front().objectAs<DataTransmission>()) << s.what;
        EXPECT_EQ(*sent.front().objectAs<DataTransmission>(), s.expected) << s.what;
    }
}

} // namespace
} // namespace vorlan::vpn
