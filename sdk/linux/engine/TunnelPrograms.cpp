#include "sdk/linux/engine/TunnelPrograms.h"

#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace vorlan::sdk {

namespace {

bool hasFileCapabilities(const QString &program) {
    return ::getxattr(program.toLocal8Bit().constData(), "security.capability", nullptr, 0) > 0;
}

} // namespace

TunnelPrograms::TunnelPrograms(const LinuxSdkSettings &settings, QObject *parent)
    : parent_(parent), program_(settings.tunnelProgram), pkexecPath_(settings.pkexecPath),
      launcherPrefix_(settings.launcherPrefix), elevate_(settings.elevate), ahead_(settings.tunnelAhead) {}

TunnelPrograms::~TunnelPrograms() {
    delete waiting_; // closes its channel: it stops its openvpn and ends
}

TunnelLaunch TunnelPrograms::launch() const {
    TunnelLaunch l{program_, launcherPrefix_};
    const bool elevate = elevate_.value_or(::geteuid() != 0 && !hasFileCapabilities(program_));
    if (elevate) l.prefix.prepend(pkexecPath_);
    return l;
}

void TunnelPrograms::prepareWaiting(bool forRequest) {
    if ((!ahead_ && !forRequest) || waiting_) return;
    const TunnelLaunch l = launch();
    if (l.prefix.contains(pkexecPath_)) return;
    auto *waiting = new TunnelSession(l, {}, parent_);
    TunnelSession::Callbacks callbacks;
    callbacks.ended = [this, waiting] {
        // Gone before it was used: the next dial starts one itself.
        if (waiting_ != waiting) return;
        waiting_ = nullptr;
        waiting->deleteLater();
    };
    waiting->setCallbacks(std::move(callbacks));
    QString why;
    const QString client = forRequest ? expected_ : QString();
    if (!waiting->launch(client, &why)) {
        delete waiting; // the dial starts its own and reports why
        return;
    }
    waitingClient_ = client;
    waiting_ = waiting;
}

void TunnelPrograms::dropRequestProgram() {
    // Closing its channel ends it. One that stays for the next dial has openvpn started, as one
    // started to wait has (charon's or WireGuard's device up while nothing is connected).
    if (!ahead_ || !waitingClient_.isEmpty()) delete std::exchange(waiting_, nullptr);
}

TunnelSession *TunnelPrograms::takeWaiting(const TunnelLaunch &wanted) {
    TunnelSession *waiting = std::exchange(waiting_, nullptr);
    if (!waiting) return nullptr;
    if (waiting->launchedWith() == wanted && waiting->waiting()) return waiting;
    delete waiting;
    return nullptr;
}

void TunnelPrograms::stopWaiting() {
    ahead_ = false;
    delete std::exchange(waiting_, nullptr);
    releaseHold(); // no redial follows the application's end
}

void TunnelPrograms::hold(TunnelSession *holding) {
    // One hold at a time: an older holder's is this one's now.
    if (TunnelSession *older = std::exchange(holder_, nullptr)) {
        older->handOver();
        letGo(older);
    }
    holder_ = holding;
    TunnelSession::Callbacks callbacks;
    // A holder that dies stays one: its watchdog keeps the block and
    // listens on its channel.
    callbacks.ended = [this, holding] {
        if (holder_ != holding) holding->deleteLater();
    };
    holding->setCallbacks(std::move(callbacks));
}

void TunnelPrograms::handOverHold() {
    if (TunnelSession *holder = std::exchange(holder_, nullptr)) {
        holder->handOver();
        letGo(holder);
    }
}

void TunnelPrograms::releaseHold() {
    if (TunnelSession *holder = std::exchange(holder_, nullptr)) {
        holder->release();
        letGo(holder);
    }
}

void TunnelPrograms::letGo(TunnelSession *holder) {
    // A running one ends on its own (and is deleted then); a dead one's
    // watchdog has read the word before its channel closes.
    if (!holder->running()) holder->deleteLater();
}

} // namespace vorlan::sdk
