#pragma once
// The tunnel programs the engine keeps beside the one that runs the
// connection: one started ahead and waiting for the next dial (it starts its
// openvpn and waits for a start request), and one that stopped for a redial
// and holds traffic until the next program has its start request. Lives on
// the SDK's engine thread; the programs are children of the engine.
#include "sdk/linux/LinuxSdkSettings.h"
#include "sdk/linux/engine/TunnelSession.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::sdk {

class TunnelPrograms {
public:
    TunnelPrograms(const LinuxSdkSettings &settings, QObject *parent);
    ~TunnelPrograms(); // the waiting program goes: it stops its openvpn and ends
    TunnelPrograms(const TunnelPrograms &) = delete;
    TunnelPrograms &operator=(const TunnelPrograms &) = delete;

    // How a program is started for a dial: through pkexec when not root and
    // the program has no file capabilities (unless the settings say).
    TunnelLaunch launch() const;

    // One program started ahead of the next dial, while none runs, never
    // through pkexec. `forRequest`: also when programs are not started ahead,
    // as a request comes (the program loads while the SDK plans the dial).
    void prepareWaiting(bool forRequest = false);
    // The request's program that no dial took (the attempt failed or was
    // cancelled) goes; one started ahead stays for the next dial.
    void dropRequestProgram();
    // What the next dial will likely ask for, as the latest plan began: ""
    // (OpenVPN), "wireguard", "ikev2" or "ipsec". A program launched for a
    // request starts that client while the dial is planned. One that waits
    // for the next dial starts openvpn whatever was asked: charon and
    // WireGuard make their device as they start, and a device up while
    // nothing is connected reads as a VPN up to other programs.
    void expect(const QString &protocol) { expected_ = protocol; }
    // The waiting program, when it still waits and was started the way this
    // dial would start one; nullptr otherwise.
    TunnelSession *takeWaiting(const TunnelLaunch &wanted);
    qint64 waitingPid() const { return waiting_ ? waiting_->pid() : 0; }
    // The application is ending: the waiting program goes now and no other follows.
    void stopWaiting();

    // `holding` stopped for a redial and holds traffic, or died and its
    // watchdog keeps what it left: kept until the next program has its
    // start request, or no redial follows.
    void hold(TunnelSession *holding);
    // The next program took the hold over with its start request.
    void handOverHold();
    // No redial follows: traffic goes its way again at once.
    void releaseHold();

private:
    // A holder told what follows goes once its program (or watchdog) has it.
    static void letGo(TunnelSession *holder);

    QObject *parent_;
    QString program_, pkexecPath_;
    QStringList launcherPrefix_;
    std::optional<bool> elevate_;
    bool ahead_ = false;
    QString expected_;
    QString waitingClient_; // what the waiting program was told to start
    TunnelSession *waiting_ = nullptr; // started ahead, no start request yet
    TunnelSession *holder_ = nullptr;  // stopped for a redial, holding traffic for the next
};

} // namespace vorlan::sdk
