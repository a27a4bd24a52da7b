/*
 * Replaces the process-wide preferences and keychain with in-memory ones for each test and records
 * what the connection code does to its surroundings. SetUp installs the stores and builds the
 * recorders, makeKyrel() or makeListener() wires a subject to them through seams(), and the test
 * then drives the fake manager. Calls settle() before reading results, because SDK callbacks
 * arrive on a queue of their own. The recorders hold a lock while they store or copy but answer
 * completions outside it, so a completion may call straight back in. TearDown drains pending work
 * first and only then puts the real stores back.
 */
#pragma once
// What the connect road and listener tests share: in-memory stores, the fake
// SDK, an analytics client that records, a firewall that records, a timer the
// test fires by hand, and a recorder of every broadcast.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/StateListener.h"
#include "app/vpn/TrafficTotals.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vorlan::vpn::testing {

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

// Readers get copies taken under the lock, so a test can inspect them while another thread goes on
// tracking. Timed names are kept apart from tracked events: time("x") alone shows up in timed(),
// not in names().
class RecordingAnalytics : public analytics::EventTracking {
public:
    void setGeolocateByIP(bool) override {}
    bool geolocateByIP() const override { return true; }
    void time(const QString &event) override {
        std::lock_guard lock(mutex_);
        timed_ << event;
    }
    void track(const QString &event, const std::optional<analytics::Properties> &properties) override {
        std::lock_guard lock(mutex_);
        // An event tracked without properties is stored with an empty map, so it looks the same as
        // one tracked with an empty map.
        events_.push_back({event, properties.value_or(QVariantMap{})});
    }
    void identify(const QString &, bool, std::function<void()>) override {}
    void registerSuperProperties(const analytics::Properties &) override {}
    void clearStoredProperties() override {}
    void reset(std::function<void()> completion) override {
        // Completes at once on the caller's thread and keeps the recorded events; clear() is what
        // drops those.
        if (completion) completion();
    }
    void flush() override {}

    std::vector<TrackedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList names() const {
        std::lock_guard lock(mutex_);
        QStringList out;
        for (const auto &e : events_)
            out << e.name;
        return out;
    }
    std::optional<TrackedEvent> last(const QString &name) const {
        std::lock_guard lock(mutex_);
        // Searches from the newest entry back, so when a name was tracked several times the latest
        // one wins.
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->name == name) return *it;
        return std::nullopt;
    }
    QStringList timed() const {
        std::lock_guard lock(mutex_);
        return timed_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        timed_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TrackedEvent> events_;
    QStringList timed_;
};

// Each call is recorded before it is answered, so failed and held commands appear in calls() too.
// Answers run on the caller's thread before the call returns, except for enables held by
// holdEnables. The public settings are read without the lock, so set them while no firewall call
// can be running.
class RecordingFirewall : public FirewallControl {
public:
    void enableFirewall(const QString &ip, const QString &protocol, Completion completion) override {
        record(QStringLiteral("enable %1 %2").arg(ip, protocol));
        hold(std::move(completion));
    }
    // Recorded as one line: endpoints A udp 443 and B tcp 80 give "enable only A udp 443, B tcp
    // 80". An empty list leaves "enable only " with its trailing space.
    void enableFirewall(const QList<sdk::KillSwitchEndpoint> &endpoints, Completion completion) override {
        QStringList named;
        for (const auto &e : endpoints)
            named << QStringLiteral("%1 %2 %3").arg(e.address, e.protocol).arg(e.port);
        record(QStringLiteral("enable only %1").arg(named.join(QLatin1String(", "))));
        hold(std::move(completion));
    }
    // Answers the enables held so far.
    void releaseEnables() {
        std::vector<Completion> held;
        {
            std::lock_guard lock(mutex_);
            // Taking the list out under the lock and answering after it is released matters, since
            // a completion may enable again and the mutex is not recursive. An enable held during
            // this loop lands in the fresh list and waits for the next release.
            held.swap(held_);
        }
        for (auto &completion : held)
            if (completion) completion(answer());
    }
    void disableFirewall(Completion completion) override {
        record(QStringLiteral("disable"));
        // The countdown goes before `failure`. With failingDisables = 1 and no `failure`, the
        // first disable reports the closed connection and the second succeeds.
        if (failingDisables > 0) {
            --failingDisables;
            if (completion)
                completion(Error{"FirewallManager", 2, "The firewall helper closed the connection."});
            return;
        }
        if (completion) completion(answer());
    }
    void isAnyFirewallEnabled(std::function<void(Result<bool>)> completion) override {
        record(QStringLiteral("ask"));
        if (failingAsks > 0) {
            --failingAsks;
            if (completion) completion(askError);
            return;
        }
        // Neither `failure` nor earlier commands affect this answer; it stays whatever the test
        // put in `enabled`, even after a disable.
        if (completion) completion(enabled);
    }
    QStringList calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<Error> failure; // set: every command fails with it
    bool enabled = true;
    bool holdEnables = false; // set: enables wait for releaseEnables()
    int failingDisables = 0;  // this many disables fail as a helper dying under them
    int failingAsks = 0;      // this many questions fail with `askError`
    Error askError{"FirewallManager", 2, "The firewall helper closed the connection."};

private:
    // Answers immediately unless holdEnables is set. Turning holdEnables off later does not answer
    // enables already held; they still need releaseEnables().
    void hold(Completion completion) {
        if (holdEnables) {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(completion));
            return;
        }
        if (completion) completion(answer());
    }
    Status answer() const { return failure ? Status(*failure) : Status(Ok{}); }
    void record(const QString &call) {
        std::lock_guard lock(mutex_);
        calls_ << call;
    }
    mutable std::mutex mutex_;
    QStringList calls_;
    std::vector<Completion> held_;
};

// mainAfter blocks wait here until the test fires them.
class ManualTimer {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> block) {
        std::lock_guard lock(mutex_);
        pending_.push_back({delay, std::move(block)});
    }
    // Lists only blocks that have not fired yet, so it is empty after fireAll() unless a block
    // scheduled another.
    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto &p : pending_)
            out.push_back(p.first);
        return out;
    }
    void fireAll() {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
        {
            std::lock_guard lock(mutex_);
            // Swapped out first so that a block can call schedule() without deadlocking. What it
            // schedules stays pending until the next fireAll(), so a block that re-arms itself
            // runs once per call instead of looping forever.
            due.swap(pending_);
        }
        for (auto &p : due)
            p.second();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

struct Broadcast {
    QString name;
    std::any object;
    QVariantMap userInfo;
};

class VpnFixture : public ::testing::Test {
public:
    void SetUp() override {
        // Must be saved before the replacements below go in, or TearDown would restore the
        // in-memory stores.
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        // The totals are shared by the whole process and would otherwise carry over from the test
        // before.
        TrafficTotals::shared().reset();
        // A signed-in, active account with its VPN user name.
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        foundation::User(defaults).setStatus(foundation::User::Status::Active);

        analyticsClient = std::make_shared<RecordingAnalytics>();
        preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
        app = std::make_shared<foundation::AppPreferences>(defaults);
        tracker = std::make_shared<analytics::EventTracker>(analyticsClient, app, preserved,
                                                            QStringLiteral("TEST"));
        fake = sdk::fake::FakeKyrelManager::make();
        firewall = std::make_shared<RecordingFirewall>();
        // The empty name subscribes to every notification. The block captures the fixture and
        // takes its mutex, so the token must be dropped before the fixture goes away, and nothing
        // may post while holding mutex_.
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &n) {
                std::lock_guard lock(mutex_);
                broadcasts_.push_back({n.name, n.object, n.userInfo});
            });
    }

    void TearDown() override {
        // Order matters: SDK callbacks finish first, then the main-queue work they left behind,
        // while observer and in-memory stores are still in place. A timeout in settle() returns
        // only from settle(), so the stores are restored even then.
        settle();
        QCoreApplication::processEvents();
        observer_.reset();
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }

    // The blocks capture the fixture itself, so no subject built with them may call them after the
    // fixture is destroyed. `reachable` is read at each call, so a test can cut the network
    // halfway through.
    VpnSeams seams() {
        VpnSeams s;
        s.sharedManager = [f = fake] { return f; };
        s.networkReachable = [this] { return reachable.load(); };
        s.firewall = firewall;
        s.mainAfter = [this](std::chrono::milliseconds delay, std::function<void()> block) {
            timer.schedule(delay, std::move(block));
        };
        s.activateExtension = [this](const QString &name) {
            std::lock_guard lock(mutex_);
            activated << name;
        };
        s.fetchRecommendedLocation = [this] { ++recommendedFetches; };
        s.addToRecents = [this](const inventory::ServerPtr &server) {
            std::lock_guard lock(mutex_);
            recents << server->id();
        };
        return s;
    }

    // Two instances made in one test share the stores, fake manager and recorders, so the second
    // sees what the first saved.
    std::shared_ptr<Kyrel> makeKyrel() {
        return std::make_shared<Kyrel>(fake, nullptr, foundation::User(defaults), app, tracker, preserved,
                                       nullptr, seams());
    }
    std::shared_ptr<StateListener> makeListener() {
        return std::make_shared<StateListener>(
            app, tracker, preserved, false, [](quint64) {},
            [](std::optional<quint64>, std::optional<quint64>) {}, seams());
    }

    // Waits for the SDK's queued callbacks while the main queue keeps
    // running (the error catalogue answers the SDK's thread from there).
    void settle() {
        std::atomic<bool> done{false};
        fake->callbackQueue()->async([&done] { done = true; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&done] { return done.load(); }));
    }

    std::vector<Broadcast> broadcasts(const QString &name = {}) {
        std::lock_guard lock(mutex_);
        std::vector<Broadcast> out;
        for (const auto &b : broadcasts_)
            if (name.isEmpty() || b.name == name) out.push_back(b);
        return out;
    }
    std::vector<ConnectionInfo> states() {
        std::vector<ConnectionInfo> out;
        // The pointer form of any_cast gives null on another type, so a state broadcast without a
        // ConnectionInfo is skipped instead of throwing. broadcasts() takes the lock; taking it
        // here as well would deadlock.
        for (const auto &b : broadcasts(QString::fromLatin1(notifications::kVPNState)))
            if (const auto *info = std::any_cast<ConnectionInfo>(&b.object)) out.push_back(*info);
        return out;
    }
    // Leaves activated extensions, recents and the other recorders as they are.
    void clearBroadcasts() {
        std::lock_guard lock(mutex_);
        broadcasts_.clear();
    }
    QStringList activatedExtensions() {
        std::lock_guard lock(mutex_);
        return activated;
    }
    QStringList recentIds() {
        std::lock_guard lock(mutex_);
        return recents;
    }

    static foundation::LastConnection lastConnection(inventory::ServerPtr server,
                                                     SelectedInterface interface = SelectedInterface::List,
                                                     ConnectVia via = ConnectVia::Country) {
        foundation::LastConnection record;
        record.selectedInterface = rawValue(interface);
        record.connectVia = rawValue(via);
        record.selectedInterfaceScreen = rawValue(SelectedInterfaceScreen::Location);
        record.connectionInitiatedBy = rawValue(ConnectionInitiatedBy::User);
        record.server = std::move(server);
        return record;
    }
    static inventory::ServerPtr country(const QString &code, const QString &name) {
        return inventory::Server::make(code, inventory::ServerType::Country, code, name);
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<RecordingAnalytics> analyticsClient;
    std::shared_ptr<foundation::PreservedPreferences> preserved;
    std::shared_ptr<foundation::AppPreferences> app;
    std::shared_ptr<analytics::EventTracker> tracker;
    std::shared_ptr<sdk::fake::FakeKyrelManager> fake;
    std::shared_ptr<RecordingFirewall> firewall;
    ManualTimer timer;
    std::atomic<bool> reachable{true};
    std::atomic<int> recommendedFetches{0};

protected:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    platform::ObserverToken observer_;
    // Guards broadcasts_, activated and recents. The analytics, firewall and timer recorders each
    // have their own lock.
    std::mutex mutex_;
    std::vector<Broadcast> broadcasts_;
    QStringList activated;
    QStringList recents;
};

} // namespace vorlan::vpn::testing
