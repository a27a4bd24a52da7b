/*
 * Turns byte totals, second counts and moments into display texts without keeping state: a traffic
 * total is scaled once, and its number and unit are then worded from that one result.
 */
#include "app/dashboard/DashboardFormat.h"

#include "app/vpn/KyrelTypes.h"

#include <QLocale>
#include <cmath>

namespace vorlan::dashboard {

QString trafficUnitName(int unit) {
    static const char *const kNames[] = {"B", "KB", "MB", "GB", "TB"};
    if (unit < 0 || unit > 4) return QString();
    return QString::fromLatin1(kNames[unit]);
}

QString formatCount(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    // Hundredths rounded half to even (the default FE_TONEAREST mode).
    const double hundredths = std::nearbyint(value * 100.0);
    int digits = 2;
    qint64 whole = qint64(hundredths);
    // 2.5 arrives as 250, loses one zero and prints with one digit; 3 arrives as 300 and prints as
    // "3". The digit limit keeps 100 from being cut below its whole part.
    while (digits > 0 && whole % 10 == 0) {
        whole /= 10;
        --digits;
    }
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(hundredths / 100.0, 'f', digits);
}

TrafficText formatTraffic(quint64 bytes) {
    vpn::DataTransmission totals;
    totals.bitsIn = bytes; // the broadcast's totals count bytes
    const auto scaled = vpn::scaledByteCounts(totals);
    return {formatCount(scaled.valueIn), trafficUnitName(scaled.unitIn)};
}

QString elapsedText(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 hours = seconds / 3600;
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 secs = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

QString connectionIdFor(const QDateTime &now) {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QString text =
        QString::number(double(reference.msecsTo(now)) / 1000.0, 'f', QLocale::FloatingPointShortest);
    // The shortest form of a whole second has no fraction, so one is added and the id always
    // contains a point.
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

} // namespace vorlan::dashboard
