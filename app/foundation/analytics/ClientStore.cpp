/*
 * Holds the client's identity and event queue in memory and mirrors them to one JSON file. load()
 * fills the memory from that file; enqueue(), removeEvents() and clearQueue() change the queue and
 * end in save(), which hands a snapshot to a serial writer. The members have no lock here, so
 * callers must not overlap their calls. The public identity fields reach the disk at the next
 * save().
 */
#include "app/foundation/analytics/ClientStore.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtGlobal>

namespace vorlan::analytics {

namespace {

// The queue on disk stays as it was when the new one cannot be written whole.
bool writeState(const QString &filePath, const QJsonObject &root) {
    const Status written =
        platform::writeFileAtomically(filePath, QJsonDocument(root).toJson(QJsonDocument::Compact), {.mode = 0600});
    if (!written) qWarning("[Analytics] queue not saved: %s", qPrintable(written.error().message));
    return written.ok();
}

} // namespace

ClientStore::ClientStore(QString filePath, int maxQueued)
    : filePath_(std::move(filePath)), maxQueued_(std::max(1, maxQueued)),
      writer_(platform::DispatchQueue::serial(QStringLiteral("analytics.store"))),
      latestWrite_(std::make_shared<std::atomic<quint64>>(0)) {}

ClientStore::~ClientStore() {
    waitForWrites();
}

void ClientStore::waitForWrites() const {
    writer_->sync([] {});
}

void ClientStore::load() {
    // Emptied first, so that each early return below leaves the empty state.
    queue_.clear();
    superProperties = {};
    distinctId.clear();
    anonymousId.clear();
    QFile file(filePath_);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[Analytics] cannot read %s: %s", qPrintable(filePath_), qPrintable(file.errorString()));
        return;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        qWarning("[Analytics] ignoring unreadable state file %s: %s", qPrintable(filePath_),
                 qPrintable(error.errorString()));
        return;
    }
    const QJsonObject root = document.object();
    distinctId = root.value(QStringLiteral("distinctId")).toString();
    anonymousId = root.value(QStringLiteral("anonymousId")).toString();
    superProperties = root.value(QStringLiteral("superProperties")).toObject();
    for (const auto &item : root.value(QStringLiteral("queue")).toArray()) {
        // An event without an insert id could not be matched by removeEvents() and would be sent
        // again and again.
        if (item.isObject() && !insertIdOf(item.toObject()).isEmpty()) queue_.append(item.toObject());
    }
    while (queue_.size() > maxQueued_)
        queue_.removeFirst();
}

int ClientStore::enqueue(const QJsonObject &event) {
    int dropped = 0;
    // Room is made before appending: with a limit of 3, A B C plus D becomes B C D and 1 is
    // returned. The constructor's minimum of 1 keeps this loop from running on an empty queue.
    while (queue_.size() >= maxQueued_) {
        queue_.removeFirst();
        ++dropped;
    }
    queue_.append(event);
    save();
    return dropped;
}

void ClientStore::removeEvents(const QStringList &insertIds) {
    const QSet<QString> ids(insertIds.begin(), insertIds.end());
    // Matching by id, not position, stays right when enqueue() has dropped old events since the
    // ids were collected.
    queue_.removeIf([&](const QJsonObject &event) { return ids.contains(insertIdOf(event)); });
    save();
}

void ClientStore::clearQueue() {
    queue_.clear();
    save();
}

void ClientStore::save() const {
    // Copies are cheap (shared until changed); the document is built by the writer.
    const QList<QJsonObject> queue = queue_;
    const QJsonObject identity{{QStringLiteral("distinctId"), distinctId},
                               {QStringLiteral("anonymousId"), anonymousId},
                               {QStringLiteral("superProperties"), superProperties}};
    // Three quick saves get 1, 2 and 3; if the writer starts after the third, jobs 1 and 2 return
    // early and 3 writes.
    const quint64 generation = ++*latestWrite_;
    writer_->async([path = filePath_, queue, identity, generation, latest = latestWrite_] {
        if (generation != latest->load()) return; // a newer state follows
        QJsonArray events;
        for (const auto &event : queue)
            events.append(event);
        QJsonObject root = identity;
        root.insert(QStringLiteral("queue"), events);
        writeState(path, root);
    });
}

// A missing or wrongly typed level gives an empty string, which load() treats as "no id".
QString insertIdOf(const QJsonObject &event) {
    return event.value(QStringLiteral("properties"))
        .toObject()
        .value(QStringLiteral("$insert_id"))
        .toString();
}

} // namespace vorlan::analytics
