/*
 * Describes the typed requests in one table and turns a row plus the caller's parameters into a
 * URL, body and headers. prepareRequest finds the row, merges the parameters and puts them in the
 * query for GET or in the JSON body otherwise; sendRequest then hands the result to Networking.
 * The sign-in exchange also passes its reply through acceptSignInReply before the caller sees it.
 */
#include "app/api/RequestFamily.h"

#include <QJsonValue>

namespace vorlan::api {

const std::vector<RequestMemberInfo> &requestMembers() {
    using M = RequestMember;
    using E = Endpoint;
    using H = Host;
    // Rows must keep the order of the RequestMember enumerators, because requestMemberInfo uses
    // the enumerator's value as an index: KillSession is 2 and finds the third row. An enumerator
    // added without a row at the same position would shift later members onto the wrong endpoint.
    // The two closing flags are publicKeyHeader and wrappedInBody.
    static const std::vector<RequestMemberInfo> members{
        {M::Profile, "requestProfile", E::UserInfo1, HttpMethod::GET, H::FusionAuth, false, true},
        {M::ReferAFriend, "requestReferAFriend", E::ReferAFriend, HttpMethod::POST, H::DialerGateway, false,
         false},
        {M::KillSession, "requestKillSession", E::KillDedicatedIPSession, HttpMethod::POST, H::DialerGateway,
         false, true},
        {M::VPNPassword, "requestVPNPassword", E::Password, HttpMethod::GET, H::FusionAuth, true, true},
        {M::MigrateToEmail, "requestMigrateToEmail", E::MigrateToEmail, HttpMethod::POST, H::DialerGateway,
         false, false},
        {M::PortForwarding, "requestPortForwarding", E::PortForwarding, HttpMethod::GET, H::DialerGateway,
         false, false},
        {M::RatingTicket, "requestRatingTicket", E::SubmitTicket, HttpMethod::POST, H::DialerGateway, false,
         false},
        {M::CheckUpdate, "requestCheckUpdate", E::CheckUpdateMac, HttpMethod::GET, std::nullopt, false, true},
        {M::AuthToken, "requestAuthToken", E::authToken, HttpMethod::POST, H::FusionAuth, false, false},
        {M::DedicatedIPStatus, "requestDedicatedIPStatus", E::CheckDedicatedIPStatus, HttpMethod::GET,
         H::FusionAuth, false, true},
        {M::MigrateToken, "requestMigrateToken", E::MigrateToken, HttpMethod::POST, H::DialerGateway, false,
         false},
        {M::Login, "requestLogin", E::Login, HttpMethod::POST, H::DialerGateway, false, false},
        {M::SupportTicket, "requestSupportTicket", E::SubmitTicket, HttpMethod::POST, H::DialerGateway, false,
         false},
        {M::FirebaseToken, "requestFirebaseToken", E::FirebaseToken, HttpMethod::POST, H::DialerGateway,
         false, false},
    };
    return members;
}

// An enumerator past the end of the table makes at() throw. The reference stays valid because the
// table is static and constant.
const RequestMemberInfo &requestMemberInfo(RequestMember member) {
    return requestMembers().at(static_cast<size_t>(member));
}

PreparedRequest prepareRequest(Networking &networking, RequestMember member,
                               const ParameterChanges &parameters, const std::optional<QString> &publicKey) {
    const RequestMemberInfo &info = requestMemberInfo(member);
    // A row without a host role, such as CheckUpdate, ignores the caller's parameters. The api::
    // qualifier is needed because the argument hides the function of the same name.
    const QJsonObject merged =
        info.mergedFor ? api::parameters(*info.mergedFor, parameters) : deviceParameters();
    PreparedRequest prepared;
    if (info.method == HttpMethod::GET) {
        QueryItems query;
        for (auto it = merged.begin(); it != merged.end(); ++it) {
            // A number such as 5 is sent as the text 5, and a boolean as true or false.
            const QJsonValue v = it.value();
            // Every GET parameter is a text; anything else goes as its JSON text.
            query.append({it.key(), v.isString() ? v.toString() : v.toVariant().toString()});
        }
        prepared.url = networking.url(info.endpoint, query);
    } else {
        prepared.url = networking.url(info.endpoint);
        prepared.body = merged;
    }
    // A key passed for a member whose row does not ask for it is dropped, and a missing key simply
    // leaves the header out.
    if (info.publicKeyHeader && publicKey)
        prepared.headers = Headers{{QStringLiteral("x-public-key"), *publicKey}};
    return prepared;
}

// Needed because AuthenticationResponse::decode accepts a well-formed reply whatever its header
// code is. Errors from earlier stages pass through unchanged.
Result<AuthenticationResponse> acceptSignInReply(Result<AuthenticationResponse> reply) {
    if (!reply.ok()) return reply;
    const ResponseMessage &header = reply.value().header;
    if (header.code != 200 && header.code != 201)
        return Error{kVorlanErrorDomain, static_cast<int>(header.code), header.message};
    return reply;
}

void requestAuthToken(Networking &networking, const ParameterChanges &parameters,
                      std::function<void(Result<AuthenticationResponse>)> completion) {
    sendRequest<AuthenticationResponse>(networking, RequestMember::AuthToken, parameters,
                                        [completion](Result<AuthenticationResponse> reply) {
                                            completion(acceptSignInReply(std::move(reply)));
                                        });
}

// The reply type is the wrapped one to agree with wrappedInBody in this member's row. Sending does
// not consult that flag, so the two must be kept in step by hand.
void requestKillSession(Networking &networking, const ParameterChanges &parameters,
                        std::function<void(Result<HttpResponseModel<GenericReponseWithHeader>>)> completion) {
    sendRequest<HttpResponseModel<GenericReponseWithHeader>>(networking, RequestMember::KillSession,
                                                             parameters, std::move(completion));
}

} // namespace vorlan::api
