/*
 * Exchanges a custom token for ID and refresh tokens with one POST and keeps them in memory until
 * sign-out. signIn starts the request and returns; answered later stores the tokens or an error,
 * and authStateChanged tells listeners to look again. round_ ties the two together: signIn and
 * signOut advance it, and an answer carrying an older number is dropped. A failed attempt sets
 * lastError_ and leaves earlier tokens as they were.
 */
#include "app/account/FirebaseAuth.h"

#include "platform/HttpRedirects.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace vorlan::account {

namespace {
constexpr int kTimeoutMs = 30000;

bool allowedService(const QUrl &url) {
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QHostAddress host(url.host());
    return url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
}

// The subject of a JWT's payload, read without checking the signature: the
// service that issued it is the only one that relies on it.
std::optional<QString> subjectOf(const QString &jwt) {
    // A signed JWT has a header, a payload and a signature, so any other count is rejected. Bad
    // base64 or JSON ends as an empty object and also yields no subject.
    const QStringList parts = jwt.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString subject = QJsonDocument::fromJson(payload).object().value(QStringLiteral("sub")).toString();
    if (subject.isEmpty()) return std::nullopt;
    return subject;
}
} // namespace

FirebaseAuth::FirebaseAuth(std::shared_ptr<foundation::FirebaseApp> app, QObject *parent)
    : QObject(parent), app_(std::move(app)), network_(new QNetworkAccessManager(this)) {
    platform::followSameOriginOnly(*network_);
}

FirebaseAuth::~FirebaseAuth() {
    if (pending_) pending_->abort();
}

void FirebaseAuth::signIn(const QString &customToken) {
    const quint64 round = ++round_; // an earlier answer still on its way is stale
    // abort() makes the old reply finish at once, so the round must already have moved on, or
    // answered would report that cancellation as a failed sign-in.
    if (pending_) pending_->abort();
    const auto &options = app_->options();
    QUrl url = options.authServiceUrl;
    if (!allowedService(url)) {
        lastError_ = QStringLiteral("the authentication service must be reached over https");
        emit authStateChanged();
        return;
    }
    // Dropping one trailing slash avoids a doubled one: the base paths "/auth/" and "/auth" both
    // give "/auth/v1/accounts:signInWithCustomToken".
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) +
                QStringLiteral("/v1/accounts:signInWithCustomToken"));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), options.apiKey}});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTimeoutMs);
    const QJsonObject body{{QStringLiteral("token"), customToken},
                           {QStringLiteral("returnSecureToken"), true}};
    QNetworkReply *reply = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    pending_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, round] { answered(reply, round); });
}

void FirebaseAuth::answered(QNetworkReply *reply, quint64 round) {
    reply->deleteLater();
    if (round != round_) return; // signed out (or signed in again) meanwhile
    // The body is read before the error check because a refused request can still carry JSON with
    // the service's reason.
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
    const QString idToken = json.value(QStringLiteral("idToken")).toString();
    if (reply->error() != QNetworkReply::NoError || idToken.isEmpty()) {
        const QString message =
            json.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        lastError_ = message.isEmpty() ? reply->errorString() : message;
        emit authStateChanged();
        return;
    }
    idToken_ = idToken;
    refreshToken_ = json.value(QStringLiteral("refreshToken")).toString();
    userId_ = subjectOf(idToken);
    lastError_.clear();
    emit authStateChanged();
}

void FirebaseAuth::signOut() {
    ++round_;
    if (pending_) pending_->abort();
    idToken_.reset();
    refreshToken_.reset();
    userId_.reset();
    emit authStateChanged();
}

} // namespace vorlan::account
