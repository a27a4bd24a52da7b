#pragma once
// The typed requests features send, and the calling convention they share:
// parameters merged over the device parameters, GET parameters in the query,
// POST parameters in the JSON body.
#include "app/api/Networking.h"
#include "app/api/SignInModels.h"

#include <vector>

namespace vorlan::api {

enum class RequestMember {
    Profile,
    ReferAFriend,
    KillSession,
    VPNPassword,
    MigrateToEmail,
    PortForwarding,
    RatingTicket,
    CheckUpdate,
    AuthToken,
    DedicatedIPStatus,
    MigrateToken,
    Login,
    SupportTicket,
    FirebaseToken,
};

struct RequestMemberInfo {
    RequestMember member;
    const char *name; // "requestProfile", …
    Endpoint endpoint;
    HttpMethod method;
    // Host role the parameters are merged for; none = device parameters alone.
    std::optional<Host> mergedFor;
    bool publicKeyHeader; // "x-public-key"
    // The reply is wrapped as {"body": …} (HttpResponseModel).
    bool wrappedInBody;
};

const std::vector<RequestMemberInfo> &requestMembers();
const RequestMemberInfo &requestMemberInfo(RequestMember member);

// URL and body of one member call, built by the calling convention.
struct PreparedRequest {
    QUrl url;
    std::optional<QJsonObject> body;
    std::optional<Headers> headers;
};
PreparedRequest prepareRequest(Networking &networking, RequestMember member,
                               const ParameterChanges &parameters,
                               const std::optional<QString> &publicKey = std::nullopt);

// Sends one member with reply type T (the feature's model; wrapped members
// take HttpResponseModel<Model>).
template <ReplyModel T>
void sendRequest(Networking &networking, RequestMember member, const ParameterChanges &parameters,
                 std::function<void(Result<T>)> completion,
                 const std::optional<QString> &publicKey = std::nullopt) {
    const RequestMemberInfo &info = requestMemberInfo(member);
    PreparedRequest prepared = prepareRequest(networking, member, parameters, publicKey);
    networking.request<T>(prepared.url, info.endpoint, info.method, prepared.body, prepared.headers,
                          std::move(completion));
}

// The authorization-code exchange. A reply whose header is not 200 or 201 is
// a failure carrying that code and message, never an empty session.
void requestAuthToken(Networking &networking, const ParameterChanges &parameters,
                      std::function<void(Result<AuthenticationResponse>)> completion);
Result<AuthenticationResponse> acceptSignInReply(Result<AuthenticationResponse> reply);

// The dedicated-IP kill-session request.
void requestKillSession(Networking &networking, const ParameterChanges &parameters,
                        std::function<void(Result<HttpResponseModel<GenericReponseWithHeader>>)> completion);

} // namespace vorlan::api
