#pragma once
// Ends the other session of the customer's dedicated IP.
#include "app/account/AccountApi.h"
#include "app/foundation/User.h"

#include <memory>

namespace vorlan::account {

struct KillDedicatedSessionModel {
    std::shared_ptr<foundation::User> user = std::make_shared<foundation::User>();
    std::shared_ptr<AccountApi> networkingManager = AccountApi::overNetworking();

    // Success (true) for any reply content; the request's error otherwise.
    void killSession(Completion<bool> completion) const;
};

} // namespace vorlan::account
