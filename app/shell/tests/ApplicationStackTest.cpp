// The composed application against local servers of the stack on loopback
// (tests/AppStackFixture.h): a stored session, the account dialogs, a refused refresh.
#include "app/shell/tests/AppStackFixture.h"

namespace vorlan::shell {
namespace {

using namespace test_support;
using ApplicationStackTest = AppStackFixture;

TEST_F(ApplicationStackTest, StoredSessionCarriesOnUntilARefusedRefreshSignsOut) {
    signedInOnAnEarlierRun();
    MainWindowController *window = launch();
    ASSERT_NE(window, nullptr) << "another instance of the app runs for this user";

    // After the splash the routing screen is made, and with it the session.
    InitialViewController *routing = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (routing = qobject_cast<InitialViewController *>(window->contentViewController())); },
        15s));
    EXPECT_EQ(api::AppManager::shared().xrq_accessToken(), QStringLiteral("stored-access"));

    // The SDK found the app's provider by name and reported its set-up
    // through it to the analytics ingestion.
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const QByteArray &name : analytics_.acceptedEventNames())
                if (name == "sdk_initialized") return true;
            return false;
        },
        15s))
        << "no SDK event reached the analytics ingestion";
    EXPECT_EQ(api::AppManager::shared().xrq_refreshToken(), QStringLiteral("stored-refresh"));
    // The API client's reachability handler reads the SDK's status, not a stand-in.
    ASSERT_TRUE(sdk::KyrelManager::sharedInstance());
    EXPECT_EQ(api::ApiEnvironment::current().currentVPNStatus(),
              sdk::KyrelManager::sharedInstance()->getCurrentVPNStatus());
    EXPECT_EQ(api::ApiEnvironment::current().currentVPNStatus(), sdk::StatusDisconnected);

    // The profile goes out with the stored token and the server takes it.
    const auto profile = fetchProfile();
    ASSERT_TRUE(profile.has_value()) << "no profile reply";
    ASSERT_TRUE(profile->ok()) << profile->error().message.toStdString();
    EXPECT_EQ(profile->value().vpnUsername, QStringLiteral("vpn-alice"));
    EXPECT_GE(bearerProfileRequests("stored-access"), 1);

    // The account is disabled; the dialog's third button opens the chooser,
    // and the account chosen there gets its password from the server.
    ui::Alert().showAccountDisabled(std::make_shared<foundation::PreservedPreferences>());
    QMessageBox *disabled = visibleDialog("showAccountDisabled");
    ASSERT_NE(disabled, nullptr) << "no account-disabled dialog";
    QAbstractButton *switchAccounts = nullptr;
    for (QAbstractButton *button : disabled->buttons())
        if (button->text() == foundation::localized("user.disable.popup.button.three"))
            switchAccounts = button;
    ASSERT_NE(switchAccounts, nullptr) << "no third button";
    QTest::mouseClick(switchAccounts, Qt::LeftButton);
    account::screens::SwitchAccountViewController *chooser = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<account::screens::SwitchAccountViewController *>(widget);
                    found && found->isVisible())
                    chooser = found;
            return chooser != nullptr;
        },
        10s))
        << "no account chooser";
    const QList<account::VPNAccount> listed = chooser->model().userAccounts();
    int bobRow = -1;
    for (int row = 0; row < listed.size(); ++row)
        if (listed[row].username == QStringLiteral("vpn-bob")) bobRow = row;
    ASSERT_GE(bobRow, 0);
    auto *table = chooser->findChild<QListWidget *>(QStringLiteral("tableView"));
    ASSERT_NE(table, nullptr);
    table->setCurrentRow(bobRow);
    auto *switchButton = chooser->findChild<QPushButton *>(QStringLiteral("switchButton"));
    ASSERT_NE(switchButton, nullptr);
    ASSERT_TRUE(spinUntil([&] { return switchButton->isEnabled(); }, 5s));
    QTest::mouseClick(switchButton, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([] { return foundation::User().vpnUsername() == QStringLiteral("vpn-bob"); }, 15s))
        << "the chosen account did not become the current one";
    EXPECT_EQ(foundation::User().vpnPassword(), QStringLiteral("bob-vpn-password"));
    bool fetched = false;
    for (const auto &request : accounts_.requests())
        fetched = fetched ||
                  (request.path == "/VORLAN/vpn/account/password" && request.param("username") == "vpn-bob");
    EXPECT_TRUE(fetched);

    // The server forgets the token and refuses the refresh: the user is told
    // once, and signed out when the dialog is closed.
    accounts_.revokeAccessTokens();
    accounts_.refuseRefresh = true;
    const auto refused = fetchProfile();
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok());
    QMessageBox *dialog = visibleDialog("showSessionExpired");
    ASSERT_NE(dialog, nullptr) << "no session-expired dialog";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(foundation::User().loggedIn()) << "signed out before the user saw why";
    ASSERT_FALSE(dialog->buttons().isEmpty());
    QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return !foundation::User().loggedIn(); }, 10s)) << "still signed in";
    EXPECT_TRUE(api::AppManager::shared().xrq_accessToken().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return routing->currentIndex() == 0; }, 5s)) << "not on the sign-in tab";
    bool refreshed = false;
    for (const auto &request : accounts_.requests())
        refreshed = refreshed || request.path == "/refresh/token";
    EXPECT_TRUE(refreshed);
}

} // namespace
} // namespace vorlan::shell

int main(int argc, char **argv) {
    return vorlan::shell::test_support::appStackMain(argc, argv);
}
