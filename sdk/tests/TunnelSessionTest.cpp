// What the client does with the tunnel program's messages, against a stand-in program.
#include "platform/DarwinNotifyCenter.h"
#include "sdk/linux/engine/TunnelSession.h"
#include "testing/TestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

// The program loads no D-Bus: its notifications are posted by its client.
TEST(TunnelSessionTest, PostsTheProgramsNotificationsOnTheSessionBus) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("tunnel"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Frames on the channel (fd 3): a 4-byte big-endian length, then the JSON.
    script.write("#!/bin/bash\n"
                 "for m in '{\"type\":\"notification\",\"name\":\"\"}' "
                 "'{\"type\":\"notification\",\"name\":\"RESUMED\"}'; do\n"
                 "  printf \"$(printf '\\\\x%02x' 0 0 0 ${#m})%s\" \"$m\" >&3\n"
                 "done\n"
                 "exec sleep 10\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList seen;
    auto &center = platform::DarwinNotifyCenter::shared();
    const quint64 resumed = center.addObserver(QStringLiteral("RESUMED"), [&](const QString &n) { seen << n; });
    const quint64 nameless = center.addObserver(QString(), [&](const QString &n) { seen << n; });
    TunnelSession session({program, {}}, {});
    QString why;
    ASSERT_TRUE(session.launch(&why)) << why.toStdString();
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return !seen.isEmpty(); }));
    vorlan::testing::spinUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(seen, QStringList{QStringLiteral("RESUMED")}); // a frame without a name posts nothing
    session.kill();
    center.removeObserver(resumed);
    center.removeObserver(nameless);
}

// Launched for a start, the program is told the protocol the request asks for,
// so it starts only that engine ahead; launched to wait, it is told nothing.
TEST(TunnelSessionTest, TellsTheProgramTheProtocolOfTheStartItIsLaunchedFor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("tunnel"));
    const QString arguments = dir.filePath(QStringLiteral("arguments"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\nexec sleep 10\n")
                     .arg(arguments)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const struct {
        QStringList keys; // of the provider configuration; empty: launched to wait
        QString expected;
    } cases[] = {
        {{}, QStringLiteral("--control-fd 3")},
        {{QStringLiteral("ovpn"), QStringLiteral("credentials")}, QStringLiteral("--control-fd 3 --protocol openvpn")},
        {{QStringLiteral("wireguard")}, QStringLiteral("--control-fd 3 --protocol wireguard")},
        {{QStringLiteral("ikev2"), QStringLiteral("credentials")}, QStringLiteral("--control-fd 3 --protocol ikev2")},
        {{QStringLiteral("ipsec")}, QStringLiteral("--control-fd 3 --protocol ipsec")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys.join(u',').toStdString());
        QFile::remove(arguments);
        TunnelSession session({program, {}}, {});
        QString why;
        if (c.keys.isEmpty()) {
            ASSERT_TRUE(session.launch(&why)) << why.toStdString();
        } else {
            QVariantMap configuration;
            for (const QString &key : c.keys)
                configuration.insert(key, QByteArray("x"));
            ASSERT_TRUE(session.start(configuration, &why)) << why.toStdString();
        }
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(arguments); }));
        QFile written(arguments);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(written.readAll()).trimmed(), c.expected);
        session.kill();
    }
}

} // namespace
} // namespace vorlan::sdk
