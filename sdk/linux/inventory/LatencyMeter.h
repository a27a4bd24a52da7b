#pragma once
// The SDK's latency figures: measured from this machine (LatencyProbe), kept
// per server address, and put into the records the application's lists and
// the dialler read. The inventory service's own figures are never used.
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/InventoryDocument.h"
#include "sdk/linux/inventory/LatencyProbe.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace vorlan::sdk {

// The latency of a server that did not answer: it sorts after every answer,
// and the lists show it as unmeasured, never as fast.
inline constexpr qint64 kUnreachableLatency = std::numeric_limits<qint64>::max();

// The TCP port a data centre is probed on: its TCP endpoint's port, else its
// first endpoint's port (an answer from a closed port is a reset, one round
// trip all the same), else 443.
quint16 probePort(const KyrelDatacenters &datacenter);

// Lives on the SDK's engine thread; each pass runs on a thread of its own,
// made from the engine's (so it probes from the same network namespace).
class LatencyMeter : public QObject {
public:
    explicit LatencyMeter(QObject *parent = nullptr, ProbeOptions options = {});
    ~LatencyMeter() override; // ends the passes under way and waits for them

    // Measures the data centres (address and port) that have no figure
    // younger than `reuse`, then calls `done` on this object's thread.
    // `rows`: the data centres of each row of the list being shown, top first.
    void measure(const QList<QList<KyrelDatacenters>> &rows, std::chrono::milliseconds reuse,
                 std::function<void()> done);

    // A figure younger than `maxAge`: milliseconds (at least 1), or
    // kUnreachableLatency; none when there is no such figure (not measured).
    std::optional<qint64> latencyOf(const QString &address, std::chrono::milliseconds maxAge) const;

    // The records with every data centre's figure (0 while unmeasured), and
    // each city's and country's best one, ordered by it: measured ones, then
    // those with a data centre still unmeasured (0), then those where none
    // answered (kUnreachableLatency); a record without data centres keeps 0
    // and goes last.
    QList<KyrelCity> measured(QList<KyrelCity> cities, std::chrono::milliseconds maxAge) const;
    QList<KyrelCountry> measured(QList<KyrelCountry> countries, std::chrono::milliseconds maxAge) const;

    // A data centre's latency as the dialler should order it: a figure
    // younger than `maxAge`, else just ahead of the unreachable ones
    // (unmeasured servers keep the service's order).
    qint64 dialFigure(const KyrelDatacenters &datacenter, std::chrono::milliseconds maxAge) const;

    // The figures a dial's choice rested on, in the shape of a fastest-server
    // finding response: {"body": {"servers": [{ip, nasIdentifier, latency}]}}.
    QVariantMap findingResponse(const QList<KyrelDatacenters> &chosen,
                                std::chrono::milliseconds maxAge) const;

private:
    struct Figure {
        qint64 latency = 0; // milliseconds or kUnreachableLatency
        QElapsedTimer age;
    };
    QList<KyrelDatacenters> &fill(QList<KyrelDatacenters> &datacenters,
                                  std::chrono::milliseconds maxAge) const;
    qint64 best(const QList<KyrelDatacenters> &datacenters) const;
    // The data centres' figures filled in and their best; 0 when there are none.
    qint64 measuredBest(std::optional<QList<KyrelDatacenters>> &datacenters,
                        std::chrono::milliseconds maxAge) const;

    ProbeOptions options_;
    QHash<QString, Figure> figures_; // by address
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::map<quint64, std::thread> passes_; // under way
    quint64 lastPass_ = 0;
};

} // namespace vorlan::sdk
