/*
 * Supplies the functions through which the API client reads bundle values, preferences, the theme
 * and stored tokens, and holds the one set of them in force for the process. The first call of
 * current() installs defaults() unless setCurrent() came earlier; both work under one mutex.
 * Callers get a copy, so they run its functions after the lock is released. Tokens stored per
 * scope live in the app preferences' keychain under the names scopeTokenKey() builds, and clearing
 * a session must build the same names to remove them.
 */
#include "app/api/ApiEnvironment.h"

#include "app/api/WebLink.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/analytics/EventTracker.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QMutex>

namespace vorlan::api {
namespace {

QMutex environmentLock;
std::optional<ApiEnvironment> environmentInForce;

platform::Keychain appPreferencesKeychain() {
    return platform::Keychain(QString::fromLatin1(foundation::AppPreferences::kKeychainPrefix));
}

// A non-owning handle for the stores that take shared ownership.
std::shared_ptr<platform::UserDefaults> unowned(platform::UserDefaults &defaults) {
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing. The caller's store must therefore outlive every copy of the handle.
    return std::shared_ptr<platform::UserDefaults>(std::shared_ptr<platform::UserDefaults>(), &defaults);
}

} // namespace

ApiEnvironment ApiEnvironment::defaults() {
    ApiEnvironment env;
    env.shortVersion = [] { return foundation::MainBundle::shortVersion(); };
    env.versionAndBuild = [] { return foundation::MainBundle::versionAndBuild(); };
    env.releaseCode = [] { return foundation::MainBundle::releaseCode(); };
    env.applicationIdentifier = [] { return foundation::MainBundle::applicationBundleIdentifier(); };
    env.preferredLanguageCode = [] { return foundation::AppPreferences().preferredLanguageCode(); };
    env.currentThemeName = [] { return shownThemeName(); };
    env.activeDomain = [](platform::UserDefaults &defaults) {
        return foundation::AppPreferences(unowned(defaults)).activeDomain();
    };
    env.setActiveDomain = [](platform::UserDefaults &defaults, const std::optional<Domain> &domain) {
        foundation::setEncodedDomain(defaults, domain,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kActiveDomain));
    };
    env.trackApiResponseTime = [](const QVariantMap &properties) {
        analytics::EventTracker::makeDefault()->track(analytics::AnalyticsEvent::ApiResponseTime, properties);
    };
    // Stands in until the VPN layer binds its own function; 0 differs from 3, the connected
    // status, so nothing reads as connected before that.
    env.currentVPNStatus = [] { return 0; };
    env.storeScopeToken = [](const QString &key, const QString &value) {
        return appPreferencesKeychain().set(value, key);
    };
    env.scopeToken = [](const QString &key) { return appPreferencesKeychain().string(key); };
    env.removeScopeToken = [](const QString &key) { appPreferencesKeychain().remove(key); };
    return env;
}

ApiEnvironment ApiEnvironment::current() {
    QMutexLocker lock(&environmentLock);
    if (!environmentInForce) environmentInForce = defaults();
    return *environmentInForce;
}

void ApiEnvironment::setCurrent(ApiEnvironment environment) {
    QMutexLocker lock(&environmentLock);
    environmentInForce = std::move(environment);
}

QString scopeTokenKey(const QString &releaseCode, const QString &scopeRawValue) {
    // For example, release code "PRODUCTION" and scope "abc" give "PRODUCTION_API_abc", so tokens
    // of different release codes don't overwrite each other.
    return releaseCode + QStringLiteral("_API_") + scopeRawValue;
}

bool isLoggedIn(const platform::UserDefaults &defaults) {
    return defaults.boolForKey(QStringLiteral("UserPreferences.loggedIn"));
}

qint64 storedClientId(const platform::UserDefaults &defaults) {
    return defaults.integerForKey(QStringLiteral("UserPreferences.clientId"));
}

} // namespace vorlan::api
