// The manager's registration and callback delivery, through the fake: the
// SDK's own thread, event order, delegates replaced while a callback runs,
// the shared instance and extension activation.
#include "sdk/ExtensionManager.h"
#include "sdk/KyrelAnalyticsProvider.h"
#include "sdk/fake/FakeKyrelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <gtest/gtest.h>
#include <sys/utsname.h>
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

// WireGuard's activation follows what the tunnel program can run it on:
// wireguard-go, or the kernel's WireGuard (loaded, built in or a module)
// with wg; the kernel's without wg, or wg alone, is not enough. An unknown
// name always fails.
TEST_F(ManagerTest, ExtensionActivationCompletesForOpenVPNAndForWireGuardOnlyWhereItCanRun) {
    struct Extensions : ExtensionManagerDelegate {
        QStringList events;
        void requestCompleted(const QString &id, qint64 result) override {
            events << QString("done %1 %2").arg(id).arg(result);
        }
        void requestFailed(const QString &id, const Error &e) override {
            events << QString("failed %1 %2").arg(id).arg(e.code);
        }
    };
    utsname host{};
    ASSERT_EQ(::uname(&host), 0);
    const QString modules = QString("lib/modules/%1/").arg(QString::fromLocal8Bit(host.release));
    struct Case {
        const char *name;
        QMap<QString, QByteArray> files; // under the stand-in root; "bin/…" are programs
        bool usable;
    };
    const Case cases[] = {
        {"wireguard-go alone", {{"bin/wireguard-go", "#!/bin/sh\n"}}, true},
        {"the loaded module with wg", {{"sys/module/wireguard/version", "1.0.0\n"}, {"bin/wg", "#!/bin/sh\n"}}, true},
        {"built in, with wg",
         {{modules + "modules.builtin", "kernel/net/ipv4/tcp_bbr.ko\nkernel/drivers/net/wireguard/wireguard.ko\n"},
          {"bin/wg", "#!/bin/sh\n"}},
         true},
        {"a module the kernel loads, with wg",
         {{modules + "modules.dep",
           "kernel/drivers/net/wireguard/wireguard.ko.xz: kernel/lib/crypto/libchacha20poly1305.ko.xz\n"},
          {"bin/wg", "#!/bin/sh\n"}},
         true},
        {"the kernel's without wg", {{"sys/module/wireguard/version", "1.0.0\n"}}, false},
        {"wg without the kernel's",
         {{modules + "modules.dep", "kernel/drivers/net/wireguardish.ko:\n"}, {"bin/wg", "#!/bin/sh\n"}},
         false},
        {"nothing", {}, false},
    };
    ExtensionManager::shared().setKnownExtensions("com.vorlan.vpn.mac.packet-tunnel", "com.vorlan.vpn.mac.wg");
    auto delegate = std::make_shared<Extensions>();
    ExtensionManager::shared().setDelegate(delegate);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        for (auto it = c.files.cbegin(); it != c.files.cend(); ++it) {
            ASSERT_TRUE(QDir(root.path()).mkpath(QFileInfo(it.key()).path()));
            QFile file(root.filePath(it.key()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
            file.close();
            if (it.key().startsWith("bin/")) ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
        const SystemPlaces places{{root.filePath("bin")}, root.path()};
        EXPECT_EQ(ExtensionManager::wireGuardUsable(places), c.usable);
        delegate->events.clear();
        ExtensionManager::shared().setSystemPlaces(places);
        ExtensionManager::shared().activate(QString("com.vorlan.vpn.mac.wg"));
        ExtensionManager::shared().drain();
        EXPECT_EQ(delegate->events,
                  QStringList{c.usable ? "done com.vorlan.vpn.mac.wg 0" : "failed com.vorlan.vpn.mac.wg 5012"});
    }
    delegate->events.clear();
    ExtensionManager::shared().activate();
    ExtensionManager::shared().activate(QString("com.example.other"));
    ExtensionManager::shared().drain();
    EXPECT_EQ(delegate->events,
              (QStringList{"done com.vorlan.vpn.mac.packet-tunnel 0", "failed com.example.other 5012"}));
    ExtensionManager::shared().setSystemPlaces({});
    ExtensionManager::shared().setDelegate(nullptr);
}

// IKEv2 and IPSec need charon with the plugins their roads load; any one missing is strongSwan missing.
TEST_F(ManagerTest, StrongSwanCountsAsInstalledOnlyWithCharonAndEveryPluginItsRoadsLoad) {
    const QStringList plugins{"vici", "kernel-libipsec", "eap-mschapv2", "xauth-generic", "openssl"};
    auto folderWithout = [&](const QString &left, QTemporaryDir &dir) {
        QDir(dir.path()).mkpath("plugins");
        QFile charon(dir.filePath("charon"));
        if (left != "charon") {
            charon.open(QIODevice::WriteOnly);
            charon.close();
            charon.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        }
        for (const QString &plugin : plugins)
            if (plugin != left) {
                QFile file(dir.filePath("plugins/libstrongswan-" + plugin + ".so"));
                file.open(QIODevice::WriteOnly);
            }
        return dir.path();
    };
    QTemporaryDir complete;
    EXPECT_TRUE(ExtensionManager::strongSwanInstalled(folderWithout("", complete)));
    for (const QString &missing : QStringList{"charon"} + plugins) {
        QTemporaryDir dir;
        EXPECT_FALSE(ExtensionManager::strongSwanInstalled(folderWithout(missing, dir))) << missing.toStdString();
    }
}

} // namespace
} // namespace vorlan::sdk
