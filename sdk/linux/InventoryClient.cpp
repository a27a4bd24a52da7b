/*
 * Fetches inventory and location data with HTTPS GET requests. Each fetch hands get() a path and a
 * callback; get() turns the network outcome into bytes or an error, and the callback parses the
 * bytes. The location fetches share one parser, whose success may carry no location. The TLS
 * settings made in the constructor go on each request.
 */
#include "sdk/linux/InventoryClient.h"

#include "sdk/KyrelManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrlQuery>

namespace vorlan::sdk {
namespace {

Error inventoryError(const QString &message) {
    return kyrelError(KyrelErrorCode::kInventoryUnavailable, message);
}

} // namespace

InventoryClient::InventoryClient(QString baseURL, const QByteArray &extraCaPem, QObject *parent)
    : QObject(parent), baseURL_(std::move(baseURL)), network_(this) {
    // Request paths begin with their own slash, so one left on the base would be doubled.
    while (baseURL_.endsWith(QLatin1Char('/')))
        baseURL_.chop(1);
    ssl_ = QSslConfiguration::defaultConfiguration();
    if (!extraCaPem.isEmpty()) {
        // Extends the default authorities instead of replacing them, so certificates they vouch
        // for still verify.
        QList<QSslCertificate> authorities = ssl_.caCertificates();
        authorities += QSslCertificate::fromData(extraCaPem, QSsl::Pem);
        ssl_.setCaCertificates(authorities);
    }
    ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

void InventoryClient::get(const QString &path, std::function<void(Result<QByteArray>)> done) {
    const QUrl url(baseURL_ + path);
    // A bad address calls done before get() returns; otherwise done runs later, from the finished
    // signal.
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        done(inventoryError(QStringLiteral("The inventory address is not an https address.")));
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl_);
    // Aborts after 15 seconds without data moving; the finished handler then reports it as an
    // error.
    request.setTransferTimeout(15000);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        // Deferred deletion keeps the reply usable for the rest of this handler.
        reply->deleteLater();
        // Without an HTTP response the attribute is empty and toInt() gives 0. Only 200 passes, so
        // a 204 is an error too.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            done(inventoryError(
                QStringLiteral("The inventory service did not answer: %1").arg(reply->errorString())));
            return;
        }
        done(reply->readAll());
    });
}

void InventoryClient::fetchInventory(std::function<void(Result<Inventory>)> done) {
    get(QStringLiteral("/v1/inventory"), [done](Result<QByteArray> body) {
        if (!body) return done(body.error());
        done(parseInventory(body.value()));
    });
}

void InventoryClient::fetchLocation(const QString &path,
                                    std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    get(path, [done](Result<QByteArray> body) {
        if (!body) return done(body.error());
        const QJsonDocument document = QJsonDocument::fromJson(body.value());
        // An empty body, null or {} counts as success with no location, while a non-empty object
        // that cannot be read as one is an error.
        if (document.isNull() || (document.isObject() && document.object().isEmpty()))
            return done(std::optional<KyrelLocation>{});
        auto location = locationFromJson(document.object());
        if (!location) return done(inventoryError(QStringLiteral("The location answer is not readable.")));
        done(std::optional<KyrelLocation>(*location));
    });
}

void InventoryClient::fetchRecommended(std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    fetchLocation(QStringLiteral("/v1/locations/recommended"), std::move(done));
}

void InventoryClient::fetchConnected(const QString &serverIp,
                                     std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ip"), serverIp);
    fetchLocation(QStringLiteral("/v1/locations/connected?") + query.toString(QUrl::FullyEncoded),
                  std::move(done));
}

} // namespace vorlan::sdk
