// The user's whole road, as root, in the lab: sign in through the provider's
// pages with the scripted browser; its redirect comes back through the
// program's own scheme-handler start, press Connect, see the panel reach
// Connected with a running timer and moving traffic and the tray icon change,
// press Connect again and see Disconnected. Dashboard pictures go to
// screenshots/road-dashboard-*.png in the build folder.
#include "app/shell/tests/RoadSupport.h"

#include <cmath>

namespace vorlan::shell::road {
namespace {

TEST_F(RoadTest, SignInConnectAndDisconnectAsAUser) {
    auto browser = std::make_shared<CapturingBrowser>();
    ApplicationOptions options;
    options.arguments = QCoreApplication::arguments();
    options.browser = browser;
    application_ = std::make_unique<Application>(std::move(options));
    ASSERT_TRUE(application_->launch()) << "another instance of the app runs for this user";
    MainWindowController *window = application_->window();
    ASSERT_NE(window, nullptr);
    window->move(40, 40);

    // Splash, then the sign-in tab with its button once the intro is over.
    QPushButton *login = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (login = visibleChild<QPushButton>(window, "btnLogin")) != nullptr; }, 20s))
        << "no sign-in button";
    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return browser->first().has_value(); }, 10s))
        << "the sign-in page never opened";
    const auto redirect = vorlan::testing::driveLoginBrowser(*browser->first(), account::kRedirectScheme,
                                                             QStringLiteral("alice@example.com"),
                                                             QStringLiteral("correct horse"));
    ASSERT_TRUE(redirect) << "the provider did not send the browser back";
    ASSERT_EQ(startProgramWith(*redirect), 0) << "the second start did not hand the redirect over";

    // Signed in: the dashboard with its Connect button.
    QWidget *connect = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (connect = visibleChild(window, "buttonConnect")) != nullptr; }, 45s))
        << "no dashboard after signing in";
    EXPECT_TRUE(foundation::User().loggedIn());
    EXPECT_EQ(foundation::User().email(), QStringLiteral("alice@example.com"));
    const QString connectedTitle = foundation::localized("title_connected");
    const QString disconnectedTitle = foundation::localized("title_disconnected");
    const QString connectingTitle = foundation::localized("title_connecting");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 10s))
        << textOf(window, "lblSubTitle").toStdString();
    auto *main = window->findChild<AppMainViewController *>();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->statusMenu(), nullptr);
    StatusMenuModel &tray = main->statusMenu()->model();
    EXPECT_TRUE(spinUntil([&] { return !tray.iconName().isEmpty(); }, 5s)) << "the tray item has no icon";
    const QString disconnectedIcon = tray.iconName();
    screenshot(QStringLiteral("disconnected"));

    // Connect: the recommended location is the lab's country.
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") != disconnectedTitle; }, 15s))
        << "the panel did not leave Disconnected";
    EXPECT_EQ(textOf(window, "lblSubTitle"), connectingTitle); // the handshake takes a while
    screenshot(QStringLiteral("connecting"));
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connectedTitle; }, 60s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString()
        << "\nstack: " << stack_.notes().toStdString();
    EXPECT_TRUE(spinUntil([&] { return tray.iconName() != disconnectedIcon; }, 5s))
        << "the tray icon stayed " << disconnectedIcon.toStdString();

    // The timer runs and traffic moves: the counters come to show at least
    // the pings (five of about 1 KB each way per round). Rounds repeat
    // because traffic before the first counter report after launch is not
    // counted.
    const QString firstTime = textOf(window, "connectionTimer");
    const auto shown = [&](const char *value, const char *unit) {
        return textOf(window, value) + QLatin1Char(' ') + textOf(window, unit);
    };
    const auto bytes = [&](const char *value, const char *unit) {
        const int scale = QStringList{"B", "KB", "MB", "GB"}.indexOf(textOf(window, unit));
        const double count = textOf(window, value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        return scale < 0 ? 0.0 : count * std::pow(1000.0, scale);
    };
    const auto countersShowPings = [&] {
        return bytes("dataIn", "dataInUnit") >= 4000 && bytes("dataOut", "dataOutUnit") >= 4000;
    };
    bool answered = false, counted = false;
    for (int round = 0; round < 4 && !counted; ++round) {
        answered = !pingThroughTheTunnel().isEmpty() || answered;
        counted = spinUntil(countersShowPings, 2500ms);
    }
    EXPECT_TRUE(answered) << "no lab server answered through the tunnel";
    EXPECT_TRUE(counted) << "traffic shows " << shown("dataIn", "dataInUnit").toStdString() << " in, "
                         << shown("dataOut", "dataOutUnit").toStdString() << " out";
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "connectionTimer") != firstTime; }, 5s))
        << "the timer stayed at " << firstTime.toStdString();
    const QString laterTime = textOf(window, "connectionTimer");
    if (laterTime.size() == firstTime.size()) EXPECT_GT(laterTime, firstTime);
    screenshot(QStringLiteral("connected"));
    recordConnectedMemory();

    // Connect again disconnects.
    connect = visibleChild(window, "buttonConnect");
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 30s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
    EXPECT_TRUE(spinUntil([&] { return tray.iconName() == disconnectedIcon; }, 5s))
        << "the tray icon is " << tray.iconName().toStdString();
}


} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    return vorlan::shell::runRoad(argc, argv);
}
