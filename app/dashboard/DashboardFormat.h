#pragma once
// Texts of the connection panel's live fields: traffic totals and the elapsed
// time of the connection.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace vorlan::dashboard {

// One traffic field: the number and its unit, written together so the unit
// never disagrees with the number beside it.
struct TrafficText {
    QString value;
    QString unit;
    bool operator==(const TrafficText &) const = default;
};

// "B", "KB", "MB", "GB", "TB" for 0…4 (steps of 1024).
QString trafficUnitName(int unit);
// A byte total scaled to the largest unit it reaches: 1536 -> {"1.5", "KB"}.
TrafficText formatTraffic(quint64 bytes);
// At most two fraction digits, trailing zeros dropped, ties to even.
QString formatCount(double value);
// Positional hours:minutes:seconds, each zero-padded to two digits
// ("00:00:05", "101:00:00"); a negative span reads as zero.
QString elapsedText(qint64 seconds);
// An on-going connection id: seconds since 1 January 2001 at `now`.
QString connectionIdFor(const QDateTime &now);

} // namespace vorlan::dashboard
