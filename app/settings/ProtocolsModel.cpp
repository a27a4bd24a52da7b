/*
 * Carries a protocol change from the pane to the stored preference and, while connected, on to a
 * new dial. A change made while connected goes through a confirmation sheet. A yes first stores
 * the protocol and then, after a short delay, dials the last server again, so the dial picks up
 * the new choice. Delayed blocks hold a weak copy of a lifetime token and stop if the model is
 * gone. The rest reads the two stored extension states and folds them into the status, error code
 * and analytics text that the pane shows and reports.
 */
#include "app/settings/ProtocolsModel.h"

#include "app/foundation/Localized.h"
#include "app/ui/Alert.h"
#include "app/ui/PopupManager.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "sdk/KyrelManager.h"
#include "sdk/KyrelProperties.h"

namespace vorlan::settings {

using foundation::VPNProtocol;

// The range test has to come before the cast, or a stray stored number would become an enum value
// that no switch handles. For example 4 becomes Error, while 5 and -1 both become NotInstalled.
SystemExtensionStatus systemExtensionStatusFromRaw(qint64 raw) {
    if (raw < 1 || raw > 4) return SystemExtensionStatus::NotInstalled;
    return static_cast<SystemExtensionStatus>(raw);
}

QString analyticsText(SystemExtensionStatus status) {
    switch (status) {
    case SystemExtensionStatus::NotInstalled:
        return QStringLiteral("NotInstalled");
    case SystemExtensionStatus::Installed:
        return QStringLiteral("Installed");
    case SystemExtensionStatus::RebootRequired:
        return QStringLiteral("RebootRequired");
    case SystemExtensionStatus::UserApprovalRequired:
        return QStringLiteral("UserApprovalRequired");
    case SystemExtensionStatus::Error:
        return QStringLiteral("Error");
    }
    // Reached only by a value outside the enum, which then reads like an unknown raw state.
    return QStringLiteral("NotInstalled");
}

// Walks the states from most to least pressing and returns the first match on either side.
// Installed with Error gives Error, NotInstalled with Error gives NotInstalled, and Installed
// comes out only when both sides have it.
SystemExtensionStatus combinedStatus(SystemExtensionStatus openVPN, SystemExtensionStatus wireGuard) {
    for (const auto status : {SystemExtensionStatus::NotInstalled, SystemExtensionStatus::Error,
                              SystemExtensionStatus::UserApprovalRequired, SystemExtensionStatus::RebootRequired})
        if (openVPN == status || wireGuard == status) return status;
    return SystemExtensionStatus::Installed;
}

namespace {

// When there is no facade the failure goes out through the completion here, so callers only test
// the pointer and must not report a second time.
std::shared_ptr<vpn::Kyrel> facadeOr(const ProtocolsEnvironment::Completion &completion) {
    auto kyrel = vpn::Kyrel::makeDefault();
    if (!kyrel && completion)
        completion(Error{QString::fromLatin1(vpn::ConnectErrors::kFacadeDomain),
                         vpn::ConnectErrors::kRefusedWithoutReason, QStringLiteral("The VPN is not set up.")});
    return kyrel;
}

QList<int> smartConnectTags() {
    return {int(sdk::KyrelSmartConnectTag::Recommended), int(sdk::KyrelSmartConnectTag::Available)};
}

} // namespace

ProtocolsEnvironment ProtocolsEnvironment::standard() {
    ProtocolsEnvironment env;
    // The manager is looked up on each call. Without one the status counts as disconnected, which
    // lets changeProtocol store a choice without asking.
    env.vpnStatus = [] {
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : int(sdk::StatusDisconnected);
    };
    env.after = [](std::chrono::milliseconds delay, Block block) {
        platform::DispatchQueue::main()->asyncAfter(delay, std::move(block));
    };
    env.connectToCountry = [](const foundation::LastConnection &request, Completion completion) {
        // The server is dereferenced without a test, so a request must carry one; confirmReconnect
        // refuses a last connection that has none.
        if (auto kyrel = facadeOr(completion)) kyrel->connectToCountry(*request.server, request, false, completion);
    };
    env.connectToCity = [](const foundation::LastConnection &request, Completion completion) {
        if (auto kyrel = facadeOr(completion)) kyrel->connectToCity(*request.server, request, false, completion);
    };
    env.connectToDedicatedIP = [](const foundation::LastConnection &request, Completion completion) {
        // A dedicated server without a host list is passed on with an empty list.
        if (auto kyrel = facadeOr(completion))
            kyrel->connectToDedicatedIP(request.server->hosts.value_or(QList<account::DedicatedIPHost>{}), request,
                                        false, false, completion);
    };
    // This dial is described by protocol and tags instead of a given country, city or host list.
    env.connectSmart = [](const foundation::LastConnection &request, Completion completion) {
        auto kyrel = facadeOr(completion);
        if (!kyrel) return;
        // The protocol is read when the dial runs, not when the request was built. That is why the
        // new choice must be stored before the re-dial starts.
        const auto protocol = kyrel->preservedPreferences()->selectedProtocol();
        const auto properties = sdk::KyrelProperties::initWithProtocol(
            sdk::KyrelProtocol::withProtocol(foundation::sdkName(protocol)), smartConnectTags());
        // A stored value that matches no known origin falls back to SmartConnect, so the dial
        // still goes ahead.
        const auto via = vpn::connectViaFromRawValue(request.connectVia).value_or(vpn::ConnectVia::SmartConnect);
        kyrel->connect(properties, via, request, false, completion);
    };
    env.alerts = ui::AlertPresenter::shared();
    env.showDedicatedProtocolNotSupported = [](const QString &title) {
        ui::PopupManager::shared().showDedicatedProtocolNotSupported(title);
    };
    env.makeTracker = [] { return analytics::EventTracker::makeDefault(); };
    return env;
}

ProtocolsModel::ProtocolsModel(std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
                               std::shared_ptr<foundation::AppPreferences> appPreferences,
                               std::shared_ptr<analytics::EventTracker> eventTracker,
                               ProtocolsEnvironment environment)
    : preservedPreference_(std::move(preservedPreference)), appPreferences_(std::move(appPreferences)),
      eventTracker_(std::move(eventTracker)), env_(std::move(environment)) {}

// Only a different protocol picked while connected needs the sheet. Picking the stored one again,
// or picking while not connected, takes the direct path at the end, which still tells the delegate
// so that the pane redraws.
void ProtocolsModel::changeProtocol(VPNProtocol protocol) {
    const int status = env_.vpnStatus ? env_.vpnStatus() : int(sdk::StatusDisconnected);
    if (status == sdk::StatusConnected && preservedPreference_->selectedProtocol() != protocol) {
        // The blocks capture a bare this pointer, so each one tests the token before touching a
        // member. The token dies with the model.
        std::weak_ptr<bool> alive = alive_;
        env_.after(kSheetDelay, [this, alive, protocol] {
            if (alive.expired()) return;
            // On a yes the protocol is stored before the delegate hears of it, so the delegate
            // finds the store already up to date and has no need to write it again.
            confirmReconnect(protocol, [this, alive, protocol](bool confirmed) {
                if (alive.expired()) return;
                if (confirmed) preservedPreference_->setSelectedProtocol(protocol);
                // Declined or stopped: the pane shows the stored choice again.
                if (delegate_)
                    delegate_->didUpdateProtocol(confirmed ? protocol : preservedPreference_->selectedProtocol());
            });
        });
        return;
    }
    preservedPreference_->setSelectedProtocol(protocol);
    if (delegate_) delegate_->didUpdateProtocol(preservedPreference_->selectedProtocol());
}

// Works through the reasons to stop, then presents the sheet. True can come only from the sheet's
// answer; each early stop reports false. The protocol is not stored here: that is left to the
// completion.
void ProtocolsModel::confirmReconnect(VPNProtocol protocol, std::function<void(bool)> completion) {
    auto finish = [completion](bool confirmed) {
        if (completion) completion(confirmed);
    };
    const auto last = appPreferences_->lastConnection();
    // Without a last server there is nothing to dial again, so the change stops before anything is
    // shown.
    if (!last || !last->server) return finish(false);
    const auto &server = last->server;
    // A server without a protocol list counts as supporting the protocol. An unsupported one does
    // not stop the change; it only selects the other message.
    const bool supported = !server->protocols || server->protocols->contains(foundation::rawValue(protocol));
    const char *messageKey = supported ? "alert.protocol.change.reconnect.message"
                                       : "alert.protocol.change.reconnect.not.supported.message";
    // In automatic mode, picking the protocol already in use changes nothing. With automatic off
    // the same protocol does get a sheet, and the pane relies on that when it switches to
    // automatic, because it passes the stored protocol.
    if (preservedPreference_->automaticProtocol() &&
        foundation::title(preservedPreference_->selectedProtocol()) == foundation::title(protocol))
        return finish(false);
    // A dedicated IP is not re-dialled over IPSec or WireGuard. The user gets a popup naming the
    // protocol instead of the sheet.
    if (server->type() == inventory::ServerType::DedicatedIp &&
        (protocol == VPNProtocol::IPSec || protocol == VPNProtocol::WireGuard)) {
        if (env_.showDedicatedProtocolNotSupported) env_.showDedicatedProtocolNotSupported(foundation::title(protocol));
        return finish(false);
    }
    QWidget *window = delegate_ ? delegate_->sheetWindow() : nullptr;
    if (!window || !env_.alerts) return finish(false);

    // Tracked after every early stop, so the event stands for a sheet that is about to be shown. A
    // missing tracker does not hold up the sheet.
    if (auto tracker = env_.makeTracker ? env_.makeTracker() : nullptr) {
        QVariantMap properties;
        properties.insert(QStringLiteral("connect_via"), last->connectVia);
        properties.insert(QStringLiteral("selected_interface"), last->selectedInterface);
        properties.insert(QStringLiteral("selected_interface_screen"), QStringLiteral("ConnectionProtocol"));
        properties.insert(QStringLiteral("selected_location"), server->name());
        properties.insert(QStringLiteral("currently_connected_location"), server->name());
        properties.insert(QStringLiteral("current_protocol_name"), vpn::Kyrel::selectedProtocolName(*preservedPreference_));
        tracker->track(analytics::AnalyticsEvent::ViewProtocolSwitchReconnectPopup, properties);
    }

    ui::AlertRequest request;
    request.identifier = QStringLiteral("protocolChangeReconnect");
    request.title = foundation::localized("alert.protocol.change.reconnect.title");
    request.message = foundation::localized(messageKey);
    request.buttons = {foundation::localized("alert.protocol.change.reconnect.button.one"),
                       foundation::localized("alert.protocol.change.reconnect.button.two")};
    request.style = ui::AlertStyle::Informational;
    request.themedFirstButton = true;
    request.window = window;
    std::weak_ptr<bool> alive = alive_;
    // A copy by value, because the answer arrives after this method has returned and its locals
    // are gone.
    const foundation::LastConnection dial = *last;
    // finish must run first: it lets the caller store the protocol that the later dial reads. It
    // holds only the completion, so it can run even when the model is gone, and the token is
    // tested afterwards, before any member is used.
    env_.alerts->present(request, ui::Alert::mapYesNoResponse([this, alive, finish, dial](bool confirmed) {
        finish(confirmed);
        if (!confirmed || alive.expired()) return;
        env_.after(kRedialDelay, [this, alive, dial] {
            if (!alive.expired()) redial(dial);
        });
    }));
}

void ProtocolsModel::redial(const foundation::LastConnection &last) {
    foundation::LastConnection request;
    request.selectedInterface = last.selectedInterface;
    request.connectVia = last.connectVia;
    request.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::ConnectionProtocol);
    request.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    request.server = last.server;
    request.nasIdentifier = QString();
    request.dialedWithQRServer = false;
    request.isDialedWithOVPNObfuscatedServer = false;

    // Posted before the dial starts, so observers hear of the request ahead of its result.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                                       request.server);
    // The facade may complete on the SDK's thread; dialogs belong on the GUI thread.
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive](std::optional<Error> error) {
        // No error means the dial succeeded, and success needs no dialog.
        if (!error) return;
        env_.after(std::chrono::milliseconds(0), [this, alive, error] {
            if (!alive.expired()) showRedialError(*error);
        });
    };
    switch (request.server->type()) {
    case inventory::ServerType::Country:
        if (env_.connectToCountry) env_.connectToCountry(request, done);
        break;
    case inventory::ServerType::City:
        if (env_.connectToCity) env_.connectToCity(request, done);
        break;
    case inventory::ServerType::DedicatedIp:
        if (env_.connectToDedicatedIP) env_.connectToDedicatedIP(request, done);
        break;
    case inventory::ServerType::FastestServer:
    case inventory::ServerType::Shortcut:
        // Announcing a request and dialling nothing left the user disconnected.
        if (env_.connectSmart) env_.connectSmart(request, done);
        break;
    }
}

void ProtocolsModel::showRedialError(const Error &error) {
    if (!env_.alerts) return;
    static const QList<int> linked{5043, 5104, 5129, -1000, -1001, -1002};
    // The facade already showed the protocol sheet for this stop.
    if (error.domain == QLatin1String(vpn::ConnectErrors::kFacadeDomain) &&
        error.code == vpn::ConnectErrors::kProtocolNotActivated)
        return;
    // From here on an error always leads to a dialog. The code alone picks which one, whatever the
    // domain: 5104 gets the linked form, a code not in the list the plain one.
    ui::Alert alert(env_.alerts);
    if (linked.contains(error.code)) {
        ui::LinkedError linkedError;
        linkedError.localizedDescription = error.message;
        linkedError.recoveryOptions = {foundation::localized("ok")};
        alert.showErrorWithLink(linkedError);
        return;
    }
    // Any other failure also says what happened instead of vanishing.
    alert.showError(foundation::localized("alert.title.error"), error.message);
}

SystemExtensionStatus ProtocolsModel::openVPNStatus() const {
    return systemExtensionStatusFromRaw(appPreferences_->defaults()->integerForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus)));
}

SystemExtensionStatus ProtocolsModel::systemExtensionStatus() const {
    const auto wg = systemExtensionStatusFromRaw(appPreferences_->defaults()->integerForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus)));
    return combinedStatus(openVPNStatus(), wg);
}

// Looks at each extension by itself and not at the combined status. OpenVPN goes first, so when
// both have failed its code is returned. Zero means that neither is in the Error state.
qint64 ProtocolsModel::systemExtensionErrorCode() const {
    const auto &defaults = *appPreferences_->defaults();
    if (openVPNStatus() == SystemExtensionStatus::Error)
        return defaults.integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode));
    const auto wg = systemExtensionStatusFromRaw(
        defaults.integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus)));
    if (wg == SystemExtensionStatus::Error)
        return defaults.integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionErrorCode));
    return 0;
}

// The tracker comes from the caller. The code and the message are read from the stored states at
// the moment of the click.
void ProtocolsModel::trackLiveChatClick(const QString &extensionType, analytics::EventTracker &tracker) const {
    QVariantMap properties;
    properties.insert(QStringLiteral("extension_type"), extensionType);
    properties.insert(QStringLiteral("error_code"), systemExtensionErrorCode());
    properties.insert(QStringLiteral("error_message"), analyticsText(systemExtensionStatus()));
    properties.insert(QStringLiteral("selected_interface"), QStringLiteral("Preferences"));
    properties.insert(QStringLiteral("selected_interface_screen"), QStringLiteral("Protocol"));
    tracker.track(analytics::AnalyticsEvent::ClickLiveChatExtension, properties);
}

} // namespace vorlan::settings
