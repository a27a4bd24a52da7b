#pragma once
// Custom-token sign-in to the notification store, driven by the sign-in and
// account-change notifications. By design nothing in the application creates
// one; FirebaseAuth (FirebaseAuth.h) is the store it signs in to.
#include "app/account/AccountApi.h"
#include "app/foundation/User.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <memory>

namespace vorlan::account {

// The store's authentication service (sign in with a custom token, sign out);
// results are not examined.
class NotificationStoreAuth {
public:
    virtual ~NotificationStoreAuth() = default;
    virtual void signIn(const QString &customToken) = 0;
    virtual void signOut() = 0;
};

class FirebaseService : public std::enable_shared_from_this<FirebaseService> {
public:
    using UserFactory = std::function<std::shared_ptr<foundation::User>()>;
    static std::shared_ptr<FirebaseService> make(std::shared_ptr<AccountApi> api,
                                                 std::shared_ptr<NotificationStoreAuth> store,
                                                 UserFactory makeUser = {});

    // "UserPreferences.LoggedInChanged": true signs in, false signs out, anything else is ignored.
    void loginChanged(const platform::Notification &notification);
    void vpnAccountChanged(const platform::Notification &notification);
    void fetchToken(std::function<void(const QString &token, bool failed)> completion);

private:
    FirebaseService(std::shared_ptr<AccountApi> api, std::shared_ptr<NotificationStoreAuth> store,
                    UserFactory makeUser);
    std::shared_ptr<AccountApi> api_;
    std::shared_ptr<NotificationStoreAuth> store_;
    UserFactory makeUser_;
    std::shared_ptr<foundation::User> user_;
};

} // namespace vorlan::account
