#pragma once
// The sign-in screen's logic, headless: the intro face, the web sign-in
// through the OAuth service (system browser + "dalvex" redirect), the launch
// check of a user already signed in, the account choice and the failure
// dialogs. The view binds its controls to the properties below.
#include "app/account/LoginModel.h"
#include "app/account/screens/AccountScreensEnvironment.h"

#include <QObject>
#include <QUrl>
#include <memory>

namespace vorlan::account::screens {

class LoginScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool requestInProcess READ requestInProcess NOTIFY requestInProcessChanged)
    Q_PROPERTY(bool enableAuthentication READ enableAuthentication NOTIFY requestInProcessChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY loginEnabledChanged)
    Q_PROPERTY(bool activityVisible READ activityVisible NOTIFY activityVisibleChanged)
    Q_PROPERTY(bool loginViewShown READ loginViewShown NOTIFY loginViewShownChanged)
    // The login page to open by hand when no browser could be started; empty otherwise.
    Q_PROPERTY(QString noBrowserAddress READ noBrowserAddress NOTIFY noBrowserAddressChanged)

public:
    static constexpr int kIntroMilliseconds = 3000;
    static constexpr int kPanelAfterCheckMilliseconds = 1000;

    explicit LoginScreenModel(
        AccountScreensEnvironment environment = AccountScreensEnvironment::makeDefault(),
        QObject *parent = nullptr);
    ~LoginScreenModel() override;

    bool requestInProcess() const { return requestInProcess_; }
    bool enableAuthentication() const { return !requestInProcess_; }
    bool loginEnabled() const { return loginEnabled_; }
    bool activityVisible() const { return activityVisible_; }
    bool loginViewShown() const { return loginViewShown_; }
    QString noBrowserAddress() const { return noBrowserAddress_; }

    // The screen has loaded: the intro face ends after kIntroMilliseconds.
    void viewDidLoad();
    void finishIntro();
    void showLoginView();

    // Actions. A tag of 0 on the sign-in control opens the account page.
    void loginClicked(int tag = 1);
    void signUpClicked();
    void contactSupport();
    // The user came back from the browser without a redirect (closed the
    // page): the sign-in button works again, nothing else changes.
    void browserReturned();
    // The redirect the browser handed over (through the OAuth service).
    void redirectArrived(const QUrl &redirect);

    void runLaunchCheck(std::shared_ptr<foundation::User> user,
                        std::shared_ptr<UserAuthentication> userAuthentication);
    // The launch check's answer: a dialog, the completed sign-in, or nothing.
    void handleLaunchResult(const UserAuthentication::AppLaunchCase &result);

    // The account chooser's answers.
    void didSelectAccount(const VPNAccount &account);
    void didCancelAccountSelection();

    const std::shared_ptr<LoginModel> &model() const { return model_; }
    bool signInPending() const { return signInPending_; }
    const AccountScreensEnvironment &environment() const { return env_; }

signals:
    void requestInProcessChanged();
    void loginEnabledChanged();
    void activityVisibleChanged();
    void loginViewShownChanged();
    void noBrowserAddressChanged();
    // The view presents the account-selection sheet.
    void accountSelectionRequested();

private:
    class Delegate;
    void setRequestInProcess(bool value);
    void setLoginEnabled(bool value);
    void setActivityVisible(bool value);
    void setNoBrowserAddress(const QString &value);
    void handleAuthenticationResult(const UserAuthentication::AuthenticationCase &result, int tag);
    void handleAccountPasswordResult(const LoginResult<QString> &result, const VPNAccount &account);
    void showPasswordFailure(const LoginError &error, std::function<void()> retry);
    void signInFailed(const LoginError &error);
    void checkAgain();

    AccountScreensEnvironment env_;
    std::shared_ptr<LoginModel> model_;
    std::shared_ptr<Delegate> delegate_;
    bool requestInProcess_ = false;
    bool loginEnabled_ = true;
    bool activityVisible_ = false;
    bool loginViewShown_ = false;
    bool signInPending_ = false;
    QString noBrowserAddress_;
    int pendingTag_ = 1;
};

} // namespace vorlan::account::screens
