/*
 * Checks the launch steps and the settings rules in one process, with no bus, child process or
 * event loop. A Recorder supplies the Seams callbacks, notes what finishLaunching asks of them and
 * keeps the quit callback, so a test can fire it by hand.
 */
#include "launcher/LoginLauncher.h"

#include <gtest/gtest.h>

namespace vorlan::launcher {
namespace {

// The callbacks from seams() hold this object's address, so it must outlive the launcher and stay
// where it is; the tests declare it first for that reason.
struct Recorder {
    bool running = false;
    QStringList started;
    QString observedName, observedObject;
    // Empty until observe is called, so testing it tells whether an observer was registered.
    std::function<void()> kill;
    int quits = 0;

    LoginLauncher::Seams seams() {
        LoginLauncher::Seams s;
        s.isRunning = [this](const QString &) { return running; };
        s.startApplication = [this](const QString &program) {
            started << program;
            return true;
        };
        s.observe = [this](const QString &name, const QString &object, std::function<void()> onKill) {
            observedName = name;
            observedObject = object;
            kill = std::move(onKill);
            return true;
        };
        s.quit = [this] { ++quits; };
        return s;
    }
};

const LauncherSettings kSettings{QStringLiteral("com.vorlan.vpn.mac"), QStringLiteral("VORLANVPN")};

TEST(LoginLauncherTest, ApplicationRunningQuitsWithoutObserverOrLaunch) {
    Recorder r;
    r.running = true;
    LoginLauncher launcher(kSettings, QStringLiteral("/opt/vorlan/bin/VORLANVPN"), r.seams());
    EXPECT_FALSE(launcher.finishLaunching());
    EXPECT_EQ(r.quits, 1);
    EXPECT_TRUE(r.started.isEmpty());
    EXPECT_FALSE(r.kill);
}

TEST(LoginLauncherTest, StartsApplicationAndQuitsOnItsKillNotification) {
    Recorder r;
    LoginLauncher launcher(kSettings, QStringLiteral("/opt/vorlan/bin/VORLANVPN"), r.seams());
    EXPECT_TRUE(launcher.finishLaunching());
    EXPECT_EQ(r.started, QStringList{QStringLiteral("/opt/vorlan/bin/VORLANVPN")});
    EXPECT_EQ(r.observedName, QStringLiteral("killVORLANVPNLauncher"));
    EXPECT_EQ(r.observedObject, QStringLiteral("com.vorlan.vpn.mac"));
    EXPECT_EQ(r.quits, 0);
    // Stands for the notification arriving: quits goes from 0 to 1 only now, not during the
    // launch.
    r.kill();
    EXPECT_EQ(r.quits, 1);
}

TEST(LoginLauncherTest, SettingsNeedBothTexts) {
    const QString id = QStringLiteral("Application Bundle identifier");
    const QString name = QStringLiteral("Application Name");
    // The refused cases are a missing name, a missing identifier, a number that would convert to
    // the text "4", a name that is a path, and no dictionary at all. "../../bin/sh" breaks both
    // name rules, as it holds a slash and starts with a dot.
    struct Case {
        std::optional<QVariantMap> info;
        bool ok;
    } cases[] = {
        {QVariantMap{{id, QStringLiteral("com.vorlan.vpn.mac")}, {name, QStringLiteral("VORLANVPN")}}, true},
        {QVariantMap{{id, QStringLiteral("com.vorlan.vpn.mac")}}, false},
        {QVariantMap{{name, QStringLiteral("VORLANVPN")}}, false},
        {QVariantMap{{id, qint64(4)}, {name, QStringLiteral("VORLANVPN")}}, false},
        {QVariantMap{{id, QStringLiteral("com.vorlan.vpn.mac")}, {name, QStringLiteral("../../bin/sh")}},
         false},
        {std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settingsFromInfo(c.info).ok(), c.ok);
    EXPECT_EQ(applicationPath(QStringLiteral("/usr/lib/vorlan/bin"), QStringLiteral("VORLANVPN")),
              QStringLiteral("/usr/lib/vorlan/bin/VORLANVPN"));
}

} // namespace
} // namespace vorlan::launcher
