#pragma once
// The sign-in screen's model: remembered credentials, what follows a web
// sign-in (one account: its VPN password; several: the account choice), and
// the migrate-to-e-mail consent. Talks to the network only through its
// UserAuthentication.
#include "app/account/UserAuthentication.h"

#include <memory>
#include <optional>

namespace vorlan::account {

class LoginModelDelegate {
public:
    virtual ~LoginModelDelegate() = default;
    virtual void updateRequest(bool inProcess) = 0;
    virtual void showAccountSelection() = 0;
    // The sign-in did not complete (the VPN password could not be fetched).
    virtual void signInFailed(const LoginError &error) = 0;
};

class LoginModel : public std::enable_shared_from_this<LoginModel> {
public:
    static std::shared_ptr<LoginModel> make(std::shared_ptr<UserAuthentication> userAuthentication);
    // The reply of the user-name sign-in check (decoded in AccountReplies).
    using LoginAPIResponseModel = account::LoginAPIResponseModel;

    bool showPassword = false;
    std::optional<QString> username;
    std::optional<QString> password;
    std::weak_ptr<LoginModelDelegate> delegate;

    void loadRememberedCredentials();
    void routeAuthenticationCase(const UserAuthentication::AuthenticationCase &authenticationCase);
    void askMigrationConsent(std::shared_ptr<foundation::User> user,
                             std::shared_ptr<UserAuthentication> userAuthentication);

    const std::shared_ptr<UserAuthentication> &userAuthentication() const { return userAuthentication_; }

private:
    explicit LoginModel(std::shared_ptr<UserAuthentication> userAuthentication)
        : userAuthentication_(std::move(userAuthentication)) {}
    void setBusy(bool busy);
    void passwordResult(const LoginResult<QString> &result);
    std::shared_ptr<UserAuthentication> userAuthentication_;
};

} // namespace vorlan::account
