#pragma once
// Undoes what the tunnel program put in place when it dies without undoing it
// itself (SIGKILL, a crash, the out-of-memory killer), so a machine is never
// left without its network by a tunnel that is gone. A process forked before
// the program starts any thread, sharing its control channel but reading it
// only once the program is dead.
//
// The program arms it once it may have something in place (from its start
// request on, with the addresses its client's services need) and disarms it
// on every clean exit. Dying armed, the program leaves its block to the
// watchdog, which keeps it for the tunnel that may follow, the client's
// services let through, until the client says: "handOver" (the next tunnel
// took it over) ends the watchdog leaving it; "release" or "stop", or the
// client's end (its side of the channel closes: it was killed too, or quit)
// undo everything.
#include <QStringList>
#include <functional>

namespace vorlan::tunnel {

class TunnelWatchdog {
public:
    struct Actions {
        std::function<void(const QStringList &pass)> letThrough; // the block stays for a redial
        std::function<void()> undo;                              // nothing is held
    };

    // Forks the watchdog beside the program; `controlFd` is the program's
    // end of its channel. `actions` run in the watchdog. False when it could
    // not be started: the program then runs without one.
    bool start(int controlFd, std::function<Actions()> actions);
    void arm(const QStringList &pass);
    void disarm();

private:
    void tell(const QByteArray &line);
    int link_ = -1;
};

} // namespace vorlan::tunnel
