#pragma once
// Byte counters of the tunnel's device, read from /proc/<pid>/net/dev of the
// tunnel program (which shows the network namespace the program runs in).
// The tunnel's control channel has no byte-count message yet.
#include <QByteArray>
#include <QString>
#include <optional>

namespace vorlan::sdk {

struct TrafficCount {
    quint64 received = 0;
    quint64 sent = 0;
    bool operator==(const TrafficCount &) const = default;
};

// The counters of `device` in a /proc/net/dev text; with no device named, of
// the one tun device listed (none when there are several or none).
std::optional<TrafficCount> parseNetDev(const QByteArray &text, const QString &device);

class TrafficCounters {
public:
    std::optional<TrafficCount> read(qint64 pid, const QString &device) const;
};

} // namespace vorlan::sdk
