// The dashboard over the real facade, pre-connect gate and state listener,
// with the scripted SDK: a click on Connect reaches Connected on the panel,
// the counters follow the SDK's reports, a second click disconnects.
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/KyrelConnect.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/ui/AlertPresenter.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/TrafficTotals.h"
#include "platform/Keychain.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

namespace vorlan::dashboard {
namespace {

using sdk::fake::FakeKyrelManager;

// Passes every call on and keeps the completions' errors.
class RecordingConnect : public ConnectOperations {
public:
    // Wraps another implementation and shares its ownership. The connect overrides pass their
    // arguments on unchanged and replace only the completion.
    explicit RecordingConnect(std::shared_ptr<ConnectOperations> inner) : inner_(std::move(inner)) {}
    void connectToCountry(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                          bool rejectWhenBusy, Completion completion) override {
        inner_->connectToCountry(server, context, rejectWhenBusy, wrap(std::move(completion)));
    }
    void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                       bool rejectWhenBusy, Completion completion) override {
        inner_->connectToCity(server, context, rejectWhenBusy, wrap(std::move(completion)));
    }
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const foundation::LastConnection &context, bool allowProtocolFallback,
                              bool rejectWhenBusy, Completion completion) override {
        inner_->connectToDedicatedIP(hosts, context, allowProtocolFallback, rejectWhenBusy,
                                     wrap(std::move(completion)));
    }
    void connect(const sdk::KyrelProperties &properties, vpn::ConnectVia via,
                 const foundation::LastConnection &context, bool rejectWhenBusy,
                 Completion completion) override {
        inner_->connect(properties, via, context, rejectWhenBusy, wrap(std::move(completion)));
    }
    void connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                         Completion completion) override {
        inner_->connectToServer(context, rejectWhenBusy, wrap(std::move(completion)));
    }
    // Has no completion to wrap, so it does not add to calls.
    void fetchRecommendedLocation() override { inner_->fetchRecommendedLocation(); }

    // Atomic so that the test can read them while a completion runs on another thread.
    std::atomic<int> calls{0}, completions{0};
    // Returns a copy taken under the lock, so the caller can go through it while further errors
    // arrive.
    QStringList errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    // Counts the call now and the completion when it is answered, so calls ahead of completions
    // means a connect still waiting. The returned function holds a bare this, so the recorder has
    // to outlive it.
    Completion wrap(Completion completion) {
        ++calls;
        return [this, completion](std::optional<Error> error) {
            ++completions;
            if (error) {
                // The lock ends with this block, before the caller's completion runs. That
                // completion may then call errors() without blocking on the same mutex.
                std::lock_guard lock(mutex_);
                errors_ << QStringLiteral("%1 %2 %3").arg(error->domain).arg(error->code).arg(error->message);
            }
            // Callers may pass an empty completion, and calling an empty std::function would
            // throw.
            if (completion) completion(error);
        };
    }
    std::shared_ptr<ConnectOperations> inner_;
    mutable std::mutex mutex_;
    QStringList errors_;
};

class DashboardRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults, keychain and alert presenter are shared by the whole process, so the
        // current ones are kept here and put back in TearDown for the tests that follow.
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        savedAlerts_ = ui::AlertPresenter::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        alerts = std::make_shared<ui::RecordingAlertPresenter>();
        ui::AlertPresenter::setShared(alerts);
        // The totals are process-wide too. Bytes left by another test would be added to the
        // counters checked below.
        vpn::TrafficTotals::shared().reset();
        // Returns a function that hands out the fake. It is called only after configureSDK, and
        // each test first asserts that it gave one.
        fakeOf_ = FakeKyrelManager::install();
        vpn::Kyrel::configureSDK(foundation::User());
        fake = fakeOf_();
    }
    void TearDown() override {
        // Callbacks are drained and their queued events run while the in-memory stores and the
        // recording alerts are still installed, so late work cannot reach the restored ones. The
        // fake is null if SetUp got none.
        if (fake) fake->drainCallbacks();
        QApplication::processEvents();
        sdk::KyrelManager::setFactory(nullptr);
        ui::AlertPresenter::setShared(savedAlerts_);
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }
    // Puts in place what the pre-connect gate needs to let a click through: a username, an active
    // status and a cached country. The refusal test starts from the same state and takes one piece
    // away.
    void signIn() {
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        foundation::User(defaults).setStatus(foundation::User::Status::Active);
        sdk::KyrelCountry germany;
        germany.country = QStringLiteral("DE");
        germany.name = QStringLiteral("Germany");
        inventory::setCachedSdkCountries(*defaults, {germany});
        // The dashboard asks for the recommended location when it appears.
        sdk::KyrelLocation location;
        location.country = germany;
        fake->recommendedLocation = std::optional<sdk::KyrelLocation>(location);
        foundation::setEncodedServer(*defaults,
                                     inventory::Server::make(QStringLiteral("DE"),
                                                             inventory::ServerType::Country,
                                                             QStringLiteral("DE"), QStringLiteral("Germany")),
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
    // A missing label reads as an empty string, so a wait on its text times out with a message
    // instead of crashing.
    static QString text(QWidget &root, const char *name) {
        auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ui::RecordingAlertPresenter> alerts;
    std::shared_ptr<FakeKyrelManager> fake;

private:
    std::function<std::shared_ptr<FakeKyrelManager>()> fakeOf_;
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    std::shared_ptr<ui::AlertPresenter> savedAlerts_;
};

TEST_F(DashboardRoadTest, ConnectClickReachesConnectedAndASecondClickDisconnects) {
    ASSERT_TRUE(fake);
    signIn();
    sdk::KyrelConnectionDetails details;
    details.country = QStringLiteral("DE");
    details.serverIp = QStringLiteral("198.51.100.4");
    // Set before the click, since the script decides how the fake answers the connect.
    fake->connectScript = FakeKyrelManager::connectsWith(details);

    auto env = applicationEnvironment();
    env.runTimer = false;
    auto recording = std::make_shared<RecordingConnect>(env.kyrel);
    // The recorder replaces the facade before the screen is built from env, so the click goes
    // through it and on to the real one.
    env.kyrel = recording;
    DashboardScreen screen(env);
    screen.show();
    auto *button = screen.findChild<QAbstractButton *>(QStringLiteral("buttonConnect"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);

    const QString connected = foundation::localized("title_connected");
    // The state arrives through callbacks and events, so the label is polled. The message lists
    // SDK calls, facade calls, completions, errors and alerts to show how far the click got.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return text(screen, "lblSubTitle") == connected; }))
        << text(screen, "lblSubTitle").toStdString() << " calls: " << fake->calls().join(u',').toStdString()
        << " errors: " << recording->errors().join(u';').toStdString() << " facade calls " << recording->calls
        << " completions " << recording->completions << " alerts " << alerts->requests.size();
    EXPECT_TRUE(recording->errors().isEmpty());
    EXPECT_TRUE(fake->calls().contains(QStringLiteral("connect")));
    EXPECT_TRUE(alerts->requests.empty());

    // The first report after launch only sets where counting starts.
    fake->emitPackets(0, 0);
    // 3 * 1024 * 1024 bytes in make "3" with the unit MB, and 2048 / 1024 makes "2" out. Each
    // direction is scaled by itself.
    fake->emitPackets(3 * 1024 * 1024, 2048);
    EXPECT_TRUE(
        vorlan::testing::spinUntil([&] { return text(screen, "dataInUnit") == QStringLiteral("MB"); }));
    // Read without a further wait, because the unit seen above comes from the same report.
    EXPECT_EQ(text(screen, "dataIn"), QStringLiteral("3"));
    EXPECT_EQ(text(screen, "dataOut"), QStringLiteral("2"));

    // The same button as before: what a click does depends on the state, and the panel is now
    // connected.
    QTest::mouseClick(button, Qt::LeftButton);
    fake->drainCallbacks();
    EXPECT_TRUE(fake->calls().contains(QStringLiteral("disconnectVPN")))
        << fake->calls().join(u',').toStdString();
}

TEST_F(DashboardRoadTest, GateRefusalShowsItsDialogAndConnectsNothing) {
    ASSERT_TRUE(fake);
    signIn();
    // Removed after signIn(), so the missing username is the only reason for the gate to refuse.
    defaults->remove(QString::fromLatin1(foundation::UserKeys::kVpnUsername));
    auto env = applicationEnvironment();
    env.runTimer = false;
    DashboardScreen screen(env);
    screen.show();
    QTest::mouseClick(screen.findChild<QAbstractButton *>(QStringLiteral("buttonConnect")), Qt::LeftButton);
    // There is nothing to wait for when no connect is expected. Draining the callbacks and running
    // the events gives a wrong connect or a second dialog the chance to appear before the checks.
    fake->drainCallbacks();
    QApplication::processEvents();
    EXPECT_FALSE(fake->calls().contains(QStringLiteral("connect")));
    EXPECT_EQ(alerts->requests.size(), 1u);
}

} // namespace
} // namespace vorlan::dashboard
