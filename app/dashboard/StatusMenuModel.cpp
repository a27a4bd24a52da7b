#include "app/dashboard/StatusMenuModel.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"

namespace vorlan::dashboard {

StatusMenuModel::StatusMenuModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)),
      vpnStatus_(vpn::stateForStatus(c_.vpn ? c_.vpn->currentStatus() : 0)) {
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    stateToken_ = center.addObserver(QString::fromLatin1(vpn::notifications::kVPNState),
                                     [this](const platform::Notification &n) {
                                         if (const auto *info = n.objectAs<vpn::ConnectionInfo>())
                                             vpnStatus_ = info->state;
                                     });
}

QList<int> StatusMenuModel::smartConnectTags() {
    return {int(sdk::KyrelSmartConnectTag::Recommended), int(sdk::KyrelSmartConnectTag::Available)};
}

void StatusMenuModel::toggle() {
    if (!c_.vpn) return;
    const int status = c_.vpn->currentStatus();
    switch (status) {
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        return;
    case sdk::StatusConnecting:
        c_.vpn->cancel();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    case sdk::StatusConnected:
        c_.vpn->disconnect();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    default:
        smartConnect();
    }
}

void StatusMenuModel::smartConnect() {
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

    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recommended);
    context.connectVia = vpn::rawValue(vpn::ConnectVia::SmartConnect);
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Topbar);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), server);

    // The user's protocol, not a fixed one: a fixed IPSec would ignore the
    // choice made in the settings.
    const auto protocol = c_.selectedProtocol ? c_.selectedProtocol() : foundation::VPNProtocol::IPSec;
    const auto properties = sdk::KyrelProperties::initWithProtocol(
        sdk::KyrelProtocol::withProtocol(foundation::sdkName(protocol)), smartConnectTags());
    if (c_.kyrel) c_.kyrel->connect(properties, vpn::ConnectVia::SmartConnect, context, true, {});
}

} // namespace vorlan::dashboard
