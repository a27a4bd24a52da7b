// The manager's registration and callback delivery, through the fake: the
// SDK's own thread, event order, delegates replaced while a callback runs,
// the shared instance and extension activation.
#include "sdk/ExtensionManager.h"
#include "sdk/KyrelAnalyticsProvider.h"
#include "sdk/fake/FakeKyrelManager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace vorlan::sdk {
namespace {

using fake::FakeKyrelManager;

struct Recorder : KyrelManagerDelegate {
    std::mutex mutex;
    QStringList events;
    QThread *thread = nullptr;
    void add(const QString &e) {
        std::lock_guard lock(mutex);
        events << e;
        thread = QThread::currentThread();
    }
    void kyrelManagerDidInitialized(KyrelManager &) override { add("initialized"); }
    void kyrelManagerDidConnecting(KyrelManager &) override { add("connecting"); }
    void kyrelManagerDidConnect(const std::optional<KyrelConnectionDetails> &d) override {
        add("connected:" + d.value_or(KyrelConnectionDetails{}).country.value_or(""));
    }
    void kyrelManagerDidDisconnect(const std::optional<KyrelConnectionDetails> &) override {
        add("disconnected");
    }
};

class ManagerTest : public ::testing::Test {
protected:
    void TearDown() override { KyrelManager::setFactory(nullptr); }
};

TEST_F(ManagerTest, CallbacksRunInOrderOnTheSdkThread) {
    auto fakeOf = FakeKyrelManager::install();
    auto manager = KyrelManager::sharedInstanceWithKyrelConfiguration({});
    auto fake = fakeOf();
    ASSERT_EQ(manager, std::static_pointer_cast<KyrelManager>(fake));
    auto recorder = std::make_shared<Recorder>();
    QStringList order;
    std::mutex orderMutex;
    manager->setDelegate(recorder);
    manager->setStateDidChangedHandler([&](quint64 code) {
        std::lock_guard lock(orderMutex);
        order << QString("state %1").arg(code);
    });
    KyrelConnectionDetails details;
    details.country = "Germany";
    fake->connectScript = FakeKyrelManager::connectsWith(details);
    manager->connectWithProperties(
        KyrelProperties::initWithCountry(KyrelCountry{}, std::nullopt),
        [&](std::optional<QString>) {
            std::lock_guard lock(orderMutex);
            order << "accepted";
        },
        nullptr);
    manager->drainCallbacks();
    EXPECT_EQ(order, (QStringList{"accepted", "state 2", "state 3"}));
    EXPECT_EQ(recorder->events, (QStringList{"initialized", "connecting", "connected:Germany"}));
    EXPECT_NE(recorder->thread, QThread::currentThread());
    EXPECT_EQ(manager->getCurrentVPNStatus(), StatusConnected);
    EXPECT_EQ(fake->calls(), QStringList{"connect"});
}

TEST_F(ManagerTest, ADelegateReplacedDuringACallbackLivesUntilItReturns) {
    auto fake = FakeKyrelManager::make();
    struct Blocking : Recorder {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, released = false;
        void kyrelManagerDidDisconnect(const std::optional<KyrelConnectionDetails> &) override {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [this] { return released; });
            add("disconnected (old)");
        }
    };
    auto old = std::make_shared<Blocking>();
    std::weak_ptr<Blocking> watch = old;
    fake->setDelegate(old);
    fake->emitDidDisconnect(KyrelConnectionDetails{});
    {
        std::unique_lock lock(old->m);
        old->cv.wait(lock, [&] { return old->entered; });
    }
    auto replacement = std::make_shared<Recorder>();
    fake->setDelegate(replacement);
    Blocking *raw = old.get();
    old.reset();
    EXPECT_FALSE(watch.expired()); // the running callback still owns it
    {
        std::lock_guard lock(raw->m);
        raw->released = true;
    }
    raw->cv.notify_all();
    fake->emitDidDisconnect(KyrelConnectionDetails{});
    fake->drainCallbacks();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(replacement->events, QStringList{"disconnected"});
}

TEST_F(ManagerTest, TheSharedInstanceIsMadeOnceAndTakesALaterConfiguration) {
    auto fakeOf = FakeKyrelManager::install();
    KyrelConfiguration first;
    first.secretKey = "one";
    KyrelConfiguration second;
    second.secretKey = "two";
    auto a = KyrelManager::sharedInstanceWithKyrelConfiguration(first);
    auto b = KyrelManager::sharedInstanceWithKyrelConfiguration(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(KyrelManager::sharedInstance(), a);
    EXPECT_EQ(a->configuration().secretKey, "two");
}

// The application's provider class, found by name, gets the SDK's events.
struct RecordingProvider : KyrelAnalyticsProvider {
    explicit RecordingProvider(std::shared_ptr<QStringList> log) : log(std::move(log)) {}
    void initializeWithToken(const QString &token, bool, bool, double) override { *log << "init:" + token; }
    void trackWithEvent(const QString &event, const std::optional<QVariantMap> &properties) override {
        *log << event + (properties && properties->contains("state")
                             ? ":" + properties->value("state").toString()
                             : QString());
    }
    void identifyWithDistinctId(const QString &) override {}
    void flush() override { *log << "flush"; }
    void registerSuperProperties(const QVariantMap &) override {}
    std::shared_ptr<QStringList> log;
};

TEST_F(ManagerTest, TheSdkReportsThroughTheProviderClassRegisteredByName) {
    auto log = std::make_shared<QStringList>();
    analytics::stop();
    EXPECT_FALSE(analytics::start(QStringLiteral("sdk-token"), false)) << "no class registered yet";
    AnalyticsProviderRegistry::shared().registerClass(QString::fromLatin1(analytics::kProviderClassName),
                                                      [log] { return std::make_unique<RecordingProvider>(log); });
    EXPECT_FALSE(analytics::start(QString(), false)) << "no token: nothing reported";
    qputenv("VORLAN_SDK_ANALYTICS_TOKEN", "sdk-token");
    auto fakeOf = FakeKyrelManager::install();
    KyrelManager::resetSharedInstance();
    KyrelManager::sharedInstanceWithKyrelConfiguration({});
    KyrelManager::sharedInstanceWithKyrelConfiguration({}); // set up once
    fakeOf()->emitStateChange(3);
    EXPECT_EQ(*log, QStringList({"init:sdk-token", "sdk_initialized", "flush", "sdk_state_changed:3"}));
    analytics::stop();
    qunsetenv("VORLAN_SDK_ANALYTICS_TOKEN");
}

// WireGuard's activation follows wireguard-go: a folder with an executable
// one completes it, an empty folder fails it; an unknown name always fails.
TEST_F(ManagerTest, ExtensionActivationCompletesForOpenVPNAndForWireGuardOnlyWhereWireGuardGoIsInstalled) {
    struct Extensions : ExtensionManagerDelegate {
        QStringList events;
        void requestCompleted(const QString &id, qint64 result) override {
            events << QString("done %1 %2").arg(id).arg(result);
        }
        void requestFailed(const QString &id, const Error &e) override {
            events << QString("failed %1 %2").arg(id).arg(e.code);
        }
    };
    QTemporaryDir with, without;
    ASSERT_TRUE(with.isValid() && without.isValid());
    QFile program(with.filePath("wireguard-go"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    ASSERT_TRUE(program.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

    ExtensionManager::shared().setKnownExtensions("com.vorlan.vpn.mac.packet-tunnel", "com.vorlan.vpn.mac.wg");
    auto delegate = std::make_shared<Extensions>();
    ExtensionManager::shared().setDelegate(delegate);
    ExtensionManager::shared().setWireGuardFolders({with.path()});
    ExtensionManager::shared().activate();
    ExtensionManager::shared().activate(QString("com.vorlan.vpn.mac.wg"));
    ExtensionManager::shared().activate(QString("com.example.other"));
    ExtensionManager::shared().drain();
    ExtensionManager::shared().setWireGuardFolders({without.path()});
    ExtensionManager::shared().activate(QString("com.vorlan.vpn.mac.wg"));
    ExtensionManager::shared().drain();
    EXPECT_EQ(delegate->events,
              (QStringList{"done com.vorlan.vpn.mac.packet-tunnel 0", "done com.vorlan.vpn.mac.wg 0",
                           "failed com.example.other 5012", "failed com.vorlan.vpn.mac.wg 5012"}));
    ExtensionManager::shared().setWireGuardFolders({});
    ExtensionManager::shared().setDelegate(nullptr);
}

} // namespace
} // namespace vorlan::sdk
