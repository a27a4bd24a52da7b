#pragma once
// The operator's operations the account layer calls, behind one interface so
// that decision tables can run against a scripted fake. The real one sends
// them through the shared API client (completions on the main thread).
#include "app/account/AccountReplies.h"
#include "app/api/DeviceParameters.h"
#include "app/api/SignInModels.h"

#include <functional>
#include <memory>

namespace vorlan::api {
class Networking;
}

namespace vorlan::account {

template <class T> using Completion = std::function<void(Result<T>)>;

class AccountApi {
public:
    virtual ~AccountApi() = default;
    // "/auth/token": parameters merged over the identity role's device parameters.
    virtual void exchangeCode(const api::ParameterChanges &parameters,
                              Completion<api::AuthenticationResponse> done) = 0;
    virtual void fetchProfile(Completion<ProfileResponseModel> done) = 0;
    // publicKeyHeader: the "x-public-key" value (Base64 of the PEM text);
    // requestId: sent as "request_id", the reply must carry it back.
    virtual void fetchPassword(const QString &vpnUsername, const QString &publicKeyHeader,
                               const QString &requestId, Completion<PasswordResponseModel> done) = 0;
    virtual void migrateToken(const api::ParameterChanges &parameters,
                              Completion<MigrateTokenResponseModel> done) = 0;
    virtual void migrateToEmail(const api::ParameterChanges &parameters,
                                Completion<MigrateToEmailResponseModel> done) = 0;
    virtual void killDedicatedSession(const api::ParameterChanges &parameters, Completion<bool> done) = 0;
    virtual void checkUpdate(Completion<CheckUpdateVersionModel> done) = 0;
    // "/user/firestoretoken/v3": the custom token of the notification store.
    virtual void fetchFirebaseToken(const api::ParameterChanges &parameters, Completion<QString> done) = 0;

    // Over Networking::shared() unless given another client.
    static std::shared_ptr<AccountApi> overNetworking(api::Networking *networking = nullptr);
};

} // namespace vorlan::account
