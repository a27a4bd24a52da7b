/*
 * Sets up the VPN SDK and carries its events into the app. configureSDK fills the configuration,
 * creates a StateListener and attaches it to the SDK's delegates and handlers; stateChangeHandler,
 * passed to that listener, turns state codes into notifications. The current listener and the
 * protocol notice presenter are shared by the whole process, each behind its own mutex. Instances
 * of the class hold the collaborators for one connection client and use the shared presenter for
 * the beta notice.
 */
#include "app/vpn/Kyrel.h"

#include "app/api/Networking.h"
#include "app/foundation/Localized.h"
#include "app/foundation/VPNProtocol.h"
#include "app/vpn/KillSwitchHelperLink.h"
#include "platform/NotificationCenter.h"
#include "sdk/ExtensionManager.h"
#include "sdk/KyrelManager.h"

#include <mutex>

namespace vorlan::vpn {
namespace {

// Guards currentListener() and is held for all of configureSDK, so two set-ups cannot interleave.
// It is not recursive: nothing that configureSDK calls on its own thread may call stateListener().
std::mutex &setUpMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared slot, so hold setUpMutex() for as long as it is used.
std::shared_ptr<StateListener> &currentListener() {
    static std::shared_ptr<StateListener> listener;
    return listener;
}

std::mutex &presenterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until setProtocolNoticePresenter runs; use it only under presenterMutex().
Kyrel::ProtocolNoticePresenter &presenter() {
    static Kyrel::ProtocolNoticePresenter installed;
    return installed;
}

} // namespace

Kyrel::Kyrel(std::shared_ptr<sdk::KyrelManager> kyrelManager,
             std::shared_ptr<inventory::KyrelDataFetcher> kyrelDataFetcher, foundation::User user,
             std::shared_ptr<foundation::AppPreferences> appPreference,
             std::shared_ptr<analytics::EventTracker> eventTracker,
             std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
             api::NetworkingProtocol *networkingManager, VpnSeams seams)
    : kyrelManager_(std::move(kyrelManager)), kyrelDataFetcher_(std::move(kyrelDataFetcher)),
      user_(std::move(user)), appPreference_(std::move(appPreference)),
      eventTracker_(std::move(eventTracker)), preservedPreferences_(std::move(preservedPreferences)),
      networkingManager_(networkingManager), seams_(std::move(seams)) {}

Kyrel::~Kyrel() = default;

// Returns null when the SDK has no shared manager, so callers must check the result.
std::shared_ptr<Kyrel> Kyrel::makeDefault() {
    auto manager = sdk::KyrelManager::sharedInstance();
    if (!manager) return nullptr;
    auto defaults = platform::UserDefaults::standard();
    return std::make_shared<Kyrel>(
        manager, inventory::KyrelDataFetcher::makeDefault(), foundation::User(defaults),
        std::make_shared<foundation::AppPreferences>(defaults), analytics::EventTracker::makeDefault(),
        std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User()),
        &api::Networking::shared());
}

// Replaces the earlier presenter; an empty function removes it, and showProtocolBetaNotice then
// does nothing.
void Kyrel::setProtocolNoticePresenter(ProtocolNoticePresenter installed) {
    std::lock_guard lock(presenterMutex());
    presenter() = std::move(installed);
}

void Kyrel::showProtocolBetaNotice() const {
    ProtocolNoticePresenter show;
    {
        // Copies the presenter under the lock and calls it after release, so a presenter may
        // install another one without deadlock.
        std::lock_guard lock(presenterMutex());
        show = presenter();
    }
    if (!show) return; // no window to show it from
    ProtocolNotice notice;
    notice.alertTitle = foundation::localized("wiregurad.beta.information.title");
    // The text may mark the protocol's place with "%1" or "%@". "%1" is tried first, and "%@" is
    // replaced only when there is no "%1"; a text with neither stays as it is.
    QString format = foundation::localized("wiregurad.beta.information.details");
    const QString title = foundation::title(preservedPreferences_->selectedProtocol());
    notice.alertMessage =
        format.contains(QLatin1String("%1")) ? format.arg(title) : format.replace(QLatin1String("%@"), title);
    notice.primaryButtonCTA = foundation::localized("ok");
    show(notice);
}

// Null until configureSDK has run. The caller gets its own reference, so the listener stays valid
// even if a later set-up replaces it.
std::shared_ptr<StateListener> Kyrel::stateListener() {
    std::lock_guard lock(setUpMutex());
    return currentListener();
}

// Every call builds a new listener and puts it in place of the old one at all the hooks below. The
// credential comes last, once the listener is attached and the protocol exclusions are set.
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
    // The handlers capture the shared pointer by value, so the listener lives as long as the SDK
    // holds them, whatever currentListener() points to by then.
    manager->setStateDidChangedHandler([listener](quint64 code) { listener->stateChanged(code); });
    manager->setOnPacketsTransmitted(
        [listener](std::optional<quint64> received, std::optional<quint64> sent) {
            listener->packetsTransmitted(received, sent);
        });

    // Named by its display title, which the SDK (matching protocol texts)
    // never takes for TCP: automatic selection keeps TCP as its fallback for
    // networks that block UDP.
    const QList<sdk::KyrelProtocol> excluded{
        sdk::KyrelProtocol::withProtocol(foundation::title(foundation::VPNProtocol::TCP))};
    if (auto shared = sdk::KyrelManager::sharedInstance()) shared->setExcludeProtocols(excluded);

    sdk::ExtensionManager::shared().setDelegate(listener);
    KillSwitchHelperLink::startStandard();

    // Needs a login and both parts of the credential; if one is missing, the manager's credential
    // is left untouched here.
    if (user.loggedIn()) {
        if (const auto username = user.vpnUsername()) {
            if (const auto password = user.vpnPassword())
                manager->setKyrelCredential(sdk::KyrelCredential::initWithUsername(*username, *password));
        }
    }
}

// Static and without instance state, so it can be handed to the listener as a plain function.
// Codes 2 and 12 announce the connecting state with a ConnectionInfo, 3 and 14 post a notification
// without an object, and other codes are ignored.
void Kyrel::stateChangeHandler(quint64 code) {
    auto &center = platform::NotificationCenter::defaultCenter();
    switch (code) {
    case 2:
    case 12: {
        ConnectionInfo info;
        info.state = KyrelConnectionState::Connecting;
        // Read from the preferences at this moment, so the id must be stored before the state
        // change arrives for the notification to carry it.
        info.connectionId = foundation::AppPreferences().onGoingConnectionId();
        // DNS, protocols and flags are set to empty or false, so receivers must not take them from
        // a connecting notification.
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
