/*
 * Signs requests to the gateway with the session's access token and a keyed hash, and decides
 * after a failure whether a request should be sent again. The token that adapt returns is what
 * retry expects as sentToken, so that it can tell an outdated token from the current one. On a
 * 401, retry turns to the shared TokenRefresher, which sends one refresh for all waiting callers
 * and gives them the same result. When the reply to a refresh is unusable, SessionExpiry raises
 * one alert on the application's thread and then runs the logout handler.
 */
#include "app/api/AccessTokenInterceptor.h"

#include "app/api/ApiEnvironment.h"
#include "app/api/ApiLog.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/api/Crypto.h"
#include "app/api/DeviceParameters.h"
#include "app/api/Json.h"
#include "platform/HttpRedirects.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

namespace vorlan::api {
namespace {

bool loggedIn() {
    return isLoggedIn(*platform::UserDefaults::standard());
}

HttpClientError clientError(const Error &error) {
    return responseSerializationFailed(error);
}

// Finds the name to sign: in the JSON body for POST, in the query otherwise. Malformed JSON, a
// body that is not an object, a value that is not a string and a missing or empty name all give
// nullopt, which makes requestSignature fall back to platformUUID().
std::optional<QString> usernameOf(const QUrl &url, HttpMethod method, const QByteArray &body) {
    QString name;
    if (method == HttpMethod::POST) {
        auto parsed = json::parse(body);
        if (!parsed.ok() || !parsed.value().isObject()) return std::nullopt;
        const QJsonValue value = parsed.value().toObject().value(QStringLiteral("username"));
        if (!value.isString()) return std::nullopt;
        name = value.toString();
    } else {
        const QUrlQuery query(url);
        bool found = false;
        // The first match decides, even when it is empty: "?username=&username=bob" gives nullopt,
        // not "bob".
        for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
            if (item.first == QLatin1String("username")) {
                name = item.second;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    if (name.isEmpty()) return std::nullopt;
    return name;
}

} // namespace

QByteArray methodName(HttpMethod method) {
    return method == HttpMethod::POST ? "POST" : "GET";
}

// A GET with "?username=bob" signs "bob"; without a username the message is platformUUID(). The
// result is hexadecimal text, which is why adapt can convert it with toLatin1 without loss.
QString requestSignature(const QUrl &url, HttpMethod method, const QByteArray &body,
                         const QByteArray &signingKey) {
    const QString message = usernameOf(url, method, body).value_or(platformUUID());
    return hmacSha256Hex(signingKey, message.toUtf8());
}

// Compares whole paths, so a trailing slash or a longer path is not exempt. The token endpoint is
// matched by its raw value, the two update checks with "/VORLAN" in front.
bool isAuthExemptPath(const QString &path) {
    for (Endpoint e : {Endpoint::authToken, Endpoint::CheckUpdateMac, Endpoint::CheckUpdateiOS}) {
        const QString built =
            e == Endpoint::authToken ? rawValue(e) : QStringLiteral("/VORLAN") + rawValue(e);
        if (path == built) return true;
    }
    return false;
}

AccessTokenInterceptor::AccessTokenInterceptor(Endpoint endpoint, AccessTokenScope scope)
    : endpoint(endpoint), scope(scope) {}

// Returns the token that was put into the request, or an empty string when the request was left
// untouched because of its host or path.
QString AccessTokenInterceptor::adapt(QNetworkRequest &request, HttpMethod method,
                                      const QByteArray &body) const {
    const ApiSettings settings = ApiSettings::current();
    const QUrl url = request.url();
    // Keeps the bearer token from going to any host other than the gateway.
    if (!urlIsOnHost(url, settings.gatewayHost)) return QString();
    const QString signature = requestSignature(url, method, body, settings.requestSigningKey);
    if (isAuthExemptPath(url.path())) return QString();
    const QString token = AppManager::shared().xrq_accessToken();
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Token", signature.toLatin1());
    return token;
}

// Separate from isAuthExemptPath, which goes by path and decides about headers: this list goes by
// endpoint and keeps a failed sign-in, sign-up or one-time-code call from starting a refresh.
bool AccessTokenInterceptor::refreshExempt() const {
    switch (endpoint) {
    case Endpoint::authToken:
    case Endpoint::AppSignup:
    case Endpoint::ForgetPassword:
    case Endpoint::OtpUser:
    case Endpoint::OtpLogin:
    case Endpoint::OtpResend:
    case Endpoint::OtpVerify:
        return true;
    default:
        return false;
    }
}

// Each path calls completion once: before retry returns when no refresh is needed, otherwise when
// the refresher finishes. Callers must cope with both.
void AccessTokenInterceptor::retry(const QUrl &url, std::optional<int> httpStatus,
                                   const HttpClientError &error, const QString &sentToken,
                                   const RefreshTransport &transport,
                                   std::function<void(Decision)> completion) const {
    if (refreshExempt() || !loggedIn() || AppManager::shared().xrq_refreshToken().isEmpty()) {
        completion(Decision{});
        return;
    }
    // An empty status also differs from 401, so a request that got no HTTP answer keeps its own
    // error and starts no refresh.
    if (!urlIsOnHost(url, ApiSettings::current().gatewayHost) || httpStatus != 401) {
        completion(Decision{false, error});
        return;
    }
    apiLog(QStringLiteral("🔁 [AccessTokenInterceptor] Received 401 for %1. Attempting token refresh.")
               .arg(url.isEmpty() ? QStringLiteral("unknown URL") : redactUrl(url)));
    // A refresh finished after this request was signed: its new token is already here.
    const QString current = AppManager::shared().xrq_accessToken();
    // Example: A and B both went out with T1 and both get 401. A's refresh stores T2; when B's 401
    // arrives later, T2 differs from T1 and B is simply sent again. While a refresh is running, B
    // joins it below instead.
    if (!current.isEmpty() && current != sentToken && !TokenRefresher::shared().isRefreshing()) {
        completion(Decision{true, std::nullopt});
        return;
    }
    // Copied because the callback can run after this interceptor is gone; the lambda does not
    // capture this.
    const AccessTokenScope tokenScope = scope;
    const HttpClientError original = error;
    TokenRefresher::shared().refresh(
        transport, [tokenScope, original, completion](std::optional<AuthObject> refreshed,
                                                      std::optional<HttpClientError> failure) {
            // The refresher's own failure is preferred; the error of the first request is only the
            // fallback.
            if (!refreshed) {
                completion(Decision{false, failure ? *failure : original});
                return;
            }
            apiLog(QStringLiteral(
                "🔁 [AccessTokenInterceptor] Refresh token call succeeded. Processing response..."));
            const QString token = refreshed->accessToken.value_or(QString());
            if (token.isEmpty()) {
                completion(Decision{false, original});
                return;
            }
            // Runs for each waiting caller with its own scope, so requests of different scopes
            // that shared one refresh each store the token under their own key.
            const ApiEnvironment env = ApiEnvironment::current();
            env.storeScopeToken(scopeTokenKey(env.releaseCode(), rawValue(tokenScope)), token);
            completion(Decision{true, std::nullopt});
        });
}

TokenRefresher &TokenRefresher::shared() {
    static TokenRefresher *instance = new TokenRefresher; // lives as long as the process
    return *instance;
}

namespace {
// A QPointer turns null when the manager is destroyed, which refresh checks before posting.
QPointer<QNetworkAccessManager> refreshManager;
RefreshTransport refreshTransport;
} // namespace

// A non-empty waiting_ means that a refresh is in flight. The first caller starts it and later
// ones only queue, so each path from here on has to end in finish; otherwise those callers would
// wait forever and no new refresh could start.
void TokenRefresher::refresh(const RefreshTransport &transport, Completion completion) {
    // A transport without a manager leaves the one from an earlier call in use.
    if (transport.manager) {
        refreshManager = transport.manager;
        refreshTransport = transport;
    }
    waiting_.push_back(std::move(completion));
    if (waiting_.size() > 1) return; // joins the refresh in flight

    const QString refreshToken = AppManager::shared().xrq_refreshToken();
    // Looked up again here because refresh can be called without the checks in retry. No alert is
    // raised, since there is no session that could expire.
    if (!loggedIn() || refreshToken.isEmpty()) {
        finish(std::nullopt,
               clientError(Error{kVorlanErrorDomain, 401,
                                 QStringLiteral("No signed-in session is available to refresh.")}));
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    applyHost(url, ApiSettings::current().gatewayHost);
    url.setPath(QStringLiteral("/refresh/token"));
    apiLog(QStringLiteral("🔄 [AccessTokenInterceptor] Starting refreshToken request"));
    apiLog(QStringLiteral("🔗 [AccessTokenInterceptor] Refresh URL: ") + url.toString());
    apiLog(QStringLiteral("📦 [AccessTokenInterceptor] Parameters -> realm: VORLAN, refresh_token: ") +
           maskToken(refreshToken));
    if (!refreshManager) {
        finish(std::nullopt, transportError(UnknownTransportError, QStringLiteral("no HTTP client")));
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("x-api-version", "2");
    request.setRawHeader("Content-Type", "application/json");
    // The body carries the refresh token: never to another host.
    platform::followSameOriginOnly(request);
    if (refreshTransport.sslConfiguration) request.setSslConfiguration(*refreshTransport.sslConfiguration);
    // A stalled reply that never finished would keep waiting_ filled and hold up each later
    // refresh.
    request.setTransferTimeout(refreshTransport.transferTimeoutMs);
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken},
                           {QStringLiteral("realm"), QStringLiteral("VORLAN")},
                           {QStringLiteral("device_type"), QStringLiteral("mac")}};
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    QNetworkReply *reply = refreshManager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The reply is still emitting its signal and is read in the next call, so it is deleted later,
    // not at once.
    connect(reply, &QNetworkReply::finished, this, [this, reply, timer] {
        reply->deleteLater();
        handleRefreshReply(reply, static_cast<double>(timer->nsecsElapsed()) / 1e9);
    });
}

// Checks the reply from the outside in: HTTP status, transport, empty body, JSON and model, the
// code in the body's header, the access token. The first failure schedules the expiry alert and
// finishes with an error; only a reply that passes them all is saved.
void TokenRefresher::handleRefreshReply(QNetworkReply *reply, double seconds) {
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status =
        statusAttr.isValid() ? std::optional<int>(statusAttr.toInt()) : std::nullopt;
    // An aborted reply is already closed, and reading a closed device only produces a Qt warning.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    apiLog(QStringLiteral("📥 [AccessTokenInterceptor] Refresh token response received. HTTP status: ") +
           (status ? QString::number(*status) : QStringLiteral("nil")));
    apiLog(QStringLiteral("⏱️ [AccessTokenInterceptor] Task duration: %1s").arg(seconds));
    if (!body.isEmpty()) {
        const QString text = optionalDebugText(body);
        if (text != QLatin1String("nil"))
            apiLog(QStringLiteral("🧾 [AccessTokenInterceptor] Raw response: ") +
                   QString::fromUtf8(bodyForLog(body)));
    }
    std::optional<HttpClientError> failure;
    // Qt also sets an error for a status such as 500, so the status is tested first to report the
    // number and not a general transport error. A 204 passes here and is caught by the empty-body
    // check.
    if (status && (*status < 200 || *status > 299))
        failure = unacceptableStatus(*status);
    else if (reply->error() != QNetworkReply::NoError)
        failure = transportError(UnknownTransportError, reply->errorString());
    if (failure) {
        apiLog(QStringLiteral("❌ [AccessTokenInterceptor] Refresh token request failed: ") +
               failure->error.message);
        SessionExpiry::sessionDidExpire();
        finish(std::nullopt, failure);
        return;
    }
    if (body.isEmpty()) {
        apiLog(QStringLiteral("❌ [AccessTokenInterceptor] Refresh token response data is empty"));
        SessionExpiry::sessionDidExpire();
        finish(std::nullopt,
               responseSerializationFailed(Error{kHttpClientErrorDomain, ResponseSerializationFailed,
                                                 QStringLiteral("Input data was nil or zero length.")}));
        return;
    }
    apiLog(QStringLiteral(
        "✅ [AccessTokenInterceptor] Refresh token request succeeded. Attempting to decode response..."));
    auto parsed = json::parse(body);
    // A parse error is carried into the same Result, so broken JSON and a wrong structure share
    // one failure branch.
    Result<AuthenticationResponse> decoded = parsed.ok() ? AuthenticationResponse::decode(parsed.value())
                                                         : Result<AuthenticationResponse>(parsed.error());
    if (!decoded.ok()) {
        apiLog(QStringLiteral("❌ [AccessTokenInterceptor] Decoding refresh token failed: ") +
               decoded.error().message);
        apiLog(QStringLiteral("error in decoding refresh token: ") + decoded.error().message);
        SessionExpiry::sessionDidExpire();
        finish(std::nullopt, responseSerializationFailed(decoded.error()));
        return;
    }
    const AuthenticationResponse &response = decoded.value();
    // The server can report a failure inside a successful HTTP answer: status 200 with header code
    // 401 ends here.
    if (response.header.code != 200) {
        const Error error{kVorlanErrorDomain, static_cast<int>(response.header.code),
                          response.header.message};
        apiLog(QStringLiteral("❌ [AccessTokenInterceptor] Refresh token API failed: ") +
               response.header.message);
        SessionExpiry::sessionDidExpire();
        finish(std::nullopt, clientError(error));
        return;
    }
    if (!response.body.accessToken || response.body.accessToken->isEmpty()) {
        const Error error{kVorlanErrorDomain, -1,
                          QStringLiteral("Refresh token response does not include an access token")};
        apiLog(QStringLiteral("❌ [AccessTokenInterceptor] Refresh token response body has no access token"));
        SessionExpiry::sessionDidExpire();
        finish(std::nullopt, clientError(error));
        return;
    }
    apiLog(QStringLiteral("✅ [AccessTokenInterceptor] Decoded refresh token successfully. Expires/Type may "
                          "follow in next logs."));
    apiLog(QStringLiteral("refresh token response: ") + response.body.description());
    // Must come before finish: the completions lead to requests being sent again, and adapt reads
    // the token for them from AppManager.
    AppManager::shared().saveRefreshedSession(response.body);
    finish(response.body, std::nullopt);
}

// The list is emptied before the callbacks run, because one of them may call refresh again. That
// call then finds an empty list and starts a new refresh; otherwise it would join one that is over
// and change the vector during the loop.
void TokenRefresher::finish(std::optional<AuthObject> refreshed, std::optional<HttpClientError> error) {
    std::vector<Completion> waiting;
    waiting.swap(waiting_);
    for (auto &completion : waiting)
        completion(refreshed, error);
}

namespace SessionExpiry {
namespace {
bool alertShown = false; // main thread only
// The presenter receives a callback that it has to call when the alert is closed; until then
// alertShown stays true and neither logout nor another alert follows.
std::function<void(std::function<void()>)> presenter;
std::function<void()> logoutHandler;
} // namespace

void setPresenter(std::function<void(std::function<void()> dismissed)> p) {
    presenter = std::move(p);
}
void setLogoutHandler(std::function<void()> handler) {
    logoutHandler = std::move(handler);
}
bool sessionExpiredAlertShown() {
    return alertShown;
}

// Only queues the work, so it can be called from other threads, and a caller on the application's
// thread finishes first: the waiting completions run before the alert appears.
void sessionDidExpire() {
    if (!QCoreApplication::instance()) return; // no main loop to show anything on
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // Tested when the queued call runs, not when it was posted: a logout in between
            // cancels the alert, and several failures in a row show just one.
            if (!loggedIn() || alertShown) return;
            alertShown = true;
            platform::NotificationCenter::defaultCenter().post(kNotification);
            auto dismissed = [] {
                // Cleared so that a later session can raise its own alert.
                alertShown = false;
                if (logoutHandler) logoutHandler();
            };
            // With no presenter installed, the logout handler runs at once.
            if (presenter)
                presenter(dismissed);
            else
                dismissed();
        },
        Qt::QueuedConnection);
}

} // namespace SessionExpiry

} // namespace vorlan::api
