#pragma once
// Fetches the customer profile and refreshes the stored account fields.
#include "app/account/AccountApi.h"
#include "app/foundation/User.h"

#include <memory>

namespace vorlan::account {

class ProfileModel : public std::enable_shared_from_this<ProfileModel> {
public:
    static std::shared_ptr<ProfileModel>
    make(std::shared_ptr<AccountApi> networkingManager = AccountApi::overNetworking(),
         std::shared_ptr<foundation::User> user = std::make_shared<foundation::User>());

    void fetchProfile(Completion<ProfileResponseModel> completion);
    // Account fields only; the chosen VPN account ("UserPreferences.vpnUsername")
    // is the sign-in's and the account switch's, never a refresh's.
    void saveProfile(const ProfileResponseModel &profile);

    const std::shared_ptr<foundation::User> &user() const { return user_; }

private:
    ProfileModel(std::shared_ptr<AccountApi> networkingManager, std::shared_ptr<foundation::User> user)
        : networkingManager_(std::move(networkingManager)), user_(std::move(user)) {}
    std::shared_ptr<AccountApi> networkingManager_;
    std::shared_ptr<foundation::User> user_;
};

} // namespace vorlan::account
