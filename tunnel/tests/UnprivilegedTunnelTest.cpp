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

constexpr uid_t kNobody = 65534;

TEST(UnprivilegedTunnelTest, AUserConnectsThroughTheFileCapability) {
    if (const QString reason = VpnLab::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    for (const char *tool : {"setcap", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";

    // A copy with the capability, reachable and runnable by nobody, and a TMPDIR of its own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    const QString program = dir.filePath(QStringLiteral("packet-tunnel"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VORLAN_TUNNEL_PROGRAM), program));
    ASSERT_TRUE(VpnLab::run({"setcap", "cap_net_admin+eip", program}).ok());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    ASSERT_EQ(::chown(QFile::encodeName(tmp).constData(), kNobody, kNobody), 0);
    const QString wrapper = dir.filePath(QStringLiteral("as-nobody.sh"));
    QFile script(wrapper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Desktops open the tun device to every user (mode 0666); where it is not, the
    // program sees such a node, in a mount namespace of its own.
    const QByteArray tun = QFile::encodeName(dir.filePath(QStringLiteral("tun")));
    ASSERT_TRUE(VpnLab::run({"mknod", "-m", "0666", QString::fromLocal8Bit(tun), "c", "10", "200"}).ok());
    script.write("#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" /dev/net/tun && TMPDIR=\"$1\" exec "
                 "setpriv --reuid=65534 --regid=65534 --clear-groups \"$2\" --control-fd 3' '" +
                 tun + "' '" + QFile::encodeName(tmp) + "' '" + QFile::encodeName(program) + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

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
