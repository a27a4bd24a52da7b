/*
 * Asks the API to end a dedicated session, naming the customer by VPN user name, or by an empty
 * string without one.
 */
#include "app/account/KillDedicatedSessionModel.h"

namespace vorlan::account {

void KillDedicatedSessionModel::killSession(Completion<bool> completion) const {
    const api::ParameterChanges parameters{
        {QStringLiteral("vpn_username"), QJsonValue(user->vpnUsername().value_or(QString()))}};
    networkingManager->killDedicatedSession(parameters, std::move(completion));
}

} // namespace vorlan::account
