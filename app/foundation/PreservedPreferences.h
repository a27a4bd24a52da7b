#pragma once
// Settings of one VPN account. Each lives in the user defaults under
// "<VPN user name>.<name>", the user name read afresh from the standard user
// defaults at every access, so switching accounts switches every setting at
// once, in every store object. The VPN account list lives under
// "<client id>.vpnAccounts" instead. Nothing is kept in memory.
//
// Notifications go to the default center after the value is stored; objects
// are bool, VPNProtocol, ServerPtr or QList<ServerPtr> (see NotificationNames.h).
#include "app/account/records/AccountRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/VPNProtocol.h"
#include "app/inventory/model/Server.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorlan::foundation {

class PreservedPreferences {
public:
    using VPNProtocol = foundation::VPNProtocol;
    using AutoConnectVia = foundation::AutoConnectVia;
    // Country code -> feedback records (archived class "PersonalizeServer").
    using PersonalizeServerMap = QMap<QString, QList<platform::ArchivedObject>>;
    static constexpr const char *kPersonalizeServerClass = "PersonalizeServer";

    explicit PreservedPreferences(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard(),
        User userPreference = User());

    QList<inventory::ServerPtr> recents() const;
    void setRecents(const QList<inventory::ServerPtr> &servers); // posts "RecentsUpdated"
    QList<inventory::ServerPtr> favorites() const;
    void setFavorites(const QList<inventory::ServerPtr> &servers);
    QList<account::VPNAccount> vpnAccounts() const; // under the client key
    void setVpnAccounts(const QList<account::VPNAccount> &accounts);

    bool allowVPNNotifications() const; // default true
    void setAllowVPNNotifications(bool value);
    bool enablePing() const;
    void setEnablePing(bool value);
    void setIsFromDetail(bool value);
    bool isInstallNow() const;
    void setIsInstallNow(bool value);
    std::optional<QDateTime> pingedAt() const;
    void setPingedAt(const std::optional<QDateTime> &value);
    bool launchOnStartUp() const; // default true
    void setLaunchOnStartUp(bool value);
    void setIsAlreadyShownDetailScreen(bool value);
    bool reconnectOnLaunch() const;
    void setReconnectOnLaunch(bool value);
    bool allowByPass() const;
    bool allowStreaming() const;
    bool preventSleep() const;
    void setPreventSleep(bool value);
    bool autoConnectFromSleep() const;
    void setAutoConnectFromSleep(bool value);
    bool enablePersonaliseServer() const;
    void setEnablePersonaliseServer(bool value);
    bool automaticallyCheckForUpdate() const; // default true
    void setAutomaticallyCheckForUpdate(bool value);
    bool manuallyCheckForUpdate() const;
    void setManuallyCheckForUpdate(bool value);
    bool automaticProtocol() const; // default true
    // true also resets selectedProtocol to IPSec. Posts
    // "SelectedProtocolChanged" (when reset) and then "AutomaticProtocolChanged".
    void setAutomaticProtocol(bool value);
    VPNProtocol selectedProtocol() const;        // IPSec for anything but 0…4
    // The protocol the user last chose by hand ("lastManualProtocol"): turning
    // automatic selection on resets the selected one, Manual brings this back.
    std::optional<VPNProtocol> lastManualProtocol() const;
    void setSelectedProtocol(VPNProtocol value); // posts "SelectedProtocolChanged"
    VPNProtocol dialedProtocol() const;
    void setDialedProtocol(VPNProtocol value);
    bool isFirstLogin() const; // true once per VPN user
    int userTestGroup() const; // 0 = "GroupA", 1 = "GroupB"; drawn and stored once
    bool desiredOutcomeAchieved() const;
    void setDesiredOutcomeAchieved(bool value);
    bool ratedOnStore() const;
    void setRatedOnStore(bool value);
    bool referredAFriend() const;
    void setReferredAFriend(bool value);
    // true when never set; a stored choice reads as stored.
    bool autoReconnectOnConnectionDrop() const;
    void setAutoReconnectOnConnectionDrop(bool value);
    bool onDemandRulesEnabled() const;
    std::optional<QStringList> connectOnDemandMatchDomains() const;
    bool enableIKS() const;
    void setEnableIKS(bool value);
    inventory::ServerPtr autoConnectServer() const;
    void setAutoConnectServer(const inventory::ServerPtr &server);
    AutoConnectVia autoConnectVia() const;
    void setAutoConnectVia(AutoConnectVia value);
    bool passwordChanged() const;
    void setPasswordChanged(bool value); // posts "PasswordChanged"
    std::optional<PersonalizeServerMap> personalizeServer() const;
    void setPersonalizeServer(const std::optional<PersonalizeServerMap> &value);
    inventory::ServerPtr dedicatedServer() const;
    void setDedicatedServer(const inventory::ServerPtr &server); // posts "DedicatedIpUpdated"
    bool isB2C() const;                                          // default true
    void setReferralLink(const std::optional<QString> &value);
    bool connectToFallback() const; // default true
    void setConnectToFallback(bool value);
    bool isSystemExtensionPending() const;
    void setCountries(const QList<inventory::ServerPtr> &servers);

    // Removes the per-user settings of the current VPN user, clears the
    // favourite mark of the recommended server, then posts
    // "KyrelRecommendedServerUpdated", "PreferencesRefreshed" and
    // "PreferencesCleared". Nothing happens without a VPN user name.
    void clearPreferences();

    // "<VPN user name>.<name>" for the current user.
    static QString userKey(const QString &name);
    static QString vpnAccountsKey();

private:
    bool plain(const char *name) const;
    void setPlain(const char *name, bool value);
    bool defaultTrue(const char *name) const;

    std::shared_ptr<platform::UserDefaults> defaults_;
    User userPreference_; // only clearPreferences() uses it
};

} // namespace vorlan::foundation
