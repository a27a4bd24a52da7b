/*
 * Resolves the analytics address and token through one shared lookup, repeated on each read.
 */
#include "app/foundation/analytics/AnalyticsSettings.h"

namespace vorlan::analytics {
namespace {

// Empty text counts as unset at both sources: an empty environment variable still lets a stored
// "abc" through.
QString setting(const char *environment, const platform::UserDefaults &defaults, const char *key,
                const QString &fallback) {
    const QString fromEnvironment = qEnvironmentVariable(environment);
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    if (const auto stored = defaults.stringForKey(QString::fromLatin1(key)); stored && !stored->isEmpty()) {
        return *stored;
    }
    return fallback;
}

} // namespace

AnalyticsSettings AnalyticsSettings::read(const platform::UserDefaults &defaults) {
    AnalyticsSettings settings;
    settings.serverUrl =
        QUrl(setting(kServerUrlEnvironment, defaults, kServerUrlKey, QString::fromLatin1(kDefaultServerUrl)));
    // With neither source set, the token is a null string, so test it with isEmpty().
    settings.projectToken = setting(kProjectTokenEnvironment, defaults, kProjectTokenKey, QString());
    return settings;
}

} // namespace vorlan::analytics
