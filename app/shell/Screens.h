#pragma once
// The window, the splash, the routing screen and the main container.
#include "app/shell/InitialModel.h"
#include "app/shell/InitialRouting.h"
#include "app/shell/MainTab.h"
#include "app/shell/StatusMenu.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QStackedWidget>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;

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
    void setContentViewController(std::unique_ptr<QWidget> controller);
    QWidget *contentViewController() const { return content_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *content_ = nullptr;
};

// A still launch screen; 3.0 s after it is made it hands its window to the
// "LoginStoryboardID" controller.
class SplashViewController : public QWidget {
    Q_OBJECT
public:
    explicit SplashViewController(Schedule schedule = {}, QWidget *parent = nullptr);
};

// A stand-in for screens other subsystems provide later.
QWidget *makePlaceholderScreen(const QString &objectName, const QString &title, const QString &subtitle,
                               QWidget *parent = nullptr);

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
    void createStatusMenuIfNeeded();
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
    platform::ObserverToken loginToken_, stateToken_;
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
    const std::optional<UpdateInfo> &updateScreenInfo() const { return updateInfo_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<InitialModel> model_;
    std::shared_ptr<ui::AlertPresenter> alerts_;
    std::shared_ptr<foundation::PreservedPreferences> preference_;
    std::optional<UpdateInfo> updateInfo_;
    bool checkedDataStore_ = false;
    platform::ObserverToken remindToken_;
};

} // namespace vorlan::shell
