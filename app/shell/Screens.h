#pragma once
// The window, the splash, the routing screen and the main container.
#include "app/account/records/AccountRecords.h"
#include "app/shell/InitialModel.h"
#include "app/shell/InitialRouting.h"
#include "app/shell/MainTab.h"
#include "app/shell/StatusMenu.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;

class QMenuBar;

namespace vorlan::shell {

class NotificationBarController;
class TabsViewController;
class DashboardViewController;

inline constexpr const char *kMainStoryboard = "Main";
inline constexpr const char *kLoginStoryboardID = "LoginStoryboardID";
inline constexpr int kContentWidth = 750;
inline constexpr int kContentHeight = 500;

using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// The application's one window; its content is one controller at a time.
// Closing it hides it (the tray item brings it back).
class MainWindowController : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowController(QWidget *parent = nullptr);
    ~MainWindowController() override;
    void setContentViewController(std::unique_ptr<QWidget> controller);
    // Keeps the window's position under `name` across runs: restored now
    // when it lies on a screen, stored whenever the window hides or goes.
    void setFrameAutosaveName(const QString &name, std::shared_ptr<platform::UserDefaults> defaults);
    QWidget *contentViewController() const { return content_; }
    // Hiding needs a way back: while `trayShown` answers false (signed out,
    // or no tray in this session) closing asks to quit instead.
    void setCloseWithoutTray(std::function<bool()> trayShown, std::function<void()> quit);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void saveFrame() const;
    bool placed_ = false; // shown once: its position means something
    QWidget *content_ = nullptr;
    QString autosaveName_;
    std::shared_ptr<platform::UserDefaults> autosaveDefaults_;
    std::function<bool()> trayShown_;
    std::function<void()> quit_;
};

// A still launch screen; 3.0 s after it is made it hands its window to the
// "LoginStoryboardID" controller.
class SplashViewController : public QWidget {
    Q_OBJECT
public:
    explicit SplashViewController(Schedule schedule = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A stand-in for screens other subsystems provide later.
QWidget *makePlaceholderScreen(const QString &objectName, const QString &title, const QString &subtitle,
                               QWidget *parent = nullptr);

// The first screen after a sign-in: a user's first sign-in in test group B
// (1) without a usable last connection starts on Locations; every other
// sign-in on the Dashboard.
MainTab firstTabAfterSignIn(bool firstLogin, int userTestGroup, bool usableLastConnection);

// What the first-sign-in choice reads and reports; unset, every sign-in
// opens the Dashboard.
struct SignInRouting {
    std::function<bool()> isFirstLogin; // true once per VPN user (records the asking)
    std::function<int()> userTestGroup; // 0 "GroupA", 1 "GroupB"
    std::function<bool()> usableLastConnection;
    std::function<void(const QString &userType)> trackActivation; // "app_test_activation_time"
};

// The main container: sidebar, notification bar and the screens; owns the
// tray item from its first appearance or a sign-in until a sign-out.
class AppMainViewController : public QWidget {
    Q_OBJECT
public:
    using StatusMenuFactory = std::function<std::unique_ptr<StatusMenu>()>;
    explicit AppMainViewController(StatusMenuFactory makeStatusMenu, QWidget *parent = nullptr);
    ~AppMainViewController() override;

    TabsViewController *tabsController() const { return tabs_; }
    DashboardViewController *dashboardController() const { return dashboard_; }
    NotificationBarController *notificationBar() const { return bar_; }
    StatusMenu *statusMenu() const { return statusMenu_.get(); }
    // The window's menus, filled from the tray item's model while it exists.
    QMenuBar *menuBar() const { return menuBar_; }
    void createStatusMenuIfNeeded();
    void setSignInRouting(SignInRouting routing) { signInRouting_ = std::move(routing); }
    // Asked on every appearance: whether what each protocol needs is in place.
    void setReadinessCheck(std::function<void()> check) { readinessCheck_ = std::move(check); }
    void signedIn();
    void menuClick();
    bool sideMenuOpen() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    StatusMenuFactory makeStatusMenu_;
    TabsViewController *tabs_ = nullptr;
    DashboardViewController *dashboard_ = nullptr;
    NotificationBarController *bar_ = nullptr;
    std::unique_ptr<StatusMenu> statusMenu_;
    QMenuBar *menuBar_ = nullptr;
    SignInRouting signInRouting_;
    std::function<void()> readinessCheck_;
    platform::ObserverToken loginToken_, stateToken_;
    bool menuOpening_ = true;                    // where the side menu is, or is going
    QPointer<QPropertyAnimation> menuAnimation_; // the one under way
};

// The start-up routing screen: sign-in (0), main (1), update (2).
class InitialViewController : public QStackedWidget {
    Q_OBJECT
public:
    InitialViewController(std::unique_ptr<InitialModel> model, std::unique_ptr<QWidget> signIn,
                          std::unique_ptr<QWidget> main, std::unique_ptr<QWidget> update,
                          std::shared_ptr<ui::AlertPresenter> alerts,
                          std::shared_ptr<foundation::PreservedPreferences> preference,
                          QWidget *parent = nullptr);
    ~InitialViewController() override;

    InitialModel &model() { return *model_; }
    void route(const InitialStatus &status);
    // Data-store check; shows the upgrade alert when the user was signed out.
    void checkDataStoreOnFirstAppearance();
    // "ShowVPNAccountsNotification": the account chooser, unless connected.
    void switchAccount();
    // The chooser's answer: the chosen account's password, then the profile.
    void didSelectAccount(const account::VPNAccount &account);
    const std::optional<UpdateInfo> &updateScreenInfo() const { return updateInfo_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<InitialModel> model_;
    std::shared_ptr<ui::AlertPresenter> alerts_;
    std::shared_ptr<foundation::PreservedPreferences> preference_;
    std::optional<UpdateInfo> updateInfo_;
    bool checkedDataStore_ = false;
    platform::ObserverToken remindToken_, accountsToken_;
};

} // namespace vorlan::shell
