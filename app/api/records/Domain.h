#pragma once
// The API base-URL record stored under "AppPreference.activeDomain".
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace vorlan::api {

struct Domain {
    QString authTokenUrl; // "authTokenUrl": host of the authentication service
    QString servicesUrl;  // "servicesUrl": host of the services gateway
    bool operator==(const Domain &) const = default;
};

QJsonObject toJson(const Domain &domain);
// Both keys are required texts; anything else gives no value.
std::optional<Domain> domainFromJson(const QJsonValue &json);

} // namespace vorlan::api
