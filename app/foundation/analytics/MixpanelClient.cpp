/*
 * Queues analytics events and delivers them in batches over HTTP. track() builds an event and
 * stores it; the timer, flush() or flushAndWait() begins a round in startFlush(), where
 * sendNextBatch() and finishReply() alternate until nothing is left or the service cannot be
 * reached, and endFlush() reports the result. mutex_ guards the store, backlog and timers, which
 * other threads may touch. The round's own state (flushing_, deliveredAll_, flushWaiters_) has no
 * lock and belongs to the client's thread. mutex_ is not recursive, so it must be released before
 * calling a method that takes it.
 */
#include "app/foundation/analytics/MixpanelClient.h"
#include "platform/LogLevel.h"

#include "platform/HttpRedirects.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

namespace vorlan::analytics {
namespace {

// Guards gMain; mainInstance() copies the pointer under it, so the caller's copy keeps the client
// alive after a replacement.
std::mutex gMainMutex;
std::shared_ptr<MixpanelClient> gMain;

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The instance name becomes part of a file name: keep it to a safe alphabet.
QString stateFileName(const QString &instanceName) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // A name outside the pattern, such as "a/b", becomes a UUID computed from that name. The same
    // name thus finds the same file at the next launch, where a random id would leave the saved
    // queue behind.
    const QString name = safe.match(instanceName).hasMatch()
                             ? instanceName
                             : QUuid::createUuidV5(QUuid(), instanceName).toString(QUuid::WithoutBraces);
    return QStringLiteral("analytics-%1.json").arg(name);
}

// The service wants "time" as seconds since 1970; a date given as "time" is
// sent as such rather than as a date text the service would refuse.
QJsonValue wireValue(const QString &key, const QVariant &value) {
    // A date 1500 ms after the epoch gives 1.5. Dates under other keys go through toJson() and
    // become text.
    if (key == QLatin1String("time") && value.metaType().id() == QMetaType::QDateTime) {
        return static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
    }
    return toJson(value);
}

void runOnMain(std::function<void()> completion) {
    if (!completion) return;
    if (auto *app = QCoreApplication::instance()) {
        // Queued even when already on the main thread, so the completion runs after the caller has
        // returned to the event loop. Without an application object there is no loop to post to,
        // and it runs directly.
        QMetaObject::invokeMethod(app, std::move(completion), Qt::QueuedConnection);
    } else {
        completion();
    }
}

} // namespace

MixpanelClient::MixpanelClient(MixpanelOptions options)
    : options_(std::move(options)),
      store_(QDir(options_.dataDirectory).filePath(stateFileName(options_.instanceName)),
             options_.maxQueuedEvents) {
    store_.load();
    // The anonymous id comes first because the distinct id falls back to it. On a first launch
    // both are the same new id, saved at once so that the next launch finds it again.
    if (store_.anonymousId.isEmpty()) store_.anonymousId = newId();
    if (store_.distinctId.isEmpty()) store_.distinctId = store_.anonymousId;
    store_.save();

    // The network manager and timer are children of this object, so moveToThread() below takes
    // them along.
    network_ = new QNetworkAccessManager(this);
    platform::followSameOriginOnly(*network_);
    flushTimer_ = new QTimer(this);
    flushTimer_->setInterval(options_.flushInterval);
    connect(flushTimer_, &QTimer::timeout, this, [this] { startFlush({}); });
    auto *app = QCoreApplication::instance();
    if (app && thread() != app->thread()) {
        // Built on a thread without an event loop (the SDK's): live on the main one.
        moveToThread(app->thread());
        // A QTimer has to be started on its own thread, so the start is posted there after the
        // move.
        QMetaObject::invokeMethod(flushTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    } else {
        flushTimer_->start();
    }
    if (app) {
        // Bounded to three seconds so that an unreachable service cannot hold up quitting for
        // long; queued events not confirmed by then remain in the state file.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flushAndWait(std::chrono::seconds(3)); });
    }
}

MixpanelClient::~MixpanelClient() = default;

std::shared_ptr<MixpanelClient> MixpanelClient::create(MixpanelOptions options) {
    return std::shared_ptr<MixpanelClient>(new MixpanelClient(std::move(options)),
                                           [](MixpanelClient *client) {
                                               // The last reference may be released on any thread,
                                               // but the timer and network objects must be
                                               // destroyed on the client's own. deleteLater()
                                               // leaves that to the client's event loop.
                                               if (client->thread() == QThread::currentThread())
                                                   delete client;
                                               else
                                                   client->deleteLater();
                                           });
}

std::shared_ptr<MixpanelClient> MixpanelClient::initializeMain(const QUrl &serverUrl,
                                                               const QString &projectToken,
                                                               const QString &dataDirectory,
                                                               std::chrono::milliseconds flushInterval) {
    // instanceName keeps its default, so the main instance's state lives in
    // analytics-mixpanel.json.
    MixpanelOptions options;
    options.serverUrl = serverUrl;
    options.token = projectToken;
    options.dataDirectory = dataDirectory;
    options.flushInterval = flushInterval;
    auto client = create(std::move(options));
    setMainInstance(client);
    return client;
}

std::shared_ptr<MixpanelClient> MixpanelClient::mainInstance() {
    std::lock_guard lock(gMainMutex);
    return gMain;
}

void MixpanelClient::setMainInstance(std::shared_ptr<MixpanelClient> client) {
    std::lock_guard lock(gMainMutex);
    gMain = std::move(client);
}

void MixpanelClient::setGeolocateByIP(bool on) {
    std::lock_guard lock(mutex_);
    geolocate_ = on;
}

bool MixpanelClient::geolocateByIP() const {
    std::lock_guard lock(mutex_);
    return geolocate_;
}

void MixpanelClient::time(const QString &event) {
    std::lock_guard lock(mutex_);
    // A second call for the same name restarts its timer.
    timers_.insert(event, QDateTime::currentDateTimeUtc());
}

// Later inserts win: the client's own fields come first, then super properties, then the caller's
// properties. With a super property "locale" of "en" and an event value of "de", "de" is sent.
// This is also how a "time" set by EventTracker replaces the stamp made here.
void MixpanelClient::track(const QString &event, const std::optional<Properties> &properties) {
    std::lock_guard lock(mutex_);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject p;
    p.insert(QStringLiteral("token"), options_.token);
    p.insert(QStringLiteral("time"), now.toMSecsSinceEpoch());
    p.insert(QStringLiteral("distinct_id"), store_.distinctId);
    const QString insertId = newId();
    if (const auto started = timers_.find(event); started != timers_.end()) {
        // A timer started 2500 ms ago gives 2.5. It is erased afterwards, so the next event of
        // that name has no duration unless time() is called again.
        p.insert(QStringLiteral("$duration"), static_cast<double>(started->msecsTo(now)) / 1000.0);
        timers_.erase(started);
    }
    for (auto it = store_.superProperties.begin(); it != store_.superProperties.end(); ++it) {
        p.insert(it.key(), it.value());
    }
    if (properties) {
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            p.insert(it.key(), wireValue(it.key(), it.value()));
        }
    }
    // The service keys its own fields on these; a caller's value must not hide them.
    p.insert(QStringLiteral("token"), options_.token);
    p.insert(QStringLiteral("$insert_id"), insertId);

    const int dropped =
        store_.enqueue(QJsonObject{{QStringLiteral("event"), event}, {QStringLiteral("properties"), p}});
    // Two counters: dropped_ is the running total, droppedUnlogged_ is what startFlush() has yet
    // to report. A full queue then gives one warning per round rather than one per event.
    dropped_ += dropped;
    droppedUnlogged_ += dropped;
    if (logging_ && platform::debugLogging())
        qInfo("[Analytics] queued %s (%lld queued)", qPrintable(event), qlonglong(store_.queue().size()));
}

void MixpanelClient::identify(const QString &distinctId, bool usePeople, std::function<void()> completion) {
    Q_UNUSED(usePeople)
    {
        std::lock_guard lock(mutex_);
        if (distinctId.isEmpty()) {
            qWarning("[Analytics] identify with an empty id ignored");
        } else if (distinctId != store_.distinctId) {
            // Events already queued keep the distinct id they were stamped with in track().
            store_.distinctId = distinctId;
            store_.save();
        }
    }
    // Outside the locked block, since without an application object the completion runs right here
    // and may call back into the client. It runs for an ignored empty id too.
    runOnMain(std::move(completion));
}

void MixpanelClient::registerSuperProperties(const Properties &properties) {
    std::lock_guard lock(mutex_);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // Checked here because toJson() would turn an unsupported value into descriptive text,
        // which would then go out with later events.
        if (!isClientValue(it.value())) {
            qWarning("[Analytics] super property %s of an unsupported kind left out", qPrintable(it.key()));
            continue;
        }
        store_.superProperties.insert(it.key(), wireValue(it.key(), it.value()));
    }
    store_.save();
}

void MixpanelClient::clearStoredProperties() {
    std::lock_guard lock(mutex_);
    store_.superProperties = {};
    store_.save();
}

void MixpanelClient::reset(std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        // What is queued now is still sent once; it is no longer kept on disk.
        backlog_.append(store_.queue());
        // The new identity and emptied properties are set before clearQueue(), whose save then
        // writes all of them together. Events moved to the backlog keep the old distinct id.
        store_.anonymousId = newId();
        store_.distinctId = store_.anonymousId;
        store_.superProperties = {};
        timers_.clear();
        store_.clearQueue();
    }
    // Must come after the lock is released: on the client's own thread flush() goes straight to
    // startFlush(), which locks mutex_ again.
    flush();
    runOnMain(std::move(completion));
}

void MixpanelClient::flush() {
    if (QThread::currentThread() == thread()) {
        startFlush({});
    } else {
        QMetaObject::invokeMethod(
            this, [this] { startFlush({}); }, Qt::QueuedConnection);
    }
}

void MixpanelClient::setLoggingEnabled(bool on) {
    std::lock_guard lock(mutex_);
    logging_ = on;
}

void MixpanelClient::flushAndWait(std::chrono::milliseconds timeout) {
    Q_ASSERT(QThread::currentThread() == thread());
    QEventLoop loop;
    bool done = false;
    // If a round is already running, this joins it and waits for its end.
    startFlush([&] {
        done = true;
        loop.quit();
    });
    // startFlush() can finish before it returns, for example with an empty queue or no token. A
    // quit() sent before exec() has no effect, so without this check the loop would wait for the
    // whole timeout.
    if (done) return;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
}

QString MixpanelClient::distinctId() const {
    std::lock_guard lock(mutex_);
    return store_.distinctId;
}

Properties MixpanelClient::superProperties() const {
    std::lock_guard lock(mutex_);
    // Gives the stored JSON forms back, so a date registered under a key other than "time" returns
    // as text.
    return store_.superProperties.toVariantMap();
}

int MixpanelClient::queuedCount() const {
    std::lock_guard lock(mutex_);
    // Events in flight still count, because they leave their list when the answer arrives.
    return static_cast<int>(store_.queue().size() + backlog_.size());
}

qint64 MixpanelClient::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void MixpanelClient::startFlush(std::function<void()> completion) {
    // Added before the flushing_ check, so a caller arriving during a round is told when that
    // round ends.
    if (completion) flushWaiters_.push_back(std::move(completion));
    if (flushing_) return;
    {
        std::lock_guard lock(mutex_);
        if (droppedUnlogged_ > 0) {
            qWarning("[Analytics] queue full: %lld oldest events dropped (%lld since start)",
                     qlonglong(droppedUnlogged_), qlonglong(dropped_));
            droppedUnlogged_ = 0;
        }
    }
    if (options_.token.isEmpty() || !options_.serverUrl.isValid()) {
        if (logging_ && platform::debugLogging()) qInfo("[Analytics] no project token or server; events stay queued");
        // Ends the round formally, so waiters are called and flushFinished is emitted although
        // nothing was sent.
        endFlush(false);
        return;
    }
    flushing_ = true;
    deliveredAll_ = true;
    sendNextBatch();
}

// Sends one batch, the backlog before the stored queue, and returns without waiting. With 120
// stored events and a batch size of 50 the requests carry 50, 50 and 20; the fourth call finds
// nothing and ends the round.
void MixpanelClient::sendNextBatch() {
    QJsonArray body;
    QStringList ids;
    bool fromBacklog = false;
    {
        std::lock_guard lock(mutex_);
        const QList<QJsonObject> &source = backlog_.isEmpty() ? store_.queue() : backlog_;
        fromBacklog = !backlog_.isEmpty();
        for (qsizetype i = 0; i < source.size() && i < options_.batchSize; ++i) {
            body.append(source[i]);
            ids.append(insertIdOf(source[i]));
        }
    }
    if (body.isEmpty()) {
        endFlush(deliveredAll_);
        return;
    }
    // trackUrl() takes mutex_ through geolocateByIP(), so the block above must have released it.
    QNetworkRequest request(trackUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // A stalled request ends with an error after 30 seconds; otherwise flushing_ would stay set
    // and later flushes would only join the stuck round.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    inFlight_ = reply;
    // The ids and the source list are remembered with the request, because track() and reset() can
    // change both lists before the answer comes.
    connect(reply, &QNetworkReply::finished, this, [this, reply, ids, fromBacklog] {
        reply->deleteLater();
        finishReply(reply, ids, fromBacklog);
    });
}

// Sorts the answer into three cases. Accepted and refused batches are both removed and the round
// goes on; with anything else, such as HTTP 503 or no connection, the events stay and the round
// stops until the next flush.
void MixpanelClient::finishReply(QNetworkReply *reply, const QStringList &insertIds, bool fromBacklog) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    bool accepted = false;
    bool refused = false; // the service will never take this batch
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        const auto document = QJsonDocument::fromJson(answer);
        if (document.isObject()) {
            // The JSON form is what "verbose=1" in trackUrl() asks for. A missing "status" reads
            // as 0 and counts as refused; the plain text form is accepted when it is "1".
            accepted = document.object().value(QStringLiteral("status")).toInt() == 1;
            refused = !accepted;
        } else {
            accepted = answer.trimmed() == "1";
            refused = !accepted;
        }
    } else if (status == 400 || status == 413) {
        refused = true;
    }

    // A refused batch is removed as well: left at the head of the queue, it would be sent again
    // each round and block the events behind it.
    if (accepted || refused) {
        if (refused) {
            qWarning("[Analytics] service refused %lld events (HTTP %d): %s", qlonglong(insertIds.size()),
                     status, answer.left(200).constData());
        }
        std::lock_guard lock(mutex_);
        if (fromBacklog) {
            const QSet<QString> ids(insertIds.begin(), insertIds.end());
            backlog_.removeIf([&](const QJsonObject &event) { return ids.contains(insertIdOf(event)); });
        } else {
            store_.removeEvents(insertIds);
        }
    }
    if (accepted) {
        if (logging_ && platform::debugLogging()) qInfo("[Analytics] sent %lld events", qlonglong(insertIds.size()));
        sendNextBatch();
        return;
    }
    if (refused) {
        // Remembered for the end of the round: flushFinished then reports false even if the later
        // batches are accepted.
        deliveredAll_ = false;
        sendNextBatch();
        return;
    }
    qInfo("[Analytics] service not reachable (%s); events stay queued", qPrintable(reply->errorString()));
    endFlush(false);
}

void MixpanelClient::endFlush(bool delivered) {
    // Cleared first, so a slot or waiter called below can begin a new round. The waiters are moved
    // to a local list for the same reason: one that flushes again adds to the member, not to the
    // list being walked.
    flushing_ = false;
    auto waiters = std::move(flushWaiters_);
    flushWaiters_.clear();
    emit flushFinished(delivered);
    for (auto &waiter : waiters)
        waiter();
}

QUrl MixpanelClient::trackUrl() const {
    QUrl url = options_.serverUrl;
    QString path = url.path();
    // Both "/api" and "/api//" give "/api/track", and an empty path gives "/track". A query in the
    // configured address is replaced below.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/track"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ip"), geolocateByIP() ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("verbose"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

} // namespace vorlan::analytics
