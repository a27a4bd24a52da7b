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

struct DelegateRig {
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<FakeVpnControl> vpn = std::make_shared<FakeVpnControl>();
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    std::vector<std::pair<QString, QVariantMap>> events;
    std::vector<std::pair<QString, QString>> distributed;
    std::vector<bool> replies;
    std::vector<std::function<void()>> scheduled;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<bool> loginItemWrites;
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
    EXPECT_EQ(rig.loginItemWrites, std::vector<bool>{false});

    rig.launcherRunning = true;
    rig.launchPreference = true;
    rig.make()->finishLaunching();
    ASSERT_EQ(rig.distributed.size(), 1u);
    EXPECT_EQ(rig.distributed[0].first, QStringLiteral("killVORLANVPNLauncher"));
    EXPECT_EQ(rig.distributed[0].second, QStringLiteral("com.vorlan.vpn.mac"));
    EXPECT_EQ(rig.loginItemWrites, (std::vector<bool>{false, true}));
}

// (status) -> whether quitting asks first. Paused and pausing ask too.
TEST(AppDelegateTest, QuitDecisionByStatus) {
    struct Case {
        int status;
        bool asks;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {6, false}};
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
    setRelaunching(true);
    EXPECT_EQ(rig.make()->terminateReply(), AppDelegate::TerminateReply::Now);
    setRelaunching(false);
}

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
    rig.scheduled[0]();
    EXPECT_EQ(rig.replies, (std::vector<bool>{false, true}));
}

TEST(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    QTemporaryDir config;
    platform::LoginItem item(vorlan::testing::sourceDir() +
                       QStringLiteral("/app/resources/autostart/VORLANVPNLauncher.desktop.in"),
                   QStringLiteral("/opt/vorlan vpn/bin/VORLANVPNLauncher"), config.path());
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true).ok());
    EXPECT_EQ(item.entryPath(), config.path() + QStringLiteral("/autostart/VORLANVPNLauncher.desktop"));
    QFile entry(item.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/vorlan vpn/bin/VORLANVPNLauncher\"\n")))
        << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]")));
    ASSERT_TRUE(item.setEnabled(false).ok());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false).ok()); // already off
    EXPECT_EQ(platform::LoginItem::quotedExec(QStringLiteral("/a/$b\"c%")), QStringLiteral("\"/a/\\$b\\\"c%%\""));
}

TEST(SingleInstanceTest, SecondStartHandsOverRedirectAndActivates) {
    const QString name = QStringLiteral("vorlan-shell-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    ASSERT_FALSE(first.handOverToRunningInstance({}, 200)); // nobody there yet
    ASSERT_TRUE(first.listen());
    QList<QUrl> received;
    int activations = 0;
    first.openRedirect = [&](const QUrl &url) { received << url; };
    first.activate = [&] { ++activations; };

    SingleInstance second(name);
    // Runs its own client synchronously; the server side needs the event loop.
    EXPECT_TRUE(second.handOverToRunningInstance(
        {QStringLiteral("VORLANVPN"), QStringLiteral("dalvex://auth?code=abc&state=1"),
         QStringLiteral("https://evil.example/x"), QStringLiteral("file:///etc/passwd")}));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return activations == 1; }));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].scheme(), QStringLiteral("dalvex"));
    EXPECT_EQ(received[0].query(), QStringLiteral("code=abc&state=1"));
}

} // namespace
} // namespace vorlan::shell

#include "app/shell/StatusMenuOptionsHandler.h"

namespace vorlan::shell {
namespace {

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
    for (const auto &r : alerts->requests)
        EXPECT_NE(r.request.identifier, QStringLiteral("upToDate"));
    EXPECT_TRUE(alerts->requests.back().request.message.contains(QStringLiteral("offline")));

    const auto shown = alerts->requests.size();
    handler.checkForUpdate();
    account::CheckUpdateVersionModel reply;
    reply.version = QStringLiteral("9.9");
    pending(reply); // success: the routing screen reports it
    EXPECT_EQ(alerts->requests.size(), shown + 1);
}

// Another user listens wherever they can make a socket the app might look
// for: the start hands nothing over to them, both ways it is asked.
TEST(SingleInstanceTest, AListenerOfAnotherUserReceivesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    constexpr uid_t kNobody = 65534;
    QTemporaryDir shared; // stands for /tmp: anyone may create names in it
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString uid = QString::number(::geteuid());
    const QString oldName = shared.filePath(QStringLiteral("vorlan-vpn-") + uid);
    const QString open = shared.filePath(QStringLiteral("open-runtime"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString own = shared.filePath(QStringLiteral("own-runtime"));
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);

    struct Case {
        const char *name;
        QString runtime;    // XDG_RUNTIME_DIR; empty: unset
        QString theirDir;   // made by them first (mode 0777), if any
        QStringList theirs; // where they listen
        bool weListen;      // the app still becomes the single instance
    } cases[] = {
        {"runtime folder", own, {}, {oldName}, true},
        {"no runtime folder", {}, oldName, {oldName + QStringLiteral("/instance.sock")}, false},
        {"runtime folder others may write", open, {}, {open + QStringLiteral("/vorlan-vpn.sock")}, true},
    };
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        std::vector<QByteArray> paths;
        for (const QString &path : c.theirs)
            paths.push_back(QFile::encodeName(path));
        const QByteArray theirDir = QFile::encodeName(c.theirDir);
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Plain system calls only from here on.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
            if (!theirDir.isEmpty() && (::mkdir(theirDir.constData(), 0777) != 0 ||
                                        ::chmod(theirDir.constData(), 0777) != 0))
                ::_exit(3);
            std::vector<pollfd> listeners;
            for (const QByteArray &path : paths) {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                    ::chmod(path.constData(), 0777) != 0 || ::listen(fd, 4) != 0)
                    ::_exit(4);
                listeners.push_back({fd, POLLIN, 0});
            }
            (void)!::write(ready[1], "r", 1);
            long received = 0;
            // Whatever connects within three seconds: what it says is counted.
            while (::poll(listeners.data(), listeners.size(), 3000) > 0) {
                for (pollfd &listener : listeners) {
                    if (!(listener.revents & POLLIN)) continue;
                    const int peer = ::accept(listener.fd, nullptr, nullptr);
                    char buffer[4096];
                    ssize_t n;
                    pollfd data{peer, POLLIN, 0};
                    while (::poll(&data, 1, 500) > 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0)
                        received += n;
                    ::close(peer);
                }
            }
            (void)!::write(report[1], &received, sizeof received);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "their listener did not start";

        const QString name = SingleInstance::defaultServerName();
        for (const QString &path : c.theirs)
            EXPECT_NE(name, path);
        SingleInstance second(name);
        EXPECT_FALSE(second.handOverToRunningInstance(
            {QStringLiteral("VORLANVPN"), QStringLiteral("dalvex://auth?code=abc&state=1")}, 500));
        SingleInstance first(name);
        EXPECT_EQ(first.listen(), c.weListen);

        long received = -1;
        EXPECT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
        EXPECT_EQ(received, 0) << "another user received the hand-over";
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ::close(ready[0]);
        ::close(report[0]);
        for (const QString &path : c.theirs)
            QFile::remove(path);
        if (!c.theirDir.isEmpty()) QDir(c.theirDir).removeRecursively();
    }
    savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
    savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

} // namespace
} // namespace vorlan::shell
