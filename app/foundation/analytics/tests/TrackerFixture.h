/*
 * Lets tracker tests run without real preferences, keychain or network. The fixture swaps the
 * process-wide defaults and keychain for in-memory ones before each test and puts the old ones
 * back afterwards. Trackers made in one test share the same store and recording client, so a test
 * can prepare preferences first and inspect the client's records later.
 */
#pragma once
// A tracker over fresh in-memory stores and a client that records what it gets.
#include "app/foundation/analytics/EventTracker.h"
#include "platform/Keychain.h"

#include <gtest/gtest.h>
#include <vector>

namespace vorlan::analytics::testing {

// Stores the arguments of calls in plain vectors that tests read directly. It sends nothing, and
// the callbacks given to identify() and reset() are never run, so code that waits for them would
// not go on.
class RecordingClient : public EventTracking {
public:
    struct Tracked {
        QString event;
        std::optional<Properties> properties;
        // Copied from the switch at each track() call, so later changes do not alter events
        // already recorded.
        bool geolocate;
    };
    void setGeolocateByIP(bool on) override { geolocate = on; }
    bool geolocateByIP() const override { return geolocate; }
    void time(const QString &event) override { timed.push_back(event); }
    void track(const QString &event, const std::optional<Properties> &properties) override {
        tracked.push_back({event, properties, geolocate});
    }
    void identify(const QString &distinctId, bool usePeople, std::function<void()>) override {
        identified.push_back({distinctId, usePeople});
    }
    // Keeps each call separately in `registered` and also merges it into `superProperties`, where
    // a later value replaces an earlier one under the same key.
    void registerSuperProperties(const Properties &properties) override {
        registered.push_back(properties);
        for (auto it = properties.begin(); it != properties.end(); ++it)
            superProperties.insert(it.key(), it.value());
    }
    void clearStoredProperties() override { superProperties.clear(); }
    void reset(std::function<void()>) override {}
    void flush() override {}

    bool geolocate = false;
    std::vector<QString> timed;
    std::vector<Tracked> tracked;
    std::vector<std::pair<QString, bool>> identified;
    std::vector<Properties> registered;
    Properties superProperties;
};

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current shared stores must be saved before they are replaced, or TearDown() would
        // have nothing to restore and later tests would see this test's data.
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        client = std::make_shared<RecordingClient>();
    }
    void TearDown() override {
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }
    // Both preference objects are built over the same store that the test writes to. Without an
    // argument the tracker receives an empty clock; tests that check times pass their own.
    std::unique_ptr<EventTracker> makeTracker(EventTracker::Clock clock = {}) {
        return std::make_unique<EventTracker>(client, std::make_shared<foundation::AppPreferences>(defaults),
                                              std::make_shared<foundation::PreservedPreferences>(defaults),
                                              QStringLiteral("STAGING"), std::move(clock));
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<RecordingClient> client;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
};

} // namespace vorlan::analytics::testing
