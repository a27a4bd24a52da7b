#pragma once
// Kill-switch rules that no running app would lift: at start, rules loaded
// with no tunnel up (the app was killed, the machine restarted mid-connect)
// bring the kill-switch dialog, whose "Resume Internet" lifts them; SIGTERM
// (a desktop session ending) quits as quitting does, the rules lifted first.
#include "app/shell/VpnControl.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlan::shell {

class KillSwitchRecovery {
public:
    struct Collaborators {
        std::function<int()> vpnStatus; // the SDK's status
        // Answers whether kill-switch rules are loaded (false when that cannot be told).
        std::function<void(std::function<void(bool)>)> rulesLoaded;
        std::function<void()> showDialog;
        // The kill-switch dialog after a lift that failed twice (the helper died under it).
        std::function<void()> showLiftFailed;
        std::function<void()> disconnect;
        // Lifts the rules; `done` runs when the helper answered.
        std::function<void(std::function<void()> done)> liftRules;
        std::function<void()> quit;
        std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleOnMain;
    };

    // How long a termination waits for the helper before it quits anyway.
    static constexpr std::chrono::milliseconds kTerminateDeadline{3000};

    // The SDK's firewall manager, the catalogue's kill-switch dialog (its
    // "Try Again" dials the last connection), the main loop.
    static Collaborators standard(std::shared_ptr<VpnControl> vpn, std::shared_ptr<ui::AlertPresenter> alerts);

    // How long after the start the check waits, so a tunnel still coming up is seen.
    static constexpr std::chrono::milliseconds kStartCheckDelay{2000};

    static void reconcileAtStart(const Collaborators &c);
    // While the token lives, a lift that failed also through a fresh helper
    // brings the dialog with its way back (on the main loop).
    [[nodiscard]] static platform::ObserverToken watchFailedLifts(const Collaborators &c);
    static void terminate(const Collaborators &c);
};

// Runs `handler` on the main loop when the process receives SIGTERM (the
// signal handler only writes to a socket). Returns false when the handler
// could not be installed.
bool installTerminationHandler(QObject *parent, std::function<void()> handler);

} // namespace vorlan::shell
