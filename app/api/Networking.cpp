/*
 * Carries the application's requests and downloads over one QNetworkAccessManager and posts
 * reachability changes. A request passes from send to sendAttempt, which builds it, lets the
 * interceptor adapt it, checks its headers and starts the transfer; the finished handler packs the
 * outcome into a RawReply and asks the interceptor whether to try once more. Downloads take their
 * own path without the interceptor: they stream into a QSaveFile and stay listed by identifier
 * until they finish. Transport settings are read when a transfer starts, so a change reaches later
 * transfers only.
 */
#include "app/api/Networking.h"

#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/WebLink.h"
#include "app/foundation/BundleConfig.h"
#include "platform/HttpRedirects.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>
#include <cmath>

namespace vorlan::api {
namespace {

// Set on a reply by cancelDownload and read in the download's finished handler, to tell a
// cancelled download from a failed one.
const char *kCancelledProperty = "vorlanCancelled";

// Proxy failures share the code of the matching direct failure, so the user's text does not depend
// on whether a proxy is in use.
int transportCode(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return CannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return TimedOut; // our data requests are only cut by the time-out
    case QNetworkReply::SslHandshakeFailedError:
        return SecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return NotConnectedToInternet;
    default:
        return UnknownTransportError;
    }
}

// None means that no HTTP response arrived, which sends clientErrorOf to its transport branch.
std::optional<int> httpStatusOf(QNetworkReply *reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

// The HTTP client's verdict: transport failure, or a status outside 2xx.
std::optional<HttpClientError> clientErrorOf(QNetworkReply *reply, std::optional<int> status) {
    // The status is looked at first because Qt reports a 404 as a reply error too; this way it
    // becomes an unacceptable status and not a transport failure.
    if (status) {
        if (*status >= 200 && *status <= 299) return std::nullopt;
        return unacceptableStatus(*status);
    }
    if (reply->error() == QNetworkReply::NoError) return std::nullopt;
    return transportError(transportCode(reply->error()), reply->errorString());
}

// Our own file name: the last segment of the URL we asked for when it is a
// plain name, else one made from the download's id. Never a server's suggestion.
QString ownFileName(const QUrl &url, const QString &identifier) {
    // Admits up to 128 characters and no separator, space or leading dot. So app-1.2.zip is kept,
    // while .hidden, "a b.zip" and a URL ending in a slash fall back to the identifier.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (plain.match(name).hasMatch()) return name;
    return QStringLiteral("download-") + identifier;
}

} // namespace

Networking &Networking::shared() {
    static Networking *instance = [] {
        auto *n = new Networking; // lives as long as the process
        // The first caller may be on a worker thread. Moving the new object takes its children,
        // the access manager among them, to the application's thread, where replies are then
        // handled.
        if (QCoreApplication::instance() && n->thread() != QCoreApplication::instance()->thread())
            n->moveToThread(QCoreApplication::instance()->thread());
        return n;
    }();
    return *instance;
}

Networking &sharedNetworking() {
    return Networking::shared();
}

Networking::Networking(QObject *parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    // Requests carry the bearer token and the signature (the token refresh
    // shares this manager).
    platform::followSameOriginOnly(*manager_);
}

Networking::~Networking() = default;

QString Networking::hostName(Endpoint endpoint) {
    const ApiSettings settings = ApiSettings::current();
    switch (endpoint) {
    case Endpoint::DownloadUpdateQA:
    case Endpoint::DownloadUpdateAlpha:
    case Endpoint::DownloadUpdateBeta:
    case Endpoint::DownloadUpdate:
        return settings.objectStorageHost;
    case Endpoint::DownloadRemoteConfig:
        return settings.contentDeliveryHost;
    default:
        return settings.gatewayHost;
    }
}

// The host comes from the endpoint, and the path gets the /VORLAN prefix except for authToken,
// whose raw value is the whole path.
QUrl Networking::url(Endpoint endpoint, const std::optional<QueryItems> &queryItems) const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    applyHost(url, hostName(endpoint));
    apiLog(caseName(endpoint));
    QString path =
        endpoint == Endpoint::authToken ? rawValue(endpoint) : QStringLiteral("/VORLAN") + rawValue(endpoint);
    // This endpoint's path holds customer_id as a placeholder, filled with the stored client id on
    // each call.
    if (endpoint == Endpoint::ReferAFriend)
        path.replace(QStringLiteral("customer_id"),
                     QString::number(storedClientId(*platform::UserDefaults::standard())), Qt::CaseSensitive);
    url.setPath(path);
    if (queryItems) {
        // QUrlQuery expects items in percent-encoded form, so names and values are encoded before
        // they are added; a raw & in a value would otherwise split it into two items.
        QUrlQuery query;
        for (const auto &[name, value] : *queryItems) {
            query.addQueryItem(encodeQueryComponent(name), encodeQueryComponent(value));
        }
        url.setQuery(query);
    }
    return url;
}

void Networking::setSslConfiguration(const QSslConfiguration &configuration) {
    sslConfiguration_ = configuration;
}
// Applies to each attempt in sendAttempt and is handed on for the token refresh; download does not
// set it on its requests.
void Networking::setTransferTimeout(std::chrono::milliseconds timeout) {
    transferTimeout_ = timeout;
}
void Networking::setDownloadDirectory(const QString &directory) {
    downloadDirectory_ = directory;
}

// A folder set by the caller wins, then the bundle's support path, then the generic data location
// with the application identifier appended.
QString Networking::downloadDirectory() const {
    if (!downloadDirectory_.isEmpty()) return downloadDirectory_;
    const auto support = foundation::BundleConfig::main().applicationSupportPath();
    if (support.ok()) return support.value();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           ApiEnvironment::current().applicationIdentifier();
}

// The access manager may be used only from its own thread, so a call from elsewhere is copied and
// queued to this object's thread. A call already on that thread starts at once.
void Networking::send(const OutgoingRequest &call, std::function<void(const RawReply &)> onReply) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, call, onReply] { sendAttempt(call, 0, onReply); }, Qt::QueuedConnection);
        return;
    }
    sendAttempt(call, 0, std::move(onReply));
}

// The attempt is 0 for the first transfer and 1 for the repeat. The request is rebuilt from the
// call each time, so nothing the interceptor added to the first one carries over.
void Networking::sendAttempt(const OutgoingRequest &call, int attempt,
                             std::function<void(const RawReply &)> onReply) {
    QNetworkRequest request(call.url);
    if (call.headers) {
        for (const auto &[name, value] : *call.headers) {
            // A caller's version header is dropped, whatever its letter case; the value set after
            // the loop is the one sent.
            if (name.compare(QLatin1String("x-api-version"), Qt::CaseInsensitive) == 0) continue;
            request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
    }
    request.setRawHeader("x-api-version", "2");
    QByteArray bodyBytes;
    if (call.body) {
        // These same bytes go to the interceptor and to the transfer, so what adapt works out from
        // the body matches what is sent.
        bodyBytes = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
        if (request.rawHeader("Content-Type").isEmpty())
            request.setRawHeader("Content-Type", "application/json");
    }
    if (sslConfiguration_) request.setSslConfiguration(*sslConfiguration_);
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));

    const AccessTokenInterceptor interceptor(call.endpoint, scope(call.endpoint));
    // The token is kept for the finished handler, which tells the interceptor which one the failed
    // attempt carried.
    const QString sentToken = interceptor.adapt(request, call.method, bodyBytes);
    platform::followSameOriginOnly(request);
    // A value from a reply (the access token) or a caller must not add headers of its own.
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    // This has to come after adapt, so that the headers added there are checked too, and before
    // any transfer starts.
    if (const QByteArray unsafe = unsafeHeader(headers); !unsafe.isEmpty()) {
        RawReply refused;
        refused.error = requestAdaptationFailed(
            QStringLiteral("the value of header %1 holds a control character; the request was not sent")
                .arg(QString::fromLatin1(unsafe)));
        apiLog(refused.error->error.message);
        // Queued so that the callback does not run inside send, just as a network reply arrives
        // only after send has returned.
        QMetaObject::invokeMethod(this, [onReply, refused] { onReply(refused); }, Qt::QueuedConnection);
        return;
    }

    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    QNetworkReply *reply = nullptr;
    // A GET with a body goes out as a custom request, which takes the verb and the bytes; one
    // without a body uses the plain call.
    if (call.method == HttpMethod::POST)
        reply = manager_->post(request, bodyBytes);
    else if (call.body)
        reply = manager_->sendCustomRequest(request, "GET", bodyBytes);
    else
        reply = manager_->get(request);

    connect(reply, &QNetworkReply::finished, this,
            [this, reply, call, attempt, onReply, interceptor, sentToken, timer] {
                // The reply is still emitting its signal, so its deletion waits for the event
                // loop.
                reply->deleteLater();
                RawReply raw;
                raw.durationSeconds = static_cast<double>(timer->nsecsElapsed()) / 1e9;
                raw.httpStatus = httpStatusOf(reply);
                const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
                // The body stays unset only when there are neither bytes nor a status. An empty
                // 204 answer has an empty body, a refused connection has none.
                if (!body.isEmpty() || raw.httpStatus) raw.body = body;
                raw.error = clientErrorOf(reply, raw.httpStatus);
                if (!raw.error) {
                    onReply(raw);
                    return;
                }
                // The refresh uses the same manager, TLS settings and time-out as the request that
                // failed.
                const RefreshTransport transport{manager_, sslConfiguration_,
                                                 static_cast<int>(transferTimeout_.count())};
                // The interceptor sees each failure, not only a 401, and answers through the
                // callback, perhaps after a refresh.
                interceptor.retry(
                    call.url, raw.httpStatus, *raw.error, sentToken, transport,
                    [this, call, attempt, onReply, raw](AccessTokenInterceptor::Decision decision) mutable {
                        // The attempt check limits a call to two transfers. If the second also
                        // fails, its own outcome is delivered even when the decision asks for a
                        // retry.
                        if (decision.retry && attempt == 0) {
                            sendAttempt(call, attempt + 1, onReply);
                            return;
                        }
                        // The interceptor's error replaces the transfer's, while status, body and
                        // duration stay those of this attempt.
                        if (decision.failWith) raw.error = decision.failWith;
                        onReply(raw);
                    });
            });
}

void Networking::logResponse(const QUrl &url, const RawReply &reply) {
    if (!reply.body) return;
    apiLog(QStringLiteral("Response of ") + redactUrl(url) + QStringLiteral(": ") +
           optionalDebugText(bodyForLog(*reply.body)));
}

// A 200, 400 or 401 counts as the server's own answer, so no other host is tried, even if a 200
// body failed to decode. With no status, or one such as 503, the next URL comes from the domain
// data if there is any. onResponse repeats the request as long as this gives a URL.
std::optional<QUrl> Networking::failoverURL(const QUrl &url, const RawReply &reply) {
    if (reply.httpStatus &&
        (*reply.httpStatus == 200 || *reply.httpStatus == 400 || *reply.httpStatus == 401))
        return std::nullopt;
    DomainFronting &fronting = DomainFronting::shared();
    if (!fronting.domainData) return std::nullopt;
    return fronting.domainData->nextURL(url, *platform::UserDefaults::standard());
}

void Networking::reportLatency(Endpoint endpoint, const RawReply &reply) {
    // Seconds become milliseconds, so 0.25 is reported as 250; a reply without a duration counts
    // as 0.
    const double milliseconds = reply.durationSeconds ? *reply.durationSeconds * 1000.0 : 0.0;
    const QVariantMap properties{{QStringLiteral("host"), hostName(endpoint)},
                                 {QStringLiteral("path"), rawValue(endpoint)},
                                 {QStringLiteral("response_time"), milliseconds}};
    ApiEnvironment::current().trackApiResponseTime(properties);
}

// Returns the identifier that cancelDownload takes. The outcome comes later through completion:
// the local file's path, or an error.
QString Networking::download(const QUrl &url, ProgressCallback progress, DownloadCompletion completion) {
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString folder = downloadDirectory();
    QDir().mkpath(folder);
    const QString destination = folder + QLatin1Char('/') + ownFileName(url, identifier);

    QNetworkRequest request(url);
    request.setRawHeader("x-api-version", "2");
    platform::followDownloadRedirects(request);
    if (sslConfiguration_) request.setSslConfiguration(*sslConfiguration_);
    QNetworkReply *reply = manager_->get(request);
    platform::guardDownloadRedirects(reply);
    downloads_.insert(identifier, reply);

    // QSaveFile writes to a temporary file and replaces the destination only on commit, so a
    // failed download leaves an earlier file of that name in place. The handlers share ownership,
    // as they outlive this function.
    auto file = std::make_shared<QSaveFile>(destination);
    const bool opened = file->open(QIODevice::WriteOnly);
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();

    // Each chunk is written as it arrives, so a large file need not fit in memory.
    connect(reply, &QNetworkReply::readyRead, this, [reply, file] {
        if (file->isOpen()) file->write(reply->readAll());
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [progress, timer](qint64 received, qint64 total) {
        DownloadProgress p{received, total};
        const double f = p.fractionCompleted();
        const double t = static_cast<double>(timer->nsecsElapsed()) / 1e9;
        // Scales the elapsed time by the share left over the share done: a quarter done after 10 s
        // gives 0.75 / 0.25 * 10 = 30 s. While the fraction is 0, as with an unknown total, the
        // division gives infinity, which the callback must expect.
        const double estimate = std::ceil(((1.0 - f) / f) * t);
        if (progress) progress(p, estimate);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, opened, identifier, completion] {
        reply->deleteLater();
        // Removed before completion runs, so by then the identifier is no longer listed.
        downloads_.remove(identifier);
        // Picks up bytes that came in after the last readyRead; they must be written before the
        // commit.
        if (file->isOpen() && reply->isOpen()) file->write(reply->readAll());
        std::optional<HttpClientError> error;
        // The mark is checked first because an aborted reply reports OperationCanceledError, which
        // transportCode would turn into a time-out.
        if (reply->property(kCancelledProperty).toBool())
            error = cancelledError();
        else
            error = clientErrorOf(reply, httpStatusOf(reply));
        if (error) {
            // Discards what was written, so the destination is not replaced.
            file->cancelWriting();
            completion(error->error);
            return;
        }
        // A file that could not be opened is reported here as well, with the same error as a
        // failed commit.
        if (!opened || !file->commit()) {
            completion(Error{kVorlanErrorDomain, -1001, QStringLiteral("Unknown Error")});
            return;
        }
        completion(file->fileName());
    });
    return identifier;
}

// False means that the identifier is unknown or its download has already finished.
bool Networking::cancelDownload(const QString &identifier) {
    const auto it = downloads_.find(identifier);
    if (it == downloads_.end() || !it.value()) return false;
    QNetworkReply *reply = it.value();
    // Marking must come before abort, which can emit finished before it returns. That handler
    // removes the list entry, so the reply pointer is copied out of the iterator first.
    reply->setProperty(kCancelledProperty, true);
    reply->abort();
    return true;
}

// Replacing the source destroys the previous one and its connection; passing null just stops
// listening.
void Networking::startListeningReachability(std::unique_ptr<ReachabilitySource> source) {
    reachability_ = std::move(source);
    if (!reachability_) return;
    // Connected before start, so a status reported from within start is not missed.
    connect(reachability_.get(), &ReachabilitySource::statusChanged, this, &Networking::handleReachability);
    reachability_->start();
}

// The first Reachable report is swallowed, and later ones are dropped while the VPN status is 3.
// Other statuses post false and leave the flag alone: Unreachable, Reachable, Reachable posts
// false, nothing, then true. Installing a new source does not set the flag again.
void Networking::handleReachability(ReachabilityStatus status) {
    bool reachable = false;
    if (status == ReachabilityStatus::Reachable) {
        if (digestReachabilityListener_) {
            digestReachabilityListener_ = false;
            return;
        }
        if (ApiEnvironment::current().currentVPNStatus() == 3) return;
        reachable = true;
    }
    platform::NotificationCenter::defaultCenter().post(kReachabilityNotification,
                                                       QVariantMap{{QStringLiteral("reachable"), reachable}});
}

} // namespace vorlan::api
