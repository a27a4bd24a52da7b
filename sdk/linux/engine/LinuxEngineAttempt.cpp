#include "sdk/linux/engine/LinuxEngine.h"

#include "killswitch/KillSwitchRules.h"
#include "sdk/linux/LinuxKyrelManager.h"

#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <utility>

namespace vorlan::sdk {
namespace {

// Smart connect, or a country left open: the service recommends the location.
bool needsRecommendation(const KyrelProperties &properties) {
    return properties.target() == KyrelProperties::Target::SmartConnect ||
           (properties.target() == KyrelProperties::Target::Country &&
            properties.country().value_or(KyrelCountry{}).country.value_or(QString()).isEmpty());
}

} // namespace

void LinuxEngine::begin(const KyrelProperties &properties) {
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
    // No program waits ahead: one starts now, and loads while the dial is planned.
    if (!session_) programs_.prepareWaiting(/*forRequest*/ true);

    auto planWith = [this, id, properties](const QStringList &pinned) { fetchAndPlan(id, properties, pinned); };
    // A fresh inventory is all the plan needs: the dial (and its rules)
    // comes first. Otherwise the inventory service is asked first; also
    // when a protocol that may be dialled has to ask it (WireGuard with no
    // key registered yet).
    const QStringList order =
        protocolOrder(properties, manager_.excludedProtocols(), lastSuccessfulProtocol_);
    const bool needsService = std::any_of(order.cbegin(), order.cend(), [this](const QString &protocol) {
        return protocolFor(protocol).needsService();
    });
    plannedFromCache_ = inventory_.fresh();
    if (inventory_.fresh() && !needsRecommendation(properties) && !needsService) return planWith({});
    reachInventory(id, planWith);
}

// The inventory (the cached one while fresh, else the service's), the
// recommended location where the target needs it, then the plan.
void LinuxEngine::fetchAndPlan(quint64 id, const KyrelProperties &properties, const QStringList &pinned) {
    inventoryPinned_ = pinned;
    inventory_.withInventory(
        [this, id, properties, pinned](Result<Inventory> inventory) {
            if (id != attemptId_) return;
            if (!inventory) return failAttempt(inventory.error());
            if (!needsRecommendation(properties)) return plan(properties, inventory.value(), std::nullopt);
            const Inventory fetched = inventory.value();
            inventory_.client().fetchRecommended(
                [this, id, properties, fetched, pinned](Result<std::optional<KyrelLocation>> location) {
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
}

// Tells the delegate which hosts the attempt reaches before its first dial
// (the inventory service's addresses, resolved here, ahead of the request
// where possible) and goes on with the addresses to try once it lets it:
// exactly those the delegate was told.
void LinuxEngine::reachInventory(quint64 id, std::function<void(const QStringList &pinned)> then) {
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
        manager_.onCallbackQueue(
            [delegate, endpoints, proceed] { delegate->kyrelManagerWillReachInventory(endpoints, proceed); });
    };
    inventory_.addressesToReach(withAddresses);
}

void LinuxEngine::plan(const KyrelProperties &properties, const Inventory &inventory,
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
    // A protocol this machine lacks the programs for is refused before any dial.
    nextStep_ = 0;
    steps_ = dialSteps(order, target.value(), settings_.maxDialAttempts,
                       [this](const QString &protocol) { return protocolFor(protocol).unavailable(); });
    if (steps_.isEmpty())
        return failAttempt(
            kyrelError(KyrelErrorCode::kNoServer,
                       QStringLiteral("No server of this location offers the chosen protocol.")));
    // The next dial likely begins as this one: a program launched at its request starts that client.
    for (const DialStep &step : std::as_const(steps_))
        if (!step.refusal) {
            programs_.expect(protocolFor(step.protocol).tunnelProtocol());
            break;
        }
    runNextStep();
}

// OpenVPN over UDP or TCP, WireGuard, IKEv2, IPSec; the plan refuses the
// protocols none of them dials.
ProtocolSession &LinuxEngine::protocolFor(const QString &protocol) {
    if (protocol == QLatin1String(ProtocolText::kWireGuard)) return wireGuard_;
    if (protocol == QLatin1String(ProtocolText::kIKEv2)) return ikev2_;
    if (protocol == QLatin1String(ProtocolText::kIPSec)) return ipsec_;
    return openvpn_;
}

void LinuxEngine::runNextStep() {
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
    const DialContext context{profileSettings_,
                              inventory_.client(),
                              inventoryPinned_,
                              manager_.credential().value_or(KyrelCredential{}),
                              settings_.wireGuardSilenceLimit,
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

void LinuxEngine::dial(const QVariantMap &providerConfiguration) {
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

void LinuxEngine::redialOrFail() {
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
int LinuxEngine::dialTimeoutSeconds() const {
    const qint64 leftMs =
        std::max<qint64>(0, qint64(settings_.openvpnTimeoutSeconds) * 2000 - attemptClock_.elapsed());
    const qint64 dialsLeft = std::max<qint64>(1, qint64(steps_.size()) - (nextStep_ - 1));
    return int(std::clamp<qint64>(leftMs / dialsLeft / 1000, 1, settings_.openvpnTimeoutSeconds));
}

void LinuxEngine::markDialling(const DialStep &step) {
    current_ = step;
    fillDetails(step);
    ++details_.connectionAttempts;
    manager_.setConnectionDetails(details_);
}

void LinuxEngine::fillDetails(const DialStep &step) {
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

void LinuxEngine::startOverran() {
    if (phase_ != Phase::Connecting || !session_) return;
    TunnelFailure failure;
    failure.error = kyrelError(KyrelErrorCode::kConnectionFailed, QString());
    failure.reason = QStringLiteral("the server did not answer within %1 s").arg(dialTimeout_);
    startCompleted(failure);
}

void LinuxEngine::startCompleted(const std::optional<TunnelFailure> &failure) {
    startDeadline_.stop();
    retryFresh_.reset();
    if (phase_ != Phase::Connecting) return;
    if (!failure) return connected();
    if (current_ && protocolFor(current_->protocol).refusedSignIn(failure->error)) {
        lastError_ = kyrelError(KyrelErrorCode::kAuthenticationFailed,
                                QStringLiteral("The VPN user name or password was not accepted."));
        steps_.clear(); // another server would refuse it too
    } else if (failure->error.domain == QLatin1String("TunnelRouting") && failure->error.code == 1) {
        // The tunnel program's refusal while another user's tunnel has the
        // machine's routing: every server would get the same.
        lastError_ = kyrelError(KyrelErrorCode::kVPNOfAnotherUser,
                                QStringLiteral("Another user's VPN is connected on this computer."));
        steps_.clear();
    } else {
        lastError_ =
            kyrelError(KyrelErrorCode::kConnectionFailed,
                       QStringLiteral("The connection failed: %1")
                           .arg(failure->reason.isEmpty() ? failure->error.message : failure->reason));
        // The server may have moved since the cached inventory was fetched:
        // the service is asked, once an attempt, and the plan made again.
        inventory_.doubt();
        if (std::exchange(plannedFromCache_, false) && lastProperties_) return replan();
    }
    const quint64 id = attemptId_;
    // Stopped holding either way: the attempt's end decides whether it stays.
    if (nextStep_ >= steps_.size())
        return stopSession(
            [this, id] {
                if (id != attemptId_) return;
                phase_ = Phase::Connecting;
                redialOrFail();
            },
            /*redial*/ true);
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

// The failed program stopped (holding traffic), the delegate told of the
// redial; then the service's inventory and a new plan.
void LinuxEngine::replan() {
    const quint64 id = attemptId_;
    const KyrelProperties properties = *lastProperties_;
    manager_.callDelegate([details = details_, error = lastError_](KyrelManagerDelegate &d) {
        d.kyrelManagerOnRedialing(details, error);
    });
    stopSession(
        [this, id, properties] {
            if (id != attemptId_) return;
            phase_ = Phase::Connecting;
            reachInventory(id, [this, id, properties](const QStringList &pinned) {
                fetchAndPlan(id, properties, pinned);
            });
        },
        /*redial*/ true);
}

void LinuxEngine::connected() {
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

void LinuxEngine::failAttempt(const Error &error) {
    ++attemptId_;
    attemptUnderWay_ = false;
    phase_ = Phase::Idle;
    steps_.clear();
    if (session_) {
        // Killed, its watchdog keeps what it had in place (a hold it took over).
        session_->kill();
        programs_.hold(std::exchange(session_, nullptr));
        ++generation_;
    }
    // A reconnect of the application's is retried later, or it says that
    // none follows (a disconnection): until then nothing leaves outside the tunnel.
    if (!reconnecting_) programs_.releaseHold();
    programs_.dropRequestProgram();
    prepareWaitingTunnel();
    manager_.setStatus(StatusDisconnected);
    manager_.setConnectionDetails(details_);
    manager_.reportStateChange(StateDisconnected);
    manager_.callDelegate([error, details = details_](KyrelManagerDelegate &d) {
        d.kyrelManagerDialErrorReceived(error, details);
    });
}

} // namespace vorlan::sdk
