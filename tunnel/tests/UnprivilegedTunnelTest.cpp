// The installed form: an ordinary user runs the tunnel program, which holds
// CAP_NET_ADMIN as a file capability; openvpn and the tools it starts need it
// as well to make the tun device and set its address and routes.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::VpnLab;
using vorlan::testing::VpnLabServer;

TEST(UnprivilegedTunnelTest, AUserConnectsThroughTheFileCapability) {
    if (const QString reason = VpnLab::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    for (const char *tool : {"setcap", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto installed = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), dir.path());
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    const QString wrapper = installed.wrapper;

    auto lab = VpnLab::create({{QStringLiteral("alice"), QStringLiteral("pw")}});
    ASSERT_TRUE(lab) << lab.error().message.toStdString();
    const VpnLabServer server{1194, QStringLiteral("10.91.0"), false};
    ASSERT_TRUE(lab.value()->startServer(server));

    testing::TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(lab.value()->clientNamespace(), wrapper));
    tunnel.send(testing::startMessage(lab.value()->clientProfile(server), QStringLiteral("alice"),
                                      QStringLiteral("pw")));
    const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
    ASSERT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
    EXPECT_FALSE(completed->contains(QStringLiteral("error"))) << tunnel.allLogs().toStdString();
    EXPECT_TRUE(lab.value()->pingWithin(lab.value()->clientNamespace(), server.tunnelAddress(), 5s))
        << tunnel.allLogs().right(3000).toStdString();
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
}

} // namespace
} // namespace vorlan::tunnel
