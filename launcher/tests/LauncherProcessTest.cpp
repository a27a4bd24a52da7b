// The real launcher program on a private session bus (scripts/with-session.sh).
#include "platform/DistributedNotificationCenter.h"
#include "testing/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using vorlan::platform::DistributedNotificationCenter;
using vorlan::testing::spinUntil;

// Runs the launcher as a child process with a shell script in the application's place. The script
// writes a marker file, so the file's existence tells whether the launcher started it. The test
// process plays the application on the bus: it takes its name or posts its notifications.
class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
        ASSERT_TRUE(dir_.isValid());
        marker_ = dir_.filePath(QStringLiteral("started"));
        fake_ = dir_.filePath(QStringLiteral("fake-app.sh"));
        QFile script(fake_);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker_).toUtf8());
        // Closing flushes the buffered text, so the script is complete before the launcher runs
        // it.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.kill();
            launcher_.waitForFinished(2000);
        }
        // The tests may share one process and so one bus connection: a name left taken would make
        // the next launcher quit without starting anything.
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("com.vorlan.vpn.mac"));
    }
    void start() {
        // Starts from the full environment because the child gets only what is set here, and it
        // must find the same session bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORLAN_LAUNCHER_BUNDLE_DIR"),
                   vorlan::testing::sourceDir() + QStringLiteral("/app/resources/launcher"));
        launcher_.setProcessEnvironment(env);
        launcher_.start(QStringLiteral(VORLAN_LAUNCHER_EXECUTABLE), {QStringLiteral("--application"), fake_});
        ASSERT_TRUE(launcher_.waitForStarted(5000));
    }
    // Also used the other way round: false after the whole wait shows that the launcher kept
    // running.
    bool exited(int ms) {
        return spinUntil([&] { return launcher_.state() == QProcess::NotRunning; },
                         std::chrono::milliseconds(ms));
    }

    QTemporaryDir dir_;
    QString marker_, fake_;
    QProcess launcher_;
};

TEST_F(LauncherProcessTest, ApplicationAlreadyRunningQuitsWithoutLaunching) {
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QStringLiteral("com.vorlan.vpn.mac")));
    start();
    EXPECT_TRUE(exited(5000));
    EXPECT_EQ(launcher_.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(marker_));
}

TEST_F(LauncherProcessTest, LaunchesThenQuitsOnlyOnTheApplicationsIdentifier) {
    start();
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(marker_); }));
    // The launcher names itself on the bus, so the application can tell it runs.
    auto bus = QDBusConnection::sessionBus();
    // main takes this name after registering its observer, so once it is seen the posts below
    // cannot come too early.
    ASSERT_TRUE(spinUntil([&] {
        return bus.interface()
            ->isServiceRegistered(QStringLiteral("com.vorlan.vpn.mac.VORLANVPNLauncher"))
            .value();
    }));
    auto &center = DistributedNotificationCenter::shared();
    // Each of these two posts is right in one half only: the name with a foreign identifier, then
    // the identifier with another name. Neither may end the launcher within 700 ms.
    ASSERT_TRUE(center.post(QStringLiteral("killVORLANVPNLauncher"), QStringLiteral("com.example.other")));
    ASSERT_TRUE(center.post(QStringLiteral("somethingElse"), QStringLiteral("com.vorlan.vpn.mac")));
    EXPECT_FALSE(exited(700));
    ASSERT_TRUE(center.post(QStringLiteral("killVORLANVPNLauncher"), QStringLiteral("com.vorlan.vpn.mac")));
    EXPECT_TRUE(exited(5000));
    EXPECT_EQ(launcher_.exitStatus(), QProcess::NormalExit);
}

} // namespace
