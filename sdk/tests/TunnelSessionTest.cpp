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

} // namespace
} // namespace vorlan::sdk
