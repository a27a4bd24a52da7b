#pragma once
// Per-request authorisation: bearer token, JSON content type and the HMAC
// signature for requests to the API gateway; one shared token refresh when the
// gateway answers 401, after which the request is sent once more.
#include "app/api/Endpoint.h"
#include "app/api/NetworkErrors.h"
#include "app/api/SignInModels.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace vorlan::api {

enum class HttpMethod { GET, POST };

// How the refresh request travels: the client's access manager with its TLS
// settings and time-out.
struct RefreshTransport {
    QNetworkAccessManager *manager = nullptr;
    std::optional<QSslConfiguration> sslConfiguration;
    int transferTimeoutMs = 60000;
};
QByteArray methodName(HttpMethod method);

// The signature header's value: lowercase hex HMAC-SHA256 of the request's
// "username" (POST body member or first GET query item), else of the platform UUID.
QString requestSignature(const QUrl &url, HttpMethod method, const QByteArray &body,
                         const QByteArray &signingKey);
// Paths that carry no authorisation: the token exchange and the update check.
bool isAuthExemptPath(const QString &path);

class AccessTokenInterceptor {
public:
    AccessTokenInterceptor(Endpoint endpoint, AccessTokenScope scope);

    Endpoint endpoint;
    AccessTokenScope scope;

    // Adds the gateway headers; returns the access token it sent (empty when none).
    QString adapt(QNetworkRequest &request, HttpMethod method, const QByteArray &body) const;

    struct Decision {
        bool retry = false;                      // send the request once more
        std::optional<HttpClientError> failWith; // else finish with this error (or its own)
    };
    // Called for a failed request; `sentToken` is what adapt() sent, `transport`
    // carries a refresh when one is needed.
    void retry(const QUrl &url, std::optional<int> httpStatus, const HttpClientError &error,
               const QString &sentToken, const RefreshTransport &transport,
               std::function<void(Decision)> completion) const;

private:
    bool refreshExempt() const;
};

// One token refresh at a time: requests that get 401 while it runs wait for it.
class TokenRefresher : public QObject {
    Q_OBJECT
public:
    static TokenRefresher &shared();

    using Completion =
        std::function<void(std::optional<AuthObject> refreshed, std::optional<HttpClientError> error)>;
    // Runs on the main thread.
    void refresh(const RefreshTransport &transport, Completion completion);
    bool isRefreshing() const { return !waiting_.empty(); }

private:
    void handleRefreshReply(QNetworkReply *reply, double seconds);
    void finish(std::optional<AuthObject> refreshed, std::optional<HttpClientError> error);

    std::vector<Completion> waiting_;
};

// The session-expired path: one broadcast and one dialog at a time.
namespace SessionExpiry {
inline const QString kNotification = QStringLiteral("SessionExpiredNotification");
// Shows the dialog and calls `dismissed` when it closes (the shell binds it).
void setPresenter(std::function<void(std::function<void()> dismissed)> presenter);
// Signs the user out after the dialog (the account layer binds it).
void setLogoutHandler(std::function<void()> handler);
bool sessionExpiredAlertShown();
// Schedules the broadcast and dialog on the main thread.
void sessionDidExpire();
} // namespace SessionExpiry

} // namespace vorlan::api
