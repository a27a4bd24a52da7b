#pragma once
// Where analytics go: the ingestion server and the project token are run-time
// settings, never built in. Each is read from its environment variable, else
// from the user defaults, else its default (no token: nothing is uploaded and
// events stay queued, bounded, on disk).
#include "platform/UserDefaults.h"

#include <QString>
#include <QUrl>

namespace vorlan::analytics {

struct AnalyticsSettings {
    static constexpr const char *kServerUrlEnvironment = "VORLAN_ANALYTICS_URL";
    static constexpr const char *kProjectTokenEnvironment = "VORLAN_ANALYTICS_TOKEN";
    static constexpr const char *kServerUrlKey = "Analytics.serverURL";
    static constexpr const char *kProjectTokenKey = "Analytics.projectToken";
    static constexpr const char *kDefaultServerUrl = "https://api.mixpanel.com";

    QUrl serverUrl;
    QString projectToken;

    static AnalyticsSettings read(const platform::UserDefaults &defaults);
};

} // namespace vorlan::analytics
