// Posting and observing names through the session bus.
#include "testing/TestSupport.h"
#include "tunnel/KyrelSDKTunnelDarwinNotificationManager.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

// A second startObserving for a name replaces the first callback: a list holding "first" as well
// would fail the comparison.
TEST(DarwinNotificationManagerTest, RoutesNamesToTheLastCallbackAndStopsWhenAsked) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    // The manager is shared by the whole process, so what a test registers outlives it unless
    // removed.
    auto &manager = KyrelSDKTunnelDarwinNotificationManager::shared();
    manager.setCenter(KyrelSDKTunnelDarwinNotificationManager::sessionBus());
    QStringList calls;
    manager.startObserving("RESUMED", [&](const std::optional<QVariantMap> &) { calls << "first"; });
    manager.startObserving("RESUMED", [&](const std::optional<QVariantMap> &info) {
        calls << (info ? QStringLiteral("second with info") : QStringLiteral("second"));
    });
    // The error text cannot cross the bus: only the name arrives.
    manager.postNotification("RESUMED", {{"error", "ResumeVPN error: x"}});
    // Delivery over the bus is asynchronous, hence the wait for a callback before the list is
    // compared.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{"second"});

    manager.stopObserving("RESUMED");
    calls.clear();
    manager.postNotification("RESUMED", {});
    // The condition never holds, so this waits the full 300 ms and gives a notification that
    // should not come time to arrive.
    vorlan::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(calls.isEmpty());
}

// Calls the static callback directly, so no session bus is needed.
TEST(DarwinNotificationManagerTest, TheTrampolineIgnoresMissingPartsAndPassesDictionariesOnly) {
    auto &manager = KyrelSDKTunnelDarwinNotificationManager::shared();
    std::vector<std::optional<QVariantMap>> seen;
    manager.startObserving("X", [&](const std::optional<QVariantMap> &info) { seen.push_back(info); });
    // No manager, an empty name and a name nobody observes must each be dropped quietly.
    KyrelSDKTunnelDarwinNotificationManager::notificationCallback(nullptr, "X", {});
    KyrelSDKTunnelDarwinNotificationManager::notificationCallback(&manager, "", {});
    KyrelSDKTunnelDarwinNotificationManager::notificationCallback(&manager, "Y", {});
    EXPECT_TRUE(seen.empty());
    KyrelSDKTunnelDarwinNotificationManager::notificationCallback(&manager, "X", QVariant("text"));
    KyrelSDKTunnelDarwinNotificationManager::notificationCallback(&manager, "X", QVariantMap{{"k", 1}});
    ASSERT_EQ(seen.size(), 2u);
    // Text in place of a dictionary still reaches the callback, but as an empty optional.
    EXPECT_FALSE(seen[0]);
    EXPECT_EQ(seen[1], (QVariantMap{{"k", 1}}));
    // The callback refers to the local vector, so it must be removed before the test returns.
    manager.stopObserving("X");
}

} // namespace
} // namespace vorlan::tunnel
