/*
 * Asks the backend whether a dedicated IP is in use and converts the reply.
 * fetchDedicatedIPStatus() sends the request, and the completion gets either the decoded body or
 * the error. decode() and toJson() both keep "unknown" apart from false.
 */
#include "app/locations/DedicatedIPStatus.h"

#include "app/api/RequestFamily.h"
#include "app/foundation/User.h"

namespace vorlan::locations {

// For example, {"connected": false} gives false, {} gives an absent value, and {"connected": 1} is
// a type mismatch error.
Result<DedicatedIPStatusModel> DedicatedIPStatusModel::decode(const QJsonValue &json) {
    auto object = api::json::object(json, QStringLiteral("DedicatedIPStatusModel"));
    if (!object.ok()) return object.error();
    DedicatedIPStatusModel model;
    const QJsonValue connected = object.value().value(QStringLiteral("connected"));
    if (connected.isUndefined() || connected.isNull()) return model;
    if (!connected.isBool())
        return api::json::typeMismatch(QStringLiteral("connected"), QStringLiteral("a Boolean"));
    model.connected = connected.toBool();
    return model;
}

QJsonObject DedicatedIPStatusModel::toJson() const {
    QJsonObject object;
    // Tests presence, not the value: a stored false is still written, and an absent value gives an
    // empty object.
    if (connected) object.insert(QStringLiteral("connected"), *connected);
    return object;
}

void fetchDedicatedIPStatus(api::Networking &networking, const QString &ip,
                            std::function<void(Result<DedicatedIPStatusModel>)> completion) {
    const api::ParameterChanges parameters{
        {QStringLiteral("vpn_username"), QJsonValue(foundation::User().vpnUsername().value_or(QString()))},
        {QStringLiteral("dedicated_ip"), QJsonValue(ip)}};
    api::sendRequest<api::HttpResponseModel<DedicatedIPStatusModel>>(
        networking, api::RequestMember::DedicatedIPStatus, parameters,
        [completion = std::move(completion)](Result<api::HttpResponseModel<DedicatedIPStatusModel>> reply) {
            // An empty completion is allowed; the request is still sent and its reply dropped.
            if (!completion) return;
            if (reply.ok())
                completion(reply.value().body);
            else
                completion(reply.error());
        });
}

} // namespace vorlan::locations
