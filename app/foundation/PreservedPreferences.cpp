/*
 * Stores the settings of one VPN account and tells observers about some of the changes. An
 * ordinary access builds its full key for the current user, then goes to the store given to the
 * constructor through the Boolean helpers, the store's typed accessors or the record coders.
 * Setters that post do so after writing, so an observer reading back finds the new value. Some
 * getters write too: on first use they fix a default, a first-login mark or a test group.
 */
#include "app/foundation/PreservedPreferences.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "platform/NotificationCenter.h"

#include <QRandomGenerator>

namespace vorlan::foundation {
namespace {

using inventory::ServerPtr;

// An empty std::any means "no object". Otherwise observers must any_cast to the exact type passed
// here, so changing an argument's type at a call breaks them without a compile error.
void post(const char *name, std::any object = {}) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), std::move(object));
}

QString key(const char *name) {
    return PreservedPreferences::userKey(QString::fromLatin1(name));
}

// Names that clearPreferences() removes for an account. A name takes effect only if it matches the
// text the setting is stored under, which the compiler can't check. A setting left out, such as
// "dedicatedServer", "firstLogin" or "userTestGroup", survives the clearing.
const char *const kClearedNames[] = {
    "recents",
    "favorites",
    "allowVPNNotifications",
    "connectedServer",
    "launchOnStartUp",
    "reconnectOnLaunch",
    "autoReconnectOnConnectionDrop",
    "onDemandRulesEnabled",
    "connectOnDemandMatchDomains",
    "preventSleep",
    "autoConnectFromSleep",
    "automaticallyCheckForUpdate",
    "enablePing",
    "autoConnectServer",
    "autoConnectVia",
    "automaticProtocol",
    "enablePersonaliseServer",
    "personalizeServer",
    "enableIKS",
    "connectToFallback",
    "vpnAccounts",
    "selectedProtocol",
    "rememberCOCPreference",
    "rememberWireGuardPreference",
    "lastManualProtocol",
};

} // namespace

PreservedPreferences::PreservedPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                                           User userPreference)
    : defaults_(std::move(defaults)), userPreference_(std::move(userPreference)) {}

QString PreservedPreferences::userKey(const QString &name) {
    // The user name comes from the standard defaults even when this object was built on another
    // store. Without a user name the key starts with the dot, as in ".recents", so signed-out
    // access shares one set of settings.
    const User user(platform::UserDefaults::standard());
    return user.vpnUsername().value_or(QString()) + QLatin1Char('.') + name;
}

QString PreservedPreferences::vpnAccountsKey() {
    // Keyed by client, not by VPN user name: client 42 gives "42.vpnAccounts", so the list stays
    // the same while the client switches between VPN accounts.
    const User user(platform::UserDefaults::standard());
    return QString::number(user.clientId()) + QStringLiteral(".vpnAccounts");
}

bool PreservedPreferences::plain(const char *name) const {
    return defaults_->boolForKey(key(name));
}
void PreservedPreferences::setPlain(const char *name, bool value) {
    defaults_->setBool(key(name), value);
}

// Writes on the first read: an absent key is stored as true, so the default becomes a fixed value
// from then on. A stored false counts as present and is kept.
bool PreservedPreferences::defaultTrue(const char *name) const {
    const QString k = key(name);
    if (!defaults_->contains(k)) defaults_->setBool(k, true);
    return defaults_->boolForKey(k);
}

QList<ServerPtr> PreservedPreferences::recents() const {
    return decodedArray<ServerPtr>(*defaults_, key("recents")).value_or(QList<ServerPtr>{});
}
void PreservedPreferences::setRecents(const QList<ServerPtr> &servers) {
    setEncodedArray<ServerPtr>(*defaults_, servers, key("recents"));
    post(notifications::kRecentsUpdated, servers);
}
QList<ServerPtr> PreservedPreferences::favorites() const {
    return decodedArray<ServerPtr>(*defaults_, key("favorites")).value_or(QList<ServerPtr>{});
}
void PreservedPreferences::setFavorites(const QList<ServerPtr> &servers) {
    setEncodedArray<ServerPtr>(*defaults_, servers, key("favorites"));
}
QList<account::VPNAccount> PreservedPreferences::vpnAccounts() const {
    return decodedArray<account::VPNAccount>(*defaults_, vpnAccountsKey())
        .value_or(QList<account::VPNAccount>{});
}
void PreservedPreferences::setVpnAccounts(const QList<account::VPNAccount> &accounts) {
    setEncodedArray<account::VPNAccount>(*defaults_, accounts, vpnAccountsKey());
}

bool PreservedPreferences::allowVPNNotifications() const {
    return defaultTrue("allowVPNNotifications");
}
void PreservedPreferences::setAllowVPNNotifications(bool value) {
    setPlain("allowVPNNotifications", value);
}
bool PreservedPreferences::enablePing() const {
    return plain("enablePing");
}
void PreservedPreferences::setEnablePing(bool value) {
    setPlain("enablePing", value);
}
void PreservedPreferences::setIsFromDetail(bool value) {
    setPlain("isFromDetail", value);
}
bool PreservedPreferences::isInstallNow() const {
    return plain("isInstallNow");
}
void PreservedPreferences::setIsInstallNow(bool value) {
    setPlain("isInstallNow", value);
}
std::optional<QDateTime> PreservedPreferences::pingedAt() const {
    return defaults_->dateForKey(key("pingedAt"));
}
void PreservedPreferences::setPingedAt(const std::optional<QDateTime> &value) {
    defaults_->setDate(key("pingedAt"), value);
}
bool PreservedPreferences::launchOnStartUp() const {
    return defaultTrue("launchOnStartUp");
}
void PreservedPreferences::setLaunchOnStartUp(bool value) {
    setPlain("launchOnStartUp", value);
}
void PreservedPreferences::setIsAlreadyShownDetailScreen(bool value) {
    setPlain("isAlreadyShownDetailScreen", value);
}
bool PreservedPreferences::reconnectOnLaunch() const {
    return plain("reconnectOnLaunch");
}
void PreservedPreferences::setReconnectOnLaunch(bool value) {
    setPlain("reconnectOnLaunch", value);
}
bool PreservedPreferences::allowByPass() const {
    return plain("allowByPass");
}
bool PreservedPreferences::allowStreaming() const {
    return plain("allowStreaming");
}
bool PreservedPreferences::preventSleep() const {
    return plain("preventSleep");
}
void PreservedPreferences::setPreventSleep(bool value) {
    setPlain("preventSleep", value);
}
bool PreservedPreferences::autoConnectFromSleep() const {
    return plain("autoConnectFromSleep");
}
void PreservedPreferences::setAutoConnectFromSleep(bool value) {
    setPlain("autoConnectFromSleep", value);
}
bool PreservedPreferences::enablePersonaliseServer() const {
    return plain("enablePersonaliseServer");
}
void PreservedPreferences::setEnablePersonaliseServer(bool value) {
    setPlain("enablePersonaliseServer", value);
}
bool PreservedPreferences::automaticallyCheckForUpdate() const {
    return defaultTrue("automaticallyCheckForUpdate");
}
void PreservedPreferences::setAutomaticallyCheckForUpdate(bool value) {
    setPlain("automaticallyCheckForUpdate", value);
}
bool PreservedPreferences::manuallyCheckForUpdate() const {
    return plain("manuallyCheckForUpdate");
}
void PreservedPreferences::setManuallyCheckForUpdate(bool value) {
    setPlain("manuallyCheckForUpdate", value);
}

bool PreservedPreferences::automaticProtocol() const {
    return defaultTrue("automaticProtocol");
}

void PreservedPreferences::setAutomaticProtocol(bool value) {
    // Stored before the protocol reset so "SelectedProtocolChanged" observers
    // already read automatic selection on.
    setPlain("automaticProtocol", value);
    // Automatic selection is already stored as on, so setSelectedProtocol() leaves
    // "lastManualProtocol" alone. With UDP chosen by hand, this makes the selected protocol IPSec
    // while the last manual one stays UDP. Passing false changes neither; the caller has to
    // restore the manual choice.
    if (value) setSelectedProtocol(VPNProtocol::IPSec);
    post(notifications::kAutomaticProtocolChanged, value);
}

PreservedPreferences::VPNProtocol PreservedPreferences::selectedProtocol() const {
    return vpnProtocolFromRawValue(defaults_->integerForKey(key("selectedProtocol")))
        .value_or(VPNProtocol::IPSec);
}
std::optional<PreservedPreferences::VPNProtocol> PreservedPreferences::lastManualProtocol() const {
    // integerForKey() gives a plain number, which can't show that the key is absent; without this
    // test a choice never made could read as a real protocol. A stored number that matches no
    // protocol also gives nullopt.
    if (!defaults_->contains(key("lastManualProtocol"))) return std::nullopt;
    return vpnProtocolFromRawValue(defaults_->integerForKey(key("lastManualProtocol")));
}
void PreservedPreferences::setSelectedProtocol(VPNProtocol value) {
    defaults_->setInteger(key("selectedProtocol"), rawValue(value));
    // Only a choice made with automatic selection off counts as manual. automaticProtocol() is
    // true until set, so on a new account setAutomaticProtocol(false) must come first, or the
    // choice isn't remembered here.
    if (!automaticProtocol()) defaults_->setInteger(key("lastManualProtocol"), rawValue(value));
    post(notifications::kSelectedProtocolChanged, value);
}
PreservedPreferences::VPNProtocol PreservedPreferences::dialedProtocol() const {
    return vpnProtocolFromRawValue(defaults_->integerForKey(key("dialedProtocol")))
        .value_or(VPNProtocol::IPSec);
}
void PreservedPreferences::setDialedProtocol(VPNProtocol value) {
    defaults_->setInteger(key("dialedProtocol"), rawValue(value));
}

// Asking uses up the answer: the first call stores a mark and returns true, later ones return
// false, so a caller that needs the result twice must keep it. The mark's presence counts, not its
// text, and clearPreferences() doesn't remove it.
bool PreservedPreferences::isFirstLogin() const {
    const QString k = key("firstLogin");
    if (defaults_->stringForKey(k)) return false;
    defaults_->setString(k, QStringLiteral("FALSE"));
    return true;
}

int PreservedPreferences::userTestGroup() const {
    const QString k = key("userTestGroup");
    const auto stored = defaults_->stringForKey(k);
    if (stored == QStringLiteral("GroupA")) return 0;
    if (stored == QStringLiteral("GroupB")) return 1;
    // bounded(101u) gives 0 to 100: 0 to 49 stores "GroupA" and returns 0, 50 to 100 stores
    // "GroupB" and returns 1. A stored text that is neither name also leads here and is replaced.
    const int draw = static_cast<int>(QRandomGenerator::system()->bounded(101u));
    const int group = draw < 50 ? 0 : 1;
    defaults_->setString(k, group == 0 ? QStringLiteral("GroupA") : QStringLiteral("GroupB"));
    return group;
}

bool PreservedPreferences::desiredOutcomeAchieved() const {
    return plain("desiredOutcomeAchieved");
}
void PreservedPreferences::setDesiredOutcomeAchieved(bool value) {
    setPlain("desiredOutcomeAchieved", value);
}
bool PreservedPreferences::ratedOnStore() const {
    return plain("ratedOnStore");
}
void PreservedPreferences::setRatedOnStore(bool value) {
    setPlain("ratedOnStore", value);
}
bool PreservedPreferences::referredAFriend() const {
    return plain("referredAFriend");
}
void PreservedPreferences::setReferredAFriend(bool value) {
    setPlain("referredAFriend", value);
}

// A stored "off" is the user's choice and must survive reading.
bool PreservedPreferences::autoReconnectOnConnectionDrop() const {
    return defaultTrue("autoReconnectOnConnectionDrop");
}
void PreservedPreferences::setAutoReconnectOnConnectionDrop(bool value) {
    setPlain("autoReconnectOnConnectionDrop", value);
}

bool PreservedPreferences::onDemandRulesEnabled() const {
    return plain("onDemandRulesEnabled");
}
std::optional<QStringList> PreservedPreferences::connectOnDemandMatchDomains() const {
    return defaults_->stringArrayForKey(key("connectOnDemandMatchDomains"));
}
bool PreservedPreferences::enableIKS() const {
    return plain("enableIKS");
}
void PreservedPreferences::setEnableIKS(bool value) {
    setPlain("enableIKS", value);
    post(notifications::kKillSwitchSettingChanged, value);
}

ServerPtr PreservedPreferences::autoConnectServer() const {
    return decodedServer(*defaults_, key("autoConnectServer"));
}
void PreservedPreferences::setAutoConnectServer(const ServerPtr &server) {
    setEncodedServer(*defaults_, server, key("autoConnectServer"));
}

PreservedPreferences::AutoConnectVia PreservedPreferences::autoConnectVia() const {
    const auto stored = defaults_->stringForKey(key("autoConnectVia"));
    if (!stored) return AutoConnectVia::AutoSelect;
    return autoConnectViaFromRawValue(*stored).value_or(AutoConnectVia::AutoSelect);
}
void PreservedPreferences::setAutoConnectVia(AutoConnectVia value) {
    defaults_->setString(key("autoConnectVia"), rawValue(value));
}

bool PreservedPreferences::passwordChanged() const {
    return plain("passwordChanged");
}
void PreservedPreferences::setPasswordChanged(bool value) {
    setPlain("passwordChanged", value);
    post(notifications::kPasswordChanged, value);
}

// All or nothing: one entry of the wrong type or class makes the whole result nullopt, so callers
// never get a map with records silently left out. The checks go from the outside in: raw bytes,
// unarchived root, a list for each country, then each record.
std::optional<PreservedPreferences::PersonalizeServerMap> PreservedPreferences::personalizeServer() const {
    const QVariant stored = defaults_->object(key("personalizeServer"));
    if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QSet<QString> allowed{QStringLiteral("NSDictionary"), QStringLiteral("NSArray"),
                                QStringLiteral("NSString"), QString::fromLatin1(kPersonalizeServerClass)};
    const auto root = platform::KeyedArchive::unarchive(stored.toByteArray(), allowed);
    if (!root || root.value().typeId() != QMetaType::QVariantMap) return std::nullopt;
    PersonalizeServerMap out;
    const QVariantMap map = root.value().toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->typeId() != QMetaType::QVariantList) return std::nullopt;
        QList<platform::ArchivedObject> records;
        for (const QVariant &entry : it->toList()) {
            // The allowed classes include strings and containers, so an entry's type and class are
            // checked again before it is taken as a record.
            if (entry.metaType() != QMetaType::fromType<platform::ArchivedObject>()) return std::nullopt;
            const auto object = entry.value<platform::ArchivedObject>();
            if (object.className != QLatin1String(kPersonalizeServerClass)) return std::nullopt;
            records.append(object);
        }
        out.insert(it.key(), records);
    }
    return out;
}

// nullopt is archived as an empty map; it doesn't remove the key. The nesting of map, list and
// record is the one personalizeServer() unpacks, so change both together.
void PreservedPreferences::setPersonalizeServer(const std::optional<PersonalizeServerMap> &value) {
    const PersonalizeServerMap source = value.value_or(PersonalizeServerMap{});
    QVariantMap map;
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        QVariantList records;
        for (const auto &record : it.value())
            records.append(QVariant::fromValue(record));
        map.insert(it.key(), records);
    }
    const auto archive = platform::KeyedArchive::archive(map);
    if (!archive) return; // nothing stored, nothing reported
    defaults_->setData(key("personalizeServer"), archive.value());
}

ServerPtr PreservedPreferences::dedicatedServer() const {
    return decodedServer(*defaults_, key("dedicatedServer"));
}
void PreservedPreferences::setDedicatedServer(const ServerPtr &server) {
    setEncodedServer(*defaults_, server, key("dedicatedServer"));
    // With a null server the notification carries an empty std::any, not one holding a null
    // pointer, so observers can test has_value() before casting.
    post(notifications::kDedicatedIpUpdated, server ? std::any(server) : std::any());
}

bool PreservedPreferences::isB2C() const {
    return defaultTrue("isB2C");
}
void PreservedPreferences::setReferralLink(const std::optional<QString> &value) {
    defaults_->setString(key("referralLink"), value);
}
bool PreservedPreferences::connectToFallback() const {
    return defaultTrue("connectToFallback");
}
void PreservedPreferences::setConnectToFallback(bool value) {
    setPlain("connectToFallback", value);
}

// IPSec and IKEv2 are never pending here. The other protocols read a status number, and any value
// but 1 counts as pending. That number comes from the standard defaults under a key without the
// user name, so accounts share it. A new protocol needs its own case, or statusKey would stay
// null.
bool PreservedPreferences::isSystemExtensionPending() const {
    const char *statusKey = nullptr;
    switch (selectedProtocol()) {
    case VPNProtocol::IPSec:
    case VPNProtocol::IKEv2:
        return false;
    case VPNProtocol::TCP:
    case VPNProtocol::UDP:
        statusKey = AppPreferenceKeys::kOpenVPNSystemExtensionStatus;
        break;
    case VPNProtocol::WireGuard:
        statusKey = AppPreferenceKeys::kWgSystemExtensionStatus;
        break;
    }
    const AppPreferences app(platform::UserDefaults::standard());
    return app.defaults()->integerForKey(QString::fromLatin1(statusKey)) != 1;
}

void PreservedPreferences::setCountries(const QList<ServerPtr> &servers) {
    setEncodedArray<ServerPtr>(*defaults_, servers, key("countries"));
}

void PreservedPreferences::clearPreferences() {
    // Read directly and not through userKey(), which would turn a missing name into an empty one
    // and lead to keys that start with a dot. The name is read once, so every removal below
    // concerns the same account.
    const auto user = userPreference_.defaults()->stringForKey(QString::fromLatin1(UserKeys::kVpnUsername));
    if (!user) return;
    for (const char *name : kClearedNames)
        defaults_->remove(*user + QLatin1Char('.') + QLatin1String(name));

    auto &standard = *platform::UserDefaults::standard();
    const QString recommendedKey = QString::fromLatin1(AppPreferenceKeys::kRecommendedServer);
    // The recommended server has a key without the user name, so the loop above doesn't touch it.
    // Changing the decoded record doesn't change the store until it is written back. With no
    // recommended server, null is passed on and means no value.
    ServerPtr recommended = decodedServer(standard, recommendedKey);
    if (recommended) recommended->setFavorite(false);
    setEncodedServer(standard, recommended, recommendedKey);

    // Posted after all the storage work, so observers that read settings while handling these find
    // the cleared state. The object is the very record just saved, or empty when there is none.
    post(notifications::kRecommendedServerUpdated, recommended ? std::any(recommended) : std::any());
    post(notifications::kPreferencesRefreshed);
    post(notifications::kPreferencesCleared);
}

} // namespace vorlan::foundation
