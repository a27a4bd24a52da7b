#pragma once
// What the API client reads from the rest of the application: bundle values,
// the stores' fields, the analytics event and the VPN status. Each is a
// replaceable function, so tests can bind them; the defaults use the main
// bundle, the foundation's stores and the analytics tracker. The VPN status
// comes from a later layer, which binds it at start-up; the theme is the one
// the palette (app/ui) last switched to.
#include "app/api/records/Domain.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::platform {
class UserDefaults;
}

namespace vorlan::api {

struct ApiEnvironment {
    std::function<QString()> shortVersion;
    std::function<QString()> versionAndBuild;
    std::function<QString()> releaseCode;           // "PRODUCTION" when unset
    std::function<QString()> applicationIdentifier; // salts the platform UUID
    std::function<QString()> preferredLanguageCode;
    std::function<QString()> currentThemeName; // "dark" or "light"
    // "AppPreference.activeDomain" in the given store, else the built-in default domain.
    std::function<Domain(platform::UserDefaults &)> activeDomain;
    std::function<void(platform::UserDefaults &, const std::optional<Domain> &)> setActiveDomain;
    // "app_api_response_time" with its three properties.
    std::function<void(const QVariantMap &properties)> trackApiResponseTime;
    // The VPN SDK's status (3 = connected).
    std::function<int()> currentVPNStatus;
    // The keychain of the app-wide preferences (refreshed scope tokens).
    std::function<bool(const QString &key, const QString &value)> storeScopeToken;
    std::function<std::optional<QString>(const QString &key)> scopeToken;
    std::function<void(const QString &key)> removeScopeToken;

    static ApiEnvironment defaults();
    static ApiEnvironment current();
    static void setCurrent(ApiEnvironment environment);
};

// The keychain key of a refreshed token: release code, "_API_", scope raw value.
QString scopeTokenKey(const QString &releaseCode, const QString &scopeRawValue);

// Reads "UserPreferences.loggedIn" / "UserPreferences.clientId" from the store.
bool isLoggedIn(const platform::UserDefaults &defaults);
qint64 storedClientId(const platform::UserDefaults &defaults);

} // namespace vorlan::api
