/*
 * Keeps the notification store's sign-in in step with the application's login. A login takes the
 * token from the user object if it holds one, else fetches it through the API, and passes it to
 * the store; a logout goes straight to the store's signOut. user_ is built anew on login and
 * account changes, and fetchToken reads its identifiers.
 */
#include "app/account/FirebaseService.h"

namespace vorlan::account {

FirebaseService::FirebaseService(std::shared_ptr<AccountApi> api,
                                 std::shared_ptr<NotificationStoreAuth> store, UserFactory makeUser)
    : api_(std::move(api)), store_(std::move(store)), makeUser_(std::move(makeUser)) {
    if (!makeUser_) makeUser_ = [] { return std::make_shared<foundation::User>(); };
    user_ = makeUser_();
}

std::shared_ptr<FirebaseService> FirebaseService::make(std::shared_ptr<AccountApi> api,
                                                       std::shared_ptr<NotificationStoreAuth> store,
                                                       UserFactory makeUser) {
    return std::shared_ptr<FirebaseService>(
        new FirebaseService(std::move(api), std::move(store), std::move(makeUser)));
}

void FirebaseService::loginChanged(const platform::Notification &notification) {
    const bool *signedIn = notification.objectAs<bool>();
    if (!signedIn) return;
    if (!*signedIn) {
        store_->signOut();
        return;
    }
    user_ = makeUser_();
    if (const auto cached = user_->firestoreToken()) {
        store_->signIn(*cached);
        return;
    }
    // The callback owns the service, which keeps it alive until the reply. This needs an instance
    // held by a shared_ptr, which make ensures.
    auto self = shared_from_this();
    fetchToken([self](const QString &token, bool failed) {
        if (!failed) self->store_->signIn(token);
    });
}

void FirebaseService::vpnAccountChanged(const platform::Notification &) {
    user_->setReadNotificationsFromFirestoreCache(true);
    user_ = makeUser_();
    // With no cached token the store is left as it is; no fetch starts here.
    if (const auto cached = user_->firestoreToken()) store_->signIn(*cached);
}

void FirebaseService::fetchToken(std::function<void(const QString &token, bool failed)> completion) {
    // A missing identifier is sent as an empty string.
    const api::ParameterChanges parameters{
        {QStringLiteral("uuid"), QJsonValue(user_->uuid().value_or(QString()))},
        {QStringLiteral("username"), QJsonValue(user_->vpnUsername().value_or(QString()))},
    };
    api_->fetchFirebaseToken(parameters, [completion](Result<QString> token) {
        if (token.ok())
            completion(token.value(), false);
        else
            completion(QString(), true);
    });
}

} // namespace vorlan::account
