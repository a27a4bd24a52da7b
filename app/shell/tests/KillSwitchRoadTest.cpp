// The kill switch when the app ends, as root, against the local stack with
// the real helper loading its rules into the lab's client namespace: the app
// signed in, connected with the kill switch on, then ended by SIGTERM (the
// rules go), by SIGKILL (the rules stay; the next start asks and "Resume
// Internet" lifts them), or logged out while connected (the rules go). The
// app that is killed is this program started again in the app's role.
#include "app/foundation/PreservedPreferences.h"
#include "app/shell/tests/RoadSupport.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/NotificationCenter.h"
#include "testing/vpnlab/LabHelper.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <poll.h>

namespace vorlan::shell::road {
namespace {

using vorlan::testing::LabHelper;

constexpr const char *kAppRoleVariable = "VORLAN_KILL_SWITCH_APP_ROLE";

bool inAppRole() {
    return qEnvironmentVariableIsSet(kAppRoleVariable);
}

// A visible dialog of the catalogue, by its identifier.
QMessageBox *visibleDialog(const char *identifier) {
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget);
            box && box->isVisible() && box->objectName() == QLatin1String(identifier))
            return box;
    return nullptr;
}

bool press(QMessageBox *box, const QString &title) {
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    return false;
}

class KillSwitchRoad : public RoadTest {
protected:
    void SetUp() override {
        if (inAppRole()) return; // the stack and the helper belong to the test that started this
        if (const QString why = LabHelper::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        RoadTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        auto made = LabHelper::create(stack_.value(QStringLiteral("STACK_LAB_NAMESPACE")));
        ASSERT_TRUE(made.ok()) << made.error().message.toStdString();
        helper_ = std::move(made.value());
        // The app started in its role reaches the same helper.
        qputenv(LabHelper::kSocketVariable, QFile::encodeName(helper_->socketPath()));
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished(5000);
        }
        application_.reset();
        if (helper_ && HasFailure())
            std::fprintf(stderr, "helper:\n%s\napp:\n%s\n", helper_->helperLog().constData(), appLog().constData());
        helper_.reset(); // before the stack takes the lab's namespaces
        RoadTest::TearDown();
    }

    // The dashboard, signed in first when the stored state is not (an
    // earlier test's app may have signed in already).
    MainWindowController *openDashboard() {
        browser_ = std::make_shared<CapturingBrowser>();
        ApplicationOptions options;
        options.arguments = QCoreApplication::arguments();
        options.browser = browser_;
        application_ = std::make_unique<Application>(std::move(options));
        if (!application_->launch()) {
            ADD_FAILURE() << "another instance of the app runs for this user";
            return nullptr;
        }
        MainWindowController *window = application_->window();
        QPushButton *login = nullptr;
        const bool shown = spinUntil(
            [&] {
                login = visibleChild<QPushButton>(window, "btnLogin");
                return login || visibleChild(window, "buttonConnect");
            },
            30s);
        if (!shown) {
            ADD_FAILURE() << "neither the sign-in button nor the dashboard";
            return nullptr;
        }
        if (login) {
            QTest::mouseClick(login, Qt::LeftButton);
            const auto redirect =
                spinUntil([&] { return browser_->first().has_value(); }, 10s)
                    ? vorlan::testing::driveLoginBrowser(*browser_->first(), account::kRedirectScheme,
                                                         QStringLiteral("alice@example.com"),
                                                         QStringLiteral("correct horse"))
                    : std::nullopt;
            if (!redirect || startProgramWith(*redirect) != 0) {
                ADD_FAILURE() << "the sign-in did not come back";
                return nullptr;
            }
        }
        if (!spinUntil([&] { return visibleChild(window, "buttonConnect") != nullptr; }, 45s)) {
            ADD_FAILURE() << "no dashboard";
            return nullptr;
        }
        return window;
    }

    // Signed in, the kill switch on, Connect pressed: the window once the panel shows Connected.
    MainWindowController *connectWithKillSwitch() {
        MainWindowController *window = openDashboard();
        if (!window) return nullptr;
        foundation::PreservedPreferences().setEnableIKS(true);
        QWidget *connect = visibleChild(window, "buttonConnect");
        if (!connect) return nullptr;
        QTest::mouseClick(connect, Qt::LeftButton);
        const QString connected = foundation::localized("title_connected");
        if (!spinUntil([&] { return textOf(window, "lblSubTitle") == connected; }, 60s)) {
            ADD_FAILURE() << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
            return nullptr;
        }
        return window;
    }

    // This program again, as the app: signed in and connected with the kill
    // switch; then it waits ("wait") or logs out ("logout"); or the start
    // after a SIGKILL answering its dialog ("tryagain").
    bool startConnectedApp(const QString &role = QStringLiteral("wait")) {
        QProcessEnvironment environment = helper_->environment();
        environment.insert(QString::fromLatin1(kAppRoleVariable), role);
        environment.insert(QStringLiteral("VORLAN_NO_XVFB"), QStringLiteral("1")); // this test's display
        app_.setProcessEnvironment(environment);
        app_.setStandardErrorFile(state_.filePath(QStringLiteral("app.log")));
        app_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_also_run_disabled_tests"),
                    QStringLiteral("--gtest_filter=KillSwitchRoad.DISABLED_AppConnectedWithTheKillSwitch")});
        return spinUntil(
            [&] {
                appOutput_ += app_.readAllStandardOutput();
                return appOutput_.contains("connected\n") || app_.state() == QProcess::NotRunning;
            },
            150s) &&
               appOutput_.contains("connected\n");
    }

    // The app's role "tryagain": the start after a SIGKILL; its kill-switch
    // dialog's Try Again, and the panel Connected for good ("connected"; with
    // "dropped" when a Disconnected came on the way). Disconnects and ends
    // when its input closes.
    void answerTryAgainAtTheStart() {
        ApplicationOptions options;
        options.arguments = QCoreApplication::arguments();
        options.browser = std::make_shared<CapturingBrowser>();
        application_ = std::make_unique<Application>(std::move(options));
        ASSERT_TRUE(application_->launch());
        QMessageBox *dialog = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] { return (dialog = visibleDialog("showKillSwitchUnableToConnect")) != nullptr; }, 20s))
            << "no kill-switch dialog at the start";
        // Every state the app broadcasts from the answer on.
        std::mutex mutex;
        QStringList states;
        const platform::ObserverToken watching = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
                if (const auto *info = n.objectAs<vpn::ConnectionInfo>()) {
                    std::lock_guard lock(mutex);
                    states << QString::number(vpn::rawValue(info->state));
                }
            });
        ASSERT_TRUE(press(dialog, foundation::localized("alert.iks.UTC.button.one")))
            << "no \"Try Again\" button";
        MainWindowController *window = application_->window();
        const QString connected = foundation::localized("title_connected");
        ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connected; }, 60s))
            << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
        // Through the rest of the start (the routing screen made after the
        // splash, its check for a connection left over).
        QTest::qWait(5000);
        ASSERT_EQ(textOf(window, "lblSubTitle"), connected) << "dropped after it came up";
        {
            std::lock_guard lock(mutex);
            std::printf("states %s\n", qPrintable(states.join(' ')));
            if (states.contains(QString::number(vpn::rawValue(vpn::KyrelConnectionState::Disconnected))))
                std::printf("dropped on the way\n");
        }
        std::printf("connected\n");
        std::fflush(stdout);
        pollfd input{0, POLLIN, 0};
        spinUntil([&] { return ::poll(&input, 1, 0) > 0; }, 120s);
        QWidget *button = visibleChild(window, "buttonConnect");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") != connected; }, 30s));
        QTest::qWait(2000); // the lift after the disconnection
    }

    bool waitForAppEnd(std::chrono::milliseconds limit) {
        const bool ended = spinUntil([&] { return app_.state() == QProcess::NotRunning; }, limit);
        appOutput_ += app_.readAllStandardOutput();
        return ended;
    }

    // The app connected with the kill switch is killed (SIGKILL): the rules
    // stay; the next start, here, shows the kill-switch dialog unasked.
    QMessageBox *killThenStartAgain() {
        if (!startConnectedApp()) {
            ADD_FAILURE() << appLog().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(helper_->rulesLoaded()) << "connected with the kill switch on, yet no rules";
        EXPECT_EQ(::kill(pid_t(app_.processId()), SIGKILL), 0);
        EXPECT_TRUE(waitForAppEnd(10s));
        // Nobody is left to lift them: the user stays protected until asked.
        EXPECT_TRUE(helper_->rulesLoaded());
        ApplicationOptions options;
        options.arguments = QCoreApplication::arguments();
        options.browser = std::make_shared<CapturingBrowser>();
        application_ = std::make_unique<Application>(std::move(options));
        if (!application_->launch()) {
            ADD_FAILURE() << "another instance of the app runs for this user";
            return nullptr;
        }
        QMessageBox *dialog = nullptr;
        if (!spinUntil([&] { return (dialog = visibleDialog("showKillSwitchUnableToConnect")) != nullptr; },
                       20s))
            ADD_FAILURE() << "no kill-switch dialog at the start";
        return dialog;
    }

    // Whether the other end of the lab's outer link (no server: the kill
    // switch lets echo to the dialled server out, not to it) answers a ping
    // from the client's namespace outside the tunnel, within `limit`.
    bool outsideAnswersWithin(std::chrono::milliseconds limit) {
        return spinUntil(
            [&] {
                QProcess ping;
                ping.start(QStringLiteral("ip"),
                           {QStringLiteral("netns"), QStringLiteral("exec"),
                            stack_.value(QStringLiteral("STACK_LAB_NAMESPACE")), QStringLiteral("ping"),
                            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                            QStringLiteral("1"), QStringLiteral("198.18.0.1")});
                return ping.waitForFinished(3000) && ping.exitStatus() == QProcess::NormalExit &&
                       ping.exitCode() == 0;
            },
            limit);
    }

    QByteArray appLog() {
        QFile log(state_.filePath(QStringLiteral("app.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(6000) : QByteArray();
    }

    std::unique_ptr<LabHelper> helper_;
    QProcess app_;
    QByteArray appOutput_;
};

// The app's role: what the tests below start and end.
TEST_F(KillSwitchRoad, DISABLED_AppConnectedWithTheKillSwitch) {
    if (!inAppRole()) GTEST_SKIP() << "runs only as the app the kill-switch road tests start";
    if (qEnvironmentVariable(kAppRoleVariable) == QLatin1String("tryagain"))
        return answerTryAgainAtTheStart();
    MainWindowController *window = connectWithKillSwitch();
    ASSERT_NE(window, nullptr);
    std::printf("connected\n");
    std::fflush(stdout);
    if (qEnvironmentVariable(kAppRoleVariable) == QLatin1String("logout")) {
        // As the user does it: Profile, Log Out, and yes to the warning.
        auto *profile = visibleChild<QAbstractButton>(window, "profileTab");
        ASSERT_NE(profile, nullptr);
        QTest::mouseClick(profile, Qt::LeftButton);
        QAbstractButton *logout = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] { return (logout = visibleChild<QAbstractButton>(window, "logoutButton")) != nullptr; }, 10s));
        QTest::mouseClick(logout, Qt::LeftButton);
        QMessageBox *warning = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (warning = visibleDialog("showLogoutWarning")) != nullptr; }, 10s));
        ASSERT_TRUE(press(warning, foundation::localized("yes")));
        ASSERT_TRUE(spinUntil([&] { return visibleChild<QPushButton>(window, "btnLogin") != nullptr; }, 30s))
            << "no sign-in screen after logging out";
        std::printf("logged out\n");
        std::fflush(stdout);
        // Running on until the test has looked, so no quit lifts the rules for it.
        pollfd input{0, POLLIN, 0};
        spinUntil([&] { return ::poll(&input, 1, 0) > 0; }, 60s);
        return;
    }
    // Until the app quits on its own (SIGTERM), or is killed.
    QEventLoop loop;
    loop.exec();
    std::printf("quit\n");
    std::fflush(stdout);
}

TEST_F(KillSwitchRoad, SigtermEndsTheAppWithTheRulesLifted) {
    ASSERT_TRUE(startConnectedApp()) << appLog().toStdString();
    ASSERT_TRUE(helper_->rulesLoaded()) << "connected with the kill switch on, yet no rules";
    ASSERT_EQ(::kill(pid_t(app_.processId()), SIGTERM), 0);
    ASSERT_TRUE(waitForAppEnd(15s)) << "the app did not end after SIGTERM";
    EXPECT_TRUE(appOutput_.contains("quit\n")) << "the app did not quit through its loop";
    EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(helper_->rulesLoaded()) << helper_->listRules().toStdString();
}

TEST_F(KillSwitchRoad, AfterSigkillTheNextStartAsksAndResumeInternetLiftsTheRules) {
    QMessageBox *dialog = killThenStartAgain();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(helper_->rulesLoaded()) << "the rules went before the user answered";
    // It says why the internet is blocked: the app stopped, no connect failed.
    EXPECT_EQ(dialog->informativeText(), foundation::localized("alert.iks.app.stopped.message"));
    EXPECT_FALSE(outsideAnswersWithin(1s)) << "something outside the tunnel passed while the block held";
    ASSERT_TRUE(press(dialog, foundation::localized("alert.iks.UTC.button.two")))
        << "no \"Resume Internet\" button";
    EXPECT_TRUE(spinUntil([&] { return !helper_->rulesLoaded(); }, 15s)) << helper_->listRules().toStdString();
    // The way out is back at once: nothing else the app asked for still holds it.
    QElapsedTimer resumed;
    resumed.start();
    EXPECT_TRUE(outsideAnswersWithin(3s)) << "the network was not given back at once";
    std::fprintf(stderr, "[kill switch road] the outside answered %lld ms after the rules went\n",
                 (long long)resumed.elapsed());
}

// "Try Again" in the dialog of the start after a SIGKILL dials the last
// location the killed app connected to (this process has no connection of its
// own to retry: the stored last connection says where), and that connection
// stays up through the rest of the start. The next start is this program
// again ("tryagain"), so its SDK is made for this test's stack.
TEST_F(KillSwitchRoad, AfterSigkillTryAgainInTheNextStartsDialogReconnectsToTheLastLocation) {
    ASSERT_TRUE(startConnectedApp()) << appLog().toStdString();
    ASSERT_TRUE(helper_->rulesLoaded());
    ASSERT_EQ(::kill(pid_t(app_.processId()), SIGKILL), 0);
    ASSERT_TRUE(waitForAppEnd(10s));
    ASSERT_TRUE(helper_->rulesLoaded());

    appOutput_.clear();
    ASSERT_TRUE(startConnectedApp(QStringLiteral("tryagain")))
        << appOutput_.toStdString() << appLog().toStdString();
    EXPECT_FALSE(appOutput_.contains("dropped")) << appOutput_.toStdString();
    EXPECT_FALSE(pingThroughTheTunnel().isEmpty()) << "no traffic through the tunnel";
    EXPECT_TRUE(helper_->rulesLoaded()) << "connected without the kill switch's rules";
    // The user disconnects there and the app quits: the rules go.
    app_.closeWriteChannel();
    EXPECT_TRUE(waitForAppEnd(60s)) << appLog().toStdString();
    EXPECT_FALSE(helper_->rulesLoaded()) << helper_->listRules().toStdString();
}

TEST_F(KillSwitchRoad, LogoutWhileConnectedLiftsTheRules) {
    ASSERT_TRUE(startConnectedApp(QStringLiteral("logout"))) << appLog().toStdString();
    ASSERT_TRUE(helper_->rulesLoaded());
    ASSERT_TRUE(spinUntil(
        [&] {
            appOutput_ += app_.readAllStandardOutput();
            return appOutput_.contains("logged out\n") || app_.state() == QProcess::NotRunning;
        },
        60s));
    ASSERT_TRUE(appOutput_.contains("logged out\n"));
    // The app still runs: the logout itself lifted them.
    EXPECT_TRUE(spinUntil([&] { return !helper_->rulesLoaded(); }, 20s)) << helper_->listRules().toStdString();
    EXPECT_EQ(app_.state(), QProcess::Running);
    app_.closeWriteChannel();
    EXPECT_TRUE(waitForAppEnd(20s));
}

} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    // The app's role keeps the settings, keychain and display of the test that started it.
    if (vorlan::shell::road::inAppRole()) {
        QApplication::setQuitOnLastWindowClosed(false);
        QString noDisplay;
        return vorlan::testing::runOnVirtualDisplay(argc, argv, false, noDisplay);
    }
    return vorlan::shell::runRoad(argc, argv);
}
