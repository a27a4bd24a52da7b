/*
 * Forwards the account operations to the API client and hands each outcome to the caller's
 * completion. Replies come in two shapes: some are decoded inside an HttpResponseModel envelope
 * and reduced to their body before done runs, others are decoded straight into the record the
 * caller wants. Errors from the client reach done unchanged either way. The only state kept
 * between calls is which client to use.
 */
#include "app/account/AccountApi.h"

#include "app/api/Envelopes.h"
#include "app/api/Networking.h"
#include "app/api/RequestFamily.h"

namespace vorlan::account {

namespace {

// Adapts a completion for T to the enveloped reply: success moves the body out, which is fine
// because reply is the lambda's own parameter, and failure passes the error on. The lambda holds
// only done, so the API object need not be alive when the reply arrives.
template <class T> Completion<api::HttpResponseModel<T>> unwrapBody(Completion<T> done) {
    return [done](Result<api::HttpResponseModel<T>> reply) {
        if (reply.ok())
            done(std::move(reply.value().body));
        else
            done(reply.error());
    };
}

class NetworkingAccountApi : public AccountApi {
public:
    // The client is borrowed, not owned: a non-null pointer must stay valid for as long as
    // requests are made through this object.
    explicit NetworkingAccountApi(api::Networking *networking) : networking_(networking) {}

    void exchangeCode(const api::ParameterChanges &parameters,
                      Completion<api::AuthenticationResponse> done) override {
        api::requestAuthToken(net(), parameters, std::move(done));
    }
    void fetchProfile(Completion<ProfileResponseModel> done) override {
        api::sendRequest<api::HttpResponseModel<ProfileResponseModel>>(net(), api::RequestMember::Profile, {},
                                                                       unwrapBody(std::move(done)));
    }
    void fetchPassword(const QString &vpnUsername, const QString &publicKeyHeader, const QString &requestId,
                       Completion<PasswordResponseModel> done) override {
        const api::ParameterChanges parameters{
            {QStringLiteral("username"), QJsonValue(vpnUsername)},
            {QStringLiteral("device_type"), QJsonValue(QStringLiteral("mac"))},
            {QStringLiteral("request_id"), QJsonValue(requestId)}};
        // The public key travels as a separate argument after the completion, not among the
        // parameters.
        api::sendRequest<api::HttpResponseModel<PasswordResponseModel>>(
            net(), api::RequestMember::VPNPassword, parameters, unwrapBody(std::move(done)), publicKeyHeader);
    }
    void migrateToken(const api::ParameterChanges &parameters,
                      Completion<MigrateTokenResponseModel> done) override {
        api::sendRequest<MigrateTokenResponseModel>(net(), api::RequestMember::MigrateToken, parameters,
                                                    std::move(done));
    }
    void migrateToEmail(const api::ParameterChanges &parameters,
                        Completion<MigrateToEmailResponseModel> done) override {
        api::sendRequest<MigrateToEmailResponseModel>(net(), api::RequestMember::MigrateToEmail, parameters,
                                                      std::move(done));
    }
    void killDedicatedSession(const api::ParameterChanges &parameters, Completion<bool> done) override {
        // The reply's body is dropped: success is reported as true and failure as an error. False
        // is never delivered, so callers must test ok() rather than the value.
        api::requestKillSession(net(), parameters,
                                [done](Result<api::HttpResponseModel<api::GenericReponseWithHeader>> reply) {
                                    if (reply.ok())
                                        done(true);
                                    else
                                        done(reply.error());
                                });
    }
    void checkUpdate(Completion<CheckUpdateVersionModel> done) override {
        api::sendRequest<api::HttpResponseModel<CheckUpdateVersionModel>>(
            net(), api::RequestMember::CheckUpdate, {}, unwrapBody(std::move(done)));
    }

    void fetchFirebaseToken(const api::ParameterChanges &parameters, Completion<QString> done) override {
        api::sendRequest<FirebaseToken>(net(), api::RequestMember::FirebaseToken, parameters,
                                        [done](Result<FirebaseToken> reply) {
                                            if (reply.ok())
                                                done(reply.value().token);
                                            else
                                                done(reply.error());
                                        });
    }

private:
    // Resolved for each request, so with a null pointer the shared client is first touched when an
    // operation is called, not when the object is built.
    api::Networking &net() { return networking_ ? *networking_ : api::Networking::shared(); }
    api::Networking *networking_;
};

} // namespace

std::shared_ptr<AccountApi> AccountApi::overNetworking(api::Networking *networking) {
    return std::make_shared<NetworkingAccountApi>(networking);
}

} // namespace vorlan::account
