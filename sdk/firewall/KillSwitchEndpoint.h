#pragma once
// A host the kill switch lets through, as the SDK's interface names it (the
// firewall manager's endpoint lists, the delegate's inventory endpoints). The
// rules themselves come from the kill-switch library (killswitch/).
#include "killswitch/KillSwitchRules.h"

namespace vorlan::sdk {

using killswitch::KillSwitchEndpoint;

} // namespace vorlan::sdk
