/*
 * Converts the pair of hosts to and from a JSON object under the same two keys, so a written
 * record reads back equal; unknown keys are ignored on reading.
 */
#include "app/api/records/Domain.h"

namespace vorlan::api {

QJsonObject toJson(const Domain &domain) {
    return QJsonObject{{"authTokenUrl", domain.authTokenUrl}, {"servicesUrl", domain.servicesUrl}};
}

std::optional<Domain> domainFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue auth = object.value("authTokenUrl");
    const QJsonValue services = object.value("servicesUrl");
    // A missing key reads as an undefined value, which is not a string, so it fails here just like
    // null or a number.
    if (!auth.isString() || !services.isString()) return std::nullopt;
    return Domain{auth.toString(), services.toString()};
}

} // namespace vorlan::api
