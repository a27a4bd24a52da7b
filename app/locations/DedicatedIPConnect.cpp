/*
 * Runs the checks that come before connecting to a dedicated IP, as a chain of callbacks.
 * runDedicatedIPChecks() may first put up a protocol notice, then checkStatus() asks for the
 * status and either connects or offers to end the other session. The caller supplies the status,
 * kill and connect steps as functions. A missing step ends the run there with no dialog.
 */
#include "app/locations/DedicatedIPConnect.h"

#include "app/foundation/Localized.h"
#include "app/ui/Alert.h"

namespace vorlan::locations {

namespace {

// Server and steps are captured by value in each callback, because a reply or a button press may
// come after this function has returned.
void checkStatus(const inventory::ServerPtr &server, const DedicatedIPSteps &steps) {
    if (!steps.fetchStatus) return;
    steps.fetchStatus(server->ip, [server, steps](Result<DedicatedIPStatusModel> status) {
        if (!status.ok()) {
            qWarning("[Locations] dedicated IP status check failed: %s %d",
                     qUtf8Printable(status.error().domain), status.error().code);
            ui::Alert().showError(foundation::localized("dedicated.ip.status.failed.title"),
                                  foundation::localized("dedicated.ip.status.failed.message"));
            return;
        }
        // An absent "connected" counts as not in use, so an empty reply object leads straight to
        // connecting.
        if (!status.value().connected.value_or(false)) {
            if (steps.connect) steps.connect(server);
            return;
        }
        ui::Alert().showDedicatedIPInUse([server, steps] {
            if (!steps.killSession) return;
            steps.killSession([server, steps](Result<bool> killed) {
                // Connecting while the other session still holds the IP would
                // only fail later, with a less helpful message.
                if (!killed.ok()) {
                    qWarning("[Locations] ending the dedicated IP's other session failed: %s %d",
                             qUtf8Printable(killed.error().domain), killed.error().code);
                    ui::Alert().showError(foundation::localized("dedicated.ip.kill.failed.title"),
                                          foundation::localized("dedicated.ip.kill.failed.message"));
                    return;
                }
                // Reached on any successful result; the bool inside it is not looked at.
                if (steps.connect) steps.connect(server);
            });
        });
    });
}

} // namespace

void runDedicatedIPChecks(const inventory::ServerPtr &server,
                          const foundation::PreservedPreferences &preference, DedicatedIPSteps steps) {
    if (!server) return;
    const foundation::VPNProtocol selected = preference.selectedProtocol();
    // The notice depends on a protocol picked by hand: with automatic on, a stored WireGuard
    // choice goes straight to the status check.
    if (!preference.automaticProtocol() &&
        (selected == foundation::VPNProtocol::IPSec || selected == foundation::VPNProtocol::WireGuard)) {
        ui::Alert().showDedicatedProtocolNotSupported(preference,
                                                      [server, steps] { checkStatus(server, steps); });
        return;
    }
    checkStatus(server, steps);
}

} // namespace vorlan::locations
