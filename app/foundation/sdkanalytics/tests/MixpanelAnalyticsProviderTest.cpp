/*
 * Runs the provider against a real client that sends to a local ingestion server, and judges it by
 * the JSON that arrives. The fixture's factory records the options of each client before creating
 * it, so the tests can see both how a client was configured and whether one was made at all.
 * Delivery is asynchronous: a test flushes, waits until the server has accepted enough events, and
 * only then reads the request bodies.
 */
#include "app/foundation/sdkanalytics/MixpanelAnalyticsProvider.h"

#include "testing/TestSupport.h"
#include "testing/analytics/IngestionServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace vorlan;
using namespace vorlan::sdkanalytics;
using vorlan::testing::IngestionServer;

namespace {

// A type the conversion has no case for, used to reach the branch that describes a value.
struct Opaque {
    int x = 0;
};

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        analytics::MixpanelOptions options;
        options.serverUrl = server.baseUrl();
        options.dataDirectory = dir.path();
        provider = std::make_unique<MixpanelAnalyticsProvider>(options, [this](analytics::MixpanelOptions o) {
            // Copied before the move below, which may leave the options empty.
            made.push_back(o);
            return analytics::MixpanelClient::create(std::move(o));
        });
    }
    // Each request body is a JSON array of events; they are joined in request order, however the
    // client split its batches.
    QJsonArray receivedEvents() {
        QJsonArray all;
        for (const auto &request : server.requests()) {
            for (const auto &event : QJsonDocument::fromJson(request.body).array())
                all.append(event);
        }
        return all;
    }
    // The number is the total accepted since the server started, not the events of this flush
    // alone.
    bool flushAndWait(std::size_t events) {
        provider->flush();
        return vorlan::testing::spinUntil([&] { return server.acceptedEventNames().size() >= events; });
    }

    // The provider is declared last and so destroyed first, while the server and the folder its
    // client uses still exist.
    IngestionServer server;
    QTemporaryDir dir;
    std::vector<analytics::MixpanelOptions> made;
    std::unique_ptr<MixpanelAnalyticsProvider> provider;
};

TEST_F(ProviderTest, NothingHappensWithoutAnInstance) {
    provider->trackWithEvent("sdk_event", QVariantMap{{"a", 1}});
    provider->identifyWithDistinctId("x");
    provider->registerSuperProperties({{"a", 1}});
    provider->flush();
    EXPECT_EQ(provider->mixpanelInstance(), nullptr);
    EXPECT_TRUE(made.empty());
}

TEST_F(ProviderTest, InstanceIgnoresTheSdksIntervalAndCarriesEveryProperty) {
    provider->initializeWithToken("sdktok", false, true, 5);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].instanceName, "kyrelsdkanalytics");
    EXPECT_EQ(made[0].token, "sdktok");
    // The SDK asked for 5 seconds above, but the client is built with 60.
    EXPECT_EQ(made[0].flushInterval, std::chrono::seconds(60));

    provider->registerSuperProperties({{"sdk_version", "1.0"}, {"odd", QVariant::fromValue(Opaque{})}});
    provider->identifyWithDistinctId("device-1");
    provider->trackWithEvent(
        "sdk_connect",
        QVariantMap{{"text", "a"},
                    {"list", QVariantList{"t", 2, QVariant::fromValue(Opaque{})}},
                    {"nested", QVariantMap{{"null", QVariant()}, {"custom", QVariant::fromValue(Opaque{})}}},
                    {"bytes", QByteArray("raw")}});
    provider->trackWithEvent("sdk_plain", std::nullopt);
    ASSERT_TRUE(flushAndWait(2));

    const QJsonArray events = receivedEvents();
    ASSERT_EQ(events.size(), 2);
    // Events arrive in the order tracked, so the first is "sdk_connect"; it also carries the super
    // property registered before it.
    const QJsonObject p = events[0].toObject().value("properties").toObject();
    EXPECT_EQ(p.value("token").toString(), "sdktok");
    EXPECT_EQ(p.value("distinct_id").toString(), "device-1");
    EXPECT_EQ(p.value("sdk_version").toString(), "1.0");
    EXPECT_TRUE(p.value("odd").isString()); // the description, not dropped
    EXPECT_EQ(p.value("text").toString(), "a");
    const QJsonArray list = p.value("list").toArray();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toString(), "t");
    EXPECT_EQ(list[1].toInt(), 2);
    EXPECT_TRUE(list[2].isString());
    const QJsonObject nested = p.value("nested").toObject();
    // A missing key would read as undefined, for which isNull() is false, so this also proves that
    // the key was kept.
    EXPECT_TRUE(nested.value("null").isNull());
    EXPECT_TRUE(nested.value("custom").isString());
    // A byte array is not among the kinds passed unchanged; its description is its text.
    EXPECT_EQ(p.value("bytes").toString(), "raw");
}

TEST_F(ProviderTest, ResetDropsTheInstanceUntilTheNextInitialisation) {
    provider->initializeWithToken("sdktok", false, false, 60);
    provider->reset();
    EXPECT_EQ(provider->mixpanelInstance(), nullptr);
    // These two calls fall between reset() and the next initialisation and must leave no trace in
    // the new client.
    provider->identifyWithDistinctId("ignored");
    provider->trackWithEvent("sdk_ignored", std::nullopt);
    provider->initializeWithToken("sdktok", false, false, 60);
    provider->trackWithEvent("sdk_after", std::nullopt);
    ASSERT_TRUE(flushAndWait(1));
    EXPECT_EQ(server.acceptedEventNames(), std::vector<QByteArray>{"sdk_after"});
    EXPECT_NE(receivedEvents()[0].toObject().value("properties").toObject().value("distinct_id").toString(),
              "ignored");
}

TEST_F(ProviderTest, SdkThreadCallsReachTheServiceThroughTheMainThread) {
    std::atomic<bool> done = false;
    std::thread sdk([&] {
        provider->initializeWithToken("sdktok", false, false, 60);
        provider->trackWithEvent("sdk_thread", QVariantMap{{"n", 1}});
        provider->flush();
        done = true;
    });
    // The wait comes before join() because the client belongs to the main thread, as the last
    // check shows; blocking here first could hold up the work it does for the SDK's thread.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return done && server.acceptedEventNames().size() == 1; }));
    sdk.join();
    EXPECT_EQ(provider->mixpanelInstance()->thread(), QCoreApplication::instance()->thread());
}

TEST(ProviderRegistryTest, ProviderIsFoundByItsPlainName) {
    // A local registry keeps the test independent of what shared() already contains.
    AnalyticsProviderRegistry registry;
    EXPECT_EQ(registry.make("MixpanelAnalyticsProvider"), nullptr);
    registerMixpanelAnalyticsProvider(registry);
    EXPECT_TRUE(registry.contains("MixpanelAnalyticsProvider"));
    // The lookup takes the full string as registered; a module prefix makes it another name.
    EXPECT_FALSE(registry.contains("KyrelSDKAnalytics.MixpanelAnalyticsProvider"));
    auto provider = registry.make("MixpanelAnalyticsProvider");
    ASSERT_NE(provider, nullptr);
    EXPECT_NE(dynamic_cast<MixpanelAnalyticsProvider *>(provider.get()), nullptr);
}

} // namespace
