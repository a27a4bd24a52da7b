/*
 * Maps a status and the screen's current state to a RoutingDecision, which the caller has to carry
 * out. It keeps no state, and fields left at their defaults ask for no change.
 */
#include "app/shell/InitialRouting.h"

namespace vorlan::shell {

RoutingDecision route(const InitialStatus &status, const RoutingInput &input) {
    RoutingDecision decision;
    // While the update screen shows, only its own remind-later action leaves it.
    if (input.selected == InitialTab::Update) {
        // No tab is selected, so the screen stays: AppUptoDate arriving here closes the sheet but
        // raises no alert and leaves the manual-check flag alone.
        decision.dismissAttachedSheet = true;
        return decision;
    }
    switch (status.kind) {
    case InitialStatus::LoggedIn:
        decision.select = input.showDashboard ? InitialTab::Main : InitialTab::SignIn;
        break;
    case InitialStatus::LoggedOut:
        decision.select = InitialTab::SignIn;
        break;
    case InitialStatus::AppUptoDate:
        decision.clearManualCheck = true;
        decision.dismissAttachedSheet = true;
        decision.alert = RoutingDecision::Alert::UpToDate;
        break;
    case InitialStatus::ForceUpdateAvailableAndConnected:
        decision.dismissAttachedSheet = true;
        decision.alert = RoutingDecision::Alert::UpdateAvailableWhileConnected;
        break;
    case InitialStatus::UpdateAvailable:
    case InitialStatus::ForceUpdateAvailable:
        decision.dismissAttachedSheet = true;
        decision.fillUpdateScreen = status.info;
        // A required update is shown as required.
        decision.forceUpdate = status.kind == InitialStatus::ForceUpdateAvailable;
        // With both flags false the update screen is still filled but not selected, so the current
        // tab stays.
        if (input.automaticallyCheckForUpdate || input.manuallyCheckForUpdate)
            decision.select = InitialTab::Update;
        break;
    }
    return decision;
}

} // namespace vorlan::shell
