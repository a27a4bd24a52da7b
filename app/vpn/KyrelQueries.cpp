// The connection queries: the connection now, the recommended and the
// connected location, the dedicated IP's ping, the firewall question.
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/Kyrel.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

namespace vorlan::vpn {

// Folds every status without a case of its own into Disconnected. Redialing, UnableToConnect and
// UnableToBrowse therefore don't come out of here; StateListener sets those in its broadcasts.
KyrelConnectionState stateForStatus(int status) {
    switch (status) {
    case sdk::StatusConnecting:
        return KyrelConnectionState::Connecting;
    case sdk::StatusConnected:
        return KyrelConnectionState::Connected;
    case sdk::StatusPausing:
        return KyrelConnectionState::Pausing;
    case sdk::StatusPaused:
        return KyrelConnectionState::Paused;
    default:
        return KyrelConnectionState::Disconnected;
    }
}

namespace {

// The city wins when it has a name, with the country added if known: "Paris" and "France" give
// "Paris, France", and "Paris" alone stays "Paris". Without a city name the country stands alone,
// and with neither the text is empty, not null.
QString displayName(const sdk::KyrelConnectionDetails &details) {
    if (details.city && details.city->name) {
        QString name = *details.city->name;
        if (details.city->country) name += QStringLiteral(", ") + *details.city->country;
        return name;
    }
    return details.country.value_or(QString());
}

// Compares ids, not objects, so a server rebuilt from an SDK answer still matches its stored
// favorite. Null entries in the list are skipped.
bool isFavorite(const foundation::PreservedPreferences &preserved, const QString &id) {
    for (const auto &favorite : preserved.favorites())
        if (favorite && favorite->id() == id) return true;
    return false;
}

QString recommendedKey() {
    return QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer);
}

void trackRecommended(analytics::EventTracker *tracker, bool succeed, const QString &name) {
    if (tracker)
        tracker->track(analytics::AnalyticsEvent::RecommendedLocationResponse,
                       QVariantMap{{QStringLiteral("succeed"), succeed}, {QStringLiteral("name"), name}});
}

// The recommended location → "AppPreference.recommendedServer" and its broadcast.
void storeRecommended(const std::optional<sdk::KyrelLocation> &location,
                      const std::shared_ptr<foundation::AppPreferences> &appPreference,
                      const std::shared_ptr<foundation::PreservedPreferences> &preserved,
                      const std::shared_ptr<analytics::EventTracker> &tracker) {
    // Stays null unless the location yields a complete server; the null then selects the branch
    // without a recommendation below.
    inventory::ServerPtr server;
    if (location && location->city) {
        const auto &city = *location->city;
        if (city.country && city.name)
            server = inventory::Server::make(QString::number(city.cityId), inventory::ServerType::City,
                                             *city.country, *city.name);
    } else if (location && location->country) {
        // A country comes without a numeric id, so its `country` text serves as both the id and
        // the code of the server.
        const auto &country = *location->country;
        if (country.country && country.name)
            server = inventory::Server::make(*country.country, inventory::ServerType::Country,
                                             *country.country, *country.name);
    }
    auto &center = platform::NotificationCenter::defaultCenter();
    const QString updated = QString::fromLatin1(foundation::notifications::kRecommendedServerUpdated);
    // An answer without a usable location replaces the earlier recommendation with null. The
    // broadcast then carries no object, so its observers must cope with a missing server.
    if (!server) {
        foundation::setEncodedServer(*appPreference->defaults(), nullptr, recommendedKey());
        center.post(updated);
        trackRecommended(tracker.get(), false, QString());
        return;
    }
    // Set before encoding, so the stored copy and the broadcast object carry the same favorite
    // flag.
    server->setFavorite(isFavorite(*preserved, server->id()));
    trackRecommended(tracker.get(), true, server->name());
    // Stored before the broadcast, so an observer that reads the preference instead of the object
    // finds the new server.
    foundation::setEncodedServer(*appPreference->defaults(), server, recommendedKey());
    center.post(updated, server);
}

} // namespace

// Builds a snapshot on request, beside the broadcasts of StateListener. The state comes from the
// manager's current status and the rest from the connection details, which may be absent; `error`
// is left unset here.
ConnectionInfo Kyrel::connectionInfo() const {
    std::optional<sdk::KyrelConnectionDetails> details;
    // An unset seam and a seam that returns no manager both end as missing details.
    if (auto shared = seams_.sharedManager ? seams_.sharedManager() : nullptr)
        details = shared->kyrelConnectionDetails();
    ConnectionInfo info;
    info.state = stateForStatus(kyrelManager_->getCurrentVPNStatus());
    info.connectionId = onGoingConnectionId(*appPreference_->defaults());
    // Without details the texts are present but empty, and `cancelled` and `manualDisconnection`
    // keep their default of false. The state and the connection id filled in above still go out.
    if (!details) {
        info.connectedTo = QString();
        info.connectedIp = QString();
        info.connectionDns = QString();
        info.selectedProtocol = QString();
        info.dialedProtocol = QString();
        info.quantumResistentServer = false;
        info.obfuscationEnabled = false;
        return info;
    }
    info.connectedTo = displayName(*details);
    info.connectedIp = details->serverIp;
    info.cancelled = details->isCancelled;
    info.manualDisconnection = details->isDisconnectedManually;
    info.connectionDns = details->serverAddress;
    // The selected protocol is the stored setting, while the dialled one comes from the
    // connection's details, so the two can differ.
    info.selectedProtocol = vpn::selectedProtocolName(*preservedPreferences_);
    info.dialedProtocol = details->protocol ? details->protocol->protocol.value_or(QString()) : QString();
    info.quantumResistentServer = details->isDialedWithQuantumResistantServer;
    info.obfuscationEnabled = details->IsDialedWithOVPNObfuscatedServer;
    return info;
}

void Kyrel::fetchRecommendedLocation() {
    if (kyrelManager_->getCurrentVPNStatus() == sdk::StatusConnected) return;
    // The callbacks capture these shared pointers and not `this`, so an answer that arrives late
    // doesn't depend on this object still being there.
    auto appPreference = appPreference_;
    auto preserved = preservedPreferences_;
    auto tracker = eventTracker_;
    // The two outcomes treat the stored recommendation differently: an answer rewrites it, if need
    // be with null, while an error is tracked and leaves the earlier one in place.
    kyrelManager_->getRecommendedLocation(
        [appPreference, preserved, tracker](std::optional<sdk::KyrelLocation> location) {
            storeRecommended(location, appPreference, preserved, tracker);
        },
        [tracker](Error) { trackRecommended(tracker.get(), false, QString()); });
}

// Works in two independent steps: first it refines the stored last connection with what the SDK
// found, then it builds the result for the caller. The second step runs even when the first has
// nothing to update.
void Kyrel::connectedLocationReceived(const std::optional<sdk::KyrelLocation> &location,
                                      ConnectedLocationCompletion completion) {
    auto defaults = appPreference_->defaults();
    const auto stored = storedLastConnection(*defaults);
    // Needs both a stored server and a country in the answer; otherwise the stored record stays
    // untouched.
    if (stored && stored->server && location && location->country) {
        const inventory::Server &old = *stored->server;
        const sdk::KyrelCountry &country = *location->country;
        inventory::ServerPtr rebuilt;
        // The kind of the old server decides how much of the answer is taken over. A kind without
        // a case leaves `rebuilt` null, and the record is not written.
        switch (old.type()) {
        case inventory::ServerType::Country:
            // A connection made to a country is narrowed to the city it landed in. A stored
            // country "FR" answered with city 42, "Paris", becomes a City server with id "42",
            // code "FR" and name "Paris".
            if (location->city && location->city->name && !location->city->name->isEmpty()) {
                // An id of 0 counts as no id, and the new City server then keeps the old server's
                // id.
                const qint64 cityId = location->city->cityId;
                rebuilt = inventory::Server::make(
                    cityId == 0 ? old.id() : QString::number(cityId), inventory::ServerType::City,
                    country.country.value_or(old.code()), *location->city->name);
            } else {
                // Without a city name the server stays a country, and each value missing from the
                // answer is filled from the old server.
                rebuilt = inventory::Server::make(
                    country.country.value_or(old.id()), inventory::ServerType::Country,
                    country.country.value_or(old.code()), country.name.value_or(old.name()));
            }
            break;
        // The chosen city is kept even if the answer names another; the write below still
        // refreshes the favorite flag and the `nasIdentifier`.
        case inventory::ServerType::City:
            rebuilt = inventory::Server::make(old.id(), inventory::ServerType::City, old.code(), old.name());
            break;
        // The server's address takes the place of a name here.
        case inventory::ServerType::DedicatedIp:
            rebuilt =
                inventory::Server::make(old.id(), inventory::ServerType::DedicatedIp, old.code(), old.ip);
            break;
        default:
            break;
        }
        // `make` takes just id, type, code and name, so the other values are carried over by hand.
        // A field added to the server must be copied here too, or the stored record loses it.
        if (rebuilt) {
            rebuilt->setLatency(old.latency());
            rebuilt->setP2p(old.p2p());
            rebuilt->setQuantumResistant(old.quantumResistant());
            rebuilt->host = old.host;
            rebuilt->hosts = old.hosts;
            rebuilt->ip = old.ip;
            // Looked up again instead of copied, because a country narrowed to a city has a new
            // id.
            rebuilt->setFavorite(isFavorite(*preservedPreferences_, rebuilt->id()));
            // Starts from a copy of the stored record, so fields other than the server and
            // `nasIdentifier` survive the write.
            LastConnection record = *stored;
            record.server = rebuilt;
            record.nasIdentifier = location->server ? location->server->nasIdentifier : std::nullopt;
            storeLastConnection(*defaults, record);

            const std::optional<QString> returned = record.nasIdentifier;
            // `stored` was read before the write above and still holds the previous identifier,
            // which makes the comparison possible after storing.
            const std::optional<QString> connected = stored->nasIdentifier;
            if (returned != connected && eventTracker_) {
                QVariantMap p{{QStringLiteral("via"), QStringLiteral("Get Connected Location")}};
                // A missing identifier goes in as an invalid QVariant, so the event has both keys
                // either way.
                p.insert(QStringLiteral("connected_NAS"), connected ? QVariant(*connected) : QVariant());
                p.insert(QStringLiteral("returned-NAS"), returned ? QVariant(*returned) : QVariant());
                eventTracker_->track(analytics::AnalyticsEvent::DetectIpMismatch, p);
            }
        }
    }

    const auto detail = user_.dedicatedIPDetail();
    const std::optional<QString> ip = location ? location->ip : std::nullopt;
    // The address decides, not the type of the stored server: the result counts as dedicated when
    // the returned address equals the one in the user's dedicated IP detail. It is then named by
    // that address and takes its code from the detail.
    const bool dedicated = detail && ip && *ip == detail->ip;
    ConnectedLocation result;
    result.ip = ip;
    if (dedicated) {
        result.name = *ip;
        result.code = detail->iso;
    } else {
        // The city name comes before the country name. With neither, the failure is tracked, but
        // the completion still receives a result, with the address and an unset name.
        if (location && location->city && location->city->name)
            result.name = *location->city->name;
        else if (location && location->country && location->country->name)
            result.name = *location->country->name;
        else if (eventTracker_)
            eventTracker_->track(
                analytics::AnalyticsEvent::FailGetConnectedLocation,
                QVariantMap{{QStringLiteral("error"), QStringLiteral("City/Country object not available")}});
        if (location && location->country) result.code = location->country->country;
    }
    if (completion) completion(result);
}

// Passes the error to the same completion that takes a location on success. A missing error is
// replaced by a default one, so the caller and the event get a message in both cases.
void Kyrel::connectedLocationFailed(const std::optional<Error> &error,
                                    ConnectedLocationCompletion completion) {
    const Error passed =
        error.value_or(Error{QString::fromLatin1(ConnectErrors::kConnectedLocationDomain),
                             ConnectErrors::kConnectedLocationMissing,
                             QStringLiteral("KyrelSDK failed to fetch connected location.")});
    if (eventTracker_)
        eventTracker_->track(analytics::AnalyticsEvent::FailGetConnectedLocation,
                             QVariantMap{{QStringLiteral("error"), passed.message}});
    if (completion) completion(passed);
}

// Measures the latency of the stored dedicated server and writes it back into the preferences.
// Without a stored server the completion gets an error at once and the SDK isn't asked.
void Kyrel::pingDedicatedIPServer(Completion completion) {
    const inventory::ServerPtr server = preservedPreferences_->dedicatedServer();
    if (!server) {
        if (completion)
            completion(Error{QString::fromLatin1(ConnectErrors::kFacadeDomain),
                             ConnectErrors::kNoDedicatedServer,
                             QStringLiteral("No dedicated IP server is stored.")});
        return;
    }
    // The first host's DNS name is preferred; a missing or empty host list falls back to `host`.
    const QString address =
        server->hosts && !server->hosts->isEmpty() ? server->hosts->first().dns : server->host;
    sdk::KyrelDedicatedIPServerPing ping(address);
    ping.serverIP = server->ip;
    auto preserved = preservedPreferences_;
    kyrelManager_->pingDedicatedIPServer(
        ping,
        [preserved, server, completion](std::optional<sdk::KyrelDedicatedIPServerPing> answer) {
            // An answer without a latency stores `kNoLatency` in place of the older value and
            // still counts as success for the completion.
            server->setLatency(answer && answer->latency ? *answer->latency : inventory::Server::kNoLatency);
            preserved->setDedicatedServer(server);
            if (completion) completion(std::nullopt);
        },
        [completion](Error error) {
            // On an error nothing is written, so the latency measured earlier stays.
            if (completion) completion(error);
        });
}

// Answers false both when the question isn't asked and when it fails, so false doesn't prove that
// no firewall is on. A null `firewall` means the shared one.
void HelperComunicator::isAnyFirewallEnabled(bool shouldAsk, std::function<void(bool)> completion,
                                             std::shared_ptr<FirewallControl> firewall) {
    if (!shouldAsk) {
        // This answer comes directly on the caller's thread, before the function returns; the
        // asked one below arrives later through the main queue.
        if (completion) completion(false);
        return;
    }
    if (!firewall) firewall = FirewallControl::shared();
    firewall->isAnyFirewallEnabled([completion](Result<bool> answer) {
        if (!answer)
            qWarning("[Kyrel] firewall question failed: %s %d %s", qUtf8Printable(answer.error().domain),
                     answer.error().code, qUtf8Printable(answer.error().message));
        const bool enabled = answer && answer.value();
        // The helper's answer may come on another thread, so the completion is moved to the main
        // queue.
        platform::DispatchQueue::main()->async([completion, enabled] {
            if (completion) completion(enabled);
        });
    });
}

} // namespace vorlan::vpn
