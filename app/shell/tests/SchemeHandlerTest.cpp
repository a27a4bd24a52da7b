// The browser's hand-over of the sign-in redirect, as it happens on a desktop
// without a desktop environment of its own: scripts/register-handler.sh
// writes the "dalvex" handler entry for this build's program, and plain
// xdg-open, run inside scripts/with-session.sh (which moves XDG_DATA_HOME to
// a throw-away keyring folder), starts the program, which hands the address
// to the running instance.
#include "app/shell/SingleInstance.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace vorlan::shell {
namespace {

using vorlan::testing::spinUntil;
using namespace std::chrono_literals;

class SchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"xdg-open", "xdg-mime", "dbus-run-session"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (Debian packages xdg-utils, dbus)";
        ASSERT_TRUE(home_.isValid());
        // A user of our own: home, configuration (mimeapps.list) and temporary
        // folder (the single-instance socket) of this test.
        environment_ = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "BROWSER", "VORLAN_IN_SESSION", "DBUS_SESSION_BUS_ADDRESS", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
            environment_.remove(QString::fromLatin1(name));
        environment_.insert(QStringLiteral("HOME"), home_.filePath(QStringLiteral("home")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("TMPDIR"), home_.path());
        // xdg-open asks the scheme's handler only when a display is named;
        // the program itself draws nowhere.
        environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QDir().mkpath(home_.filePath(QStringLiteral("home")));
        savedTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(home_.path()));
        // Our socket where the second start looks: the user's runtime folder.
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    }
    void TearDown() override {
        savedTmp_.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp_);
        savedRuntime_.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }
    QString runtime() const { return home_.filePath(QStringLiteral("run")); }

    // Runs a script of scripts/ in our user's environment; its exit code.
    int run(const QString &program, const QStringList &args, QString *output = nullptr) {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        const bool ended = spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30s);
        if (!ended) {
            process.kill();
            process.waitForFinished(2000);
        }
        if (output) *output = QString::fromUtf8(process.readAll());
        return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString script(const char *name) const {
        return vorlan::testing::sourceDir() + QStringLiteral("/scripts/") + QString::fromLatin1(name);
    }
    QString entry() const {
        return home_.filePath(QStringLiteral("home/.local/share/applications/vorlan-dalvex-url-handler.desktop"));
    }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QByteArray savedTmp_;
    QByteArray savedRuntime_;
};

TEST_F(SchemeHandlerTest, XdgOpenHandsTheRedirectToTheRunningApp) {
    QString said;
    ASSERT_EQ(run(script("register-handler.sh"), {QStringLiteral(VORLAN_APP_PROGRAM)}, &said), 0)
        << said.toStdString();
    QFile written(entry());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("\nExec=" VORLAN_APP_PROGRAM " %u\n")); // bare: no quotes

    SingleInstance running(SingleInstance::defaultServerName());
    QList<QUrl> received;
    running.openRedirect = [&](const QUrl &url) { received << url; };
    ASSERT_TRUE(running.listen());

    const QUrl redirect(QStringLiteral("dalvex://signin.vorlan.test/callback?code=abc&state=s1"));
    QProcess open;
    open.setProcessEnvironment(environment_);
    open.setProcessChannelMode(QProcess::MergedChannels);
    // The session script makes a runtime folder of its own; the user's is ours.
    open.start(QStringLiteral("bash"), {script("with-session.sh"), QStringLiteral("env"),
                                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime(), QStringLiteral("xdg-open"),
                                        redirect.toString()});
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty() || open.state() == QProcess::NotRunning; }, 30s));
    spinUntil([&] { return !received.isEmpty(); }, 5s);
    ASSERT_EQ(received.size(), 1) << "xdg-open: " << open.readAll().toStdString();
    EXPECT_EQ(received.front(), redirect);
    ASSERT_TRUE(spinUntil([&] { return open.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
}

TEST_F(SchemeHandlerTest, APathXdgOpenCannotStartIsRefusedNotWrittenBroken) {
    for (const char *path : {"/opt/my builds/VORLANVPN", "/opt/it's/VORLANVPN", "build/bin/VORLANVPN"}) {
        SCOPED_TRACE(path);
        QString said;
        EXPECT_NE(run(script("register-handler.sh"), {QString::fromLatin1(path)}, &said), 0);
        EXPECT_FALSE(said.isEmpty());
        EXPECT_FALSE(QFile::exists(entry()));
    }
}

} // namespace
} // namespace vorlan::shell
