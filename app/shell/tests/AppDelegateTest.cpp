/*
 * Exercises launch, quit, login item and update check behaviour with recording fakes in place of
 * the system. The delegate tests build an AppDelegate from a rig of callbacks, drive one entry
 * point and then read what the callbacks recorded. Delayed work and update replies are held back
 * until the test releases them, so the state before and after each can be checked without waiting.
 * The login item test writes a real desktop entry into a temporary folder, and the last two tests
 * drive StatusMenuOptionsHandler through its own collaborators.
 */
#include "app/shell/AppDelegate.h"
#include "platform/LoginItem.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/tests/ShellFixture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlan::shell {
namespace {

using test_support::FakeVpnControl;

// Holds the fakes and the record of every callback. The callbacks capture this rig by pointer, so
// it must outlive the delegates it makes and must not be moved or copied once make() has run.
struct DelegateRig {
    // Shared by all delegates of one rig, so calling make() again acts like a restart of the app
    // with its settings kept.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<FakeVpnControl> vpn = std::make_shared<FakeVpnControl>();
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    std::vector<std::pair<QString, QVariantMap>> events;
    std::vector<std::pair<QString, QString>> distributed;
    std::vector<bool> replies;
    // Work handed to scheduleOnMain is kept here and not run; a test calls the entry itself when
    // the delay is meant to be over. The entry in delays at the same index is the wait that was
    // asked for.
    std::vector<std::function<void()>> scheduled;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<bool> loginItemWrites;
    // Read when the callback runs, not when the delegate is made, so a test can change it between
    // calls.
    bool launcherRunning = false;
    bool launchPreference = true;
    int cleared = 0;

    std::unique_ptr<AppDelegate> make(const QString &version = QStringLiteral("2.4 (57)")) {
        AppDelegate::Collaborators c;
        c.defaults = defaults;
        c.vpn = vpn;
        c.alerts = alerts;
        c.versionAndBuild = version;
        c.applicationId = QStringLiteral("com.vorlan.vpn.mac");
        c.launcherId = QStringLiteral("com.vorlan.vpn.mac.VORLANVPNLauncher");
        c.track = [this](const QString &e, const QVariantMap &p) { events.emplace_back(e, p); };
        // Answers the same for whatever id is asked about.
        c.isRunning = [this](const QString &) { return launcherRunning; };
        c.postDistributed = [this](const QString &n, const QString &o) { distributed.emplace_back(n, o); };
        c.launchAtLoginPreference = [this] { return launchPreference; };
        c.setLaunchAtLogin = [this](bool on) { loginItemWrites.push_back(on); };
        c.clearLastVPNStateConnected = [this] { ++cleared; };
        c.replyToTerminate = [this](bool quit) { replies.push_back(quit); };
        c.scheduleOnMain = [this](std::chrono::milliseconds d, std::function<void()> w) {
            delays.push_back(d);
            scheduled.push_back(std::move(w));
        };
        return std::make_unique<AppDelegate>(std::move(c));
    }
};

// Three delegates in a row stand for three launches on the same defaults. Only the third sees a
// stored text that differs from its own, 2.3 (50) against 2.3 (51), and so sends the single event
// with both texts.
TEST(AppDelegateTest, VersionChangeIsTrackedOnce) {
    DelegateRig rig;
    rig.make(QStringLiteral("2.3 (50)"))->trackVersionChange(); // first launch: stored, no event
    EXPECT_TRUE(rig.events.empty());
    rig.make(QStringLiteral("2.3 (50)"))->trackVersionChange();
    EXPECT_TRUE(rig.events.empty());
    rig.make(QStringLiteral("2.3 (51)"))->trackVersionChange(); // build number alone counts
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].first, QStringLiteral("app_updated"));
    EXPECT_EQ(rig.events[0].second.value(QStringLiteral("from")).toString(), QStringLiteral("2.3 (50)"));
    EXPECT_EQ(rig.events[0].second.value(QStringLiteral("to")).toString(), QStringLiteral("2.3 (51)"));
    EXPECT_TRUE(
        rig.defaults->boolForKey(QStringLiteral("UserPreferences.readNotificationsFromFirestoreCache")));
}

TEST(AppDelegateTest, LaunchStopsRunningLauncherAndRespectsLaunchAtLoginChoice) {
    DelegateRig rig;
    rig.launchPreference = false;
    rig.make()->finishLaunching();
    EXPECT_TRUE(rig.distributed.empty()); // no launcher: nothing posted
    // A preference of false is written out too, rather than leaving the login item untouched.
    EXPECT_EQ(rig.loginItemWrites, std::vector<bool>{false});

    rig.launcherRunning = true;
    rig.launchPreference = true;
    rig.make()->finishLaunching();
    ASSERT_EQ(rig.distributed.size(), 1u);
    EXPECT_EQ(rig.distributed[0].first, QStringLiteral("killVORLANVPNLauncher"));
    EXPECT_EQ(rig.distributed[0].second, QStringLiteral("com.vorlan.vpn.mac"));
    // The list keeps the write of the first launch, so the second launch added just the true.
    EXPECT_EQ(rig.loginItemWrites, (std::vector<bool>{false, true}));
}

// (status) -> whether quitting asks first. Paused and pausing ask too.
TEST(AppDelegateTest, QuitDecisionByStatus) {
    struct Case {
        int status;
        bool asks;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {6, false}};
    // A new rig for each status keeps the alert count at 0 or 1 for that case alone.
    for (const auto &c : cases) {
        DelegateRig rig;
        rig.vpn->status = c.status;
        auto delegate = rig.make();
        const auto reply = delegate->terminateReply();
        EXPECT_EQ(reply, c.asks ? AppDelegate::TerminateReply::Later : AppDelegate::TerminateReply::Now)
            << c.status;
        EXPECT_EQ(rig.alerts->requests.size(), c.asks ? 1u : 0u) << c.status;
    }
    DelegateRig rig;
    rig.vpn->status = 3;
    // Status 3 asks in the table above; while relaunching, the same status quits at once. The flag
    // is set through a free function and not through the rig, so it outlasts the delegate and has
    // to be put back for later tests.
    setRelaunching(true);
    EXPECT_EQ(rig.make()->terminateReply(), AppDelegate::TerminateReply::Now);
    setRelaunching(false);
}

// Quitting while connected takes two steps: terminateReply() shows the question, and the answer
// arrives later through replyToTerminate. "No" replies false straight away and leaves the VPN
// alone. "Yes" disconnects, clears the remembered connected state and replies true only when the
// scheduled work runs.
TEST(AppDelegateTest, QuitConfirmationAnswers) {
    DelegateRig rig;
    rig.vpn->status = 5;
    auto delegate = rig.make();
    delegate->terminateReply();
    ASSERT_TRUE(rig.alerts->answerLast(ui::kAlertSecondButton)); // "no"
    EXPECT_EQ(rig.replies, std::vector<bool>{false});
    EXPECT_EQ(rig.vpn->disconnects, 0);

    delegate->terminateReply();
    ASSERT_TRUE(rig.alerts->answerLast(ui::kAlertFirstButton)); // "yes"
    EXPECT_EQ(rig.vpn->disconnects, 1);
    EXPECT_EQ(rig.cleared, 1);
    ASSERT_EQ(rig.scheduled.size(), 1u);
    EXPECT_EQ(rig.delays[0], std::chrono::milliseconds(1000));
    EXPECT_EQ(rig.replies.size(), 1u); // not before the delay
    // Stands in for the end of the 1000 ms delay, so no real time passes.
    rig.scheduled[0]();
    EXPECT_EQ(rig.replies, (std::vector<bool>{false, true}));
}

TEST(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    QTemporaryDir config;
    // The program path contains a space on purpose, to show where the entry needs quotes and where
    // it must not have them.
    platform::LoginItem item(vorlan::testing::sourceDir() +
                       QStringLiteral("/app/resources/autostart/VORLANVPNLauncher.desktop.in"),
                   QStringLiteral("/opt/vorlan vpn/bin/VORLANVPNLauncher"), config.path());
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_EQ(item.entryPath(), config.path() + QStringLiteral("/autostart/VORLANVPNLauncher.desktop"));
    QFile entry(item.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The line breaks on both sides make this match a whole line, so the Exec text inside the
    // TryExec line can't satisfy it.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/vorlan vpn/bin/VORLANVPNLauncher\"\n")))
        << text.toStdString();
    // Not started once the program is gone (a purged package); a path, not quoted.
    EXPECT_TRUE(text.contains(QStringLiteral("\nTryExec=/opt/vorlan vpn/bin/VORLANVPNLauncher\n")))
        << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]")));
    ASSERT_TRUE(item.setEnabled(false).ok());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false).ok()); // already off
    // Inside the quotes, $ and " get a backslash, and % is doubled because a single one starts a
    // field code in an Exec line.
    EXPECT_EQ(platform::LoginItem::quotedExec(QStringLiteral("/a/$b\"c%")), QStringLiteral("\"/a/\\$b\\\"c%%\""));
}


} // namespace
} // namespace vorlan::shell

#include "app/shell/StatusMenuOptionsHandler.h"

namespace vorlan::shell {
namespace {

// The three steps run in a fixed order in the constructor, then again for each
// "FetchNotifications" post while the handler lives. One run at creation plus two posts gives 3
// runs of 3 steps, hence 9.
TEST(StatusMenuOptionsHandlerTest, CoreSetUpRunsAtCreationAndAfterEverySignIn) {
    std::vector<QString> steps;
    StatusMenuOptionsHandler::Collaborators c;
    c.startReachability = [&] { steps.push_back(QStringLiteral("reachability")); };
    c.initializeAnalytics = [&] { steps.push_back(QStringLiteral("analytics")); };
    c.configureSDK = [&] { steps.push_back(QStringLiteral("sdk")); };
    StatusMenuOptionsHandler handler(c);
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("reachability"), QStringLiteral("analytics"),
                                           QStringLiteral("sdk")}));
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("FetchNotifications"));
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("FetchNotifications"));
    EXPECT_EQ(steps.size(), 9u); // done before each post returned
    EXPECT_EQ(handler.setUpRuns(), 3);
}

TEST(StatusMenuOptionsHandlerTest, ManualUpdateCheck) {
    auto vpn = std::make_shared<test_support::FakeVpnControl>();
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    int requests = 0;
    // Holds the reply callback of the latest check, so the test decides when and with what the
    // request ends.
    std::function<void(StatusMenuOptionsHandler::UpdateReply)> pending;
    StatusMenuOptionsHandler::Collaborators c;
    c.vpn = vpn;
    c.alerts = alerts;
    c.requestUpdateCheck = [&](std::function<void(StatusMenuOptionsHandler::UpdateReply)> done) {
        ++requests;
        pending = std::move(done);
    };
    StatusMenuOptionsHandler handler(c);

    vpn->status = 5; // paused: only the disconnect-first alert
    handler.checkForUpdate();
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests[0].request.identifier, QStringLiteral("disconnectBeforeUpdate"));
    EXPECT_EQ(requests, 0);

    vpn->status = 1; // no network: the search sheet closes and the failure is reported as one
    handler.checkForUpdate();
    ASSERT_EQ(requests, 1);
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("updateSearch"));
    pending(Error{QStringLiteral("NSURLErrorDomain"), -1009, QStringLiteral("offline")});
    EXPECT_EQ(alerts->dismissCount, 1);
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("updateCheckFailed"));
    // A failed check must not also tell the user that the app is up to date.
    for (const auto &r : alerts->requests)
        EXPECT_NE(r.request.identifier, QStringLiteral("upToDate"));
    EXPECT_TRUE(alerts->requests.back().request.message.contains(QStringLiteral("offline")));

    // Counted before the second check. The one alert added after it is the search sheet, so the
    // successful reply itself brings up no further alert here.
    const auto shown = alerts->requests.size();
    handler.checkForUpdate();
    account::CheckUpdateVersionModel reply;
    reply.version = QStringLiteral("9.9");
    pending(reply); // success: the routing screen reports it
    EXPECT_EQ(alerts->requests.size(), shown + 1);
}


} // namespace
} // namespace vorlan::shell
