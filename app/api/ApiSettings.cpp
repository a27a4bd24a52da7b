/*
 * Holds the API client's host names and keys and matches URLs against the host settings. The first
 * current() call reads the environment over the built-in values and keeps the result, so later
 * changes to the environment have no effect; a setCurrent() before that call means the environment
 * isn't read by current() at all. applyHost() and urlIsOnHost() both parse a setting through
 * splitHost(), so they agree on which texts are usable.
 */
#include "app/api/ApiSettings.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <optional>

namespace vorlan::api {
namespace {

QMutex settingsLock;
std::optional<ApiSettings> settingsInForce;

QString envOr(const QProcessEnvironment &env, const char *name, const QString &fallback) {
    const QString value = env.value(QLatin1String(name));
    // A variable set to empty text counts as unset, so an override can't blank a host or a key.
    return value.isEmpty() ? fallback : value;
}

struct HostPort {
    QString host;
    int port = -1;
};

// "localhost:8080" gives host "localhost" and port 8080; "localhost:0", "localhost:70000" and
// "localhost:abc" give no value. Without a colon the port stays -1, QUrl's mark for no explicit
// port.
std::optional<HostPort> splitHost(const QString &setting) {
    HostPort hp;
    const int colon = setting.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !setting.startsWith(QLatin1Char('['))) {
        bool ok = false;
        const int port = setting.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535) return std::nullopt;
        hp.host = setting.left(colon);
        hp.port = port;
    } else {
        hp.host = setting;
    }
    if (hp.host.isEmpty()) return std::nullopt;
    return hp;
}

} // namespace

ApiSettings ApiSettings::builtIn() {
    ApiSettings s;
    s.gatewayHost = QStringLiteral("api.vorlan.example");
    s.objectStorageHost = QStringLiteral("updates.vorlan.example");
    s.contentDeliveryHost = QStringLiteral("cdn.vorlan.example");
    s.requestSigningKey = QByteArrayLiteral("vK7rQ2");
    s.domainListKey = QStringLiteral("VrLnDk");
    return s;
}

ApiSettings ApiSettings::fromEnvironment() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ApiSettings s = builtIn();
    s.gatewayHost = envOr(env, "VORLAN_API_GATEWAY_HOST", s.gatewayHost);
    s.objectStorageHost = envOr(env, "VORLAN_API_OBJECT_STORAGE_HOST", s.objectStorageHost);
    s.contentDeliveryHost = envOr(env, "VORLAN_API_CONTENT_DELIVERY_HOST", s.contentDeliveryHost);
    s.requestSigningKey =
        envOr(env, "VORLAN_API_SIGNING_KEY", QString::fromLatin1(s.requestSigningKey)).toUtf8();
    s.domainListKey = envOr(env, "VORLAN_API_DOMAIN_LIST_KEY", s.domainListKey);
    return s;
}

ApiSettings ApiSettings::current() {
    QMutexLocker lock(&settingsLock);
    if (!settingsInForce) settingsInForce = fromEnvironment();
    return *settingsInForce;
}

void ApiSettings::setCurrent(const ApiSettings &settings) {
    QMutexLocker lock(&settingsLock);
    settingsInForce = settings;
}

bool applyHost(QUrl &url, const QString &hostSetting) {
    const auto hp = splitHost(hostSetting);
    if (!hp) return false;
    url.setHost(hp->host);
    // Port -1 also clears a port the URL had before, so nothing of the old address is left. On the
    // failure return above, the URL is unchanged.
    url.setPort(hp->port);
    return true;
}

bool urlIsOnHost(const QUrl &url, const QString &hostSetting) {
    const auto hp = splitHost(hostSetting);
    if (!hp || url.host().isEmpty()) return false;
    if (url.host() != hp->host) return false;
    return hp->port == -1 ? url.port() == -1 : url.port() == hp->port;
}

} // namespace vorlan::api
