#pragma once
// App-wide settings: "AppPreference.*" keys in the user defaults, plus the API
// scope tokens in the keychain ("AppPreferences" prefix). Holds nothing in
// memory. Keys without an accessor are read and written directly by the
// subsystems that own their meaning, through the key constants below.
#include "app/api/records/Domain.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/BundleConfig.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace vorlan::foundation {

class AppPreferences {
public:
    enum class Appearance { system = 0, light = 1, dark = 2 };
    using LastConnection = foundation::LastConnection;
    using UpdateAvailable = foundation::UpdateAvailable;

    static constexpr const char *kKeychainPrefix = "AppPreferences";

    explicit AppPreferences(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard(),
        platform::Keychain keychain = platform::Keychain(QString::fromLatin1(kKeychainPrefix)),
        BundleConfig bundle = BundleConfig::main());

    void setMixpanelConnectedProperties(const QVariantMap &properties);
    // The stored record, or: both versions = the running short version, the
    // live-chat page as release notes, empty download address and hash.
    UpdateAvailable updateAvailable() const;
    void setLastFeedbackConnectionId(const std::optional<QString> &id); // no value removes
    std::optional<QString> onGoingConnectionId() const;
    std::optional<LastConnection> lastConnection() const;
    std::optional<QDateTime> appInstallTime() const; // per VPN user
    // The stored version; 0 or absent stores and returns the bundle's value.
    qint64 dataStoreVersion() const;
    // The one stored appearance ("AppPreference.appearance": 0 system, 1 light,
    // 2 dark). A theme left under the retired "selectedThemeTag" (0 system,
    // 1 dark, 2 light) is carried over on the first read and removed.
    Appearance appearance() const;
    void setAppearance(Appearance appearance);
    void setExculdedIdentifiersForSwitchServer(const std::optional<QStringList> &identifiers);
    QString preferredLanguageCode() const;
    // Store the status (0…4), then post "ExtensionStatusChanged" with
    // `status == 1`, so observers read the new status.
    void setOpenVPNSystemExtensionStatus(qint64 status);
    void setWgSystemExtensionStatus(qint64 status);
    api::Domain activeDomain() const;
    // The API token of `scope`: keychain item release code + "_API_" + scope.
    std::optional<QString> scopeToken(const QString &scope) const;

    static QString title(Appearance appearance);
    // The first case whose localised title equals `title`; `dark` otherwise.
    static Appearance appearanceFromTitle(const QString &title);
    static const QStringList &appearanceTitles();

    const std::shared_ptr<platform::UserDefaults> &defaults() const { return defaults_; }

private:
    void setExtensionStatus(const char *key, qint64 status);

    std::shared_ptr<platform::UserDefaults> defaults_;
    platform::Keychain keychain_;
    BundleConfig bundle_;
};

// The first of `preferredLanguages` (BCP 47, best first) that one of the
// bundle's `localizations` serves, as that localization's code; no value when
// none does. "Base" never matches.
std::optional<QString> preferredLocalization(const QStringList &localizations,
                                             const QStringList &preferredLanguages);

namespace AppPreferenceKeys {
inline constexpr const char *kMixpanelConnectedProperties = "AppPreference.mixpanelConnectedProperties";
inline constexpr const char *kUpdateAvailable = "AppPreference.updateAvailable";
inline constexpr const char *kLastFeedbackConnectionId = "AppPreference.lastFeedbackConnectionId";
inline constexpr const char *kOnGoingConnectionId = "AppPreference.onGoingConnectionId";
inline constexpr const char *kLastConnection = "AppPreference.lastConnection";
inline constexpr const char *kAppInstallTimeName = "appInstallTime"; // per-user suffix
inline constexpr const char *kDataStoreVersion = "AppPreference.dataStoreVersion";
inline constexpr const char *kAppearance = "AppPreference.appearance";
inline constexpr const char *kExculdedIdentifiersForSwitchServer =
    "AppPreference.exculdedIdentifiersForSwitchServer";
inline constexpr const char *kPreferredLanguageCode = "AppPreference.preferredLanguageCode";
inline constexpr const char *kOpenVPNSystemExtensionStatus = "AppPreference.openVPNSystemExtensionStatus";
inline constexpr const char *kWgSystemExtensionStatus = "AppPreference.wgSystemExtensionStatus";
inline constexpr const char *kOpenVPNSystemExtensionErrorCode =
    "AppPreference.openVPNSystemExtensionErrorCode";
inline constexpr const char *kWgSystemExtensionErrorCode = "AppPreference.wgSystemExtensionErrorCode";
inline constexpr const char *kActiveDomain = "AppPreference.activeDomain";
inline constexpr const char *kRecommendedServer = "AppPreference.recommendedServer";
inline constexpr const char *kCountries = "AppPreference.countries";
inline constexpr const char *kServerToAddInRecent = "AppPreference.serverToAddInRecent";
inline constexpr const char *kPublicIpAddress = "AppPreference.publicIpAddress";
inline constexpr const char *kVersion = "AppPreference.version";
inline constexpr const char *kHideFromDock = "AppPreference.hideFromDock";
// Retired: read once to carry a theme over into kAppearance.
inline constexpr const char *kLegacySelectedThemeTag = "selectedThemeTag";
inline constexpr const char *kManualDisconnectionCount = "AppPreference.manualDisconnectionCount";
} // namespace AppPreferenceKeys

} // namespace vorlan::foundation
