#pragma once
// The routing table of the start-up screen: which tab a status selects and
// which dialog it shows. Pure, so it is tested without windows.
#include "app/shell/InitialStatus.h"

#include <optional>

namespace vorlan::shell {

enum class InitialTab : int { SignIn = 0, Main = 1, Update = 2 };

struct RoutingInput {
    InitialTab selected = InitialTab::SignIn;
    bool showDashboard = false;
    bool automaticallyCheckForUpdate = true;
    bool manuallyCheckForUpdate = false;
};

struct RoutingDecision {
    enum class Alert { None, UpToDate, UpdateAvailableWhileConnected };
    bool dismissAttachedSheet = false;
    std::optional<InitialTab> select;
    Alert alert = Alert::None;
    std::optional<UpdateInfo> fillUpdateScreen;
    bool forceUpdate = false; // the offer is a required update
    bool clearManualCheck = false;
};

RoutingDecision route(const InitialStatus &status, const RoutingInput &input);

} // namespace vorlan::shell
