#pragma once
// The analytics client's state on disk: identity, super properties and the
// queue of events not yet accepted by the service. One JSON file, replaced
// atomically after every change, so queued events survive a restart. Writes
// run on a queue of their own: the caller (often the UI thread) never waits
// for the disk, and a burst of changes ends in one write of the last state.
#include "platform/Dispatch.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>

namespace vorlan::analytics {

class ClientStore {
public:
    // `maxQueued` bounds the queue; when full the oldest event is dropped.
    ClientStore(QString filePath, int maxQueued);
    // Waits for pending writes.
    ~ClientStore();
    ClientStore(const ClientStore &) = delete;
    ClientStore &operator=(const ClientStore &) = delete;

    // Reads the file; a missing file gives the empty state, an unreadable one
    // is logged and replaced by the empty state.
    void load();

    QString distinctId;
    QString anonymousId;
    QJsonObject superProperties;

    const QList<QJsonObject> &queue() const { return queue_; }
    // Appends and saves. Returns how many old events were dropped to make room.
    int enqueue(const QJsonObject &event);
    // Removes the events whose "$insert_id" is in `insertIds`, then saves.
    void removeEvents(const QStringList &insertIds);
    void clearQueue();
    // Schedules a write of the current state.
    void save() const;
    // Returns once every scheduled write has ended.
    void waitForWrites() const;

    int maxQueued() const { return maxQueued_; }
    const QString &filePath() const { return filePath_; }

private:
    QString filePath_;
    int maxQueued_;
    QList<QJsonObject> queue_;
    std::shared_ptr<platform::DispatchQueue> writer_;
    std::shared_ptr<std::atomic<quint64>> latestWrite_;
};

// The insert id every queued event carries.
QString insertIdOf(const QJsonObject &event);

} // namespace vorlan::analytics
