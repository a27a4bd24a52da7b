/*
 * Connects the dashboard's abstract operations and hooks to the application's real services. A
 * connect call asks for a facade, passes its arguments through unchanged when there is one, and
 * otherwise reports an error through the completion. applicationEnvironment() starts from the
 * standard environment and replaces hooks with lambdas that capture nothing and build their alert,
 * user or preferences object when they are called. Refusals pass through two layers: the hook that
 * knows the server and route handles the two location codes and leaves the rest to
 * showConnectRefusal().
 */
#include "app/dashboard/KyrelConnect.h"

#include "app/account/AppLink.h"
#include "app/account/KillDedicatedSessionModel.h"
#include "app/account/VORLANVPNService.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/AnalyticsEvent.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/foundation/errors/AppError.h"
#include "app/ui/Alert.h"
#include "app/ui/PreConnectGate.h"
#include "app/vpn/Kyrel.h"

#include <QDesktopServices>

namespace vorlan::dashboard {

namespace {
// A facade now, or the completion learns that there is none yet.
std::shared_ptr<vpn::Kyrel> facadeOr(const ConnectOperations::Completion &completion) {
    // Nothing is cached, so a request made too early does not spoil a later one: the next call
    // asks again.
    auto kyrel = vpn::Kyrel::makeDefault();
    // The completion is optional, and calling an empty std::function throws, hence the test. With
    // no facade the completion runs before the connect call returns, so callers must be ready for
    // it to come synchronously.
    if (!kyrel && completion)
        completion(Error{QStringLiteral("Dashboard"), 1, QStringLiteral("the VPN is not set up yet")});
    // Null means that the failure has already been reported; a caller that ran the completion
    // again would report it twice.
    return kyrel;
}
} // namespace

// The server pointer is dereferenced once a facade exists, so it must not be null.
void KyrelConnectOperations::connectToCountry(const inventory::ServerPtr &server,
                                              const foundation::LastConnection &context, bool rejectWhenBusy,
                                              Completion completion) {
    // The pointer declared in the condition holds the facade for the length of the call and gives
    // up its reference when the statement ends.
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToCountry(*server, context, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connectToCity(const inventory::ServerPtr &server,
                                           const foundation::LastConnection &context, bool rejectWhenBusy,
                                           Completion completion) {
    if (auto kyrel = facadeOr(completion)) kyrel->connectToCity(*server, context, rejectWhenBusy, completion);
}

// The host list goes on as it stands, even when it is empty, and the fallback choice stays with
// the caller.
void KyrelConnectOperations::connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                                  const foundation::LastConnection &context,
                                                  bool allowProtocolFallback, bool rejectWhenBusy,
                                                  Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToDedicatedIP(hosts, context, allowProtocolFallback, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connect(const sdk::KyrelProperties &properties, vpn::ConnectVia via,
                                     const foundation::LastConnection &context, bool rejectWhenBusy,
                                     Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connect(properties, via, context, rejectWhenBusy, completion);
}

// Unlike its siblings this takes no server, hosts or properties, so the record is what describes
// the target.
void KyrelConnectOperations::connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                                             Completion completion) {
    if (auto kyrel = facadeOr(completion)) kyrel->connectToServer(context, rejectWhenBusy, completion);
}

// There is no completion to tell, so a missing facade makes this a quiet no-op instead of going
// through facadeOr().
void KyrelConnectOperations::fetchRecommendedLocation() {
    if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->fetchRecommendedLocation();
}

// Codes outside the four cases show nothing. That includes -1001 and -1002, whose dialogs need a
// server and a route that a bare code does not carry.
void showConnectRefusal(int code) {
    ui::Alert alert;
    switch (code) {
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
        alert.showPasswordChanged(foundation::AppScreen::Dashboard, analytics::EventTracker::makeDefault());
        break;
    default:
        break;
    }
}

// standard() has to come first, because the assignments below overwrite its hooks; a field not
// assigned here keeps its standard value.
DashboardEnvironment applicationEnvironment() {
    DashboardEnvironment e = DashboardEnvironment::standard();
    e.kyrel = std::make_shared<KyrelConnectOperations>();
    e.canConnect = [] { return ui::BaseViewController::canConnect(); };
    e.showRefusal = showConnectRefusal;
    // The stop callback is moved on to the alert, so the hook itself keeps no copy of it.
    e.showKillSwitchAlert = [](QWidget *countdown, std::function<void()> stopCountdown) {
        ui::Alert().showKillSwitchUnableToConnect(countdown, std::move(stopCountdown),
                                                  analytics::EventTracker::makeDefault());
    };
    e.showCancelConnection = [] { ui::Alert().showCancelConnection(analytics::EventTracker::makeDefault()); };
    e.showPauseError = [](const QString &message) {
        ui::Alert().showError(foundation::localized("pause.error.title"), message);
    };
    e.dismissDialog = [] { ui::Alert().dismissAttachedSheet(); };
    // Event names come in as text and must map to a known event. An unknown name, or no tracker,
    // drops the event without a sign to the caller.
    e.track = [](const QString &event, const QVariantMap &properties) {
        const auto known = analytics::eventFromName(event);
        auto tracker = analytics::EventTracker::makeDefault();
        if (known && tracker) tracker->track(*known, properties);
    };
    e.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(api::appendingAppParameters(url)); };
    e.showLocations = [] { ui::BaseViewController::showLocationsTab(); };
    e.logout = [] {
        account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                          analytics::EventTracker::makeDefault());
    };
    // The same dialog as code 701 in showConnectRefusal(), for callers that have no refusal code
    // in hand.
    e.showAccountExpired = [] {
        ui::Alert().showAccountExpiredWithReason(foundation::User(), foundation::PreservedPreferences(),
                                                 ui::ExpiryVia::Connect, analytics::EventTracker::makeDefault());
    };
    // ShowAdvanceScreen is the one action that opens the advanced tab; whatever else is passed
    // lands on the protocols tab.
    e.openPreferences = [](errors::AppErrorAction tab) {
        ui::BaseViewController::performPreferencesSegue(
            tab == errors::AppErrorAction::ShowAdvanceScreen
                ? ui::BaseViewController::kAdvancedPreferencesTab
                : ui::BaseViewController::kProtocolsPreferencesTab);
    };
    e.lookupError = [](qint64 code) { return AppError::lookup(code, false); };
    e.accountExpired = [] { return foundation::User().status() == foundation::User::Status::Expired; };
    e.openAccountPage = [] {
        QDesktopServices::openUrl(
            api::appendingAppParameters(account::appLinkURL(account::AppLink::account)));
    };
    // Does the same as showLocations above, so a change to one hook probably belongs in the other.
    e.showLocationsTab = [] { ui::BaseViewController::showLocationsTab(); };
    e.setIsFromDetail = [](bool value) { foundation::PreservedPreferences().setIsFromDetail(value); };
    e.automaticProtocol = [] { return foundation::PreservedPreferences().automaticProtocol(); };
    e.dedicatedIPDetail = [] { return foundation::User().dedicatedIPDetail(); };
    e.showConnectRefusal = [](const ConnectRefusal &refusal) {
        using vpn::SelectedInterface;
        using vpn::SelectedInterfaceScreen;
        // The two negative codes are caught here because their dialogs use the refusal's route and
        // server; both name the dashboard as the screen and Recent as the interface.
        switch (refusal.code) {
        case -1001:
            ui::Alert().showChangeLocation(refusal.server, refusal.via, SelectedInterfaceScreen::Dashboard,
                                           vpn::ConnectionInitiatedBy::User, SelectedInterface::Recent);
            break;
        case -1002:
            // A refusal without a server gives an empty name instead of dereferencing null.
            ui::Alert().showSameLocation(refusal.via, SelectedInterface::Recent, SelectedInterfaceScreen::Dashboard,
                                         refusal.server ? refusal.server->name() : QString());
            break;
        default:
            showConnectRefusal(refusal.code);
            break;
        }
    };
    e.showDedicatedProtocolNotSupported = [](std::function<void()> onConfirm) {
        ui::Alert().showDedicatedProtocolNotSupported(foundation::PreservedPreferences(), std::move(onConfirm));
    };
    e.showDedicatedIPInUse = [](std::function<void()> onConfirm) {
        ui::Alert().showDedicatedIPInUse(std::move(onConfirm));
    };
    e.killDedicatedSession = [](std::function<void()> done) {
        // The result is ignored: done runs when the request reports back, whether it succeeded or
        // failed. The model is a temporary, so the callback owns done and takes nothing from the
        // model.
        account::KillDedicatedSessionModel().killSession([done = std::move(done)](Result<bool>) {
            if (done) done();
        });
    };
    e.showDedicatedIPStatusFailed = [] {
        ui::Alert().showError(foundation::localized("dedicated.ip.status.failed.title"),
                              foundation::localized("dedicated.ip.status.failed.message"));
    };
    // The dedicated IP's status request is the location list's; the shell
    // hands it in (registerDashboardScreens' factory).
    return e;
}

} // namespace vorlan::dashboard
