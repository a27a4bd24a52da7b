/*
 * Deals with kill-switch rules that outlast their tunnel: a delayed check at start shows a dialog,
 * a failed lift shows another, and termination lifts the rules before quitting. The steps work
 * only through the Collaborators callbacks, which standard() binds to the real firewall, dialogs
 * and main loop. SIGTERM reaches ordinary code through a socket pair, because little may be done
 * inside a signal handler; the handler given to installTerminationHandler runs from the event
 * loop.
 */
#include "app/shell/KillSwitchRecovery.h"

#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/AlertEnvironment.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "sdk/KyrelManager.h"
#include "sdk/firewall/FirewallManager.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::shell {

// The callbacks capture the shared pointers by value, so the VPN control and the presenter live as
// long as any copy of the result.
KillSwitchRecovery::Collaborators KillSwitchRecovery::standard(std::shared_ptr<VpnControl> vpn,
                                                              std::shared_ptr<ui::AlertPresenter> alerts) {
    Collaborators c;
    c.vpnStatus = [vpn] { return vpn ? vpn->currentStatus() : int(sdk::StatusInvalid); };
    c.rulesLoaded = [](std::function<void(bool)> done) {
        // A failed query counts as not loaded, so an error brings up no dialog.
        sdk::FirewallManager::shared().isAnyFirewallEnabled(
            [done](Result<bool> loaded) { done(loaded && loaded.value()); });
    };
    // The dialog saying why the block holds; its "Try Again" dials the last
    // connection (no connection of this run is there to retry).
    const auto show = [vpn, alerts](const char *messageKey) {
        ui::AlertEnvironment environment = ui::AlertEnvironment::current();
        environment.reconnectVPN = [vpn, defaults = environment.defaults] {
            // Read when the button is pressed, not when the dialog is built. Without a stored
            // connection or its server, nothing is dialled.
            const auto last = defaults ? vorlan::vpn::storedLastConnection(*defaults()) : std::nullopt;
            if (vpn && last && last->server) vpn->connect(*last, [](std::optional<Error>) {});
        };
        ui::Alert(alerts, environment)
            .showKillSwitchUnableToConnect(nullptr, {}, analytics::EventTracker::makeDefault(),
                                           foundation::localized(messageKey));
    };
    // Found at start: nothing failed to connect, the app stopped while the block held.
    c.showDialog = [show] { show("alert.iks.app.stopped.message"); };
    c.showLiftFailed = [show] { show("alert.iks.lift.failed.message"); };
    c.disconnect = [vpn] {
        if (vpn) vpn->disconnect();
    };
    c.liftRules = [](std::function<void()> done) {
        sdk::FirewallManager::shared().disableFirewall([done](Status result) {
            if (!result)
                qWarning("[Shell] kill switch not lifted: %s", qUtf8Printable(result.error().message));
            // Called after a failure too; terminate waits for this answer and would otherwise sit
            // until its deadline.
            done();
        });
    };
    c.quit = [] { QCoreApplication::exit(0); };
    c.scheduleOnMain = [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
    return c;
}

void KillSwitchRecovery::reconcileAtStart(const Collaborators &c) {
    if (!c.rulesLoaded) return;
    if (c.scheduleOnMain) {
        // The copy has no scheduler, so the delayed second call goes on to the check instead of
        // scheduling itself again.
        Collaborators now = c;
        now.scheduleOnMain = nullptr;
        c.scheduleOnMain(kStartCheckDelay, [now] { reconcileAtStart(now); });
        return;
    }
    const auto status = c.vpnStatus;
    const auto show = c.showDialog;
    // The status is read when the firewall answers, not when the question is asked, so a tunnel
    // that began connecting in between suppresses the dialog.
    c.rulesLoaded([status, show](bool loaded) {
        // A tunnel on its way or up is protected by them; anything else is
        // blocked with nobody to say why.
        if (!loaded || (status && sdk::isBusyStatus(status()))) return;
        qInfo("[Shell] kill-switch rules are loaded but no tunnel is up: asking the user");
        if (show) show();
    });
}

platform::ObserverToken KillSwitchRecovery::watchFailedLifts(const Collaborators &c) {
    return platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kKillSwitchLiftFailed),
        [show = c.showLiftFailed](const platform::Notification &) {
            if (show) show();
        },
        platform::DispatchQueue::main());
}

// Ends a busy connection, then asks for the rules to be lifted and quits on the answer or at the
// deadline. With no liftRules it quits at once.
void KillSwitchRecovery::terminate(const Collaborators &c) {
    qInfo("[Shell] terminating: disconnecting and lifting the kill switch");
    if (c.vpnStatus && c.disconnect && sdk::isBusyStatus(c.vpnStatus())) c.disconnect();
    // Once: whichever comes first, the helper's answer or the deadline.
    auto quit = std::make_shared<std::function<void()>>(c.quit);
    auto once = [quit] {
        // If the helper answers after 500 ms, that call quits and the timer at 3000 ms finds the
        // function empty. It is cleared before it runs, so a nested call cannot quit twice.
        if (!*quit) return;
        auto run = std::move(*quit);
        *quit = nullptr;
        run();
    };
    // Armed before the lift is requested, so a helper that never answers cannot hold up the exit.
    if (c.scheduleOnMain) c.scheduleOnMain(kTerminateDeadline, once);
    if (c.liftRules)
        c.liftRules(once);
    else
        once();
}

namespace {
int signalPipe[2] = {-1, -1};

// May interrupt the program at any point, so it sticks to write(), which POSIX allows in a signal
// handler; allocating, logging or calling Qt here could deadlock.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

bool installTerminationHandler(QObject *parent, std::function<void()> handler) {
    // The pair is created once per process and reused by a later call. It must exist before
    // sigaction below, since the signal handler writes to it.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("[Shell] no termination handler: socketpair failed");
        return false;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [handler = std::move(handler)] {
        char byte;
        // Takes one byte per activation; if more are waiting, the notifier fires again.
        if (::read(signalPipe[0], &byte, 1) == 1 && handler) handler();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        qWarning("[Shell] no termination handler: sigaction failed");
        return false;
    }
    return true;
}

} // namespace vorlan::shell
