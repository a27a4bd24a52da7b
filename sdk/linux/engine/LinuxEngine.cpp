/*
 * Turns the application's requests into phase changes around one running tunnel program, and that
 * program's callbacks into reports through the manager. A stop goes through stopSession, which
 * parks what follows in afterStop_ until sessionEnded runs it; a redial parks begin there.
 * startSession numbers each program with generation_, and callbacks or replies carrying an older
 * number are not acted on. On a redial or a drop the ended program is kept to hold traffic until
 * the next start request takes over or the hold is released. finishDisconnection brings a stop, a
 * cancel or a drop back to Idle.
 */
#include "sdk/linux/engine/LinuxEngine.h"

#include "platform/NotificationCenter.h"
#include "sdk/DnsProtection.h"
#include "sdk/linux/LinuxKyrelManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

namespace vorlan::sdk {

LinuxEngine::LinuxEngine(LinuxKyrelManager &manager, LinuxSdkSettings settings)
    : manager_(manager), settings_(std::move(settings)), ikev2_(settings_.strongSwanFolder),
      ipsec_(settings_.strongSwanFolder),
      inventory_(settings_.inventoryURL, settings_.inventoryCaPem, settings_.resolveHost,
                 settings_.inventoryLifetime, this),
      programs_(settings_, this) {
    trafficTimer_.setInterval(int(settings_.trafficInterval.count()));
    QObject::connect(&trafficTimer_, &QTimer::timeout, this, [this] { reportTraffic(); });
    pausedPoll_.setInterval(int(settings_.pausedPollInterval.count()));
    QObject::connect(&pausedPoll_, &QTimer::timeout, this, [this] { pollWhilePaused(); });
    startDeadline_.setSingleShot(true);
    QObject::connect(&startDeadline_, &QTimer::timeout, this, [this] { startOverran(); });
    // A dial may begin before this delay is over; prepareWaitingTunnel does nothing while a
    // session exists.
    if (settings_.tunnelAhead)
        QTimer::singleShot(settings_.tunnelAheadDelay, this, [this] { prepareWaitingTunnel(); });
}

// The hold and the running program go first, while the members their callbacks touch still exist.
LinuxEngine::~LinuxEngine() {
    programs_.releaseHold();
    delete session_;
    // programs_, the last member, then deletes the waiting program: its
    // channel closes, and it stops its openvpn and ends.
}

// A refusal goes to errorBlock and changes no state. "accepted" means just that the request was
// taken, and is queued before the old connection is stopped or the new attempt begins.
void LinuxEngine::connect(const KyrelProperties &properties, KyrelManager::ConnectCompletion completion,
                          KyrelManager::ErrorBlock errorBlock) {
    auto refuse = [&](int code, const QString &message) {
        manager_.onCallbackQueue([errorBlock, e = kyrelError(code, message)] {
            if (errorBlock) errorBlock(e);
        });
    };
    // attemptUnderWay_ covers the gap between two servers, when the phase can be Stopping although
    // the attempt goes on.
    if (phase_ == Phase::Connecting || attemptUnderWay_)
        return refuse(KyrelErrorCode::kAlreadyConnecting, "A connection is on its way.");
    const bool active = phase_ == Phase::Connected || phase_ == Phase::Paused;
    if (active && lastProperties_ && sameTarget(*lastProperties_, properties))
        return refuse(KyrelErrorCode::kAlreadyConnected, "Already connected to this location.");
    if (!manager_.credential())
        return refuse(KyrelErrorCode::kNoCredential, "No VPN credentials have been set.");
    manager_.onCallbackQueue([completion] {
        if (completion) completion(QStringLiteral("accepted"));
    });
    reconnecting_ = false;
    // A request made while a plain disconnect is still stopping replaces that disconnect's
    // afterStop_. The end is then reported once, as type 2, and the new attempt follows.
    if (active || phase_ == Phase::Stopping)
        stopSession(
            [this, properties] {
                finishDisconnection(/*type*/ 2, false, false);
                begin(properties);
            },
            /*redial*/ true);
    else
        begin(properties);
}

void LinuxEngine::disconnect() {
    if (phase_ == Phase::Connecting || attemptUnderWay_) return cancel();
    // Between the application's retries: none follows now.
    if (phase_ == Phase::Idle) programs_.releaseHold();
    if (phase_ != Phase::Connected && phase_ != Phase::Paused) return;
    stopSession([this] { finishDisconnection(1, true, false); });
}

void LinuxEngine::cancel() {
    if (phase_ == Phase::Connected || phase_ == Phase::Paused || phase_ == Phase::Idle) return disconnect();
    if (phase_ != Phase::Connecting && !attemptUnderWay_) return;
    ++attemptId_; // answers of the abandoned attempt are ignored
    // The stop has already been asked for, so just its continuation is replaced: the next server
    // is not dialled and the end is reported as cancelled.
    if (phase_ == Phase::Stopping) {
        // Between two servers: end once the failed one has stopped.
        afterStop_ = [this] { finishDisconnection(1, false, true); };
        return;
    }
    stopSession([this] { finishDisconnection(1, false, true); });
}

void LinuxEngine::reconnect() {
    if (!lastProperties_ || phase_ == Phase::Connecting || phase_ == Phase::Stopping || attemptUnderWay_)
        return;
    // Copied into the continuation, which may run much later, so the redial does not depend on
    // what lastProperties_ holds by then.
    const KyrelProperties properties = *lastProperties_;
    reconnecting_ = true;
    if (phase_ == Phase::Connected || phase_ == Phase::Paused)
        stopSession(
            [this, properties] {
                finishDisconnection(2, false, false);
                begin(properties);
            },
            /*redial*/ true);
    else
        begin(properties);
}

void LinuxEngine::endReconnectHold() {
    // Once a dial is under way the hold is left alone: startSession hands it over with the new
    // program's start request, and releasing it earlier would open a gap.
    if (phase_ == Phase::Idle && !attemptUnderWay_) programs_.releaseHold();
}

// Asks the tunnel to pause and enters Paused once it has agreed. The completion gets an error for
// an unknown length, a missing connection, a refusal, or a session that ended meanwhile. For 300
// seconds the message is {"action":"PAUSE","time":300}.
void LinuxEngine::pause(int timer, std::function<void(std::optional<Error>)> completion) {
    const int seconds = LinuxKyrelManager::pauseSeconds(timer);
    if (phase_ != Phase::Connected || !session_ || seconds <= 0)
        return complete(completion,
                        kyrelError(KyrelErrorCode::kNotConnected,
                                   seconds <= 0 ? QStringLiteral("Unknown pause length.")
                                                : QStringLiteral("There is no connection to pause.")));
    manager_.setStatus(StatusPausing);
    const QByteArray message =
        QJsonDocument(QJsonObject{{"action", "PAUSE"}, {"time", seconds}}).toJson(QJsonDocument::Compact);
    const quint64 generation = generation_;
    session_->sendAppMessage(message, [this, completion, generation](std::optional<QByteArray> reply) {
        // Both checks are needed: a stop under way has changed the phase but raises the generation
        // later, when the program has ended, while a new session can be Connected again under
        // another generation.
        if (generation != generation_ || phase_ != Phase::Connected)
            return complete(completion, notConnected());
        if (reply && reply->startsWith("success|")) {
            phase_ = Phase::Paused;
            manager_.setStatus(StatusPaused);
            manager_.reportStateChange(StatePaused);
            manager_.callDelegate([this](KyrelManagerDelegate &d) { d.kyrelManagerDidPaused(manager_); });
            pausedPoll_.start();
            return complete(completion, std::nullopt);
        }
        // The phase never left Connected, so just the status shown as pausing has to be put back.
        manager_.setStatus(StatusConnected);
        complete(completion, kyrelError(KyrelErrorCode::kConnectionFailed,
                                        QStringLiteral("The tunnel did not pause: %1")
                                            .arg(QString::fromUtf8(reply.value_or("no answer")))));
    });
}

// The reply and the poll may both find the tunnel resumed. markResumed ignores the second, so the
// change is reported once and this completion still gets its success.
void LinuxEngine::resume(std::function<void(std::optional<Error>)> completion) {
    if (phase_ != Phase::Paused || !session_)
        return complete(completion,
                        kyrelError(KyrelErrorCode::kNotConnected, "The connection is not paused."));
    const quint64 generation = generation_;
    session_->sendAppMessage(
        R"({"action":"RESUME"})", [this, completion, generation](std::optional<QByteArray> reply) {
            if (generation != generation_) return complete(completion, notConnected());
            if (reply && reply->startsWith("success|")) {
                markResumed();
                return complete(completion, std::nullopt);
            }
            complete(completion, kyrelError(KyrelErrorCode::kConnectionFailed,
                                            QStringLiteral("The tunnel did not resume: %1")
                                                .arg(QString::fromUtf8(reply.value_or("no answer")))));
        });
}

void LinuxEngine::fetchConnected(std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    // This refusal is answered directly, within the call, and not through the callback queue.
    if ((phase_ != Phase::Connected && phase_ != Phase::Paused) || !current_) return done(notConnected());
    inventory_.client().fetchConnected(current_->server.datacenter.ip.value_or(QString()), std::move(done));
}

// Decides whether a connect request would lead to the connection already there. The kind of target
// and the protocol text must match, then the one field that kind uses; a missing value compares as
// a default one.
bool LinuxEngine::sameTarget(const KyrelProperties &a, const KyrelProperties &b) {
    if (a.target() != b.target()) return false;
    // The same place over another protocol is a new connection (a protocol change re-dials).
    const auto text = [](const KyrelProperties &p) {
        // Automatic selection gives an empty text, so a request for "UDP" differs from an
        // automatic one even when the running connection happens to use UDP.
        return p.protocol() ? p.protocol()->protocol : QString();
    };
    if (text(a) != text(b)) return false;
    switch (a.target()) {
    case KyrelProperties::Target::Country:
        return a.country().value_or(KyrelCountry{}).country == b.country().value_or(KyrelCountry{}).country;
    case KyrelProperties::Target::City:
        return a.city().value_or(KyrelCity{}).cityId == b.city().value_or(KyrelCity{}).cityId;
    // The order counts: hosts A, B and hosts B, A are different targets.
    case KyrelProperties::Target::DedicatedHosts: {
        QStringList x, y;
        for (const auto &h : a.dedicatedHosts())
            x << h.ip;
        for (const auto &h : b.dedicatedHosts())
            y << h.ip;
        return x == y;
    }
    case KyrelProperties::Target::SmartConnect:
        return true;
    }
    return false;
}

Error LinuxEngine::notConnected() {
    return kyrelError(KyrelErrorCode::kNotConnected, "There is no connection.");
}

void LinuxEngine::complete(const std::function<void(std::optional<Error>)> &completion,
                           std::optional<Error> error) {
    manager_.onCallbackQueue([completion, error] {
        if (completion) completion(error);
    });
}

// `fresh`: a program started for this dial, not the one waiting.
void LinuxEngine::startSession(const QVariantMap &providerConfiguration, bool fresh) {
    // Raised before the old session is deleted below, so whatever that one still reports no longer
    // matches.
    const quint64 generation = ++generation_;
    TunnelSession::Callbacks callbacks;
    callbacks.startCompleted = [this, generation](std::optional<TunnelFailure> failure) {
        if (generation == generation_) startCompleted(failure);
    };
    callbacks.reasserting = [this, generation](bool on) {
        if (generation == generation_) reasserting(on);
    };
    callbacks.dnsProtection = [this, generation](bool isProtected, const QString &reason) {
        if (generation != generation_) return;
        if (!isProtected)
            qWarning("[KyrelSDK] the tunnel's DNS servers are not in place: %s", qPrintable(reason));
        manager_.onCallbackQueue([isProtected] {
            platform::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kDNSProtectionNotification), isProtected);
        });
    };
    // Keeps the reason just for now; the phase changes when the program's end is reported.
    callbacks.cancelled = [this, generation](TunnelFailure failure) {
        if (generation == generation_) dropError_ = failure.error;
    };
    callbacks.ended = [this, generation] {
        if (generation == generation_) sessionEnded();
    };
    callbacks.holding = [this, generation] {
        if (generation == generation_) sessionHolding();
    };
    delete session_;
    session_ = fresh ? nullptr : programs_.takeWaiting(programs_.launch());
    // A waiting program can die just as it is taken: then one is started
    // for the dial instead.
    retryFresh_.reset();
    if (session_) {
        session_->setCallbacks(std::move(callbacks));
        // Set for a program taken from waiting and left empty for a fresh one. sessionEnded can
        // therefore repeat the dial once with a fresh program, and a second death counts as a
        // failed dial.
        retryFresh_ = providerConfiguration;
    } else {
        session_ = new TunnelSession(programs_.launch(), std::move(callbacks), this);
    }
    // The tunnel answers within its time-out; one that does not is given
    // up here, so the failure is reported in time whatever the program does.
    dialTimeout_ =
        providerConfiguration.value(QStringLiteral("openvpnTimeout"), settings_.openvpnTimeoutSeconds)
            .toInt();
    // In milliseconds: a time-out of 20 seconds with a grace of 3000 gives 20 * 1000 + 3000 =
    // 23000, so the tunnel's own time-out comes first.
    startDeadline_.start(int(dialTimeout_ * 1000 + settings_.startGrace.count()));
    QString why;
    session_->setHoldPass(inventory_.holdPass());
    if (!session_->start(providerConfiguration, &why)) {
        startDeadline_.stop();
        session_->deleteLater();
        session_ = nullptr;
        lastError_ = kyrelError(KyrelErrorCode::kTunnelProgram, why);
        return failAttempt(*lastError_); // another server would not help
    }
    // The new program takes over the hold with its start request.
    programs_.handOverHold();
}

// The program stopped for a redial and holds traffic: kept until the
// next program has its start request, or no redial follows.
void LinuxEngine::sessionHolding() {
    // session_ is emptied before sessionEnded runs, and the program is passed along so that it is
    // neither held twice nor deleted.
    TunnelSession *holding = std::exchange(session_, nullptr);
    programs_.hold(holding);
    sessionEnded(holding);
}

void LinuxEngine::reasserting(bool on) {
    // A change reported while paused or stopping must not overwrite the status of that phase.
    if (phase_ != Phase::Connected) return;
    manager_.setStatus(on ? StatusConnecting : StatusConnected);
    manager_.reportStateChange(on ? StateReconnecting : StateConnected);
    // The tunnel is up but lost its server: nothing reaches the internet
    // until it is back.
    if (on)
        manager_.callDelegate([&manager = manager_, details = details_](KyrelManagerDelegate &d) {
            d.kyrelManagerOnUnableToAccessInternet(manager, details);
        });
    else
        // Back: the app must hear it as it hears a fresh connection, or it
        // goes on showing the outage while traffic flows.
        manager_.callDelegate(
            [details = details_](KyrelManagerDelegate &d) { d.kyrelManagerDidConnect(details); });
}

void LinuxEngine::markResumed() {
    // Stopped before the phase check, so the poll ends even when the phase has already moved on.
    pausedPoll_.stop();
    if (phase_ != Phase::Paused) return;
    phase_ = Phase::Connected;
    manager_.setStatus(StatusConnected);
    manager_.reportStateChange(StateConnected);
}

void LinuxEngine::pollWhilePaused() {
    if (phase_ != Phase::Paused || !session_) return pausedPoll_.stop();
    const quint64 generation = generation_;
    session_->sendAppMessage(R"({"action":"VPNSTATUS"})",
                             [this, generation](std::optional<QByteArray> reply) {
                                 // The tunnel resumed on its own when its pause ran out.
                                 if (generation == generation_ && reply && *reply == "success|connected")
                                     markResumed();
                             });
}

void LinuxEngine::reportTraffic() {
    if (!session_ || (phase_ != Phase::Connected && phase_ != Phase::Paused)) return;
    if (const auto counts = traffic_.read(session_->pid(), session_->device()))
        manager_.reportPackets(counts->received, counts->sent);
}

// Stops the running program (if any) and runs `then` once it has ended
// (or, for a `redial`, holds traffic for the next one).
void LinuxEngine::stopSession(std::function<void()> then, bool redial) {
    // With no running program `then` runs within this call; otherwise sessionEnded runs it later.
    // The timers stop in both cases, so no deadline or traffic report fires for a connection being
    // taken down.
    startDeadline_.stop();
    trafficTimer_.stop();
    pausedPoll_.stop();
    if (!session_ || !session_->running()) {
        if (session_) {
            session_->deleteLater();
            session_ = nullptr;
        }
        // sessionEnded does not run on this path, so the generation is raised here to make the old
        // session's late replies stale.
        ++generation_;
        prepareWaitingTunnel();
        return then();
    }
    phase_ = Phase::Stopping;
    stoppingForRedial_ = redial;
    afterStop_ = std::move(then);
    session_->stop(5000, redial);
}

// `holding`: the program that stopped and holds, not deleted here.
void LinuxEngine::sessionEnded(TunnelSession *holding) {
    TunnelSession *ended = holding ? holding : std::exchange(session_, nullptr);
    // A program that died (not one that stopped as asked) leaves its block to
    // its watchdog, which keeps it until told whether a redial follows.
    if (ended && !holding) {
        // Only a stop with no redial to follow lets the program go. deleteLater is used because
        // this can run from the program's own callback.
        if (phase_ == Phase::Stopping && !stoppingForRedial_)
            ended->deleteLater();
        else
            programs_.hold(ended);
    }
    inventory_.client().forgetConnections();
    ++generation_;
    // Comes before the phase handling: the attempt stays in Connecting, and startSession sets a
    // new deadline for the fresh program.
    if (auto configuration = std::exchange(retryFresh_, std::nullopt);
        configuration && phase_ == Phase::Connecting)
        return startSession(*configuration, /*fresh*/ true);
    prepareWaitingTunnel();
    startDeadline_.stop();
    trafficTimer_.stop();
    pausedPoll_.stop();
    switch (phase_) {
    case Phase::Stopping:
        // Emptied before it is called, because the continuation may begin an attempt or a stop
        // that sets afterStop_ again.
        if (auto then = std::exchange(afterStop_, nullptr)) then();
        return;
    case Phase::Connecting: {
        // The last three log lines: of 10 lines mid(7) keeps three, and of 2 lines the start is
        // held at 0, which keeps both.
        const QStringList tail =
            ended ? ended->recentLog().mid(std::max<qsizetype>(0, ended->recentLog().size() - 3))
                  : QStringList{};
        lastError_ =
            kyrelError(KyrelErrorCode::kTunnelProgram,
                       QStringLiteral("The tunnel program ended: %1").arg(tail.join(QLatin1String(" / "))));
        return redialOrFail();
    }
    case Phase::Connected:
    case Phase::Paused: {
        finishDisconnection(0, false, false); // a drop
        // The delegate redials from its callback, or nothing follows and
        // the hold goes.
        const QPointer<LinuxEngine> engine(this);
        // Queued behind the disconnect report, then sent back to the engine's thread, where the
        // phase may be read. A redial begun by then has left Idle or set attemptUnderWay_, and its
        // hold stays. QPointer covers an engine deleted in between.
        manager_.onCallbackQueue([engine] {
            if (!engine) return;
            QMetaObject::invokeMethod(engine, [engine] {
                if (engine && engine->phase_ == Phase::Idle && !engine->attemptUnderWay_)
                    engine->programs_.releaseHold();
            });
        });
        return;
    }
    case Phase::Idle:
        return;
    }
}

// Type 0 is a drop, 1 an end that was asked for, 2 a connection making way for another. Types 0
// and 2 leave the hold in place, since a redial may follow.
void LinuxEngine::finishDisconnection(qint64 type, bool manual, bool cancelled) {
    if (type == 1) programs_.releaseHold(); // asked for: nothing is held
    if (cancelled) programs_.dropRequestProgram();
    phase_ = Phase::Idle;
    attemptUnderWay_ = false;
    details_.disconnectionType = type;
    details_.isDisconnectedManually = manual;
    details_.isCancelled = cancelled;
    // Seconds since connecting, or since the attempt began if it never connected; 1500 ms gives
    // 1.5. The clock is invalidated afterwards, or a later attempt that never connects would count
    // from this connection.
    details_.timeElapsedSinceConnect =
        connectedClock_.isValid() ? connectedClock_.elapsed() / 1000.0 : attemptClock_.elapsed() / 1000.0;
    connectedClock_.invalidate();
    dropError_.reset();
    // The details are stored before the state change and the delegate call, so a listener that
    // reads them from the manager finds this disconnection's values.
    manager_.setConnectionDetails(details_);
    manager_.setConnectedTime(std::nullopt);
    manager_.setStatus(StatusDisconnected);
    manager_.reportStateChange(StateDisconnected);
    manager_.callDelegate(
        [details = details_](KyrelManagerDelegate &d) { d.kyrelManagerDidDisconnect(details); });
}

} // namespace vorlan::sdk
