/*
 * Asks the account API for the customer profile and copies the reply into the stored user before
 * the caller hears of it; a failed request leaves the user as it was.
 */
#include "app/account/ProfileModel.h"

namespace vorlan::account {

using foundation::User;

std::shared_ptr<ProfileModel> ProfileModel::make(std::shared_ptr<AccountApi> networkingManager,
                                                 std::shared_ptr<User> user) {
    // std::make_shared could not reach the private constructor, hence the plain new.
    return std::shared_ptr<ProfileModel>(new ProfileModel(std::move(networkingManager), std::move(user)));
}

void ProfileModel::fetchProfile(Completion<ProfileResponseModel> completion) {
    auto self = shared_from_this();
    networkingManager_->fetchProfile([self, completion](Result<ProfileResponseModel> profile) {
        if (profile.ok()) self->saveProfile(profile.value());
        completion(std::move(profile));
    });
}

void ProfileModel::saveProfile(const ProfileResponseModel &p) {
    User &user = *user_;
    user.setEmail(p.email);
    user.setUsername(p.vpnUsername);
    // A status text this version does not know keeps the stored status rather
    // than marking a paying customer inactive.
    if (auto status = foundation::userStatusFromRawValue(p.status)) user.setStatus(*status);
    user.setSignUpDate(p.signupDate);
    user.setBillingCycle(p.billingCycle);
    user.setExpiryDate(p.expiryDate);
    user.setBillingPlan(p.billingPlan);
    user.setClientType(
        foundation::clientTypeFromRawValue(p.clientType.toLower()).value_or(User::ClientType::Empty));
    // Only an explicit 0 clears the grace period: a missing value sets it, while a missing trial
    // value below means no trial.
    user.setGracePeriod(!(p.gracePeriod && *p.gracePeriod == 0));
    user.setGraceDaysRemaining(p.graceDaysRemaining.value_or(0));
    user.setTrial(p.trial && *p.trial == 1);
}

} // namespace vorlan::account
