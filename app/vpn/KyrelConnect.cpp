// Kyrel::connect: the ordered pre-checks, the attempt records and the dial.
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/Kyrel.h"

namespace vorlan::vpn {
namespace {

// Takes a connection request from prepared SDK properties to an answer for the caller. The public
// connect runs preCheck first, and a refusal there goes straight to the completion before a record
// is written. A request that passes goes to recordAndDial, which replaces the connection id and
// the last-connection record in the user defaults, then hands the SDK one callback for acceptance
// and one for failure. Those callbacks use the same defaults again, so the order matters: compare
// with the old record, keep it aside, write the new one, dial.
Error connectError(const char *domain, int code, const QString &message) {
    return Error{QString::fromLatin1(domain), code, message};
}

// Decides which of the two refusals an active connection gets. A dedicated IP is matched by its
// address alone, so two entries with one display name but different IPs count as different; other
// kinds are matched by server name. Two records that both lack a server give nullopt on either
// side and so count as the same.
bool sameLocation(const std::optional<foundation::LastConnection> &given,
                  const std::optional<foundation::LastConnection> &stored) {
    if (given && given->server && given->server->type() == inventory::ServerType::DedicatedIp)
        return stored && stored->server && stored->server->ip == given->server->ip;
    const auto name = [](const std::optional<foundation::LastConnection> &record) -> std::optional<QString> {
        if (!record || !record->server) return std::nullopt;
        return record->server->name();
    };
    return name(given) == name(stored);
}

} // namespace

// Returns the first reason to refuse, or nullopt when the dial may go on. The steps have side
// effects: the extension request and the SDK's connectivity flag stay in force even when a later
// step refuses. sheetShown is set to true here but not reset, so the caller must pass it in as
// false.
std::optional<Error> Kyrel::preCheck(ConnectVia via, const std::optional<LastConnection> &lastConnection,
                                     bool refuseWhenActive, bool &sheetShown) {
    using namespace ConnectErrors;
    const auto &preserved = *preservedPreferences_;
    // 1. The selected protocol's extension is not active yet: explain, stop.
    if (via != ConnectVia::DedicatedIp && preserved.isSystemExtensionPending()) {
        showProtocolBetaNotice();
        // Keeps this refusal out of connect's log; the error itself still reaches the completion.
        sheetShown = true;
        return connectError(kFacadeDomain, kProtocolNotActivated,
                            QStringLiteral("The selected protocol is not activated yet."));
    }
    // 2. Ask for the extension the manual protocol needs; not awaited.
    if (!preserved.automaticProtocol() && seams_.activateExtension) {
        // TCP and UDP share the packet tunnel extension, while WireGuard has its own. Another
        // protocol asks for nothing.
        const auto protocol = preserved.selectedProtocol();
        if (protocol == foundation::VPNProtocol::TCP || protocol == foundation::VPNProtocol::UDP)
            seams_.activateExtension(foundation::MainBundle::packetTunnelIdentifier());
        else if (protocol == foundation::VPNProtocol::WireGuard)
            seams_.activateExtension(foundation::MainBundle::wireguardPacketTunnelIdentifier());
    }
    // 3. Already connecting or connected.
    const int status = kyrelManager_->getCurrentVPNStatus();
    // Without refuseWhenActive a running connection is no obstacle, and the request goes on to the
    // remaining checks.
    if (refuseWhenActive && (status == sdk::StatusConnected || status == sdk::StatusConnecting)) {
        // The stored record still holds the previous request, because recordAndDial overwrites it
        // only after these checks. With Paris stored, a request for Paris gives kSameServer and
        // one for Rome gives kDisconnectFirst.
        if (sameLocation(lastConnection, storedLastConnection(*appPreference_->defaults())))
            return connectError(kConnectionDomain, kSameServer,
                                QStringLiteral("Same server, please disconnect first"));
        return connectError(kConnectionDomain, kDisconnectFirst, QStringLiteral("Please disconnect first."));
    }
    // 4. Network.
    kyrelManager_->setDoCheckInternetConnectivity(true);
    // An unset networkReachable seam skips this check rather than refusing.
    if (seams_.networkReachable && !seams_.networkReachable())
        return connectError(kNetworkDomain, kNoInternet, foundation::localized("no.internet"));
    // 5. Subscription.
    const auto username = user_.vpnUsername();
    // A missing username alone does not refuse: one stored VPN account is enough to go on.
    if ((!username || username->isEmpty()) && preserved.vpnAccounts().isEmpty())
        return connectError(kSubscriptionDomain, kNoSubscription, QStringLiteral("No Subscription"));
    // 6. Account.
    const auto accountStatus = user_.status();
    // Only one reason is reported, so an expired account whose password has also changed gives
    // kAccountExpired.
    if (accountStatus == foundation::User::Status::Expired)
        return connectError(kUserStatusDomain, kAccountExpired, QStringLiteral("Account Expired"));
    if (accountStatus == foundation::User::Status::Disabled)
        return connectError(kUserStatusDomain, kAccountDisabled, QStringLiteral("Account Disabled"));
    if (preserved.passwordChanged())
        return connectError(kUserStatusDomain, kPasswordChanged, QStringLiteral("Password Changed"));
    return std::nullopt;
}

// A refusal by preCheck calls the completion on the calling thread before this returns; otherwise
// the completion moves on to the SDK callbacks. It may be empty.
void Kyrel::connect(sdk::KyrelProperties properties, ConnectVia via,
                    const std::optional<LastConnection> &lastConnection, bool refuseWhenActive,
                    Completion completion) {
    bool sheetShown = false;
    if (auto error = preCheck(via, lastConnection, refuseWhenActive, sheetShown)) {
        if (!sheetShown) qInfo("[Kyrel] connect refused: %s %d", qUtf8Printable(error->domain), error->code);
        if (completion) completion(*error);
        return;
    }
    recordAndDial(std::move(properties), lastConnection, std::move(completion));
}

void Kyrel::connect(sdk::KyrelProperties properties, int via, const LastConnection &lastConnection,
                    bool failIfConnected, CityConnecting::Completion completion) {
    // A negative number or one above Shortcut is taken as City, so the checks get a known
    // ConnectVia value instead of a blind cast.
    const auto kind = via >= 0 && via <= int(ConnectVia::Shortcut) ? ConnectVia(via) : ConnectVia::City;
    connect(std::move(properties), kind, std::optional<LastConnection>(lastConnection), failIfConnected,
            std::move(completion));
}

// Runs only after preCheck has passed. The old id and record are kept in locals so that the
// failure callback can put them back, and the new ones are written before the dial because the
// acceptance callback reads the record from the defaults.
void Kyrel::recordAndDial(sdk::KyrelProperties properties,
                          const std::optional<LastConnection> &lastConnection, Completion completion) {
    auto defaults = appPreference_->defaults();
    // Starts the timer for the Ttc event ahead of the dial, so that the SDK's work falls within
    // the measured time.
    if (eventTracker_ && eventTracker_->mixpanel())
        eventTracker_->mixpanel()->time(analytics::eventName(analytics::AnalyticsEvent::Ttc));

    // Must be read before the next line replaces it, or the id of a connection already in place
    // would be lost.
    const std::optional<QString> previousId = onGoingConnectionId(*defaults);
    setOnGoingConnectionId(*defaults, connectionIdNow());
    const std::optional<LastConnection> previousRecord = storedLastConnection(*defaults);
    storeLastConnection(*defaults, lastConnection);

    properties.setUseAutomaticPort(true);

    // The first filter's NAS identifier goes with the analytics.
    QString nasIdentifier = QStringLiteral("None");
    // Only the first filter is reported: filters for a and b give a. No filters, or a first one
    // without an identifier, leave None. The value is copied because the acceptance callback can
    // run after properties is gone.
    if (const auto &filters = properties.serverFilters(); filters && !filters->isEmpty()) {
        if (const auto &id = filters->first().nasIdentifier) nasIdentifier = *id;
    }

    auto preserved = preservedPreferences_;
    auto appPreference = appPreference_;
    auto tracker = eventTracker_;
    // The string passed on acceptance is not used. completion is copied into both callbacks, since
    // either may be the one that answers.
    auto accepted = [preserved, appPreference, tracker, nasIdentifier, completion](std::optional<QString>) {
        // Reads the record back rather than capturing it, so the event describes what the defaults
        // hold at acceptance. Without a record the fields taken from it go out as empty text and
        // the event is still sent.
        const auto stored = storedLastConnection(*appPreference->defaults());
        const auto choices =
            personalisedChoices(preserved, lastConnectionCountryCode(*appPreference->defaults()));
        QVariantMap p;
        p.insert(QStringLiteral("selected_protocol_name"), vpn::selectedProtocolName(*preserved));
        p.insert(QStringLiteral("connect_via"), stored ? stored->connectVia : QString());
        p.insert(QStringLiteral("selected_interface"), stored ? stored->selectedInterface : QString());
        p.insert(QStringLiteral("selected_interface_screen"),
                 stored ? stored->selectedInterfaceScreen : QString());
        p.insert(QStringLiteral("connection_initiated_by"),
                 stored ? stored->connectionInitiatedBy : QString());
        p.insert(QStringLiteral("iks_enabled"), preserved->enableIKS());
        p.insert(QStringLiteral("auto_reconnect"), preserved->autoReconnectOnConnectionDrop());
        p.insert(QStringLiteral("on_demand_vpn"), preserved->onDemandRulesEnabled());
        const auto domains = preserved->connectOnDemandMatchDomains();
        // True only for a list that exists and has entries; an empty stored list counts as off.
        p.insert(QStringLiteral("on_demand_domains_enabled"), domains && !domains->isEmpty());
        p.insert(QStringLiteral("personalise_server_selection_enabled"),
                 preserved->enablePersonaliseServer());
        p.insert(QStringLiteral("is_filtered_server"), QStringLiteral("false"));
        p.insert(QStringLiteral("is_filtered_server_requested"),
                 inventory::PersonalizeServerModel(preserved, appPreference).isLastServerLiked());
        p.insert(QStringLiteral("selected_location"),
                 stored && stored->server ? stored->server->name() : QString());
        p.insert(QStringLiteral("nas_identifier"), nasIdentifier);
        // Identifiers are joined into one string, so a and b are sent as a,b.
        p.insert(QStringLiteral("included_nas_identifiers"), choices.liked.join(QLatin1Char(',')));
        p.insert(QStringLiteral("excluded_nas_identifiers"), choices.disliked.join(QLatin1Char(',')));
        p.insert(QStringLiteral("connect_to_fallback"), preserved->connectToFallback());
        // Sent on acceptance alone. The failure callback tracks nothing, even where it answers the
        // caller without an error.
        if (tracker) tracker->track(analytics::AnalyticsEvent::Connect, p);
        if (completion) completion(std::nullopt);
    };
    // Sorts the answer into three outcomes: no error object, an attempt already under way, and a
    // plain failure. The first and last put back previousRecord and report an error; the middle
    // one keeps the requested record and reports none.
    auto failed = [appPreference, previousId, previousRecord, lastConnection,
                   completion](std::optional<Error> error) {
        auto defaults = appPreference->defaults();
        if (!error) {
            // Refused without a reason: still a refusal, and the caller waits for an answer.
            storeLastConnection(*defaults, previousRecord);
            if (completion)
                completion(Error{QString::fromLatin1(ConnectErrors::kFacadeDomain),
                                 ConnectErrors::kRefusedWithoutReason,
                                 QStringLiteral("The connection was refused.")});
            return;
        }
        // Must come before the general restore below, because here the caller is told of success.
        // With old id A and new id B, A is put back while the newly requested location stays as
        // the record.
        if (isAlreadyUnderWay(*error)) {
            // No new attempt was started: the previous id still names the
            // connection in place.
            setOnGoingConnectionId(*defaults, previousId);
            storeLastConnection(*defaults, lastConnection);
            if (completion) completion(std::nullopt);
            return;
        }
        // A failed attempt must not stay as the last connection: the next preCheck compares
        // against this record, and lastConnectionCountryCode reads the country from it.
        storeLastConnection(*defaults, previousRecord);
        if (completion) completion(*error);
    };
    kyrelManager_->connectWithProperties(properties, std::move(accepted), std::move(failed));
}

// Gives nullopt both when no connection is stored and when the stored record has no server. Being
// static, it can be called from the acceptance callback, which holds no facade.
std::optional<QString> Kyrel::lastConnectionCountryCode(const platform::UserDefaults &defaults) {
    const auto stored = storedLastConnection(defaults);
    if (!stored || !stored->server) return std::nullopt;
    return stored->server->code();
}

QString Kyrel::sdkProtocolText(foundation::VPNProtocol protocol) {
    return vpn::sdkProtocolText(protocol);
}

QString Kyrel::selectedProtocolName(const foundation::PreservedPreferences &preserved) {
    return vpn::selectedProtocolName(preserved);
}

} // namespace vorlan::vpn
