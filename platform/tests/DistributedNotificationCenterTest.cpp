// Name and object text across the session bus.
#include "platform/DistributedNotificationCenter.h"
#include "testing/TestSupport.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace vorlan::platform {
namespace {

TEST(DistributedNotificationCenterTest, DeliversNameAndObjectToMatchingObservers) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    auto &center = DistributedNotificationCenter::shared();
    QStringList seen;
    const quint64 any = center.addObserver("killVORLANVPNLauncher", std::nullopt,
                                           [&](const QString &, const QString &o) { seen << "any:" + o; });
    const quint64 ours = center.addObserver("killVORLANVPNLauncher", QStringLiteral("com.vorlan.vpn.mac"),
                                            [&](const QString &, const QString &o) { seen << "ours:" + o; });
    ASSERT_NE(any, 0u);
    center.post("killVORLANVPNLauncher", "com.other.app");
    center.post("killVORLANVPNLauncher", "com.vorlan.vpn.mac");
    // The first post reaches just the observer without an object filter and the second reaches
    // both, so three entries are due (1 + 2). The comparison below also fixes their order: for the
    // second post, the observer registered first runs first.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (QStringList{"any:com.other.app", "any:com.vorlan.vpn.mac", "ours:com.vorlan.vpn.mac"}));

    // The callbacks capture the local list by reference and the center is shared, so both must be
    // gone before the list is.
    center.removeObserver(any);
    center.removeObserver(ours);
    seen.clear();
    center.post("killVORLANVPNLauncher", "com.vorlan.vpn.mac");
    // The predicate never holds, so this spins for the full 300 ms and gives a late delivery time
    // to show up.
    vorlan::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace
} // namespace vorlan::platform
