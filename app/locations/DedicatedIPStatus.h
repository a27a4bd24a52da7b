#pragma once
// Whether the user's dedicated IP is in use by another session: the backend's
// "/status/dedicated/ip" reply, and the request for it.
#include "app/api/Envelopes.h"
#include "platform/Error.h"

#include <QJsonObject>
#include <functional>
#include <optional>

namespace vorlan::api {
class Networking;
}

namespace vorlan::locations {

// CountriesModel.DedicatedIPStatusModel.
struct DedicatedIPStatusModel {
    std::optional<bool> connected; // "connected"; missing or null: absent

    static QStringList codingKeys() { return {QStringLiteral("connected")}; }
    static Result<DedicatedIPStatusModel> decode(const QJsonValue &json);
    QJsonObject toJson() const; // "connected" only when present
};

// GET of CheckDedicatedIPStatus with "vpn_username" (the stored VPN user name,
// empty when none) and "dedicated_ip", over the device parameters of its host.
// The completion runs once, on the main thread.
void fetchDedicatedIPStatus(api::Networking &networking, const QString &ip,
                            std::function<void(Result<DedicatedIPStatusModel>)> completion);

} // namespace vorlan::locations
