/*
 * Turns the kernel's per-device byte totals into one received and sent pair: the reader opens the
 * process's own device list, and the parser picks a single line from it.
 */
#include "sdk/linux/engine/TrafficCounters.h"

#include <QFile>
#include <QList>

namespace vorlan::sdk {

std::optional<TrafficCount> parseNetDev(const QByteArray &text, const QString &device) {
    QList<std::pair<QString, TrafficCount>> tuns;
    for (const QByteArray &line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0) continue;
        const QString name = QString::fromLatin1(line.left(colon).trimmed());
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        // Bytes received come first and bytes sent ninth: "tun0: 1500 10 0 0 0 0 0 0 900 8" gives
        // 1500 and 900.
        if (fields.size() < 9) continue;
        bool okIn = false, okOut = false;
        const TrafficCount count{fields[0].toULongLong(&okIn), fields[8].toULongLong(&okOut)};
        if (!okIn || !okOut) continue;
        if (!device.isEmpty() && name == device) return count;
        if (name.startsWith(QLatin1String("tun"))) tuns.append({name, count});
    }
    // A named device that is not listed gives nothing, even when a lone tun is there.
    if (device.isEmpty() && tuns.size() == 1) return tuns.first().second;
    return std::nullopt;
}

std::optional<TrafficCount> TrafficCounters::read(qint64 pid, const QString &device) const {
    if (pid <= 0) return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/net/dev").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseNetDev(file.readAll(), device);
}

} // namespace vorlan::sdk
