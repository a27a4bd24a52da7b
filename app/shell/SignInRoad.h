#pragma once
// The web sign-in as the running application completes it until the account
// screens take over: the button opens the login page, the "dalvex" redirect
// (handed over by a second start or the scheme handler) is exchanged, the one
// account's VPN password fetched and the sign-in completed.
#include "app/account/LoginModel.h"
#include "app/ui/AlertPresenter.h"

#include <QObject>
#include <functional>
#include <memory>

namespace vorlan::shell {

class SignInRoad : public QObject,
                   public account::LoginModelDelegate,
                   public std::enable_shared_from_this<SignInRoad> {
    Q_OBJECT
public:
    using AuthenticationFactory = std::function<std::shared_ptr<account::UserAuthentication>()>;
    // Installs itself as the OAuth service's redirect handler.
    static std::shared_ptr<SignInRoad> install(std::shared_ptr<ui::AlertPresenter> alerts,
                                               AuthenticationFactory makeAuthentication = {});
    ~SignInRoad() override;

    // Opens the login page; false when the browser could not be started.
    bool start();
    void redirectArrived(const QUrl &redirect);
    bool inProcess() const { return inProcess_; }

    void updateRequest(bool inProcess) override;
    void showAccountSelection() override;
    void signInFailed(const account::LoginError &error) override;

signals:
    void busyChanged(bool inProcess);

private:
    SignInRoad(std::shared_ptr<ui::AlertPresenter> alerts, AuthenticationFactory makeAuthentication);
    void fail(const QString &message);
    std::shared_ptr<ui::AlertPresenter> alerts_;
    AuthenticationFactory makeAuthentication_;
    std::shared_ptr<account::LoginModel> model_;
    bool inProcess_ = false;
};

} // namespace vorlan::shell
