#include "app/vpn/Kyrel.h"

#include "app/foundation/VPNProtocol.h"
#include "platform/NotificationCenter.h"
#include "sdk/ExtensionManager.h"
#include "sdk/KyrelManager.h"

#include <mutex>

namespace vorlan::vpn {
namespace {

std::mutex &setUpMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<StateListener> &currentListener() {
    static std::shared_ptr<StateListener> listener;
    return listener;
}

} // namespace

std::shared_ptr<StateListener> Kyrel::stateListener() {
    std::lock_guard lock(setUpMutex());
    return currentListener();
}

void Kyrel::configureSDK(const foundation::User &user, const foundation::BundleConfig &bundle) {
    using foundation::valueOrFatal;
    std::lock_guard lock(setUpMutex());

    sdk::KyrelConfiguration configuration;
    configuration.enableVPNLogs = true;
    configuration.persistVPNDetails = true;
    configuration.secretKey = valueOrFatal(bundle.sdkSecretKey());
    configuration.tunnelProviderBundleIdentifier = valueOrFatal(bundle.packetTunnelIdentifier());
    configuration.appGroupIdentifier = valueOrFatal(bundle.packetTunnelGroup());
    configuration.wireGuardTunnelProviderBundleIdentifier =
        valueOrFatal(bundle.wireguardPacketTunnelIdentifier());

    const std::shared_ptr<sdk::KyrelManager> manager =
        sdk::KyrelManager::sharedInstanceWithKyrelConfiguration(configuration);

    auto appPreference = std::make_shared<foundation::AppPreferences>();
    auto preserved = std::make_shared<foundation::PreservedPreferences>(platform::UserDefaults::standard(),
                                                                        foundation::User());
    auto listener = std::make_shared<StateListener>(appPreference, analytics::EventTracker::makeDefault(),
                                                    preserved, false, &Kyrel::stateChangeHandler,
                                                    &StateListener::handlePacketsTransmitted);
    // The previous listener is released here; the SDK keeps its own
    // references until its calls into it have returned.
    currentListener() = listener;

    manager->setDelegate(listener);
    manager->setKyrelShieldDelegate(listener);
    manager->setStateDidChangedHandler([listener](quint64 code) { listener->stateChanged(code); });
    manager->setOnPacketsTransmitted(
        [listener](std::optional<quint64> received, std::optional<quint64> sent) {
            listener->packetsTransmitted(received, sent);
        });

    // The SDK matches protocols by their protocol text ("TCP"), not by the
    // display title.
    const QList<sdk::KyrelProtocol> excluded{
        sdk::KyrelProtocol::withProtocol(foundation::sdkName(foundation::VPNProtocol::TCP))};
    if (auto shared = sdk::KyrelManager::sharedInstance()) shared->setExcludeProtocols(excluded);

    sdk::ExtensionManager::shared().setDelegate(listener);

    if (user.loggedIn()) {
        if (const auto username = user.vpnUsername()) {
            if (const auto password = user.vpnPassword())
                manager->setKyrelCredential(sdk::KyrelCredential::initWithUsername(*username, *password));
        }
    }
}

void Kyrel::stateChangeHandler(quint64 code) {
    auto &center = platform::NotificationCenter::defaultCenter();
    switch (code) {
    case 2:
    case 12: {
        ConnectionInfo info;
        info.state = KyrelConnectionState::Connecting;
        info.connectionId = foundation::AppPreferences().onGoingConnectionId();
        info.connectionDns = QString();
        info.selectedProtocol = QString();
        info.dialedProtocol = QString();
        info.quantumResistentServer = false;
        info.obfuscationEnabled = false;
        center.post(QString::fromLatin1(notifications::kVPNState), info);
        break;
    }
    case 3:
        center.post(QString::fromLatin1(notifications::kConnectionEstablished));
        break;
    case 14:
        center.post(QString::fromLatin1(notifications::kConnectionPaused));
        break;
    default:
        break;
    }
}

} // namespace vorlan::vpn
