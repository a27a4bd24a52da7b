#pragma once
// Build settings of the API client: host names, the request-signing key and
// the domain-list key. Built-in defaults, overridable from the environment
// (VORLAN_API_GATEWAY_HOST, VORLAN_API_OBJECT_STORAGE_HOST,
// VORLAN_API_CONTENT_DELIVERY_HOST, VORLAN_API_SIGNING_KEY,
// VORLAN_API_DOMAIN_LIST_KEY). Key values never reach a log line.
// A host may carry ":port" (local test and demo stacks).
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace vorlan::api {

struct ApiSettings {
    QString gatewayHost;
    QString objectStorageHost;
    QString contentDeliveryHost;
    QByteArray requestSigningKey;
    QString domainListKey;

    static ApiSettings builtIn();
    // Built-in values with the environment's overrides.
    static ApiSettings fromEnvironment();

    // The settings in force (fromEnvironment() until replaced). Thread-safe copies.
    static ApiSettings current();
    static void setCurrent(const ApiSettings &settings);
};

// "host" or "host:port" into a URL; false when the text has no usable host.
bool applyHost(QUrl &url, const QString &hostSetting);
// True when the URL's host (and port, when the setting names one) is the setting, as exact text.
bool urlIsOnHost(const QUrl &url, const QString &hostSetting);

} // namespace vorlan::api
