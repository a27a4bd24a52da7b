/*
 * Turns the SDK's callbacks into stored records, analytics events and state broadcasts, and runs
 * automatic reconnects and the kill switch beside them. A drop goes through `autoReconnect` to
 * `startReconnect`; a failed dial then asks `backoff_` for a timed retry, and a returning network
 * starts one early. Rules are loaded before the inventory request or the dial, which wait for the
 * answer, and again for the server's address once connected. Delayed work carries a generation or
 * connection id and is dropped when a newer attempt has begun. A lift waits for rule loads still
 * pending.
 */
#include "app/vpn/StateListener.h"

#include "app/api/Networking.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/ConnectionProperties.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/TrafficTotals.h"
#include "platform/NotificationCenter.h"
#include "sdk/firewall/FirewallManager.h"

#include <utility>

namespace vorlan::vpn {
namespace {

QString key(const char *name) {
    return QString::fromLatin1(name);
}

} // namespace

StateListener::StateListener(std::shared_ptr<foundation::AppPreferences> appPreference,
                             std::shared_ptr<analytics::EventTracker> eventTracker,
                             std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                             bool publicIpAddressUpdated, StateChanged stateChanged,
                             PacketsTransmitted packetsTransmitted, VpnSeams seams)
    : appPreference(std::move(appPreference)), eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)), publicIpAddressUpdated(publicIpAddressUpdated),
      stateChanged(std::move(stateChanged)), packetsTransmitted(std::move(packetsTransmitted)),
      seams_(std::move(seams)) {}

void StateListener::handlePacketsTransmitted(std::optional<quint64> received, std::optional<quint64> sent) {
    // The broadcast carries the totals of the shared `TrafficTotals`, not the SDK's numbers as
    // received. The same object is told below when a connection starts and ends.
    const DataTransmission totals = TrafficTotals::shared().report(received, sent);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kTransmittedPackets), totals);
}

QString StateListener::selectedProtocolName() const {
    return vpn::selectedProtocolName(*preservedPreferences);
}

void StateListener::track(analytics::AnalyticsEvent event, const QVariantMap &properties) {
    // The tracker is optional; without one, events are dropped here, so callers needn't check.
    if (eventTracker) eventTracker->track(event, properties);
}

// --- analytics inputs ---

namespace {

// Gathers the inputs for an event's properties from the details, the preferences and the stored
// last connection. It reads them at the time of the call, so a caller that changes the record must
// store it first.
PropertyInputs inputsFor(const StateListener &listener,
                         const std::optional<sdk::KyrelConnectionDetails> &details,
                         const std::optional<Error> &error = std::nullopt) {
    const auto &preserved = listener.preservedPreferences;
    PropertyInputs in;
    in.details = details;
    in.lastConnection = storedLastConnection(*listener.appPreference->defaults());
    in.selectedProtocolName = listener.selectedProtocolName();
    in.killSwitch = preserved->enableIKS();
    in.autoReconnect = preserved->autoReconnectOnConnectionDrop();
    in.personaliseServer = preserved->enablePersonaliseServer();
    in.connectToFallback = preserved->connectToFallback();
    // Without a stored server the personalised choices are asked for without a code.
    const std::optional<QString> code = in.lastConnection && in.lastConnection->server
                                            ? std::optional<QString>(in.lastConnection->server->code())
                                            : std::nullopt;
    const PersonalisedChoices choices = personalisedChoices(preserved, code);
    in.liked = choices.liked;
    in.disliked = choices.disliked;
    in.lastServerLiked = choices.firstLiked;
    in.error = error;
    return in;
}

} // namespace

// --- connection lifecycle ---

void StateListener::kyrelManagerDidInitialized(sdk::KyrelManager &) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kSDKInitialized));
}

void StateListener::kyrelManagerDidConnecting(sdk::KyrelManager &) {
    // Connecting is logged here without a state broadcast; the other lifecycle states are logged
    // by `post` as they go out.
    logState(KyrelConnectionState::Connecting);
    TrafficTotals::shared().connectionStarting();
}
void StateListener::kyrelManagerDidPaused(sdk::KyrelManager &) {}

// Ends the retries, stores what was dialled, and only then tracks and broadcasts, because the
// event properties are read back from the stored record. Without details the call has no effect.
void StateListener::kyrelManagerDidConnect(const std::optional<sdk::KyrelConnectionDetails> &details) {
    if (!details) return;
    // The wish for a connection is fulfilled. This also raises the generation, so a retry whose
    // timer is still running does nothing when it fires.
    backoff_.end();
    auto defaults = appPreference->defaults();

    foundation::LastConnection record = lastConnectionOrDefaults(*defaults);
    // These three fields describe the dial that succeeded and overwrite the blanks
    // `startReconnect` leaves. A missing identifier is stored as empty text.
    record.nasIdentifier = details->nasIdentifier.value_or(QString());
    record.dialedWithQRServer = details->isDialedWithQuantumResistantServer;
    record.isDialedWithOVPNObfuscatedServer = details->IsDialedWithOVPNObfuscatedServer;
    storeLastConnection(*defaults, record);

    const QString recentKey = key(foundation::AppPreferenceKeys::kServerToAddInRecent);
    // The server is copied under its own key for the recents step at the end. Without a server the
    // key is removed, or the server of an earlier connection would be added again.
    if (const auto stored = storedLastConnection(*defaults); stored && stored->server)
        foundation::setEncodedServer(*defaults, stored->server, recentKey);
    else
        defaults->remove(recentKey);

    platform::UserDefaults::standard()->setObject(QStringLiteral("IsConnectedSuccessfullyOnThisDeviceEver"),
                                                  true);

    if (details->protocol && details->protocol->protocol) {
        // An unknown text leaves the stored protocol alone: the kill switch
        // must not open the ports of a protocol that was never dialled.
        if (const auto dialed = foundation::vpnProtocolFromSdkName(details->protocol->protocol))
            preservedPreferences->setDialedProtocol(*dialed);
        else
            qWarning("[StateListener] unknown dialled protocol \"%s\" not stored",
                     qUtf8Printable(details->protocol->protocol->left(40)));
    }

    track(analytics::AnalyticsEvent::Ttc,
          connectionProperties(PropertySet::TimeToConnect, inputsFor(*this, details)));
    const QVariantMap connected = connectionProperties(PropertySet::Connected, inputsFor(*this, details));
    // The properties are kept in the preferences as well as tracked, both from the same map, so
    // the two agree.
    appPreference->setMixpanelConnectedProperties(connected);
    track(analytics::AnalyticsEvent::Connected, connected);

    postConnected(*details);

    const inventory::ServerPtr recent = foundation::decodedServer(*defaults, recentKey);
    // Servers without an id and dedicated IPs don't go into the recents.
    if (recent && !recent->id().isEmpty() && recent->type() != inventory::ServerType::DedicatedIp &&
        seams_.addToRecents)
        seams_.addToRecents(recent);
}

// Sorts an ending into three: a cancelled dial, a disconnection of type 1 or 2, and anything else,
// which counts as a drop and goes on to `autoReconnect`. Just the first two end the wish for a
// connection here.
void StateListener::kyrelManagerDidDisconnect(const std::optional<sdk::KyrelConnectionDetails> &details) {
    if (!details) return;
    auto defaults = appPreference->defaults();
    // Comes before the branches, so the totals are closed for each kind of ending.
    TrafficTotals::shared().connectionEnded();

    // Checked before the type, so a cancelled dial is never taken for a drop and reconnected.
    if (details->isCancelled) {
        backoff_.end();
        // The rules came with the dial; the user stopped it.
        liftKillSwitchIfLoaded();
        appPreference->setExculdedIdentifiersForSwitchServer(QStringList());
        appPreference->setLastFeedbackConnectionId(onGoingConnectionId(*defaults));
        track(analytics::AnalyticsEvent::Cancelled,
              connectionProperties(PropertySet::Cancelled, inputsFor(*this, details)));
        postCancelledDisconnection();
        return;
    }

    track(analytics::AnalyticsEvent::Disconnected,
          connectionProperties(PropertySet::Disconnected, inputsFor(*this, details)));
    // Both types end the retries. Type 1 also empties the list of identifiers excluded from
    // switching and lifts the rules whatever the setting; type 2 lifts them only when the kill
    // switch is off.
    if (details->disconnectionType == 1 || details->disconnectionType == 2) {
        backoff_.end();
        if (details->disconnectionType == 1)
            appPreference->setExculdedIdentifiersForSwitchServer(QStringList());
        postDisconnected(*details);
        // A connection replacing this one under the kill switch loads its own
        // rules before its dial; lifting them now would open a gap.
        if (details->disconnectionType == 1 || !preservedPreferences->enableIKS()) liftKillSwitchIfLoaded();
        return;
    }
    // Broadcast before reconnecting, so observers see Disconnected first and then whatever the
    // reconnect brings.
    postDisconnected(*details);
    autoReconnect();
}

// Decides what follows a drop. With the setting off the wish ends; without a network the
// connection stays wanted and waits; otherwise it is dialled again at once. Dedicated IPs, and
// WireGuard under the kill switch, are not reconnected in either network state.
void StateListener::autoReconnect() {
    const auto &preserved = *preservedPreferences;
    const bool killSwitch = preserved.enableIKS();
    // An unset seam counts as reachable, so without a network check the reconnect is tried.
    const bool reachable = !seams_.networkReachable || seams_.networkReachable();
    if (!preserved.autoReconnectOnConnectionDrop() || !reachable) {
        if (killSwitch)
            track(analytics::AnalyticsEvent::BlockInternetIks,
                  {{QStringLiteral("reason"), QStringLiteral("Internet issue")}});
        if (!preserved.autoReconnectOnConnectionDrop()) {
            backoff_.end();
            return;
        }
        // No network: the connection waits for it to come back.
        auto defaults = appPreference->defaults();
        const auto stored = storedLastConnection(*defaults);
        const bool dedicated =
            stored && stored->server && stored->server->type() == inventory::ServerType::DedicatedIp;
        const bool wireGuardHeld =
            killSwitch && preserved.selectedProtocol() == foundation::VPNProtocol::WireGuard;
        // The same two exceptions as with a network, made here so that `networkReturned` finds
        // nothing wanted and doesn't dial them later.
        if (dedicated || wireGuardHeld) return backoff_.end();
        backoff_.begin();
        watchWhileWanted();
        return;
    }
    if (killSwitch)
        track(analytics::AnalyticsEvent::BlockInternetIks,
              {{QStringLiteral("reason"), QStringLiteral("VPN issue")}});

    auto defaults = appPreference->defaults();
    const auto stored = storedLastConnection(*defaults);
    // This combination ends in an UnableToConnect broadcast with its own error, so the user learns
    // why no reconnect follows.
    if (killSwitch && preserved.selectedProtocol() == foundation::VPNProtocol::WireGuard) {
        backoff_.end();
        postUnableToConnect(AppError::wireGuardKillSwitchError(), {});
        return;
    }
    if (stored && stored->server && stored->server->type() == inventory::ServerType::DedicatedIp)
        return backoff_.end();

    // Must come before the dial: `kyrelManagerDialErrorReceived` schedules a retry only while a
    // connection is wanted.
    backoff_.begin();
    watchWhileWanted();
    startReconnect();
}

// Starts one reconnect under a new connection id. The callers have checked the auto-reconnect
// setting first; this method doesn't look at it again.
void StateListener::startReconnect() {
    // Voids a retry still waiting on its timer, so it can't dial a second time beside this
    // reconnect.
    backoff_.reconnecting();
    auto defaults = appPreference->defaults();
    // Only a reconnect that really starts is recorded as one.
    setOnGoingConnectionId(*defaults, connectionIdNow());
    // Marks the record as an automatic reconnect and clears what the previous dial left, so a
    // failure isn't reported with the old server's identifier or flags. `kyrelManagerDidConnect`
    // fills them in again.
    foundation::LastConnection record = lastConnectionOrDefaults(*defaults);
    record.connectionInitiatedBy = rawValue(ConnectionInitiatedBy::AutoReconnect);
    record.nasIdentifier = QString();
    record.dialedWithQRServer = false;
    record.isDialedWithOVPNObfuscatedServer = false;
    storeLastConnection(*defaults, record);
    if (auto manager = seams_.sharedManager ? seams_.sharedManager() : nullptr) {
        // Has to be set before `reconnectVPN` to apply to this reconnect.
        manager->setDoCheckInternetConnectivity(false);
        manager->reconnectVPN();
    }
}

// Runs when a timer from `kyrelManagerDialErrorReceived` fires. Much can have changed during the
// wait, so the generation, the setting, the SDK's status and the network are checked again before
// dialling.
void StateListener::retry(quint64 generation) {
    // If a failure scheduled generation 7 and a returning network then raised it to 8, the timer
    // for 7 ends here.
    if (!backoff_.due(generation)) return;
    if (!preservedPreferences->autoReconnectOnConnectionDrop()) return stopWanting();
    const auto manager = seams_.sharedManager ? seams_.sharedManager() : nullptr;
    // Something else is already under way; its outcome decides what follows.
    if (manager && sdk::isBusyStatus(manager->getCurrentVPNStatus())) return;
    // Without a network the retry waits for it to come back.
    if (seams_.networkReachable && !seams_.networkReachable()) return;
    startReconnect();
}

// Makes the checks of `retry` without a generation, as no timer is involved. A retry still waiting
// is voided by `startReconnect`, so the early start replaces it.
void StateListener::networkReturned() {
    if (!backoff_.wanted()) return;
    if (!preservedPreferences->autoReconnectOnConnectionDrop()) return stopWanting();
    const auto manager = seams_.sharedManager ? seams_.sharedManager() : nullptr;
    // A dial or other change already in progress is left alone; its outcome comes back through the
    // callbacks.
    if (manager && sdk::isBusyStatus(manager->getCurrentVPNStatus())) return;
    startReconnect();
}

// Registers the observers on first need and returns at once when they are there. They are not
// removed when the wish ends, so the handlers have to cope with a time when nothing is wanted.
void StateListener::watchWhileWanted() {
    std::lock_guard lock(watchMutex_);
    if (!watching_.empty()) return;
    // The handlers hold the listener weakly, so the notification center doesn't keep it alive.
    const std::weak_ptr<StateListener> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    watching_.push_back(
        center.addObserver(api::kReachabilityNotification, [weak](const platform::Notification &n) {
            const auto *map = n.objectAs<QVariantMap>();
            // A notification without a map, or one that says the network went away, is ignored;
            // the interest here is in its return.
            if (!map || !map->value(QStringLiteral("reachable")).toBool()) return;
            if (auto self = weak.lock()) self->networkReturned();
        }));
    // A connection the user asks for replaces the one that was wanted.
    watching_.push_back(center.addObserver(QString::fromLatin1(notifications::kConnectionRequested),
                                           [weak](const platform::Notification &) {
                                               if (auto self = weak.lock()) self->backoff_.end();
                                           }));
    // The internet resumed without the VPN ends the wish, and a reconnect
    // under way with it: its rules would block the internet again.
    watching_.push_back(center.addObserver(
        QString::fromLatin1(notifications::kInternetResumed), [weak](const platform::Notification &) {
            const auto self = weak.lock();
            if (!self || !self->backoff_.wanted()) return;
            const auto manager = self->seams_.sharedManager ? self->seams_.sharedManager() : nullptr;
            if (manager && manager->getCurrentVPNStatus() == sdk::StatusConnecting) {
                // Ended before the cancel, so callbacks caused by `cancelVPN` find nothing wanted
                // and schedule no new retry.
                self->backoff_.end();
                manager->cancelVPN();
            } else {
                self->stopWanting();
            }
        }));
}

// Goes further than `backoff_.end()` alone: it also tells the SDK to end its reconnect hold, so a
// failed reconnect leaves no block behind once no retry will follow.
void StateListener::stopWanting() {
    backoff_.end();
    if (const auto manager = seams_.sharedManager ? seams_.sharedManager() : nullptr)
        manager->endReconnectHold();
}

// --- errors, location and kill switch ---

void StateListener::kyrelManagerOnRedialing(const std::optional<sdk::KyrelConnectionDetails> &details,
                                            const std::optional<Error> &error) {
    if (!details) return;
    const QVariantMap properties =
        connectionProperties(PropertySet::Redial, inputsFor(*this, details, error));
    // A missing error is looked up as code 0 with the second argument true, a real one by its code
    // with false. `kyrelManagerDialErrorReceived` does the same.
    const AppError appError = error ? AppError::lookup(error->code, false) : AppError::lookup(0, true);
    postRedialing(appError, properties);
    track(analytics::AnalyticsEvent::Utc, properties);
}

void StateListener::kyrelManagerDialErrorReceived(const std::optional<Error> &error,
                                                  const std::optional<sdk::KyrelConnectionDetails> &details) {
    // "Already connected" and "already connecting" are no failures.
    if (error && isAlreadyUnderWay(*error)) return;
    // Keeps the id of the failed attempt for feedback now, because the next reconnect stores a new
    // one.
    appPreference->setLastFeedbackConnectionId(onGoingConnectionId(*appPreference->defaults()));
    const QVariantMap properties =
        connectionProperties(PropertySet::DialError, inputsFor(*this, details, error));
    // Three SDK codes have an error of their own and the others go through the lookup. The first
    // two are also the codes `loadRulesThenProceed` returns when the rules can't be loaded, which
    // is how a dial stopped there reaches the user.
    const AppError appError = !error ? AppError::lookup(0, true)
                              : error->code == sdk::KyrelErrorCode::kKillSwitchNotReady
                                  ? AppError::killSwitchNotReadyError()
                              : error->code == sdk::KyrelErrorCode::kKillSwitchOfAnotherUser
                                  ? AppError::anotherUsersKillSwitchError()
                              : error->code == sdk::KyrelErrorCode::kVPNOfAnotherUser
                                  ? AppError::anotherUsersVPNError()
                                  : AppError::lookup(error->code, false);
    // A refused password is refused again on every retry: the retries stop
    // and the account's "Password Changed" dialog says to log in again.
    if (error && isAuthenticationRefused(*error)) {
        // Returns before `failed` is reached, so no further retry is scheduled; a waiting one is
        // voided as well.
        stopWanting();
        postUnableToConnect(appError, properties);
        track(analytics::AnalyticsEvent::Utc, properties);
        preservedPreferences->setPasswordChanged(true);
        return;
    }
    // A wanted connection is tried again later; the retry is known before the
    // broadcast, so the screens can say so.
    std::optional<ReconnectBackoff::Retry> again;
    // `failed` counts the failure and marks a retry as scheduled, so it is called last, once the
    // wish, the setting and the timer are all there. Without a timer nothing would ever run the
    // retry.
    if (backoff_.wanted() && preservedPreferences->autoReconnectOnConnectionDrop() && seams_.mainAfter)
        again = backoff_.failed();
    // Without a retry to come the SDK keeps no failed reconnect's block (the
    // user's Try Again included).
    if (!again) stopWanting();
    postUnableToConnect(appError, properties);
    track(analytics::AnalyticsEvent::Utc, properties);
    if (again) {
        // The timer holds the listener strongly until it fires. The first failure after a drop
        // waits 2 seconds, the second 4; a retry that has become stale by then ends in `due`.
        auto self = weak_from_this().lock();
        if (!self) return;
        seams_.mainAfter(again->delay, [self, generation = again->generation] { self->retry(generation); });
    }
}

void StateListener::kyrelManagerOnUnableToAccessInternet(
    sdk::KyrelManager &, const std::optional<sdk::KyrelConnectionDetails> &details) {
    if (!details) return;
    // With the network itself down the tunnel is not the cause, so neither the event nor the
    // broadcast goes out.
    if (seams_.networkReachable && !seams_.networkReachable()) return;
    track(analytics::AnalyticsEvent::Utb,
          connectionProperties(PropertySet::NoInternet, inputsFor(*this, details)));
    postUnableToBrowse(*details);
}

void StateListener::kyrelManagerDidReceivedConnectedLocation(
    const std::optional<sdk::KyrelLocation> &location, const std::optional<Error> &) {
    // The address is broadcast even when it is missing, as an invalid QVariant under "ip", so
    // observers learn that the lookup has ended.
    const std::optional<QString> ip = location ? location->ip : std::nullopt;
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kFetchIP), {},
        QVariantMap{{QStringLiteral("ip"), ip ? QVariant(*ip) : QVariant()}});
    if (!preservedPreferences->enableIKS() || !seams_.mainAfter) return;
    // The listener may be replaced before the second is up; the block keeps it.
    auto self = weak_from_this().lock();
    if (!self) return;
    // The id is taken now and compared after the delay, which lets `enableKillSwitchFirewall`
    // notice that another connection has begun in between.
    const std::optional<QString> attempt = onGoingConnectionId(*appPreference->defaults());
    seams_.mainAfter(kKillSwitchDelay,
                     [self, location, attempt] { self->enableKillSwitchFirewall(location, attempt); });
}

// Starts the lift, or postpones it while rule loads are pending. In that case the last load to
// finish calls this method again.
void StateListener::liftKillSwitchIfLoaded() {
    // Whether rules are loaded decides, not the setting: a logout turns it off
    // before it disconnects.
    if (!seams_.firewall) return;
    // Rules for a dial still on their way would land after the lift: it
    // waits for them (a cancel during the dial).
    {
        std::lock_guard lock(killSwitchMutex_);
        if (dialRulesPending_ > 0) {
            // Read and cleared in `loadRulesThenProceed` when the pending count reaches zero.
            liftAfterDialRules_ = true;
            return;
        }
    }
    // Called after the lock is released. The generation passed along marks the rules this lift is
    // meant for; false stands for the first attempt.
    askThenLift(seams_.firewall, weak_from_this(), dialRulesGeneration_.load(), seams_.mainAfter, false);
}

namespace {

// Both the domain and the code are compared, since a code alone could belong to an error from
// elsewhere.
bool isAnotherUsersRules(const Error &error) {
    return error.domain == QLatin1String(sdk::FirewallManager::kErrorDomain) &&
           error.code == sdk::FirewallManager::NotYours;
}

// `what` is inserted directly after "lifted", so it must bring its own leading space or colon.
void warnNotLifted(const char *what, const Error &error) {
    qWarning("[StateListener] kill switch not lifted%s: %s %d %s", what, qUtf8Printable(error.domain),
             error.code, qUtf8Printable(error.message));
}

// The user hears that the block may still hold, with the way back.
void postLiftFailed() {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kKillSwitchLiftFailed));
}

} // namespace

// Asks whether rules are loaded and lifts them if so. The question and the lift are each repeated
// at most once, so a question that succeeds the second time still leaves the lift both of its
// tries. The listener is held weakly and the firewall strongly, so the work goes on when the
// listener is replaced.
void StateListener::askThenLift(const std::shared_ptr<FirewallControl> &firewall,
                                const std::weak_ptr<StateListener> &weak, quint64 generation,
                                const VpnSeams::MainAfter &mainAfter, bool again) {
    // A dial began meanwhile and its rules are the ones loaded now.
    const auto superseded = [weak, generation] {
        // A listener that is gone counts as not superseded, so the rules are still lifted and
        // don't outlast it.
        const auto self = weak.lock();
        return self && self->dialRulesGeneration_.load() != generation;
    };
    firewall->isAnyFirewallEnabled(
        [firewall, weak, generation, mainAfter, again, superseded](Result<bool> loaded) {
            // Checked when the answer arrives, not just when asked. If the question was put under
            // generation 5 and a dial has raised it to 6, lifting now would remove the new dial's
            // rules.
            if (superseded()) return;
            if (!loaded) {
                // Another user's rules: there is nothing of ours to lift.
                if (isAnotherUsersRules(loaded.error())) return;
                // An error is no answer (the helper died under the question): asked
                // once more through a fresh helper, then the user is told.
                if (again) {
                    warnNotLifted(": the helper could not say whether rules are loaded (a second time)",
                                  loaded.error());
                    return postLiftFailed();
                }
                warnNotLifted(": the helper could not say whether rules are loaded; asking again",
                              loaded.error());
                auto retry = [firewall, weak, generation, mainAfter] {
                    askThenLift(firewall, weak, generation, mainAfter, true);
                };
                // Without a timer the question is repeated immediately instead of after the delay.
                return mainAfter ? mainAfter(kLiftRetryDelay, retry) : retry();
            }
            // Nothing is loaded, so the usual disconnection without a kill switch ends here
            // without a lift.
            if (!loaded.value()) return;
            firewall->disableFirewall([firewall, mainAfter, superseded](Status result) {
                if (result) return;
                warnNotLifted("", result.error());
                // Loaded, and the helper went away under the lift (or failed): once
                // more through a fresh one, then the user gets the way back.
                auto liftAgain = [firewall, superseded] {
                    // Checked again because a dial may have begun during the delay.
                    if (superseded()) return;
                    firewall->disableFirewall([](Status retried) {
                        if (retried) return;
                        warnNotLifted(" (a second time)", retried.error());
                        postLiftFailed();
                    });
                };
                if (mainAfter)
                    mainAfter(kLiftRetryDelay, liftAgain);
                else
                    liftAgain();
            });
        });
}

// Called before the dial, which waits for `proceed`: nullopt lets it go on and an error stops it.
// Each path must therefore call `proceed` or hand it on, or the dial hangs.
void StateListener::kyrelManagerWillDial(const sdk::KyrelConnectionDetails &details, Proceed proceed) {
    const QString address = details.serverIp.value_or(QString());
    const QString protocol = details.protocol ? details.protocol->protocol.value_or(QString()) : QString();
    if (!preservedPreferences->enableIKS() || !seams_.firewall || address.isEmpty() || protocol.isEmpty())
        return proceed(std::nullopt);
    // Held from the first packet: everything but the dialled server is dropped
    // before the handshake begins, and stays so if the dial fails.
    const std::shared_ptr<FirewallControl> firewall = seams_.firewall;
    loadRulesThenProceed(
        [firewall, address, protocol](FirewallControl::Completion done) {
            firewall->enableFirewall(address, protocol, std::move(done));
        },
        std::move(proceed), "before the dial");
}

void StateListener::kyrelManagerWillReachInventory(const QList<sdk::KillSwitchEndpoint> &endpoints,
                                                   Proceed proceed) {
    // With the kill switch off, or no firewall to ask, the request goes ahead without loading
    // rules.
    if (!preservedPreferences->enableIKS() || !seams_.firewall) return proceed(std::nullopt);
    // From the connection request on: only the inventory service passes until
    // the dial's rules replace these; when it cannot be reached the rules stay
    // and the failure offers the way back.
    const std::shared_ptr<FirewallControl> firewall = seams_.firewall;
    loadRulesThenProceed(
        [firewall, endpoints](FirewallControl::Completion done) {
            firewall->enableFirewall(endpoints, std::move(done));
        },
        std::move(proceed), "before the inventory");
}

// Loads rules and lets the SDK go on when they are in place. It announces the load first, then on
// the answer runs a lift that was waiting, and last calls `proceed`. `when` appears in the log
// alone.
void StateListener::loadRulesThenProceed(const std::function<void(FirewallControl::Completion)> &load,
                                         Proceed proceed, const char *when) {
    // Raised before the load is sent, so a lift already in progress sees itself superseded and
    // leaves the new rules alone.
    ++dialRulesGeneration_;
    {
        // A count and not a flag, because loads can overlap. With two pending and a cancel in
        // between, the first answer takes the count from 2 to 1 and lifts nothing; the second
        // takes it to 0 and starts the lift.
        std::lock_guard lock(killSwitchMutex_);
        ++dialRulesPending_;
    }
    const std::weak_ptr<StateListener> weak = weak_from_this();
    load([proceed = std::move(proceed), weak, when](Status result) {
        if (!result)
            qWarning("[StateListener] kill switch not enabled %s: %s %d %s", when,
                     qUtf8Printable(result.error().domain), result.error().code,
                     qUtf8Printable(result.error().message));
        // A listener that is gone skips the bookkeeping, but `proceed` is still called below.
        if (auto self = weak.lock()) {
            bool lift = false;
            {
                std::lock_guard lock(self->killSwitchMutex_);
                // The flag is read and cleared in one step, and just when the count reaches zero;
                // until then the short circuit leaves it set for the last load.
                lift = --self->dialRulesPending_ == 0 && std::exchange(self->liftAfterDialRules_, false);
            }
            // Outside the lock on purpose: `liftKillSwitchIfLoaded` takes the same mutex, and
            // calling it inside the block above would deadlock.
            if (lift) self->liftKillSwitchIfLoaded();
        }
        if (!result) {
            // No dial without the block: traffic would leave outside the tunnel.
            // Another user's rules are the reason the user is told of: the
            // helper knows whose they are.
            if (result.error().domain == QLatin1String(sdk::FirewallManager::kErrorDomain) &&
                result.error().code == sdk::FirewallManager::NotYours)
                return proceed(
                    sdk::kyrelError(sdk::KyrelErrorCode::kKillSwitchOfAnotherUser,
                                    QStringLiteral("Another user's kill switch is on on this machine.")));
            return proceed(sdk::kyrelError(sdk::KyrelErrorCode::kKillSwitchNotReady,
                                           QStringLiteral("The kill switch's rules could not be loaded: ") +
                                               result.error().message));
        }
        proceed(std::nullopt);
    });
}

// For callers without an earlier id: the current attempt is taken as the one meant.
void StateListener::enableKillSwitchFirewall(const std::optional<sdk::KyrelLocation> &location) {
    enableKillSwitchFirewall(location, onGoingConnectionId(*appPreference->defaults()));
}

// Loads the rules for the connected server. It runs after a delay, so it first makes sure that the
// address is known, the tunnel is up and the attempt is still the same.
void StateListener::enableKillSwitchFirewall(const std::optional<sdk::KyrelLocation> &location,
                                             const std::optional<QString> &attempt) {
    const QString address = location && location->ip ? *location->ip : QString();
    if (address.isEmpty()) {
        // Rules without the server's address would block the tunnel itself.
        qWarning("[StateListener] kill switch not enabled: the server's address is unknown");
        return;
    }
    const auto manager = seams_.sharedManager ? seams_.sharedManager() : nullptr;
    // A missing manager is treated like a lost connection, and no rules are loaded.
    if (!manager || manager->getCurrentVPNStatus() != sdk::StatusConnected) {
        // Disconnected within the second: nothing to protect, and rules now
        // would leave every connection blocked.
        qInfo("[StateListener] kill switch not enabled: the tunnel is no longer up");
        return;
    }
    if (onGoingConnectionId(*appPreference->defaults()) != attempt) {
        // Another connection began within the second; its own location will
        // bring the rules for its server.
        qInfo("[StateListener] kill switch not enabled: the tunnel is no longer up (a new attempt began)");
        return;
    }
    if (!seams_.firewall) return;
    // The protocol stored at the connect, not the selected one, because the rules have to match
    // what was dialled.
    const QString protocol = sdkProtocolText(preservedPreferences->dialedProtocol());
    // A failure here is logged without a broadcast, and the connection goes on.
    seams_.firewall->enableFirewall(address, protocol, [](Status result) {
        if (!result)
            qWarning("[StateListener] kill switch not enabled: %s %d %s",
                     qUtf8Printable(result.error().domain), result.error().code,
                     qUtf8Printable(result.error().message));
    });
}

// --- state posts ---

ConnectionInfo StateListener::detailsInfo(KyrelConnectionState state,
                                          const sdk::KyrelConnectionDetails &details) const {
    // Describes a connection whose details are known. `error`, `cancelled` and
    // `manualDisconnection` keep their defaults, and callers that need them set them afterwards.
    // `connectedTo` is the country alone, without the city that `Kyrel::connectionInfo` puts in
    // front.
    ConnectionInfo info;
    info.state = state;
    info.connectedTo = details.country;
    info.connectedIp = details.serverIp;
    info.connectionId = onGoingConnectionId(*appPreference->defaults());
    info.connectionDns = details.serverAddress;
    info.selectedProtocol = selectedProtocolName();
    info.dialedProtocol = details.protocol ? details.protocol->protocol.value_or(QString()) : QString();
    info.quantumResistentServer = details.isDialedWithQuantumResistantServer;
    info.obfuscationEnabled = details.IsDialedWithOVPNObfuscatedServer;
    return info;
}

// For states without details to show. The place and address stay unset, while the other texts are
// empty and the flags false. The connection id is still filled in, so a receiver can tell which
// attempt is meant.
ConnectionInfo StateListener::emptyInfo(KyrelConnectionState state) const {
    ConnectionInfo info;
    info.state = state;
    info.connectionId = onGoingConnectionId(*appPreference->defaults());
    info.connectionDns = QString();
    info.selectedProtocol = QString();
    info.dialedProtocol = QString();
    info.quantumResistentServer = false;
    info.obfuscationEnabled = false;
    return info;
}

namespace {

const char *stateName(KyrelConnectionState state) {
    switch (state) {
    case KyrelConnectionState::Connected: return "connected";
    case KyrelConnectionState::Connecting: return "connecting";
    case KyrelConnectionState::Redialing: return "redialing";
    case KyrelConnectionState::Disconnected: return "disconnected";
    case KyrelConnectionState::Disconnecting: return "disconnecting";
    case KyrelConnectionState::UnableToConnect: return "unable to connect";
    case KyrelConnectionState::UnableToBrowse: return "unable to browse";
    case KyrelConnectionState::Pausing: return "pausing";
    case KyrelConnectionState::Paused: return "paused";
    }
    // Reached for a number outside the enumeration. Without a default in the switch a compiler can
    // warn about a state that has no text.
    return "unknown";
}

} // namespace

// The terminal's one line per change of the connection's state.
void StateListener::logState(KyrelConnectionState state) {
    // `exchange` stores the new state and returns the old in one step, so repeated posts of a
    // state, such as several Redialing in a row, print one line.
    if (lastLoggedState_.exchange(rawValue(state)) != rawValue(state)) qInfo("[VPN] %s", stateName(state));
}

// The state broadcasts of this class go out through here, which keeps the log in step with what
// observers are told.
void StateListener::post(const ConnectionInfo &info, const QVariantMap &userInfo) {
    logState(info.state);
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kVPNState), info,
                                                       userInfo);
}

void StateListener::postConnected(const sdk::KyrelConnectionDetails &details) {
    post(detailsInfo(KyrelConnectionState::Connected, details));
}

void StateListener::postUnableToBrowse(const sdk::KyrelConnectionDetails &details) {
    post(detailsInfo(KyrelConnectionState::UnableToBrowse, details));
}

// A manual disconnection also asks for a new recommended location and is counted before the
// broadcast; a drop does neither.
void StateListener::postDisconnected(const sdk::KyrelConnectionDetails &details) {
    if (details.isDisconnectedManually) {
        if (seams_.fetchRecommendedLocation) seams_.fetchRecommendedLocation();
        auto defaults = appPreference->defaults();
        const QString count = key(foundation::AppPreferenceKeys::kManualDisconnectionCount);
        // A count that was never stored reads as 0, so the first manual disconnection stores 1.
        defaults->setObject(count, defaults->object(count).toLongLong() + 1);
    }
    ConnectionInfo info = detailsInfo(KyrelConnectionState::Disconnected, details);
    // `detailsInfo` leaves this false, so it is set here to let observers tell the user's own
    // disconnection from a drop.
    info.manualDisconnection = details.isDisconnectedManually;
    post(info);
}

void StateListener::postCancelledDisconnection() {
    ConnectionInfo info = emptyInfo(KyrelConnectionState::Disconnected);
    // This flag is what separates a stopped dial from an ordinary Disconnected broadcast;
    // `manualDisconnection` stays false.
    info.cancelled = true;
    post(info);
}

void StateListener::postRedialing(const AppError &error, const QVariantMap &properties) {
    ConnectionInfo info = emptyInfo(KyrelConnectionState::Redialing);
    info.error = error;
    // The event's properties travel as the broadcast's user info, so observers get the same values
    // that are tracked.
    post(info, properties);
}

void StateListener::postUnableToConnect(const AppError &error, const QVariantMap &properties) {
    ConnectionInfo info = emptyInfo(KyrelConnectionState::UnableToConnect);
    info.error = error;
    post(info, properties);
}

// --- extension activation ---

namespace {

enum class Extension { OpenVPN, WireGuard, None };

// An identifier that matches neither tunnel gives None, for which `setStatus` writes nothing, so
// the callbacks below need no check of their own.
Extension extensionFor(const QString &bundleId) {
    if (bundleId == foundation::MainBundle::packetTunnelIdentifier()) return Extension::OpenVPN;
    if (bundleId == foundation::MainBundle::wireguardPacketTunnelIdentifier()) return Extension::WireGuard;
    return Extension::None;
}

void setStatus(foundation::AppPreferences &preferences, Extension extension, qint64 status) {
    if (extension == Extension::OpenVPN) preferences.setOpenVPNSystemExtensionStatus(status);
    if (extension == Extension::WireGuard) preferences.setWgSystemExtensionStatus(status);
}

} // namespace

// The callbacks store one number per outcome: 3 here, 4 for a failure, and 2 or 1 for a completion
// with result 1 or 0.
void StateListener::requestNeedsUserApproval(const QString &bundleId) {
    setStatus(*appPreference, extensionFor(bundleId), 3);
}

void StateListener::requestFailed(const QString &bundleId, const Error &error) {
    const Extension extension = extensionFor(bundleId);
    setStatus(*appPreference, extension, 4);
    // The error code is stored under the key of its own extension, so a failure of one doesn't
    // overwrite the other's.
    if (extension == Extension::OpenVPN)
        appPreference->defaults()->setObject(
            key(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode), qint64(error.code));
    else if (extension == Extension::WireGuard)
        appPreference->defaults()->setObject(key(foundation::AppPreferenceKeys::kWgSystemExtensionErrorCode),
                                             qint64(error.code));
}

void StateListener::requestCompleted(const QString &bundleId, qint64 result) {
    const Extension extension = extensionFor(bundleId);
    // A result other than 0 or 1 leaves the stored status alone. Result 0 alone is broadcast,
    // after the status is stored, so observers read the new value.
    if (result == 1) {
        setStatus(*appPreference, extension, 2);
    } else if (result == 0) {
        setStatus(*appPreference, extension, 1);
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(foundation::notifications::kExtensionStatusChanged));
    }
}

// --- tracker blocker ---

namespace {

// Writes an optional the way Swift prints it: `Optional("text")`, or `nil` when there is none.
QString optionalText(const std::optional<QString> &value) {
    return value ? QStringLiteral("Optional(\"%1\")").arg(*value) : QStringLiteral("nil");
}

QString statusText(sdk::KyrelShieldStatus status) {
    switch (status) {
    case sdk::KyrelShieldStatus::Disabled:
        return QStringLiteral("disabled");
    case sdk::KyrelShieldStatus::Enabling:
        return QStringLiteral("enabling");
    case sdk::KyrelShieldStatus::Enabled:
        return QStringLiteral("enabled");
    case sdk::KyrelShieldStatus::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

} // namespace

void StateListener::onKyrelShieldStatusChange(sdk::KyrelShieldStatus status,
                                              const std::optional<Error> &error,
                                              const std::optional<QString> &message) {
    const std::optional<QString> errorText = error ? std::optional<QString>(error->message) : std::nullopt;
    // The three texts are filled in by a single `arg` call, so a "%2" inside an error message is
    // not mistaken for a placeholder.
    const QString line = QStringLiteral("[KYREL][AdTracker] DEMO APP:: status: %1, error: %2, message: %3\n")
                             .arg(statusText(status), optionalText(errorText), optionalText(message));
    fputs(qUtf8Printable(line), stdout);
    // Flushed at once, since output to a pipe or file is buffered and the line would otherwise
    // appear late.
    fflush(stdout);
}

void StateListener::onKyrelShieldDataReceived(const std::optional<qint64> &totalCount) {
    // A missing count prints as `nil`, which keeps it apart from a count of zero, printed as
    // `Optional(0)`.
    const QString count =
        totalCount ? QStringLiteral("Optional(%1)").arg(*totalCount) : QStringLiteral("nil");
    const QString line =
        QStringLiteral("[KYREL][AdTracker] DEMO APP:: data.getTrackerBlockerCount(): %1\n").arg(count);
    fputs(qUtf8Printable(line), stdout);
    fflush(stdout);
}

} // namespace vorlan::vpn
