#pragma once
// Connecting to the user's dedicated IP from a list: the protocol check, the
// backend's in-use status, the offer to end the other session, then the
// connect. Every step that cannot go on tells the user why.
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/model/Server.h"
#include "app/locations/DedicatedIPStatus.h"

#include <functional>

namespace vorlan::locations {

struct DedicatedIPSteps {
    std::function<void(const QString &ip, std::function<void(Result<DedicatedIPStatusModel>)>)> fetchStatus;
    std::function<void(std::function<void(Result<bool>)>)> killSession;
    std::function<void(const inventory::ServerPtr &)> connect;
};

// With automatic protocol off and IPSec or WireGuard selected, the user first
// confirms the protocol notice. Then the status: in use elsewhere → the in-use
// dialog, whose first button ends the other session and, when that worked,
// connects; not in use → connect. A failed status check or a failed session
// end shows an error and connects nothing.
void runDedicatedIPChecks(const inventory::ServerPtr &server,
                          const foundation::PreservedPreferences &preference, DedicatedIPSteps steps);

} // namespace vorlan::locations
