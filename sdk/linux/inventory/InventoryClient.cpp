/*
 * Asks the inventory service for JSON over https and turns the answers into records. Every call
 * goes through send(), which picks the candidate addresses, lets firstReachable find one that
 * answers, and has request() make the HTTP exchange with that address under the service's own
 * name. All calls share one network manager and one TLS configuration, both set up in the
 * constructor. Failures reach the callback as inventory errors or as the parser's own error.
 */
#include "sdk/linux/inventory/InventoryClient.h"

#include "platform/HttpRedirects.h"
#include "sdk/KyrelManager.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    // Paths are appended as text and begin with a slash, so a base ending in one would give
    // "//v1/inventory".
    while (baseURL_.endsWith(QLatin1Char('/')))
        baseURL_.chop(1);
    ssl_ = QSslConfiguration::defaultConfiguration();
    if (!extraCaPem.isEmpty()) {
        // The extra authorities join the default ones instead of replacing them, so a publicly
        // issued certificate is still accepted.
        QList<QSslCertificate> authorities = ssl_.caCertificates();
        authorities += QSslCertificate::fromData(extraCaPem, QSsl::Pem);
        ssl_.setCaCertificates(authorities);
    }
    ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    platform::followSameOriginOnly(network_);
}

// Empty unless the base URL is https, the same condition send() puts on a request.
QString InventoryClient::host() const {
    const QUrl url(baseURL_);
    return url.isValid() && url.scheme() == QLatin1String("https") ? url.host() : QString();
}

quint16 InventoryClient::port() const {
    return quint16(QUrl(baseURL_).port(443));
}

void InventoryClient::get(const QString &path, const QStringList &pinnedAddresses,
                          std::function<void(Result<QByteArray>)> done) {
    // No body at all is what makes request() use GET.
    send(path, pinnedAddresses, std::nullopt, std::move(done));
}

// `done` may run before this returns, as it does for a bad URL or a bad pinned address.
void InventoryClient::send(const QString &path, const QStringList &pinnedAddresses, const std::optional<QByteArray> &body,
                           std::function<void(Result<QByteArray>)> done) {
    QUrl url(baseURL_ + path);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        done(inventoryError(QStringLiteral("The inventory address is not an https address.")));
        return;
    }
    // Everything is captured by value because the resolver may call this long after send() has
    // returned.
    auto dial = [this, url, body, done](const QList<QHostAddress> &resolved) {
        const QList<QHostAddress> addresses = interleaveFamilies(resolved);
        // Also reached when the resolver did give addresses but all were null or link-local, since
        // interleaveFamilies drops those.
        if (addresses.isEmpty())
            return done(inventoryError(
                QStringLiteral("The inventory service's name %1 has no address.").arg(url.host())));
        firstReachable(
            addresses, quint16(url.port(443)), this,
            [this, url, body, done](Result<QHostAddress> reached) {
                if (!reached)
                    return done(inventoryError(
                        QStringLiteral("The inventory service did not answer: %1").arg(reached.error().message)));
                // The probing connection is closed by now; the request opens its own to the same
                // address.
                request(url, reached.value(), body, done);
            },
            timing_);
    };
    QList<QHostAddress> pinned;
    for (const QString &text : pinnedAddresses) {
        const QHostAddress address(text);
        // One unreadable entry fails the whole call, even when others are good; there is no
        // fallback to the resolver.
        if (address.isNull()) {
            done(inventoryError(QStringLiteral("The inventory service's address is not an address.")));
            return;
        }
        pinned.append(address);
    }
    // Pinned addresses come first, then an address written in the base URL itself, and only then a
    // lookup. A pinned call therefore never asks DNS for the name.
    if (!pinned.isEmpty()) return dial(pinned);
    if (const QHostAddress literal(url.host()); !literal.isNull()) return dial({literal});
    resolver_(url.host(), this, dial);
}

void InventoryClient::request(QUrl url, const QHostAddress &address, const std::optional<QByteArray> &body,
                              std::function<void(Result<QByteArray>)> done) {
    QString name;
    // With the address in the URL, Qt does no lookup of its own and connects to the one that was
    // just reached. When the base URL already holds that address, nothing is rewritten and `name`
    // stays empty.
    if (QHostAddress(url.host()) != address) {
        name = url.host();
        url.setHost(address.toString());
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl_);
    if (!name.isEmpty()) {
        // The server sees, and must prove, the name the base URL gives.
        const int port = url.port(443);
        // The port is named only when it is not the https default: host h on 443 sends "h", on
        // 8443 "h:8443".
        request.setRawHeader("Host",
                             (port == 443 ? name : QStringLiteral("%1:%2").arg(name).arg(port)).toUtf8());
        request.setPeerVerifyName(name);
    }
    // Limits the time without any data moving, in milliseconds, not the whole exchange; a slow but
    // steady answer may take longer.
    request.setTransferTimeout(15000);
    // The connection goes once its last request is answered. Kept, its TLS
    // context would hold every session ticket the service sends on each new
    // connection (Qt's client context stores them all in OpenSSL's own session
    // cache) and grow by a few KiB with every connection made.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setRawHeader("Accept", "application/json");
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = body ? network_.post(request, *body) : network_.get(request);
    // With `this` as the context, a client that is destroyed first gives no answer.
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Anything but 200 fails, other 2xx codes included. Without an HTTP answer the attribute
        // is absent and status is 0.
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            done(inventoryError(
                QStringLiteral("The inventory service did not answer: %1").arg(reply->errorString())));
            return;
        }
        done(reply->readAll());
    });
}

void InventoryClient::fetchInventory(std::function<void(Result<Inventory>)> done,
                                     const QStringList &pinnedAddresses) {
    get(QStringLiteral("/v1/inventory"), pinnedAddresses, [done](Result<QByteArray> body) {
        if (!body) return done(body.error());
        done(parseInventory(body.value()));
    });
}

void InventoryClient::fetchLocation(const QString &path, const QStringList &pinnedAddresses,
                                    std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    get(path, pinnedAddresses, [done](Result<QByteArray> body) {
        if (!body) return done(body.error());
        const QJsonDocument document = QJsonDocument::fromJson(body.value());
        // An empty body, `null` and `{}` mean the service has no location to name: a success
        // holding nullopt, not an error.
        if (document.isNull() || (document.isObject() && document.object().isEmpty()))
            return done(std::optional<KyrelLocation>{});
        auto location = locationFromJson(document.object());
        if (!location) return done(inventoryError(QStringLiteral("The location answer is not readable.")));
        done(std::optional<KyrelLocation>(*location));
    });
}

void InventoryClient::fetchRecommended(std::function<void(Result<std::optional<KyrelLocation>>)> done,
                                       const QStringList &pinnedAddresses) {
    fetchLocation(QStringLiteral("/v1/locations/recommended"), pinnedAddresses, std::move(done));
}

void InventoryClient::fetchConnected(const QString &serverIp,
                                     std::function<void(Result<std::optional<KyrelLocation>>)> done) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ip"), serverIp);
    // The query travels as part of the path, which send() parses together with the base URL. No
    // addresses are pinned here, so the base URL's host is resolved unless it is an address.
    fetchLocation(QStringLiteral("/v1/locations/connected?") + query.toString(QUrl::FullyEncoded), {},
                  std::move(done));
}

void InventoryClient::post(const QString &path, const QStringList &pinnedAddresses, const QByteArray &body,
                           std::function<void(Result<QByteArray>)> done) {
    // An empty body still counts as present, so this is a POST in every case.
    send(path, pinnedAddresses, body, std::move(done));
}

} // namespace vorlan::sdk
