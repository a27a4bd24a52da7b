/*
 * Starts a VPN connection for a location picked in a list and turns a failed attempt into a
 * dialog. connectFromList builds the record, announces the request and calls the connect that fits
 * the location's type; the completion it passes along moves to the main thread and ends in
 * handleConnectError. The facade is fetched anew for each connect, so nothing is kept here between
 * calls. The same record serves the connect and the error handling, which reads the interface and
 * the connect-via back from it.
 */
#include "app/locations/LocationConnect.h"

#include "app/foundation/AppScreen.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/MainThread.h"
#include "app/ui/Alert.h"
#include "app/vpn/Kyrel.h"
#include "platform/NotificationCenter.h"

namespace vorlan::locations {

using inventory::ServerType;

namespace {

// Without a facade the completion runs right here, on the caller's thread and before the connect
// method returns, so a caller must be ready for its answer during the call. The null return then
// makes the method skip its connect. With an empty completion the failure stays silent.
std::shared_ptr<vpn::Kyrel> facadeOr(const LocationConnecting::Completion &completion) {
    auto kyrel = vpn::Kyrel::makeDefault();
    if (!kyrel && completion)
        completion(Error{QStringLiteral("VORLANVPNError"), vpn::ConnectErrors::kRefusedWithoutReason,
                         QStringLiteral("The VPN is not set up yet.")});
    return kyrel;
}

} // namespace

void KyrelLocationConnecting::connectToCountry(const inventory::ServerPtr &server,
                                               const foundation::LastConnection &record, bool failIfConnected,
                                               Completion completion) {
    // The server is dereferenced once there is a facade, so it must not be null; connectFromList
    // checks that before it calls.
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToCountry(*server, record, failIfConnected, completion);
}

void KyrelLocationConnecting::connectToCity(const inventory::ServerPtr &server,
                                            const foundation::LastConnection &record, bool failIfConnected,
                                            Completion completion) {
    if (auto kyrel = facadeOr(completion)) kyrel->connectToCity(*server, record, failIfConnected, completion);
}

void KyrelLocationConnecting::connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                                   const foundation::LastConnection &record,
                                                   bool protocolFallback, bool failIfConnected,
                                                   Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToDedicatedIP(hosts, record, protocolFallback, failIfConnected, completion);
}

vpn::ConnectVia connectViaFor(ServerType type) {
    // There is no default label, so a compiler with switch warnings can point out a type that is
    // added without a case.
    switch (type) {
    case ServerType::Country:
        return vpn::ConnectVia::Country;
    case ServerType::City:
        return vpn::ConnectVia::City;
    case ServerType::FastestServer:
        return vpn::ConnectVia::SmartConnect;
    case ServerType::DedicatedIp:
        return vpn::ConnectVia::DedicatedIp;
    case ServerType::Shortcut:
        return vpn::ConnectVia::Shortcut;
    }
    // Reached only by a value outside the named types, which then counts as a country.
    return vpn::ConnectVia::Country;
}

// For the countries list the server must not be null, because its type decides the connect-via. A
// city picked from search results there gives Search and City; a country picked in the cities list
// gives City without its type being read.
foundation::LastConnection listConnectionRecord(const inventory::ServerPtr &server, bool fromSearch,
                                                ListKind kind) {
    foundation::LastConnection record;
    record.selectedInterface =
        vpn::rawValue(fromSearch ? vpn::SelectedInterface::Search : vpn::SelectedInterface::List);
    // The cities list records City whatever it connects (also its country).
    record.connectVia =
        vpn::rawValue(kind == ListKind::Cities ? vpn::ConnectVia::City : connectViaFor(server->type()));
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = server;
    record.nasIdentifier = QString();
    record.dialedWithQRServer = false;
    record.isDialedWithOVPNObfuscatedServer = false;
    return record;
}

void connectFromList(LocationConnecting &kyrel, const foundation::PreservedPreferences &preference,
                     const inventory::ServerPtr &server, bool fromSearch, ListKind kind, ConnectHooks hooks) {
    // Both early returns come before the broadcast, so observers hear of a request only when there
    // is a server and no system extension is pending.
    if (!server) return;
    if (preference.isSystemExtensionPending()) {
        if (hooks.showSystemExtensionNotice) hooks.showSystemExtensionNotice();
        return;
    }
    const foundation::LastConnection record = listConnectionRecord(server, fromSearch, kind);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    // Everything is captured by value: the answer may come on another thread after this function
    // has returned and its hooks are gone. Success stops here, so the completion hook hears
    // nothing of it.
    auto done = [server, record, kind, completion = hooks.completion](std::optional<Error> error) {
        if (!error) return;
        inventory::onMainThread([error, server, record, kind, completion] {
            handleConnectError(error, server, record, kind, completion);
        });
    };
    switch (server->type()) {
    case ServerType::Country:
        kyrel.connectToCountry(server, record, true, done);
        break;
    case ServerType::City:
        kyrel.connectToCity(server, record, true, done);
        break;
    case ServerType::DedicatedIp:
        // The two flags are protocolFallback and then failIfConnected; as neighbouring bools they
        // could be swapped and still compile. A server without hosts passes on an empty list.
        kyrel.connectToDedicatedIP(server->hosts.value_or(QList<account::DedicatedIPHost>{}), record, false,
                                   true, done);
        break;
    case ServerType::FastestServer:
    case ServerType::Shortcut:
        break;
    }
}

void handleConnectError(const std::optional<Error> &error, const inventory::ServerPtr &server,
                        const foundation::LastConnection &record, ListKind kind,
                        const std::function<void(int)> &completion) {
    if (!error) return;
    const bool cities = kind == ListKind::Cities;
    // A stored value that matches no interface counts as List, so the dialogs still get a valid
    // one.
    const vpn::SelectedInterface interface =
        vpn::selectedInterfaceFromRawValue(record.selectedInterface).value_or(vpn::SelectedInterface::List);
    ui::Alert alert;
    switch (error->code) {
    case 998:
        alert.showSubscriptionRequired();
        break;
    case 701:
        alert.showAccountExpiredWithReason(foundation::User(), foundation::PreservedPreferences(),
                                           ui::ExpiryVia::Connect, analytics::EventTracker::makeDefault());
        break;
    case 533:
        alert.showAccountDisabled(std::make_shared<foundation::PreservedPreferences>());
        break;
    case 999:
        alert.showPasswordChanged(foundation::AppScreen::Cities, analytics::EventTracker::makeDefault());
        break;
    // In the countries list the connect-via comes from the record, but only DedicatedIp is told
    // apart: a record with City or Country gives Country. The cities list uses City throughout.
    // The dialog is requested before the code is handed back.
    case kCodeDisconnectFirst: {
        vpn::ConnectVia via = vpn::ConnectVia::City;
        if (!cities)
            via = record.connectVia == vpn::rawValue(vpn::ConnectVia::DedicatedIp)
                      ? vpn::ConnectVia::DedicatedIp
                      : vpn::ConnectVia::Country;
        alert.showChangeLocation(server, via, vpn::SelectedInterfaceScreen::Location,
                                 vpn::ConnectionInitiatedBy::User, interface);
        if (!cities && completion) completion(kCodeDisconnectFirst);
        break;
    }
    // A null server is tolerated here and gives the dialog an empty name.
    case kCodeSameLocation:
        alert.showSameLocation(cities ? vpn::ConnectVia::City : vpn::ConnectVia::Country, interface,
                               vpn::SelectedInterfaceScreen::Location, server ? server->name() : QString());
        break;
    // No dialog for this code: the countries list's caller gets it through the completion, and in
    // the cities list nothing happens.
    case kCodePassedOn:
        if (!cities && completion) completion(kCodePassedOn);
        break;
    default:
        break;
    }
}

} // namespace vorlan::locations
