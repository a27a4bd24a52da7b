// The account screens offscreen: the account chooser, the sign-in screen's
// account and failure paths, the profile screen with stored and refreshed values.
#include "app/account/screens/AccountScreens.h"
#include "app/account/screens/LoginViewController.h"
#include "app/account/screens/OnboardingCarousel.h"
#include "app/account/screens/ProfileScreen.h"
#include "app/account/screens/SwitchAccount.h"
#include "app/account/screens/tests/ScreensFixture.h"
#include "app/foundation/NotificationNames.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

namespace vorlan::account::screens::testing {
namespace {

using vorlan::testing::spinUntil;

// Runs presentAccountRow on one account named "me" and varies its status and the user name in use.
// `coloured` checks only that a status colour is present, not which one. The two "expired" cases
// print the same label on failure; the expected image tells them apart.
TEST(AccountRows, StatusTextColourAndMark) {
    struct Case {
        QString status;
        QString current;
        QString text;
        QString image;
        bool coloured;
    } cases[] = {
        {"active", "", "", "", false},
        {"paid", "", "", "", false},
        {"expired", "", "Account Expired", "ExpireDot", true},
        {"disabled", "", "Account Disabled", "DisableDot", true},
        {"unpaid", "", "Account Unpaid", "", false},
        {"in-active", "", "Account In-Active", "", false},
        {"on hold", "", "Account On Hold", "", false},           // not a status: capitalised as it is
        {"expired", "me", "Account Expired", "BlackMark", true}, // the account in use wins
    };
    for (const Case &c : cases) {
        VPNAccount account;
        account.username = "me";
        account.status = c.status;
        // An empty `current` becomes nullopt, meaning that no account is in use, so an empty but
        // present user name is not covered by this table.
        const auto row =
            presentAccountRow(account, c.current.isEmpty() ? std::nullopt : std::optional(c.current));
        EXPECT_EQ(row.statusText, c.text) << c.status.toStdString();
        EXPECT_EQ(row.image, c.image) << c.status.toStdString();
        EXPECT_EQ(row.statusColor.has_value(), c.coloured) << c.status.toStdString();
    }
}

// Takes the chooser through both of its exits with real clicks. "vpn-a" is in use, so row 0 must
// leave the switch button off and row 1 must turn it on.
TEST_F(ScreensTest, AccountSheetEnablesSwitchOnlyForAnotherAccount) {
    preferences()->setVpnAccounts({account("vpn-a"), account("vpn-b", "expired")});
    // Has to be stored before the sheet is built: the constructor draws the rows, and the tick
    // depends on the user name in use at that moment.
    makeUser()->setVpnUsername(QString("vpn-a"));
    std::optional<VPNAccount> chosen;
    int cancels = 0;
    // The callbacks write to `chosen` and `cancels` by reference, so both are declared before any
    // sheet and outlive it.
    auto open = [&] {
        auto sheet = std::make_unique<SwitchAccountViewController>(
            std::make_unique<SwitchAccountModel>(preferences(), makeUser()));
        auto delegate = std::make_shared<AccountSelectionDelegate>();
        delegate->didSelectAccount = [&](const VPNAccount &a) { chosen = a; };
        delegate->didCancelAccountSelection = [&] { ++cancels; };
        // The model shares ownership of the delegate, which keeps the callbacks alive after this
        // lambda returns.
        sheet->model().delegate = delegate;
        sheet->show();
        return sheet;
    };
    auto sheet = open();
    auto *table = ui::outlet<QListWidget>(sheet.get(), "tableView");
    auto *switchButton = ui::outlet<QPushButton>(sheet.get(), "switchButton");
    ASSERT_TRUE(table && switchButton);
    ASSERT_EQ(table->count(), 2);
    EXPECT_FALSE(switchButton->isEnabled()); // nothing selected yet
    // The account in use carries the mark and cannot be chosen again.
    EXPECT_EQ(table->itemWidget(table->item(0))->findChild<QLabel *>("imageView")->property("imageName"),
              "BlackMark");
    // Row 0 is the account in use, so the disable flag stays true and the button does not change.
    table->setCurrentRow(0);
    EXPECT_FALSE(switchButton->isEnabled());
    table->setCurrentRow(1);
    EXPECT_TRUE(switchButton->isEnabled());
    // The cell is looked up after the selection on purpose: choosing a row rebuilds the list, and
    // a cell pointer taken earlier would dangle.
    EXPECT_EQ(table->itemWidget(table->item(1))->findChild<QLabel *>("userStatus")->text(),
              "Account Expired");
    // The click runs the delegate and the closing directly, so both results can be checked at once
    // without spinning the event loop.
    QTest::mouseClick(switchButton, Qt::LeftButton);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->username, "vpn-b");
    EXPECT_FALSE(sheet->isVisible());

    // The assignment destroys the first sheet, which leaves `table` and `switchButton` dangling.
    // The cancel button is therefore looked up in the new sheet.
    sheet = open();
    QTest::mouseClick(ui::outlet<QPushButton>(sheet.get(), "cancelButton"), Qt::LeftButton);
    // A counter instead of a flag also catches a callback that runs twice.
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sheet->isVisible());

    // Without a delegate the buttons only close the sheet.
    auto bare = std::make_unique<SwitchAccountViewController>(
        std::make_unique<SwitchAccountModel>(preferences(), makeUser()));
    bare->show();
    QTest::mouseClick(ui::outlet<QPushButton>(bare.get(), "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(bare->isVisible());
}

// Follows the chooser from the sign-in screen: the multiple-subscription case opens the sheet, the
// second account is picked, and its password must end up stored with its user name.
TEST_F(ScreensTest, SignInWithSeveralAccountsFetchesThePasswordOfTheChosenOne) {
    preferences()->setVpnAccounts({account("vpn-a"), account("vpn-b")});
    // The scripted reply is queued before the screen exists, so it is ready when the choice starts
    // the password fetch.
    scripted->passwords.push_back(QString("secret-b"));
    LoginViewController screen(std::make_unique<LoginScreenModel>(screensEnvironment()));
    // A QPointer turns null when the sheet is destroyed, so the assertion below fails cleanly
    // instead of reading a dead object.
    QPointer<SwitchAccountViewController> shown;
    screen.makeAccountSheet = [&](QWidget *) {
        auto *sheet =
            new SwitchAccountViewController(std::make_unique<SwitchAccountModel>(preferences(), makeUser()));
        shown = sheet;
        return sheet;
    };
    screen.show();
    screen.model().model()->routeAuthenticationCase(
        {UserAuthentication::AuthenticationCase::Kind::MultipleSubscription, std::nullopt});
    ASSERT_TRUE(shown);
    // The sheet exists as soon as the case has been routed, but it may become visible later, so
    // this waits up to two seconds.
    ASSERT_TRUE(spinUntil([&] { return shown->isVisible(); }, std::chrono::seconds(2)));
    ui::outlet<QListWidget>(shown.data(), "tableView")->setCurrentRow(1);
    QTest::mouseClick(ui::outlet<QPushButton>(shown.data(), "switchButton"), Qt::LeftButton);
    // Sign-in finishes some time after the click, so the user name, the password and the busy flag
    // are read only once loggedIn() turns true.
    ASSERT_TRUE(spinUntil([&] { return makeUser()->loggedIn(); }, std::chrono::seconds(10)));
    EXPECT_EQ(makeUser()->vpnUsername(), QString("vpn-b"));
    EXPECT_EQ(makeUser()->vpnPassword(), QString("secret-b"));
    EXPECT_FALSE(screen.model().requestInProcess());
    // The last recorded call names the account, which shows that the fetch was for the chosen row
    // and not for the first one in the list.
    EXPECT_EQ(scripted->calls.back(), "fetchPassword:vpn-b");
}

// Each block builds its own model, while the recorded actions, dialogs and stored user belong to
// the fixture and carry over. That is why later blocks clear what they are about to check.
TEST_F(ScreensTest, SignInScreenPaths) {
    // Cancelling the chooser signs out and records the data-store version.
    {
        LoginScreenModel model(screensEnvironment());
        model.didCancelAccountSelection();
        // The list comparison is ordered: signing out has to come before the version is recorded,
        // and nothing else may happen.
        EXPECT_EQ(actions, (QStringList{"logout", "dataStoreVersion"}));
    }
    // A failed password fetch for a chosen account offers a retry of that account.
    {
        actions.clear();
        // Replies are used in the order they are queued: the first fetch fails with the error and
        // the retry receives "pw".
        scripted->passwords.push_back(Error{"api", 500, "down"});
        scripted->passwords.push_back(QString("pw"));
        LoginScreenModel model(screensEnvironment());
        model.didSelectAccount(account("vpn-c"));
        ASSERT_TRUE(spinUntil([&] { return !presenter->requests.empty(); }, std::chrono::seconds(5)));
        EXPECT_EQ(lastRequest().identifier, "showVPNPasswordFailed");
        EXPECT_FALSE(model.requestInProcess());
        // Answering the dialog starts the second fetch. Nobody chooses an account again, so the
        // stored "vpn-c" below shows that the model remembered it.
        presenter->answerLast(1000);
        ASSERT_TRUE(spinUntil([&] { return makeUser()->loggedIn(); }, std::chrono::seconds(5)));
        EXPECT_EQ(makeUser()->vpnUsername(), QString("vpn-c"));
    }
    // The intro: not signed in shows the panel; a signed-in inactive user
    // completes at once and stays busy; web pages open as configured.
    {
        // The block above ended signed in, and the intro behaves differently for a signed-in user,
        // so the stores are emptied first.
        resetStores();
        presenter->requests.clear();
        actions.clear();
        scheduled.clear();
        LoginScreenModel model(screensEnvironment());
        model.viewDidLoad();
        // Delayed work is recorded and held until runScheduled(), so the test checks the requested
        // delay without waiting for it.
        EXPECT_EQ(actions, QStringList{"schedule:3000"});
        runScheduled();
        EXPECT_TRUE(model.loginViewShown());
        model.signUpClicked();
        model.loginClicked(0);
        model.contactSupport();
        // mid(1) skips the "schedule:3000" entry from the intro. The rest must be exactly the
        // three pages, in the order of the calls above.
        EXPECT_EQ(actions.mid(1),
                  (QStringList{"open:https://vpn.test/#account", "open:https://vpn.test/#account",
                               "open:https://op.test/Home/LiveChat?app=1"}));

        auto user = makeUser();
        user->setLoggedIn(true);
        user->setStatus(foundation::User::Status::Inactive);
        LoginScreenModel again(screensEnvironment());
        again.finishIntro();
        // The model is busy at once, but the login panel waits for the scheduled work. Checking
        // the panel before and after runScheduled() shows that it is this work that reveals it.
        EXPECT_TRUE(again.requestInProcess());
        EXPECT_FALSE(again.loginViewShown()); // one second later
        runScheduled();
        EXPECT_TRUE(again.loginViewShown());
    }
}

// The opener reports success but no redirect follows, which is what happens when the user closes
// the browser page. The button has to come back on each way out: returning from the browser, a
// redirect that does not match, and a refusal at the provider.
TEST_F(ScreensTest, SignInButtonComesBackWhenTheBrowserGivesNoAnswer) {
    struct Opener : URLOpener {
        bool open(const QUrl &) override { return true; }
    };
    // The service is shared by the whole process, so the opener must be in place before the first
    // click that uses it.
    OAuthService::shared().setURLOpener(std::make_shared<Opener>());
    LoginViewController screen(std::make_unique<LoginScreenModel>(screensEnvironment()));
    screen.model().showLoginView();
    screen.show();
    auto *login = ui::outlet<QPushButton>(&screen, "btnLogin");
    ASSERT_TRUE(login);
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_FALSE(login->isEnabled());
    screen.model().browserReturned();
    EXPECT_TRUE(login->isEnabled());
    EXPECT_TRUE(presenter->requests.empty());

    // A redirect that answers no pending sign-in ends in the failure dialog; its retry signs in again.
    QTest::mouseClick(login, Qt::LeftButton);
    OAuthService::shared().oauth().beginAuthorization(); // another attempt replaced ours
    // The result is true even though the state does not match: the redirect was taken, and the
    // sign-in failure shows up afterwards as a dialog.
    ASSERT_TRUE(OAuthService::shared().handleRedirect(
        QUrl(OAuthService::shared().oauth().redirectURI() + "?code=abc&state=nope")));
    ASSERT_TRUE(spinUntil([&] { return !presenter->requests.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(lastRequest().identifier, "showUserInfoFailed");
    EXPECT_TRUE(login->isEnabled());
    EXPECT_FALSE(ui::outlet<QWidget>(&screen, "activityIndicator")->isVisible());
    presenter->answerLast(1000);
    // The retry puts the screen back into the state after a click: button off and sign-in pending.
    // The refusal below starts from there.
    EXPECT_FALSE(login->isEnabled());
    EXPECT_TRUE(screen.model().signInPending());

    // Declining at the provider is the same as closing the page: no dialog.
    presenter->requests.clear();
    OAuthService::shared().handleRedirect(
        QUrl(OAuthService::shared().oauth().redirectURI() + "?error=access_denied&state=x"));
    EXPECT_TRUE(login->isEnabled());
    // The list was emptied after the retry, so a request found here could come only from the
    // refusal.
    EXPECT_TRUE(presenter->requests.empty());
}

// The opener fails at first, and the screen must then offer the address for opening by hand.
// `works` lets the same opener succeed later in the test.
TEST_F(ScreensTest, WithoutABrowserTheScreenShowsThePageToOpen) {
    struct Opener : URLOpener {
        bool works = false;
        bool open(const QUrl &) override { return works; }
    };
    // The test keeps its own shared pointer so that it can flip `works` while the service is using
    // the opener.
    auto opener = std::make_shared<Opener>();
    OAuthService::shared().setURLOpener(opener);
    LoginViewController screen(std::make_unique<LoginScreenModel>(screensEnvironment()));
    screen.model().showLoginView();
    screen.show();
    auto *login = ui::outlet<QPushButton>(&screen, "btnLogin");
    auto *notice = ui::outlet<QWidget>(&screen, "noBrowserNotice");
    auto *address = ui::outlet<QLineEdit>(&screen, "noBrowserAddress");
    ASSERT_TRUE(login && notice && address);
    // Checked before the first click, so that the visible notice further down is known to come
    // from the failed attempt.
    EXPECT_FALSE(notice->isVisible());

    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(login->isEnabled()) << "the button must not stay greyed out";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(ui::outlet<QLabel>(&screen, "noBrowserText")->text().isEmpty());
    // The address must be the page of the current attempt. Its code_challenge is the PKCE value
    // that ties the returned code to the verifier of the attempt that made it, so an address from
    // another attempt could not be completed.
    EXPECT_EQ(address->text(), OAuthService::shared().signInPage().toString());
    EXPECT_TRUE(address->text().contains(QStringLiteral("code_challenge=")));
    EXPECT_TRUE(presenter->requests.empty());

    // Opened by hand, that page's redirect still belongs to this attempt.
    EXPECT_TRUE(screen.model().signInPending());
    OAuthService::shared().handleRedirect(
        QUrl(OAuthService::shared().oauth().redirectURI() + "?error=access_denied&state=x"));
    EXPECT_FALSE(notice->isVisible());

    // A browser again: no notice.
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(notice->isVisible());
    // The service holds this same object, so the change counts from the next click on. A working
    // opener hides the notice and leaves the button off while the browser has the sign-in.
    opener->works = true;
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(login->isEnabled());
}

// xdg-open says it opened a page as soon as it starts; the check before it
// looks for what xdg-open would use.
TEST(SystemBrowser, AvailableOnlyWhenXdgOpenWouldFindOne) {
    // In mimeReply a null pointer and an empty string differ: null creates no xdg-mime at all,
    // while "" creates one that prints an empty line. In the "$BROWSER" case no lynx program is
    // created, so setting the variable is enough to count as available.
    struct Case {
        const char *name;
        const char *browserVariable;
        const char *program;   // an executable put on PATH
        const char *mimeReply; // what a fake xdg-mime prints, or none
        bool available;
    } cases[] = {
        {"nothing at all", nullptr, nullptr, nullptr, false},
        {"$BROWSER", "lynx", nullptr, nullptr, true},
        {"a browser on PATH", nullptr, "firefox", nullptr, true},
        {"x-www-browser", nullptr, "x-www-browser", nullptr, true},
        {"a desktop default", nullptr, nullptr, "firefox-esr.desktop", true},
        {"no desktop default", nullptr, nullptr, "", false},
    };
    // The environment belongs to the whole process, so both variables are saved here and put back
    // after the loop.
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedBrowser = qgetenv("BROWSER");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty directory of its own, so a program made for one case cannot be
        // found by the next.
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        const auto script = [&](const QString &name, const QByteArray &body) {
            QFile file(bin.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The interpreter is given by its full path, and echo and exit are built into the
            // shell, so the scripts run even though PATH holds nothing else.
            file.write("#!/bin/sh\n" + body);
            // Closed before use, because Linux refuses to execute a file that is still open for
            // writing.
            file.close();
            // The shell has to read the script and the execute bit makes it a program; with only
            // one of the two it would not run.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        };
        if (c.program) script(QString::fromLatin1(c.program), "exit 0\n");
        if (c.mimeReply) script(QStringLiteral("xdg-mime"), "echo '" + QByteArray(c.mimeReply) + "'\n");
        // PATH is replaced, not extended, so browsers installed on the test machine cannot change
        // the result.
        qputenv("PATH", QFile::encodeName(bin.path()));
        if (c.browserVariable)
            qputenv("BROWSER", c.browserVariable);
        else
            qunsetenv("BROWSER");
        EXPECT_EQ(URLOpener::browserAvailable(), c.available);
    }
    // A BROWSER that was set but empty is restored as unset, since isEmpty() does not tell the two
    // apart.
    qputenv("PATH", savedPath);
    if (savedBrowser.isEmpty())
        qunsetenv("BROWSER");
    else
        qputenv("BROWSER", savedBrowser);
}

// Email, client type, status, billing cycle and expiry differ from the stored values in the next
// test, so each changed label proves that the reply was used. The VPN user name is the same in
// both.
const char *kProfile = R"({"client_id":7,"client_name":"Alice","email":"fresh@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"annually","expiry_date":"2027-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

// Checks the order of display: stored values at once, then the reply, then blank texts after
// signing out. The request is held open so that the first stage can be looked at.
TEST_F(ScreensTest, ProfileShowsStoredThenRefreshedAccount) {
    auto user = makeUser();
    user->setVpnUsername(QString("vpn-alice"));
    user->setEmail(QString("stored@example.com"));
    user->setStatus(foundation::User::Status::Expired);
    user->setBillingCycle(QString("monthly"));
    user->setExpiryDate(QString("2024-02-29"));
    user->setClientType(foundation::User::ClientType::Unpaid);
    std::function<void(Result<ProfileResponseModel>)> pending;
    // Keeps the completion instead of calling it, so the test decides when, and with what, the
    // request is answered.
    struct HeldApi : account::testing::ScriptedApi {
        std::function<void(Result<ProfileResponseModel>)> *pending = nullptr;
        void fetchProfile(Completion<ProfileResponseModel> done) override { *pending = std::move(done); }
    };
    auto api = std::make_shared<HeldApi>();
    // Must be set before the screen is shown, because fetchProfile writes through this pointer.
    api->pending = &pending;

    // Fixes the month names and date order, so "Feb 29, 2024" is expected on any machine; the last
    // line of the test returns to the system locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ProfileViewController screen(std::make_unique<ProfileScreenModel>(screensEnvironment(api)));
    screen.show();
    auto text = [&](const char *name) { return ui::outlet<QLabel>(&screen, name)->text(); };
    // Stored values first, while the request runs.
    EXPECT_EQ(text("email"), "stored@example.com");
    EXPECT_EQ(text("username"), "vpn-alice");
    EXPECT_EQ(text("subscriptionType"), "Unpaid");
    EXPECT_EQ(text("subscriptionStatusTitle"), "Subscription - Expired");
    EXPECT_EQ(text("subscriptionStatus"), "Monthly"); // no expiry while not active
    EXPECT_EQ(text("expiry"), "Feb 29, 2024");
    EXPECT_EQ(screen.model().expiryTextColor(), "Error");
    EXPECT_TRUE(ui::outlet<QWidget>(&screen, "loadingIndicator")->isVisible());
    // Calling an empty std::function throws, so the test stops here if no request was made.
    ASSERT_TRUE(pending);

    // The refreshed account replaces them.
    pending(profile(kProfile));
    EXPECT_FALSE(ui::outlet<QWidget>(&screen, "loadingIndicator")->isVisible());
    EXPECT_EQ(text("email"), "fresh@example.com");
    EXPECT_EQ(text("subscriptionType"), "Paid");
    EXPECT_EQ(text("subscriptionStatusTitle"), "Subscription - Active");
    EXPECT_EQ(text("subscriptionStatus"), "Annually - Expires May 01, 2027");
    EXPECT_EQ(screen.model().expiryTextColor(), "HeadingText");

    // An account change fetches again; a failure keeps what is shown.
    pending = nullptr;
    // `pending` was emptied just above, so finding it filled again proves that the notification
    // caused a new request.
    platform::NotificationCenter::defaultCenter().post(kVPNAccountDidChange);
    ASSERT_TRUE(pending);
    pending(Error{"api", 500, "down"});
    EXPECT_EQ(text("email"), "fresh@example.com");
    // A failed request must end the loading state as well, or the indicator would stay on.
    EXPECT_FALSE(screen.model().loadingProfile());

    // Signing out blanks the texts.
    platform::NotificationCenter::defaultCenter().post(foundation::notifications::kLoggedInChanged, false);
    EXPECT_EQ(text("email"), "");
    EXPECT_FALSE(screen.model().username().has_value());

    // Logout asks first.
    QTest::mouseClick(ui::outlet<QPushButton>(&screen, "logoutButton"), Qt::LeftButton);
    EXPECT_EQ(lastRequest().identifier, "showLogoutWarning");
    QLocale::setDefault(QLocale::system());
}

// Separates no stored user name from an empty one: the first sends no request, the second does,
// though an empty name is still shown as "---".
TEST_F(ScreensTest, ProfileWithNothingStoredSendsNoRequest) {
    ProfileScreenModel model(screensEnvironment());
    model.viewWillAppear();
    EXPECT_TRUE(scripted->calls.empty());
    EXPECT_EQ(model.email(), "---");
    EXPECT_EQ(model.subscriptionStatusTitle(), "Subscription - Unknown");
    EXPECT_EQ(model.expiry(), "---");
    EXPECT_EQ(model.expiryTextColor(), "HeadingText");
    EXPECT_FALSE(model.showCopyUsername());
    // Text that is not in the stored year-month-day form comes back unchanged instead of being
    // blanked.
    EXPECT_EQ(formattedExpiryDate("29/02/2024"), "29/02/2024");

    // An empty stored user name still fetches.
    makeUser()->setVpnUsername(QString(""));
    model.viewWillAppear();
    // The whole list is compared, so exactly one request may have been made over both calls of
    // viewWillAppear.
    EXPECT_EQ(QStringList(scripted->calls.begin(), scripted->calls.end()), QStringList{"fetchProfile"});
    EXPECT_EQ(model.usernameText(), "---");
}

TEST_F(ScreensTest, RegistrationMakesTheScreensAndBindsTheAccountDialogs) {
    ui::ControllerRegistry registry;
    registerAccountScreens(registry, [this] { return screensEnvironment(); });
    for (auto [storyboard, identifier] : {std::pair{kMainStoryboard, kLoginViewControllerID},
                                          std::pair{kMainStoryboard, kProfileViewControllerID},
                                          std::pair{kSwitchAccountStoryboard, kSwitchAccountID}}) {
        auto screen = registry.instantiate(storyboard, identifier);
        ASSERT_TRUE(screen.ok()) << identifier;
        // The screen has to carry the identifier it was registered under as its object name; for
        // the chooser this is the name set in its constructor.
        EXPECT_EQ(screen.value()->objectName(), identifier);
    }
    AccountDialogs dialogs = accountDialogs([this] { return alert(); });
    dialogs.showSubscriptionRequired();
    dialogs.showAccountExpiredWithReason();
    dialogs.showAccountDisabled();
    int answered = 0;
    // Asked last, so that answerLast() reaches this dialog and not one of the three before it.
    // `answered` starts at 0, so 1000 shows that the callback ran with the given answer.
    dialogs.confirmLogout([&](int response) { answered = response; });
    presenter->answerLast(1000);
    EXPECT_EQ(dialogIdentifiers(), (QStringList{"showSubscriptionRequired", "showAccountExpiredWithReason",
                                                "showAccountDisabled", "showLogoutConfirmation"}));
    EXPECT_EQ(answered, 1000);
}

} // namespace
} // namespace vorlan::account::screens::testing

namespace vorlan::account::screens::testing {
namespace {

// Feeds each launch result straight into the model and checks which dialog appears, whether the
// user ends up signed in, and that the model is not left busy.
TEST_F(ScreensTest, LaunchCheckAnswers) {
    using Kind = UserAuthentication::AppLaunchCase::Kind;
    const Error failure{"api", 500, "down"};
    // The password errors share one kind and differ only in the LoginError: a failed decrypt or
    // fetch shows the password dialog, code 1046 in place of 500 asks for consent to migrate, and
    // a plain API error shows nothing.
    struct Case {
        const char *name;
        UserAuthentication::AppLaunchCase result;
        QString dialog; // catalogue dialog, or "migrateConsent" from the account layer
        bool signedIn;
    } cases[] = {
        {"user info", {Kind::UserInfoError, failure, std::nullopt}, "showUserInfoFailed", false},
        {"decrypt",
         {Kind::VpnPasswordError, std::nullopt, LoginError::unableToDecryptPassword("x")},
         "showVPNPasswordFailed",
         false},
        {"fetch",
         {Kind::VpnPasswordError, std::nullopt, LoginError::unableToFetchPassword(failure)},
         "showVPNPasswordFailed",
         false},
        {"not migrated",
         {Kind::VpnPasswordError, std::nullopt, LoginError::unableToFetchPassword({"api", 1046, ""})},
         "migrateConsent",
         false},
        {"other password error",
         {Kind::VpnPasswordError, std::nullopt, LoginError::apiError("x")},
         "",
         false},
        {"token migration", {Kind::MigrateToFAError, failure, std::nullopt}, "showImportTokenFailed", false},
        {"e-mail migration", {Kind::MigrateToEmailError, failure, std::nullopt}, "", true},
        {"authenticated", {Kind::Authenticated, std::nullopt, std::nullopt}, "", true},
        {"payment", {Kind::Payment, std::nullopt, std::nullopt}, "", true},
        {"not logged in", {Kind::NotLoggedIn, std::nullopt, std::nullopt}, "", false},
        {"invalid details", {Kind::InvalidUserDetails, std::nullopt, std::nullopt}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case that signs the user in would otherwise pass that state on to the next one, so the
        // stores and both dialog records are emptied each time.
        resetStores();
        presenter->requests.clear();
        dialogs.clear();
        LoginScreenModel model(screensEnvironment());
        model.handleLaunchResult(c.result);
        QString shown = presenter->requests.empty() ? QString() : lastRequest().identifier;
        // The consent question is recorded in `dialogs` and not by the presenter, so it has to be
        // looked up separately.
        if (dialogs.contains("migrateConsent")) shown = "migrateConsent";
        EXPECT_EQ(shown, c.dialog);
        EXPECT_EQ(makeUser()->loggedIn(), c.signedIn);
        // The model may stay busy only while the consent question is open; in the other cases it
        // must be idle.
        EXPECT_FALSE(model.requestInProcess() && !dialogs.contains("migrateConsent"));
    }
}

TEST_F(ScreensTest, CarouselAndLogoShine) {
    OnboardingCarousel carousel;
    carousel.show();
    EXPECT_EQ(carousel.currentIndex(), 0);
    EXPECT_EQ(carousel.dotColor(0), QColor(46, 99, 203));
    EXPECT_EQ(carousel.dotColor(1), QColor(172, 188, 155));
    // Called directly instead of waiting for the timer. Two steps lead from page 0 to 1 and back
    // to 0.
    carousel.autoScroll();
    EXPECT_EQ(carousel.currentIndex(), 1);
    carousel.autoScroll(); // wraps
    EXPECT_EQ(carousel.currentIndex(), 0);
    // The button names count from one, so "btnDot2" leads to index 1.
    QTest::mouseClick(ui::outlet<QPushButton>(&carousel, "btnDot2"), Qt::LeftButton);
    EXPECT_EQ(carousel.currentIndex(), 1);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers the wheel turn before it returns, so the next line already sees its
    // effect: the page must not move.
    QApplication::sendEvent(&carousel, &wheel);
    EXPECT_EQ(carousel.currentIndex(), 1);
    EXPECT_EQ(ui::outlet<QLabel>(&carousel, "label_title")->text(), "onboarding.title.one");
    carousel.startTimer();
    EXPECT_TRUE(carousel.timerActive());
    carousel.hide();

    // The light touches only the logo's own pixels and is gone at the end.
    QImage logo(100, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the left half, x from 0 to 49,
    // is painted.
    logo.fill(Qt::transparent);
    for (int x = 0; x < 50; ++x)
        for (int y = 0; y < 20; ++y)
            logo.setPixelColor(x, y, QColor(106, 63, 208));
    const QImage middle = shineImage(logo, 0.3);
    // At 0.3 the light has changed the painted pixel at x = 30, while x = 80 lies in the empty
    // half and must stay fully transparent.
    EXPECT_NE(middle.pixelColor(30, 10), logo.pixelColor(30, 10));
    EXPECT_EQ(middle.pixelColor(80, 10).alpha(), 0);
    // Images in different formats compare as unequal, so the result is converted to the logo's
    // format first.
    EXPECT_EQ(shineImage(logo, 1.0).convertToFormat(logo.format()), logo);
    EXPECT_TRUE(shineImage(QImage(), 0.5).isNull());
}

} // namespace
} // namespace vorlan::account::screens::testing
