/*
 * Answers the popover's questions and turns a click into a cancel, a disconnect or a smart
 * connect. Each answer comes from status(), which asks the SDK again, so nothing here depends on a
 * broadcast having arrived. Broadcasts only update vpnStatus_ and are passed on as
 * vpnStatusChanged, queued to this object's thread. toggle() goes through toggleAction(), the same
 * switch the button's text is drawn from.
 */
#include "app/dashboard/StatusMenuModel.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/StoredRecords.h"

#include <QPointer>

namespace vorlan::dashboard {

// c_ is declared before vpnStatus_ and so is filled first; the initialiser of vpnStatus_ reads
// c_.vpn and relies on that order.
StatusMenuModel::StatusMenuModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)),
      vpnStatus_(vpn::stateForStatus(c_.vpn ? c_.vpn->currentStatus() : 0)) {
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Broadcasts come on the SDK's threads; the popover redraws on this one.
    const auto announce = [this] {
        // The model may be gone when the queued call runs; the QPointer is then null and nothing
        // is emitted.
        QPointer<StatusMenuModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) emit self->vpnStatusChanged();
            },
            Qt::QueuedConnection);
    };
    // This observer writes vpnStatus_ on the posting thread while others may read it, hence the
    // atomic. tokens_ is the last member, so it is destroyed before the state the observers use.
    tokens_.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kVPNState),
                                         [this, announce](const platform::Notification &n) {
                                             // A notification without a ConnectionInfo is ignored:
                                             // no new state and no signal. The state is stored
                                             // before the announcement, so a slot never sees one
                                             // older than the broadcast that woke it.
                                             const auto *info = n.objectAs<vpn::ConnectionInfo>();
                                             if (!info) return;
                                             vpnStatus_ = info->state;
                                             announce();
                                         }));
    // These two store no state; they only make the popover read the SDK status again.
    for (const char *name : {vpn::notifications::kConnectionPaused, vpn::notifications::kConnectionEstablished})
        tokens_.push_back(center.addObserver(QString::fromLatin1(name),
                                             [announce](const platform::Notification &) { announce(); }));
}

// Without a vpn the status counts as disconnected.
int StatusMenuModel::status() const {
    return c_.vpn ? c_.vpn->currentStatus() : sdk::StatusDisconnected;
}

// Any status not listed, not only the disconnected one, ends in Connect.
StatusMenuModel::ToggleAction StatusMenuModel::toggleAction() const {
    switch (status()) {
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        return ToggleAction::None;
    case sdk::StatusConnecting:
        return ToggleAction::Cancel;
    case sdk::StatusConnected:
        return ToggleAction::Disconnect;
    default:
        return ToggleAction::Connect;
    }
}

bool StatusMenuModel::busy() const {
    return sdk::isBusyStatus(status());
}

// The keys are string literals, so the pointer stays valid. The controller also compares the key
// to pick the state's colour, so a key changed here must change there too.
const char *StatusMenuModel::stateTitleKey() const {
    switch (status()) {
    case sdk::StatusConnected:
        return "title_connected";
    case sdk::StatusConnecting:
        return "title_connecting";
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        return "title_paused";
    default:
        return "title_disconnected";
    }
}

// While busy, a missing last connection gives null; it does not fall back to the recommended
// server, which is not what is being connected to.
inventory::ServerPtr StatusMenuModel::location() const {
    if (!c_.appDefaults) return nullptr;
    if (busy()) {
        const auto last = foundation::decodedLastConnection(
            *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
        return last ? last->server : nullptr;
    }
    return foundation::decodedServer(*c_.appDefaults,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
}

QList<int> StatusMenuModel::smartConnectTags() {
    return {int(sdk::KyrelSmartConnectTag::Recommended), int(sdk::KyrelSmartConnectTag::Available)};
}

void StatusMenuModel::toggle() {
    // Without a vpn a click does nothing, smart connect included.
    if (!c_.vpn) return;
    switch (toggleAction()) {
    case ToggleAction::None:
        return;
    // Cancel and Disconnect both clear the remembered connected state after the SDK call, if a
    // callback for it was given; Connect leaves it alone.
    case ToggleAction::Cancel:
        c_.vpn->cancel();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    case ToggleAction::Disconnect:
        c_.vpn->disconnect();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    case ToggleAction::Connect:
        smartConnect();
    }
}

void StatusMenuModel::smartConnect() {
    // May be null when no recommendation is stored. The server below then has an empty id, code
    // and name but keeps the FastestServer type, and the request still goes out.
    const auto recommended =
        c_.appDefaults
            ? foundation::decodedServer(
                  *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer))
            : nullptr;
    // The fastest server of the recommended location. Its code is the
    // location's country code: a city's id is not a country code.
    auto server = inventory::Server::make(
        recommended ? recommended->id() : QString(), inventory::ServerType::FastestServer,
        recommended ? recommended->code() : QString(), recommended ? recommended->name() : QString());

    // Records how the connection came about: recommended, by smart connect, from the top bar, by
    // the user. It travels with the connect call.
    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recommended);
    context.connectVia = vpn::rawValue(vpn::ConnectVia::SmartConnect);
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Topbar);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Posted before the facade is asked to connect. The notification and the context carry the
    // same server, so observers and the facade see one target.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), server);

    // The user's protocol, not a fixed one: a fixed IPSec would ignore the
    // choice made in the settings.
    const auto protocol = c_.selectedProtocol ? c_.selectedProtocol() : foundation::VPNProtocol::IPSec;
    // IPSec applies only when no selectedProtocol callback was given.
    const auto properties = sdk::KyrelProperties::initWithProtocol(
        sdk::KyrelProtocol::withProtocol(foundation::sdkName(protocol)), smartConnectTags());
    if (c_.kyrel) c_.kyrel->connect(properties, vpn::ConnectVia::SmartConnect, context, true, {});
}

} // namespace vorlan::dashboard
