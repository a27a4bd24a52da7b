#pragma once
// The application's one client for the operator's servers: URL building,
// typed requests (authorised, signed, refreshed on 401, decoded, logged,
// failed over, timed), downloads and reachability.
#include "app/api/AccessTokenInterceptor.h"
#include "app/api/DeviceParameters.h"
#include "app/api/DomainFronting.h"
#include "app/api/Endpoint.h"
#include "app/api/Reachability.h"
#include "app/api/ResponseHandling.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vorlan::api {

using QueryItems = QList<QPair<QString, QString>>;
using Headers = QList<QPair<QString, QString>>;

inline const QString kReachabilityNotification = QStringLiteral("NetworkReachabilityChangedNotification");

struct DownloadProgress {
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = -1; // -1 while unknown
    double fractionCompleted() const {
        return totalUnitCount > 0
                   ? static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount)
                   : 0.0;
    }
};

// What features reach the shared client through.
class NetworkingProtocol {
public:
    virtual ~NetworkingProtocol() = default;
    virtual QUrl url(Endpoint endpoint, const std::optional<QueryItems> &queryItems = std::nullopt) const = 0;
    using ProgressCallback = std::function<void(const DownloadProgress &, double remainingSeconds)>;
    using DownloadCompletion = std::function<void(Result<QString> localFile)>;
    virtual QString download(const QUrl &url, ProgressCallback progress, DownloadCompletion completion) = 0;
    virtual bool cancelDownload(const QString &identifier) = 0;
};

class Networking : public QObject, public NetworkingProtocol {
    Q_OBJECT
public:
    // The one instance (also `sharedNetworking`); lives on the main thread.
    static Networking &shared();
    explicit Networking(QObject *parent = nullptr);
    ~Networking() override;

    QUrl url(Endpoint endpoint, const std::optional<QueryItems> &queryItems = std::nullopt) const override;

    // One typed request; the completion runs once, on the main thread.
    template <ReplyModel T>
    void request(const QUrl &url, Endpoint endpoint, HttpMethod method,
                 const std::optional<QJsonObject> &body, const std::optional<Headers> &headers,
                 std::function<void(Result<T>)> completion);

    QString download(const QUrl &url, ProgressCallback progress, DownloadCompletion completion) override;
    bool cancelDownload(const QString &identifier) override;
    QStringList downloadRequests() const { return downloads_.keys(); }

    // Reachability: reports go through the handler below.
    void startListeningReachability(std::unique_ptr<ReachabilitySource> source);
    void handleReachability(ReachabilityStatus status);
    bool digestReachabilityListener() const { return digestReachabilityListener_; }
    ReachabilitySource *reachablityManager() const { return reachability_.get(); }

    // Transport settings: trusted CAs (tests add their own), transfer
    // time-out, the folder downloads land in (our own folder, our own names).
    void setSslConfiguration(const QSslConfiguration &configuration);
    void setTransferTimeout(std::chrono::milliseconds timeout);
    void setDownloadDirectory(const QString &directory);
    QString downloadDirectory() const;

    // The untyped pipe under request<T>: sends with the interceptor, retries
    // once after a successful refresh, hands back the raw reply on the main thread.
    struct OutgoingRequest {
        QUrl url;
        Endpoint endpoint = Endpoint::Login;
        HttpMethod method = HttpMethod::GET;
        std::optional<QJsonObject> body;
        std::optional<Headers> headers;
    };
    void send(const OutgoingRequest &call, std::function<void(const RawReply &)> onReply);

    QNetworkAccessManager *accessManager() const { return manager_; }

    // Reply step helpers (shared by every reply type).
    static void logResponse(const QUrl &url, const RawReply &reply);
    static std::optional<QUrl> failoverURL(const QUrl &url, const RawReply &reply);
    static void reportLatency(Endpoint endpoint, const RawReply &reply);
    // The built-in host name an endpoint's URL gets.
    static QString hostName(Endpoint endpoint);

private:
    template <ReplyModel T>
    void onResponse(const OutgoingRequest &call, const RawReply &reply,
                    std::function<void(Result<T>)> completion);
    void sendAttempt(const OutgoingRequest &call, int attempt, std::function<void(const RawReply &)> onReply);

    QNetworkAccessManager *manager_;
    std::optional<QSslConfiguration> sslConfiguration_;
    std::chrono::milliseconds transferTimeout_{60000};
    QString downloadDirectory_;
    struct Download;
    QHash<QString, QPointer<QNetworkReply>> downloads_;
    std::unique_ptr<ReachabilitySource> reachability_;
    bool digestReachabilityListener_ = true;
};

Networking &sharedNetworking();

template <ReplyModel T>
void Networking::request(const QUrl &url, Endpoint endpoint, HttpMethod method,
                         const std::optional<QJsonObject> &body, const std::optional<Headers> &headers,
                         std::function<void(Result<T>)> completion) {
    const OutgoingRequest call{url, endpoint, method, body, headers};
    send(call, [this, call, completion](const RawReply &reply) { onResponse<T>(call, reply, completion); });
}

template <ReplyModel T>
void Networking::onResponse(const OutgoingRequest &call, const RawReply &reply,
                            std::function<void(Result<T>)> completion) {
    Result<T> result = handleResponse<T>(reply, host(call.endpoint));
    logResponse(call.url, reply);
    if (!result.ok()) {
        if (auto next = failoverURL(call.url, reply)) {
            request<T>(*next, call.endpoint, call.method, call.body, call.headers, completion);
            return;
        }
    }
    completion(std::move(result));
    reportLatency(call.endpoint, reply);
}

} // namespace vorlan::api
