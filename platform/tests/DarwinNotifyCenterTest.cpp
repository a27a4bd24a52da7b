// Name-only notifications across the session bus.
#include "platform/DarwinNotifyCenter.h"
#include "testing/TestSupport.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace vorlan::platform {
namespace {

TEST(DarwinNotifyCenterTest, PostedNamesReachTheirObserversOnly) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    auto &center = DarwinNotifyCenter::shared();
    QStringList seen;
    const quint64 resumed =
        center.addObserver(QStringLiteral("RESUMED"), [&](const QString &n) { seen << n; });
    // The "x" prefix would show in the list if this observer were called for the wrong name.
    const quint64 other =
        center.addObserver(QStringLiteral("OTHER"), [&](const QString &n) { seen << "x" + n; });
    ASSERT_NE(resumed, 0u);
    ASSERT_TRUE(center.post(QStringLiteral("RESUMED")));
    // The post comes back through the session bus, so the event loop has to turn before the
    // observer can run.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QStringList{QStringLiteral("RESUMED")});

    // Both observers write to the local list by reference, so they must be gone before the test
    // returns.
    center.removeObserver(resumed);
    center.removeObserver(other);
    seen.clear();
    center.post(QStringLiteral("RESUMED"));
    center.post(QStringLiteral("OTHER"));
    // The condition is never true, so this waits the full 300 ms and gives a stray delivery time
    // to arrive.
    vorlan::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace
} // namespace vorlan::platform
