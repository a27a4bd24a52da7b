/*
 * Exchanges registered custom tokens for ID tokens over local HTTP. The constructor installs the
 * one handler, binds a port and starts the listening thread; tests then register tokens with
 * acceptCustomToken() and read back what arrived with requests(). The handler runs on the server's
 * threads, so the token map and the request log are shared under one mutex.
 */
#include "testing/notificationstore/AuthServiceStandIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUuid>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace vorlan::testing {

namespace {
std::string errorBody(const char *message, const char *status) {
    const QJsonObject error{{"code", 400}, {"message", message}, {"status", status}};
    return QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact).toStdString();
}

// JWT segments use the URL-safe alphabet without the trailing "=" padding.
QByteArray base64Url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

// The mutex guards tokens and requests. apiKey and port need no lock, because both are set before
// the listening thread starts and do not change afterwards.
struct AuthServiceStandIn::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;
    QString apiKey;
    mutable std::mutex mutex;
    QMap<QString, QString> tokens; // custom token -> user id
    std::vector<Request> requests;
};

AuthServiceStandIn::AuthServiceStandIn(QString apiKey) : state_(std::make_unique<State>()) {
    State *s = state_.get();
    s->apiKey = std::move(apiKey);
    s->server.Post("/v1/accounts:signInWithCustomToken", [s](const httplib::Request &req,
                                                             httplib::Response &res) {
        const QString key = QString::fromStdString(req.get_param_value("key"));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        QString userId;
        {
            // Logged before any check, so requests() also shows the calls that are turned down. An
            // unknown or absent token yields an empty user id, which is refused below.
            std::lock_guard lock(s->mutex);
            s->requests.push_back(
                {QString::fromStdString(req.path), key, QByteArray::fromStdString(req.body)});
            userId = s->tokens.value(body.value(QStringLiteral("token")).toString());
        }
        // Both refusals below return with this status; only the success path replaces it. The key
        // is checked first, so a wrong key with an unknown token reports the key.
        res.status = 400;
        if (key != s->apiKey) {
            res.set_content(errorBody("API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT"),
                            "application/json");
            return;
        }
        if (userId.isEmpty()) {
            res.set_content(errorBody("INVALID_CUSTOM_TOKEN", "INVALID_ARGUMENT"), "application/json");
            return;
        }
        // The last segment is a fixed text, not a signature over the first two, so the token suits
        // clients that read the payload without verifying it.
        const QByteArray header = base64Url(R"({"alg":"RS256","typ":"JWT"})");
        const QByteArray payload = base64Url(
            QJsonDocument(QJsonObject{{"sub", userId}, {"user_id", userId}}).toJson(QJsonDocument::Compact));
        const QJsonObject answer{
            {"kind", "identitytoolkit#VerifyCustomTokenResponse"},
            {"idToken", QString::fromLatin1(header + '.' + payload + '.' + base64Url("stand-in"))},
            {"refreshToken", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"expiresIn", "3600"},
            {"isNewUser", false}};
        res.status = 200;
        res.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json");
    });
    // Binding here, before the thread exists, makes the port known to baseUrl() as soon as the
    // constructor returns.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port > 0) {
        s->thread = std::thread([s] { s->server.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // stop() only stops a server that is already running, so without this wait an early stop()
        // could skip it and then block in join().
        while (!s->server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

AuthServiceStandIn::~AuthServiceStandIn() {
    stop();
}

bool AuthServiceStandIn::isListening() const {
    return state_->port > 0 && state_->server.is_running();
}

QUrl AuthServiceStandIn::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(state_->port));
}

// Registering the same token again replaces its user.
void AuthServiceStandIn::acceptCustomToken(const QString &token, const QString &userId) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.insert(token, userId);
}

std::vector<AuthServiceStandIn::Request> AuthServiceStandIn::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void AuthServiceStandIn::stop() {
    // Stopping makes listen_after_bind() return, which lets join() finish. A second call, as from
    // the destructor after an explicit stop(), finds nothing running and nothing to join.
    if (state_->server.is_running()) state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

} // namespace vorlan::testing
