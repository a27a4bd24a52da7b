#include "sdk/linux/LinuxKyrelManager.h"

#include "killswitch/KillSwitchRules.h"
#include "platform/NotificationCenter.h"
#include "sdk/DnsProtection.h"
#include "sdk/linux/TrafficCounters.h"
#include "sdk/linux/TunnelSession.h"
#include "sdk/linux/dialplan/DialPlan.h"
#include "sdk/linux/ikev2/Ikev2Session.h"
#include "sdk/linux/inventory/InventoryStore.h"
#include "sdk/linux/openvpn/OpenVPNSession.h"
#include "sdk/linux/wireguard/WireGuardSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <mutex>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorlan::sdk {

namespace {

bool hasFileCapabilities(const QString &program) {
    return ::getxattr(program.toLocal8Bit().constData(), "security.capability", nullptr, 0) > 0;
}

} // namespace

// Everything that dials, measures and fetches; only ever touched on the engine thread.
class LinuxEngine : public QObject {
public:
    LinuxEngine(LinuxKyrelManager &manager, LinuxSdkSettings settings)
        : manager_(manager), settings_(std::move(settings)),
          inventory_(settings_.inventoryURL, settings_.inventoryCaPem, settings_.resolveHost,
                     settings_.inventoryLifetime, this) {
        trafficTimer_.setInterval(int(settings_.trafficInterval.count()));
        QObject::connect(&trafficTimer_, &QTimer::timeout, this, [this] { reportTraffic(); });
        pausedPoll_.setInterval(int(settings_.pausedPollInterval.count()));
        QObject::connect(&pausedPoll_, &QTimer::timeout, this, [this] { pollWhilePaused(); });
        startDeadline_.setSingleShot(true);
        QObject::connect(&startDeadline_, &QTimer::timeout, this, [this] { startOverran(); });
        if (settings_.tunnelAhead)
            QTimer::singleShot(settings_.tunnelAheadDelay, this, [this] { prepareWaitingTunnel(); });
    }
    ~LinuxEngine() override {
        releaseHold();
        delete session_;
        delete waiting_; // closes its channel: it stops its openvpn and ends
    }

    qint64 waitingTunnelPid() const { return waiting_ ? waiting_->pid() : 0; }

    // The application is ending: the waiting program goes now and no other follows.
    void stopWaitingTunnel() {
        settings_.tunnelAhead = false;
        delete std::exchange(waiting_, nullptr);
        releaseHold(); // no redial follows the application's end
    }

    // --- connection ---

    void connect(const KyrelProperties &properties, KyrelManager::ConnectCompletion completion,
                 KyrelManager::ErrorBlock errorBlock) {
        auto refuse = [&](int code, const QString &message) {
            manager_.onCallbackQueue([errorBlock, e = kyrelError(code, message)] {
                if (errorBlock) errorBlock(e);
            });
        };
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

    void disconnect() {
        if (phase_ == Phase::Connecting || attemptUnderWay_) return cancel();
        if (phase_ != Phase::Connected && phase_ != Phase::Paused) return;
        stopSession([this] { finishDisconnection(1, true, false); });
    }

    void cancel() {
        if (phase_ == Phase::Connected || phase_ == Phase::Paused) return disconnect();
        if (phase_ != Phase::Connecting && !attemptUnderWay_) return;
        ++attemptId_; // answers of the abandoned attempt are ignored
        if (phase_ == Phase::Stopping) {
            // Between two servers: end once the failed one has stopped.
            afterStop_ = [this] { finishDisconnection(1, false, true); };
            return;
        }
        stopSession([this] { finishDisconnection(1, false, true); });
    }

    void reconnect() {
        if (!lastProperties_ || phase_ == Phase::Connecting || phase_ == Phase::Stopping || attemptUnderWay_)
            return;
        const KyrelProperties properties = *lastProperties_;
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

    void pause(int timer, std::function<void(std::optional<Error>)> completion) {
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
            manager_.setStatus(StatusConnected);
            complete(completion, kyrelError(KyrelErrorCode::kConnectionFailed,
                                            QStringLiteral("The tunnel did not pause: %1")
                                                .arg(QString::fromUtf8(reply.value_or("no answer")))));
        });
    }

    void resume(std::function<void(std::optional<Error>)> completion) {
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

    InventoryStore &inventory() { return inventory_; }

    void fetchConnected(std::function<void(Result<std::optional<KyrelLocation>>)> done) {
        if ((phase_ != Phase::Connected && phase_ != Phase::Paused) || !current_) return done(notConnected());
        inventory_.client().fetchConnected(current_->server.datacenter.ip.value_or(QString()), std::move(done));
    }

private:
    enum class Phase { Idle, Connecting, Connected, Paused, Stopping };

    static bool sameTarget(const KyrelProperties &a, const KyrelProperties &b) {
        if (a.target() != b.target()) return false;
        // The same place over another protocol is a new connection (a protocol change re-dials).
        const auto text = [](const KyrelProperties &p) {
            return p.protocol() ? p.protocol()->protocol : QString();
        };
        if (text(a) != text(b)) return false;
        switch (a.target()) {
        case KyrelProperties::Target::Country:
            return a.country().value_or(KyrelCountry{}).country ==
                   b.country().value_or(KyrelCountry{}).country;
        case KyrelProperties::Target::City:
            return a.city().value_or(KyrelCity{}).cityId == b.city().value_or(KyrelCity{}).cityId;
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

    static Error notConnected() {
        return kyrelError(KyrelErrorCode::kNotConnected, "There is no connection.");
    }

    void complete(const std::function<void(std::optional<Error>)> &completion, std::optional<Error> error) {
        manager_.onCallbackQueue([completion, error] {
            if (completion) completion(error);
        });
    }

    // --- the attempt ---

    void begin(const KyrelProperties &properties) {
        const quint64 id = ++attemptId_;
        attemptUnderWay_ = true;
        lastProperties_ = properties;
        phase_ = Phase::Connecting;
        steps_.clear();
        nextStep_ = 0;
        lastError_.reset();
        current_.reset();
        details_ = KyrelConnectionDetails{};
        details_.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        details_.connectionMethod = QStringLiteral("OpenVPN");
        attemptClock_.start();
        manager_.setConnectionDetails(details_);
        manager_.setStatus(StatusConnecting);
        manager_.reportStateChange(StateConnecting);
        manager_.callDelegate([this](KyrelManagerDelegate &d) { d.kyrelManagerDidConnecting(manager_); });

        const bool needsRecommendation =
            properties.target() == KyrelProperties::Target::SmartConnect ||
            (properties.target() == KyrelProperties::Target::Country &&
             properties.country().value_or(KyrelCountry{}).country.value_or(QString()).isEmpty());
        auto fetchAndPlan = [this, id, properties, needsRecommendation](const QStringList &pinned) {
            inventoryPinned_ = pinned;
            inventory_.withInventory(
                [this, id, properties, needsRecommendation, pinned](Result<Inventory> inventory) {
                    if (id != attemptId_) return;
                    if (!inventory) return failAttempt(inventory.error());
                    if (!needsRecommendation) return plan(properties, inventory.value(), std::nullopt);
                    const Inventory fetched = inventory.value();
                    inventory_.client().fetchRecommended(
                        [this, id, properties, fetched,
                         pinned](Result<std::optional<KyrelLocation>> location) {
                            if (id != attemptId_) return;
                            if (!location) {
                                if (!pinned.isEmpty()) inventory_.forgetAddresses();
                                return failAttempt(location.error());
                            }
                            std::optional<QString> code;
                            if (location.value() && location.value()->country)
                                code = location.value()->country->country;
                            if (!code && location.value() && location.value()->city)
                                code = location.value()->city->country;
                            plan(properties, fetched, code);
                        },
                        pinned);
                },
                pinned);
        };
        // A fresh inventory is all the plan needs: the dial (and its rules)
        // comes first. Otherwise the inventory service is asked first; also
        // when a protocol that may be dialled has to ask it (WireGuard with no
        // key registered yet).
        const QStringList order = protocolOrder(properties, manager_.excludedProtocols(), lastSuccessfulProtocol_);
        const bool needsService = std::any_of(order.cbegin(), order.cend(), [this](const QString &protocol) {
            return protocolFor(protocol).needsService();
        });
        if (inventory_.fresh() && !needsRecommendation && !needsService) return fetchAndPlan({});
        reachInventory(id, fetchAndPlan);
    }

    // Tells the delegate which hosts the attempt reaches before its first dial
    // (the inventory service's addresses, resolved here, ahead of the request
    // where possible) and goes on with the addresses to try once it lets it:
    // exactly those the delegate was told.
    void reachInventory(quint64 id, std::function<void(const QStringList &pinned)> then) {
        if (inventory_.client().host().isEmpty()) return then({}); // the fetch refuses it itself
        auto withAddresses = [this, id, then](const QStringList &addresses) {
            if (id != attemptId_) return;
            QList<KillSwitchEndpoint> endpoints;
            for (const QString &address : addresses.mid(0, killswitch::KillSwitchRules::kMaxEndpoints))
                endpoints.append({address, QStringLiteral("TCP"), inventory_.client().port()});
            const QStringList pinned = addresses.mid(0, killswitch::KillSwitchRules::kMaxEndpoints);
            const std::shared_ptr<KyrelManagerDelegate> delegate = manager_.delegate();
            if (!delegate) return then(pinned);
            const QPointer<LinuxEngine> engine(this);
            auto proceed = [engine, id, pinned, then](std::optional<Error> refusal) {
                if (!engine) return;
                QMetaObject::invokeMethod(engine, [engine, id, pinned, then, refusal] {
                    if (!engine || id != engine->attemptId_ || engine->phase_ != Phase::Connecting) return;
                    if (refusal) return engine->failAttempt(*refusal);
                    then(pinned);
                });
            };
            manager_.onCallbackQueue([delegate, endpoints, proceed] {
                delegate->kyrelManagerWillReachInventory(endpoints, proceed);
            });
        };
        inventory_.addressesToReach(withAddresses);
    }

    void plan(const KyrelProperties &properties, const Inventory &inventory,
              const std::optional<QString> &recommended) {
        // The fastest servers by this machine's own measurements.
        Result<DialTarget> target =
            resolveTarget(properties, inventory, recommended, [this](const KyrelDatacenters &dc) {
                return inventory_.latency().dialFigure(dc, kDialFigureAge);
            });
        if (!target) return failAttempt(target.error());
        details_.isFiltered = target.value().filtered;
        QList<KyrelDatacenters> candidates;
        for (const DialTarget::Server &server : target.value().servers)
            candidates.append(server.datacenter);
        details_.fastestServerFindingMethod = QStringLiteral("Latency");
        details_.fastestServerFindingApiResponse =
            inventory_.latency().findingResponse(candidates.mid(0, 32), kDialFigureAge);
        details_.timeTakenToFindFastestServer = attemptClock_.elapsed() / 1000.0;
        profileSettings_ = inventory; // the operator's and each server's OpenVPN settings
        const QStringList order =
            protocolOrder(properties, manager_.excludedProtocols(), lastSuccessfulProtocol_);
        steps_ = dialSteps(order, target.value(), settings_.maxDialAttempts);
        if (steps_.isEmpty())
            return failAttempt(
                kyrelError(KyrelErrorCode::kNoServer,
                           QStringLiteral("No server of this location offers the chosen protocol.")));
        runNextStep();
    }

    // OpenVPN over UDP or TCP, WireGuard, IKEv2; the plan refuses the
    // protocols none of them dials.
    ProtocolSession &protocolFor(const QString &protocol) {
        if (protocol == QLatin1String(ProtocolText::kWireGuard)) return wireGuard_;
        if (protocol == QLatin1String(ProtocolText::kIKEv2)) return ikev2_;
        return openvpn_;
    }

    void runNextStep() {
        if (nextStep_ >= steps_.size())
            return failAttempt(
                lastError_.value_or(kyrelError(KyrelErrorCode::kConnectionFailed, "The connection failed.")));
        const DialStep step = steps_[nextStep_++];
        if (step.refusal) {
            lastError_ = step.refusal;
            return redialOrFail();
        }
        const quint64 id = attemptId_;
        auto current = [this, id] { return id == attemptId_ && phase_ == Phase::Connecting; };
        const DialContext context{profileSettings_, inventory_.client(), inventoryPinned_,
                                  manager_.credential().value_or(KyrelCredential{}), settings_.wireGuardSilenceLimit,
                                  current};
        protocolFor(step.protocol).prepare(step, context, [this, step, current](PreparedDial prepared) {
            if (!current()) return;
            switch (prepared.outcome) {
            case PreparedDial::Outcome::NextServer:
                lastError_ = prepared.error;
                return redialOrFail();
            case PreparedDial::Outcome::EndAttempt:
                lastError_ = prepared.error;
                return failAttempt(*lastError_);
            case PreparedDial::Outcome::Dial:
                break;
            }
            markDialling(step);
            QVariantMap configuration = std::move(prepared.configuration);
            configuration.insert("AppGroup", manager_.configuration().appGroupIdentifier);
            configuration.insert("openvpnTimeout", qint64(dialTimeoutSeconds()));
            dial(configuration);
        });
    }

    void dial(const QVariantMap &providerConfiguration) {
        // The delegate may need to prepare (the kill switch loads its rules for
        // this server first); the dial waits for it, unless the attempt ended.
        const std::shared_ptr<KyrelManagerDelegate> delegate = manager_.delegate();
        if (!delegate) return startSession(providerConfiguration);
        const quint64 id = attemptId_;
        const QPointer<LinuxEngine> engine(this);
        auto proceed = [engine, id, providerConfiguration](std::optional<Error> refusal) {
            if (!engine) return;
            QMetaObject::invokeMethod(engine, [engine, id, providerConfiguration, refusal] {
                if (!engine || id != engine->attemptId_ || engine->phase_ != Phase::Connecting) return;
                // Refused before the dial: no other server is tried either.
                if (refusal) return engine->failAttempt(*refusal);
                engine->startSession(providerConfiguration);
            });
        };
        manager_.onCallbackQueue(
            [delegate, details = details_, proceed] { delegate->kyrelManagerWillDial(details, proceed); });
    }

    void redialOrFail() {
        if (nextStep_ >= steps_.size()) return failAttempt(*lastError_);
        manager_.callDelegate([details = details_, error = lastError_](KyrelManagerDelegate &d) {
            d.kyrelManagerOnRedialing(details, error);
        });
        runNextStep();
    }

    // One attempt waits at most twice the connection time-out (its first
    // server's and one more): the servers and protocols still to try share
    // what is left of that, so a location that never answers is reported in
    // about a minute, with every protocol tried, not after each server's full wait.
    int dialTimeoutSeconds() const {
        const qint64 leftMs =
            std::max<qint64>(0, qint64(settings_.openvpnTimeoutSeconds) * 2000 - attemptClock_.elapsed());
        const qint64 dialsLeft = std::max<qint64>(1, qint64(steps_.size()) - (nextStep_ - 1));
        return int(std::clamp<qint64>(leftMs / dialsLeft / 1000, 1, settings_.openvpnTimeoutSeconds));
    }

    void markDialling(const DialStep &step) {
        current_ = step;
        fillDetails(step);
        ++details_.connectionAttempts;
        manager_.setConnectionDetails(details_);
    }

    void fillDetails(const DialStep &step) {
        const KyrelDatacenters &dc = step.server.datacenter;
        details_.serverIp = dc.ip;
        details_.serverPort = step.endpoint.port;
        details_.serverAddress = dc.hostname;
        details_.nasIdentifier = dc.nasIdentifier;
        details_.city = step.server.city;
        details_.country =
            step.server.countryName.isEmpty() ? std::nullopt : std::optional(step.server.countryName);
        details_.protocol = KyrelProtocol::withProtocol(step.protocol);
        details_.connectionMethod = protocolFor(step.protocol).connectionMethod();
        details_.IsDialedWithOVPNObfuscatedServer = step.endpoint.scramble.has_value();
    }

    TunnelLaunch launch() const {
        TunnelLaunch l{settings_.tunnelProgram, settings_.launcherPrefix};
        const bool elevate =
            settings_.elevate.value_or(::geteuid() != 0 && !hasFileCapabilities(settings_.tunnelProgram));
        if (elevate) l.prefix.prepend(settings_.pkexecPath);
        return l;
    }

    // `fresh`: a program started for this dial, not the one waiting.
    void startSession(const QVariantMap &providerConfiguration, bool fresh = false) {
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
            if (!isProtected) qWarning("[KyrelSDK] the tunnel's DNS servers are not in place: %s", qPrintable(reason));
            manager_.onCallbackQueue([isProtected] {
                platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kDNSProtectionNotification),
                                                                   isProtected);
            });
        };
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
        session_ = fresh ? nullptr : takeWaitingTunnel(launch());
        // A waiting program can die just as it is taken: then one is started
        // for the dial instead.
        retryFresh_.reset();
        if (session_) {
            session_->setCallbacks(std::move(callbacks));
            retryFresh_ = providerConfiguration;
        } else {
            session_ = new TunnelSession(launch(), std::move(callbacks), this);
        }
        // The tunnel answers within its time-out; one that does not is given
        // up here, so the failure is reported in time whatever the program does.
        dialTimeout_ = providerConfiguration.value(QStringLiteral("openvpnTimeout"),
                                                   settings_.openvpnTimeoutSeconds).toInt();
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
        if (TunnelSession *holder = std::exchange(holder_, nullptr)) holder->handOver();
    }

    // The program stopped for a redial and holds traffic: kept until the
    // next program has its start request, or no redial follows.
    void sessionHolding() {
        TunnelSession *holding = std::exchange(session_, nullptr);
        // One hold at a time: an older holder's is this one's now.
        if (TunnelSession *older = std::exchange(holder_, nullptr)) older->handOver();
        holder_ = holding;
        TunnelSession::Callbacks callbacks;
        callbacks.ended = [this, holding] {
            if (holder_ == holding) holder_ = nullptr;
            holding->deleteLater();
        };
        holding->setCallbacks(std::move(callbacks));
        sessionEnded(holding);
    }

    // No redial follows: traffic goes its way again at once.
    void releaseHold() {
        if (TunnelSession *holder = std::exchange(holder_, nullptr)) holder->release();
    }

    // One tunnel program started ahead of the next dial: it starts its openvpn
    // and waits. Only while no tunnel runs, and never through pkexec. After a
    // tunnel program died also without the setting: its start clears what the
    // dead one left holding the traffic.
    void prepareWaitingTunnel(bool afterCrash = false) {
        if ((!settings_.tunnelAhead && !afterCrash) || waiting_ || session_) return;
        const TunnelLaunch l = launch();
        if (l.prefix.contains(settings_.pkexecPath)) return;
        auto *waiting = new TunnelSession(l, {}, this);
        TunnelSession::Callbacks callbacks;
        callbacks.ended = [this, waiting] {
            // Gone before it was used: the next dial starts one itself.
            if (waiting_ != waiting) return;
            waiting_ = nullptr;
            waiting->deleteLater();
        };
        waiting->setCallbacks(std::move(callbacks));
        QString why;
        if (!waiting->launch(&why)) {
            delete waiting; // the dial starts its own and reports why
            return;
        }
        waiting_ = waiting;
    }

    // The waiting program, when it still waits and was started the way this
    // dial would start one.
    TunnelSession *takeWaitingTunnel(const TunnelLaunch &wanted) {
        TunnelSession *waiting = std::exchange(waiting_, nullptr);
        if (!waiting) return nullptr;
        if (waiting->launchedWith() == wanted && waiting->waiting()) return waiting;
        delete waiting;
        return nullptr;
    }

    void startOverran() {
        if (phase_ != Phase::Connecting || !session_) return;
        TunnelFailure failure;
        failure.error = kyrelError(KyrelErrorCode::kConnectionFailed, QString());
        failure.reason = QStringLiteral("the server did not answer within %1 s").arg(dialTimeout_);
        startCompleted(failure);
    }

    void startCompleted(const std::optional<TunnelFailure> &failure) {
        startDeadline_.stop();
        retryFresh_.reset();
        if (phase_ != Phase::Connecting) return;
        if (!failure) return connected();
        if (current_ && protocolFor(current_->protocol).refusedSignIn(failure->error)) {
            lastError_ = kyrelError(KyrelErrorCode::kAuthenticationFailed,
                                    QStringLiteral("The VPN user name or password was not accepted."));
            steps_.clear(); // another server would refuse it too
        } else {
            lastError_ =
                kyrelError(KyrelErrorCode::kConnectionFailed,
                           QStringLiteral("The connection failed: %1")
                               .arg(failure->reason.isEmpty() ? failure->error.message : failure->reason));
        }
        const quint64 id = attemptId_;
        if (nextStep_ >= steps_.size())
            return stopSession([this, id] {
                if (id != attemptId_) return;
                phase_ = Phase::Connecting;
                redialOrFail();
            });
        // A server that failed while others follow is reported now; the next
        // one is dialled once the failed program has ended.
        manager_.callDelegate([details = details_, error = lastError_](KyrelManagerDelegate &d) {
            d.kyrelManagerOnRedialing(details, error);
        });
        stopSession(
            [this, id] {
                if (id != attemptId_) return;
                phase_ = Phase::Connecting;
                runNextStep();
            },
            /*redial*/ true);
    }

    void connected() {
        inventory_.client().forgetConnections();
        phase_ = Phase::Connected;
        attemptUnderWay_ = false;
        lastSuccessfulProtocol_ = current_->protocol;
        details_.timeTakenToConnectServer = attemptClock_.elapsed() / 1000.0;
        connectedClock_.start();
        manager_.setConnectionDetails(details_);
        manager_.setConnectedTime(QDateTime::currentDateTimeUtc());
        manager_.setStatus(StatusConnected);
        manager_.reportStateChange(StateConnected);
        manager_.callDelegate(
            [details = details_](KyrelManagerDelegate &d) { d.kyrelManagerDidConnect(details); });
        trafficTimer_.start();
        const quint64 generation = generation_;
        fetchConnected([this, generation](Result<std::optional<KyrelLocation>> location) {
            if (generation != generation_) return;
            std::optional<KyrelLocation> value = location ? location.value() : std::nullopt;
            std::optional<Error> error = location ? std::nullopt : std::optional<Error>(location.error());
            manager_.callDelegate([value, error](KyrelManagerDelegate &d) {
                d.kyrelManagerDidReceivedConnectedLocation(value, error);
            });
        });
    }

    void failAttempt(const Error &error) {
        releaseHold();
        ++attemptId_;
        attemptUnderWay_ = false;
        phase_ = Phase::Idle;
        steps_.clear();
        if (session_) {
            session_->kill();
            session_->deleteLater();
            session_ = nullptr;
            ++generation_;
        }
        prepareWaitingTunnel();
        manager_.setStatus(StatusDisconnected);
        manager_.setConnectionDetails(details_);
        manager_.reportStateChange(StateDisconnected);
        manager_.callDelegate([error, details = details_](KyrelManagerDelegate &d) {
            d.kyrelManagerDialErrorReceived(error, details);
        });
    }

    void reasserting(bool on) {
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

    void markResumed() {
        pausedPoll_.stop();
        if (phase_ != Phase::Paused) return;
        phase_ = Phase::Connected;
        manager_.setStatus(StatusConnected);
        manager_.reportStateChange(StateConnected);
    }

    void pollWhilePaused() {
        if (phase_ != Phase::Paused || !session_) return pausedPoll_.stop();
        const quint64 generation = generation_;
        session_->sendAppMessage(R"({"action":"VPNSTATUS"})",
                                 [this, generation](std::optional<QByteArray> reply) {
                                     // The tunnel resumed on its own when its pause ran out.
                                     if (generation == generation_ && reply && *reply == "success|connected")
                                         markResumed();
                                 });
    }

    void reportTraffic() {
        if (!session_ || (phase_ != Phase::Connected && phase_ != Phase::Paused)) return;
        if (const auto counts = traffic_.read(session_->pid(), session_->device()))
            manager_.reportPackets(counts->received, counts->sent);
    }

    // Stops the running program (if any) and runs `then` once it has ended
    // (or, for a `redial`, holds traffic for the next one).
    void stopSession(std::function<void()> then, bool redial = false) {
        startDeadline_.stop();
        trafficTimer_.stop();
        pausedPoll_.stop();
        if (!session_ || !session_->running()) {
            if (session_) {
                session_->deleteLater();
                session_ = nullptr;
            }
            ++generation_;
            prepareWaitingTunnel();
            return then();
        }
        phase_ = Phase::Stopping;
        afterStop_ = std::move(then);
        session_->stop(5000, redial);
    }

    // `holding`: the program that stopped and holds, not deleted here.
    void sessionEnded(TunnelSession *holding = nullptr) {
        TunnelSession *ended = holding ? holding : std::exchange(session_, nullptr);
        if (ended && !holding) ended->deleteLater();
        inventory_.client().forgetConnections();
        ++generation_;
        if (auto configuration = std::exchange(retryFresh_, std::nullopt);
            configuration && phase_ == Phase::Connecting)
            return startSession(*configuration, /*fresh*/ true);
        prepareWaitingTunnel(phase_ == Phase::Connected || phase_ == Phase::Paused);
        startDeadline_.stop();
        trafficTimer_.stop();
        pausedPoll_.stop();
        switch (phase_) {
        case Phase::Stopping:
            if (auto then = std::exchange(afterStop_, nullptr)) then();
            return;
        case Phase::Connecting: {
            const QStringList tail =
                ended ? ended->recentLog().mid(std::max<qsizetype>(0, ended->recentLog().size() - 3))
                      : QStringList{};
            lastError_ = kyrelError(
                KyrelErrorCode::kTunnelProgram,
                QStringLiteral("The tunnel program ended: %1").arg(tail.join(QLatin1String(" / "))));
            return redialOrFail();
        }
        case Phase::Connected:
        case Phase::Paused: {
            finishDisconnection(0, false, false); // a drop
            // The delegate redials from its callback, or nothing follows and
            // the hold goes.
            const QPointer<LinuxEngine> engine(this);
            manager_.onCallbackQueue([engine] {
                if (!engine) return;
                QMetaObject::invokeMethod(engine, [engine] {
                    if (engine && engine->phase_ == Phase::Idle && !engine->attemptUnderWay_)
                        engine->releaseHold();
                });
            });
            return;
        }
        case Phase::Idle:
            return;
        }
    }

    void finishDisconnection(qint64 type, bool manual, bool cancelled) {
        if (type == 1) releaseHold(); // asked for: nothing is held
        phase_ = Phase::Idle;
        attemptUnderWay_ = false;
        details_.disconnectionType = type;
        details_.isDisconnectedManually = manual;
        details_.isCancelled = cancelled;
        details_.timeElapsedSinceConnect =
            connectedClock_.isValid() ? connectedClock_.elapsed() / 1000.0 : attemptClock_.elapsed() / 1000.0;
        connectedClock_.invalidate();
        dropError_.reset();
        manager_.setConnectionDetails(details_);
        manager_.setConnectedTime(std::nullopt);
        manager_.setStatus(StatusDisconnected);
        manager_.reportStateChange(StateDisconnected);
        manager_.callDelegate(
            [details = details_](KyrelManagerDelegate &d) { d.kyrelManagerDidDisconnect(details); });
    }

    LinuxKyrelManager &manager_;
    LinuxSdkSettings settings_;
    // Each protocol's side of a dial; they outlive the inventory's requests.
    OpenVPNSession openvpn_;
    WireGuardSession wireGuard_;
    Ikev2Session ikev2_;
    InventoryStore inventory_;
    QStringList inventoryPinned_; // the addresses the attempt may reach the service at
    Inventory profileSettings_;

    Phase phase_ = Phase::Idle;
    bool attemptUnderWay_ = false; // from the request to connected or failed, also between servers
    quint64 attemptId_ = 0;
    quint64 generation_ = 0; // the current session's; callbacks of older ones are ignored
    std::optional<KyrelProperties> lastProperties_;
    QString lastSuccessfulProtocol_;
    QList<DialStep> steps_;
    int nextStep_ = 0;
    int dialTimeout_ = 0; // seconds the running dial may take
    std::optional<DialStep> current_;
    std::optional<Error> lastError_, dropError_;
    KyrelConnectionDetails details_;
    QElapsedTimer attemptClock_, connectedClock_;
    TunnelSession *session_ = nullptr;
    TunnelSession *waiting_ = nullptr; // started ahead, no start request yet
    TunnelSession *holder_ = nullptr;  // stopped for a redial, holding traffic for the next
    // The dial's configuration while the program taken from waiting has not answered.
    std::optional<QVariantMap> retryFresh_;
    std::function<void()> afterStop_;
    QTimer trafficTimer_, pausedPoll_, startDeadline_;
    TrafficCounters traffic_;
};

// --- the manager ---

namespace {
std::mutex liveManagersMutex;
std::set<LinuxKyrelManager *> liveManagers;

// Run as the application object goes: a manager held until the process
// exits (the shared one) still stops its waiting program in order, before
// anything else may end the program without its clean-up.
void stopWaitingTunnelsAtQuit() {
    std::lock_guard lock(liveManagersMutex);
    for (LinuxKyrelManager *manager : liveManagers)
        manager->stopWaitingTunnel();
}
} // namespace

std::shared_ptr<KyrelManager> LinuxKyrelManager::make(const KyrelConfiguration &configuration) {
    return make(configuration, LinuxSdkSettings::fromEnvironment());
}

std::shared_ptr<LinuxKyrelManager> LinuxKyrelManager::make(const KyrelConfiguration &configuration,
                                                           LinuxSdkSettings settings) {
    return std::shared_ptr<LinuxKyrelManager>(new LinuxKyrelManager(configuration, std::move(settings)));
}

LinuxKyrelManager::LinuxKyrelManager(KyrelConfiguration configuration, LinuxSdkSettings settings)
    : KyrelManager(std::move(configuration)) {
    thread_.setObjectName(QStringLiteral("com.kyrel.sdk.engine"));
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        context_, [this, settings] { engine_ = new LinuxEngine(*this, settings); },
        Qt::BlockingQueuedConnection);
    if (settings.tunnelAhead) {
        static std::once_flag registered;
        std::call_once(registered, [] { qAddPostRoutine(stopWaitingTunnelsAtQuit); });
        std::lock_guard lock(liveManagersMutex);
        liveManagers.insert(this);
    }
}

LinuxKyrelManager::~LinuxKyrelManager() {
    {
        std::lock_guard lock(liveManagersMutex);
        liveManagers.erase(this);
    }
    QMetaObject::invokeMethod(
        context_,
        [this] {
            delete engine_; // kills a tunnel that still runs
            engine_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete context_;
}

void LinuxKyrelManager::stopWaitingTunnel() {
    QMetaObject::invokeMethod(
        context_,
        [this] {
            if (engine_) engine_->stopWaitingTunnel();
        },
        Qt::BlockingQueuedConnection);
}

qint64 LinuxKyrelManager::waitingTunnelPid() const {
    qint64 pid = 0;
    QMetaObject::invokeMethod(
        context_, [this, &pid] { pid = engine_ ? engine_->waitingTunnelPid() : 0; },
        Qt::BlockingQueuedConnection);
    return pid;
}

void LinuxKyrelManager::onEngine(std::function<void(LinuxEngine &)> work) {
    QMetaObject::invokeMethod(
        context_,
        [this, work = std::move(work)] {
            if (engine_) work(*engine_);
        },
        Qt::QueuedConnection);
}

int LinuxKyrelManager::pauseSeconds(int timer) {
    switch (timer) {
    case 1:
        return 5 * 60;
    case 2:
        return 15 * 60;
    case 3:
        return 30 * 60;
    case 4:
        return 60 * 60;
    default:
        return 0;
    }
}

void LinuxKyrelManager::connectWithProperties(const KyrelProperties &properties, ConnectCompletion completion,
                                              ErrorBlock errorBlock) {
    onEngine([=](LinuxEngine &e) { e.connect(properties, completion, errorBlock); });
}

void LinuxKyrelManager::disconnectVPN() {
    onEngine([](LinuxEngine &e) { e.disconnect(); });
}

void LinuxKyrelManager::cancelVPN() {
    onEngine([](LinuxEngine &e) { e.cancel(); });
}

void LinuxKyrelManager::reconnectVPN() {
    onEngine([](LinuxEngine &e) { e.reconnect(); });
}

void LinuxKyrelManager::pauseWithTimer(int timer, std::function<void(std::optional<Error>)> completion) {
    onEngine([=](LinuxEngine &e) { e.pause(timer, completion); });
}

void LinuxKyrelManager::resumeWithCompletion(std::function<void(std::optional<Error>)> completion) {
    onEngine([=](LinuxEngine &e) { e.resume(completion); });
}

void LinuxKyrelManager::getCountriesWithSuccess(CountriesBlock success, FailureBlock errorBlock) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().withInventory([=](Result<Inventory> inventory) {
            onCallbackQueue([=] {
                if (inventory) {
                    if (success) success(inventory.value().countriesWithCities());
                } else if (errorBlock) {
                    errorBlock(inventory.error());
                }
            });
        });
    });
}

void LinuxKyrelManager::getCitiesWithSuccess(CitiesBlock success, FailureBlock errorBlock) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().withInventory([=](Result<Inventory> inventory) {
            onCallbackQueue([=] {
                if (inventory) {
                    if (success) success(inventory.value().cities());
                } else if (errorBlock) {
                    errorBlock(inventory.error());
                }
            });
        });
    });
}

namespace {
template <class Success>
auto locationAnswer(KyrelManager *manager, Success success, KyrelManager::FailureBlock errorBlock,
                    std::function<void(platform::Block)> post) {
    return [=](Result<std::optional<KyrelLocation>> location) {
        post([=] {
            if (location) {
                if (success) success(location.value());
            } else if (errorBlock) {
                errorBlock(location.error());
            }
        });
    };
}
} // namespace

void LinuxKyrelManager::getRecommendedLocation(LocationBlock success, FailureBlock errorBlock) {
    auto post = [this](platform::Block b) { onCallbackQueue(std::move(b)); };
    onEngine([=](LinuxEngine &e) {
        e.inventory().client().fetchRecommended(locationAnswer(this, success, errorBlock, post));
    });
}

void LinuxKyrelManager::getConnectedLocation(LocationBlock success, FailureBlock errorBlock) {
    auto post = [this](platform::Block b) { onCallbackQueue(std::move(b)); };
    onEngine([=](LinuxEngine &e) { e.fetchConnected(locationAnswer(this, success, errorBlock, post)); });
}

void LinuxKyrelManager::pingDedicatedIPServer(
    const KyrelDedicatedIPServerPing &ping,
    std::function<void(std::optional<KyrelDedicatedIPServerPing>)> success, FailureBlock errorBlock) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().ping(ping, [=](Result<KyrelDedicatedIPServerPing> answer) {
            onCallbackQueue([=] {
                if (answer) {
                    if (success) success(answer.value());
                } else if (errorBlock) {
                    errorBlock(answer.error());
                }
            });
        });
    });
}

// Latency is measured from this machine (LatencyMeter); each record carries
// its data centres' figures and its best one, in order.
void LinuxKyrelManager::getOptimizedCountries(
    const QList<KyrelCountry> &countries,
    std::function<void(std::optional<QList<KyrelCountry>>, std::optional<Error>)> response) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().measureCountries(countries, [=](QList<KyrelCountry> measured) {
            onCallbackQueue([=] {
                if (response) response(measured, std::nullopt);
            });
        });
    });
}

void LinuxKyrelManager::getOptimizedCities(
    const QList<KyrelCity> &cities,
    std::function<void(std::optional<QList<KyrelCity>>, std::optional<Error>)> response) {
    onEngine([=](LinuxEngine &e) {
        e.inventory().measureCities(cities, [=](QList<KyrelCity> measured) {
            onCallbackQueue([=] {
                if (response) response(measured, std::nullopt);
            });
        });
    });
}

} // namespace vorlan::sdk
