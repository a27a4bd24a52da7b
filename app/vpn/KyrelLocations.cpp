// Connection properties by location kind: country, city and dedicated IP,
// the protocol options and the server filters.
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/Kyrel.h"

#include <algorithm>

namespace vorlan::vpn {
namespace {

// Turns a chosen location into SDK connection properties and passes them to Kyrel::connect, which
// does the checks and the dial. connectToServer picks the road by server type: countries are
// looked up in the inventory cached in the user defaults, cities are left to the inventory helper,
// and dedicated IPs are built from their host list. Country and fastest-server requests pass
// through applyConnectionOptions for protocol settings and NAS filters, while dedicated IPs skip
// it. A request that cannot be dialled is answered through the completion with an error.
Error locationUnavailable(const QString &why) {
    return Error{QString::fromLatin1(ConnectErrors::kFacadeDomain), ConnectErrors::kLocationUnavailable, why};
}

} // namespace

// With a cached inventory, the server's id is matched against the SDK country code, and an unknown
// id is refused with kLocationUnavailable. With an empty cache the server argument is not
// consulted, though lastConnection still goes along as the record to store.
void Kyrel::connectToCountry(const inventory::Server &server,
                             const std::optional<LastConnection> &lastConnection, bool refuseWhenActive,
                             Completion completion) {
    const QList<sdk::KyrelCountry> cached = inventory::cachedSdkCountries(*appPreference_->defaults());
    if (cached.isEmpty()) {
        // No inventory yet: dial the recommended country. The facade may be
        // gone when the SDK answers, so a copy carries on.
        auto self = std::make_shared<Kyrel>(*this);
        auto manager = kyrelDataFetcher_ ? kyrelDataFetcher_->kyrelManager() : kyrelManager_;
        // Answers through one of two callbacks, so lastConnection and completion are captured by
        // copy. The fetcher's manager is asked when there is a fetcher, while the dial itself goes
        // through the copied facade's own manager.
        manager->getRecommendedLocation(
            [self, lastConnection, refuseWhenActive, completion](std::optional<sdk::KyrelLocation> location) {
                const sdk::KyrelCountry country = location ? location->countryOrEmpty() : sdk::KyrelCountry{};
                // Options are applied when the answer arrives, so the protocol preferences are
                // read at that moment and not at the time of the call.
                auto properties = self->applyConnectionOptions(
                    sdk::KyrelProperties::initWithCountry(country, std::nullopt), lastConnection);
                self->connect(std::move(properties), ConnectVia::Country, lastConnection, refuseWhenActive,
                              completion);
            },
            [completion](Error error) {
                qWarning("[Kyrel] no recommended country to dial: %s", qUtf8Printable(error.message));
                if (completion) completion(locationUnavailable(error.message));
            });
        // The lookup below must not run with an empty cache: it would refuse the location at once,
        // and the completion would run a second time when the request above is answered.
        return;
    }
    for (const sdk::KyrelCountry &country : cached) {
        // A cached country without a code is compared as an empty string, so it can match only an
        // empty id.
        if (country.country.value_or(QString()) != server.id()) continue;
        auto properties = applyConnectionOptions(sdk::KyrelProperties::initWithCountry(country, std::nullopt),
                                                 lastConnection);
        connect(std::move(properties), ConnectVia::Country, lastConnection, refuseWhenActive,
                std::move(completion));
        // completion has been moved away by now, so the loop must stop at the first match.
        return;
    }
    // Reached when the cache has entries but none fits. The id is cut to 40 characters for the
    // log.
    qWarning("[Kyrel] country %s is not in the inventory", qUtf8Printable(server.id().left(40)));
    if (completion) completion(locationUnavailable(QStringLiteral("This location is not available.")));
}

void Kyrel::connectToCity(const inventory::Server &server, const LastConnection &lastConnection,
                          bool refuseWhenActive, Completion completion) {
    // The facade hands itself over as the CityConnecting interface, which gives the helper access
    // to the options and the checked connect through the overrides that take a plain
    // LastConnection.
    inventory::connectToCity(*this, server, lastConnection, refuseWhenActive, std::move(completion),
                             *appPreference_->defaults());
}

void Kyrel::connectToServer(const LastConnection &lastConnection, bool refuseWhenActive,
                            Completion completion) {
    if (!lastConnection.server) {
        if (completion)
            completion(Error{QString::fromLatin1(ConnectErrors::kFacadeDomain),
                             ConnectErrors::kLocationUnavailable, QStringLiteral("No location to connect to.")});
        return;
    }
    // Refers into lastConnection, which must stay alive for the whole call. The country road that
    // answers later copies the record and does not keep this reference.
    const inventory::Server &server = *lastConnection.server;
    switch (server.type()) {
    case inventory::ServerType::Country:
        connectToCountry(server, lastConnection, refuseWhenActive, std::move(completion));
        return;
    case inventory::ServerType::City:
        connectToCity(server, lastConnection, refuseWhenActive, std::move(completion));
        return;
    case inventory::ServerType::DedicatedIp:
        // A server without hosts is passed on as an empty list. The false flag withholds leave to
        // fall back, so with a protocol chosen by hand an empty list ends in
        // kDedicatedProtocolNotSupported.
        connectToDedicatedIP(server.hosts.value_or(QList<account::DedicatedIPHost>{}), lastConnection, false,
                             refuseWhenActive, std::move(completion));
        return;
    case inventory::ServerType::FastestServer: {
        // Names a protocol but no country or city; applyConnectionOptions then adds the automatic
        // or pinned protocol settings.
        auto properties = applyConnectionOptions(sdk::KyrelProperties::initWithProtocol(makeProtocol(false), {}),
                                                 std::optional<LastConnection>(lastConnection));
        connect(std::move(properties), ConnectVia::SmartConnect, lastConnection, refuseWhenActive,
                std::move(completion));
        return;
    }
    case inventory::ServerType::Shortcut: {
        const std::optional<QString> country = server.shortcut ? server.shortcut->country : std::nullopt;
        if (!country || country->isEmpty()) {
            if (completion)
                completion(Error{QString::fromLatin1(ConnectErrors::kFacadeDomain),
                                 ConnectErrors::kShortcutWithoutLocation,
                                 QStringLiteral("This shortcut has no location.")});
            return;
        }
        // Builds a country server from the shortcut's code for the inventory lookup.
        // lastConnection is passed on unchanged, so the stored record remains the shortcut and not
        // this temporary country.
        const auto target = inventory::Server::make(*country, inventory::ServerType::Country, *country,
                                                    server.name());
        connectToCountry(*target, lastConnection, refuseWhenActive, std::move(completion));
        return;
    }
    }
}

void Kyrel::connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                 const std::optional<LastConnection> &lastConnection, bool flag,
                                 bool refuseWhenActive, Completion completion) {
    // The flag does not change the protocol made here; its one effect in this method is to lift
    // the check below.
    const sdk::KyrelProtocol selected = makeProtocol(flag);
    // A protocol chosen by hand that no host serves, without leave to fall
    // back to another: nothing is dialled, and the caller shows the
    // dedicated-IP notice.
    const QString wanted = selected.protocol.value_or(QString());
    // none_of is true for an empty list, so without the flag a hand-picked protocol is refused
    // when there are no hosts. Case is ignored, so udp matches UDP. With automatic protocol the
    // check is skipped.
    if (!flag && !preservedPreferences_->automaticProtocol() &&
        std::none_of(hosts.cbegin(), hosts.cend(), [&](const account::DedicatedIPHost &host) {
            return host.serverProtocol.compare(wanted, Qt::CaseInsensitive) == 0;
        }))
        return completion(Error{QString::fromLatin1(ConnectErrors::kFacadeDomain),
                                ConnectErrors::kDedicatedProtocolNotSupported,
                                QStringLiteral("Selected protocol not supported")});
    QList<sdk::KyrelMultipleDNS> built;
    for (const account::DedicatedIPHost &host : hosts)
        built.append(sdk::KyrelMultipleDNS::initWithDedicatedHostName(
            host.dns, host.dns, sdk::KyrelProtocol::withProtocol(host.serverProtocol)));
    // Hosts of the selected protocol go first (the last match ends first).
    QList<sdk::KyrelMultipleDNS> ordered = built;
    // Reads from built while swapping in ordered. Earlier swaps touch only positions below i, so
    // both lists still agree at i. Hosts TCP, UDP, IKEV with UDP selected become UDP, TCP, IKEV.
    for (qsizetype i = 0; i < built.size(); ++i) {
        const std::optional<QString> name = built[i].protocol ? built[i].protocol->name : std::nullopt;
        if (name == selected.name) ordered.swapItemsAt(0, i);
    }
    // ConnectVia::DedicatedIp lets the request past preCheck's test for a pending system
    // extension.
    connect(sdk::KyrelProperties::initWithMultipleDedicatedHost(ordered, selected), ConnectVia::DedicatedIp,
            lastConnection, refuseWhenActive, std::move(completion));
}

// Works on its own copy of the properties and returns it. Protocol settings apply with or without
// a last connection, while the filters depend on it. The filters come from one of two sources, not
// both: the exclusion list for switching servers, or the personalised records of the server's
// country.
sdk::KyrelProperties
Kyrel::applyConnectionOptions(sdk::KyrelProperties properties,
                              const std::optional<LastConnection> &lastConnection) const {
    const auto &preserved = *preservedPreferences_;
    if (preserved.automaticProtocol()) {
        // No protocol is set on this branch, so one the caller has already put in stays.
        properties.setUseLastSuccessfulDialedProtocol(true);
    } else {
        const QString text = sdkProtocolText(preserved.selectedProtocol());
        properties.setProtocol(sdk::KyrelProtocol::withProtocol(text));
        // With UDP selected and no fallback, the first, second and third protocols are UDP and
        // switching is off. With fallback, only the first is set here and switching is on.
        const bool fallback = preserved.connectToFallback();
        if (!fallback) {
            // Pinned: the SDK may not fall back to another protocol.
            properties.setSecondaryProtocol(sdk::KyrelProtocol::withProtocol(text));
            properties.setTertiaryProtocol(sdk::KyrelProtocol::withProtocol(text));
        }
        properties.setEnableProtocolSwitch(fallback);
    }
    if (!lastConnection) return properties;

    // Returns before the personalised records are looked at, so likes do not mix with the
    // exclusions of a server switch.
    if (lastConnection->selectedInterface == rawValue(SelectedInterface::SwitchServer)) {
        const QStringList excluded =
            appPreference_->defaults()
                ->object(
                    QString::fromLatin1(foundation::AppPreferenceKeys::kExculdedIdentifiersForSwitchServer))
                .toStringList();
        QList<sdk::ServerFilter> filters;
        // These identifiers get 1, the same value that a record not liked gets further down.
        for (const QString &identifier : excluded)
            filters.append(sdk::ServerFilter::initWithNasIdentifier(identifier, 1));
        properties.setServerFilters(filters);
        return properties;
    }
    const bool fromList = lastConnection->selectedInterface == rawValue(SelectedInterface::Recent) ||
                          lastConnection->selectedInterface == rawValue(SelectedInterface::Favorite);
    // Personalised filters need a location picked from the recent or favourite list, the
    // preference switched on and a server in the record. Otherwise the properties keep the filters
    // they came with.
    if (!fromList || !preserved.enablePersonaliseServer() || !lastConnection->server) return properties;
    const auto records = inventory::PersonalizeServerModel(preservedPreferences_, appPreference_).records();
    const QString code = lastConnection->server->code();
    // Records are looked up by country code. A country without an entry leaves the filters
    // untouched instead of replacing them with an empty list.
    if (!records || !records->contains(code)) return properties;
    QList<sdk::ServerFilter> filters;
    // Liked records get 0 and the rest 1: a liked and b disliked become a with 0 and b with 1.
    // Order counts as well, since recordAndDial reports the first filter's identifier.
    for (const auto &record : (*records)[code])
        filters.append(sdk::ServerFilter::initWithNasIdentifier(record.identifier(), record.liked() ? 0 : 1));
    properties.setServerFilters(filters);
    return properties;
}

sdk::KyrelProperties Kyrel::applyConnectionOptions(sdk::KyrelProperties properties,
                                                   const LastConnection &lastConnection) {
    // The explicit optional selects the const overload above; passing the plain record would pick
    // this method again and recurse without end.
    return applyConnectionOptions(std::move(properties), std::optional<LastConnection>(lastConnection));
}

// Gives the selected protocol even when automatic choice is on, because automaticProtocol is not
// looked at here. Callers that care must test it themselves, as connectToDedicatedIP does.
sdk::KyrelProtocol Kyrel::makeProtocol(bool) const {
    return sdk::KyrelProtocol::withProtocol(sdkProtocolText(preservedPreferences_->selectedProtocol()));
}

} // namespace vorlan::vpn
