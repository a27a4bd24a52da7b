#pragma once
// Analytics client for the Mixpanel-style ingestion API: events are queued on
// disk, sent in batches to "<server>/track" every flush interval and at quit,
// and kept while the service cannot be reached.
#include "app/foundation/analytics/ClientStore.h"
#include "app/foundation/analytics/EventTracking.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;

namespace vorlan::analytics {

struct MixpanelOptions {
    QString token;
    // Names the instance and its state file.
    QString instanceName = QStringLiteral("mixpanel");
    QUrl serverUrl;
    // Folder of the state file (the application's data folder).
    QString dataDirectory;
    std::chrono::milliseconds flushInterval = std::chrono::seconds(60);
    int maxQueuedEvents = 1000;
    // Events per request.
    int batchSize = 50;
};

class MixpanelClient : public QObject, public EventTracking {
    Q_OBJECT
public:
    // Network and timers run on the main thread (the application's event
    // loop), whichever thread builds the client; every method may be called
    // from any thread.
    explicit MixpanelClient(MixpanelOptions options);
    ~MixpanelClient() override;

    // A shared client that is destroyed on its own thread.
    static std::shared_ptr<MixpanelClient> create(MixpanelOptions options);
    // Builds the main instance from the run-time settings (server, project
    // token), with state in `dataDirectory`, and makes it the main instance.
    static std::shared_ptr<MixpanelClient> initializeMain(const QUrl &serverUrl, const QString &projectToken,
                                                          const QString &dataDirectory,
                                                          std::chrono::milliseconds flushInterval);

    // The process's main instance, used by every default tracker. Set once at
    // start-up by the shell; other instances never replace it.
    static std::shared_ptr<MixpanelClient> mainInstance();
    static void setMainInstance(std::shared_ptr<MixpanelClient> client);

    void setGeolocateByIP(bool on) override;
    bool geolocateByIP() const override;
    void time(const QString &event) override;
    void track(const QString &event, const std::optional<Properties> &properties) override;
    void identify(const QString &distinctId, bool usePeople, std::function<void()> completion) override;
    void registerSuperProperties(const Properties &properties) override;
    void clearStoredProperties() override;
    void reset(std::function<void()> completion) override;
    void flush() override;

    void setLoggingEnabled(bool on);
    // Sends what is queued and waits (running a local event loop) until the
    // requests end or `timeout` passes. Used at quit.
    void flushAndWait(std::chrono::milliseconds timeout);

    QString distinctId() const;
    Properties superProperties() const;
    int queuedCount() const;
    // Events dropped because the queue was full, since start.
    qint64 droppedCount() const;
    const MixpanelOptions &options() const { return options_; }

signals:
    // Emitted on the client's thread when a flush round ends (sent or not).
    void flushFinished(bool delivered);

private:
    void startFlush(std::function<void()> completion);
    void sendNextBatch();
    void finishReply(QNetworkReply *reply, const QStringList &insertIds, bool fromBacklog);
    void endFlush(bool delivered);
    QUrl trackUrl() const;

    MixpanelOptions options_;
    mutable std::mutex mutex_;
    ClientStore store_;
    // Events taken out of the queue by reset(): sent once, never saved.
    QList<QJsonObject> backlog_;
    QHash<QString, QDateTime> timers_;
    bool geolocate_ = true;
    bool logging_ = false;
    qint64 dropped_ = 0;
    qint64 droppedUnlogged_ = 0;

    // Owned by the client's thread.
    QNetworkAccessManager *network_ = nullptr;
    QTimer *flushTimer_ = nullptr;
    QPointer<QNetworkReply> inFlight_;
    bool flushing_ = false;
    bool deliveredAll_ = true;
    std::vector<std::function<void()>> flushWaiters_;
};

} // namespace vorlan::analytics
