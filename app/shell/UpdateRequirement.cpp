/*
 * Orders version texts by walking both in step, digit runs by value and other characters by code,
 * and builds the update decision on that order.
 */
#include "app/shell/UpdateRequirement.h"

namespace vorlan::shell {

int compareVersions(const QString &left, const QString &right) {
    qsizetype i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
        if (left[i].isDigit() && right[j].isDigit()) {
            // Digit runs compare by value: skip leading zeros, then length, then digits.
            while (i < left.size() && left[i] == QLatin1Char('0'))
                ++i;
            while (j < right.size() && right[j] == QLatin1Char('0'))
                ++j;
            qsizetype ei = i, ej = j;
            while (ei < left.size() && left[ei].isDigit())
                ++ei;
            while (ej < right.size() && right[ej].isDigit())
                ++ej;
            // With leading zeros gone, the longer run is the larger number: in "2.10" against
            // "2.9", 2 digits beat 1. No integer conversion, so long runs can't overflow.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            const int c = QStringView(left).mid(i, ei - i).compare(QStringView(right).mid(j, ej - j));
            if (c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (left[i] != right[j]) return left[i] < right[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // The text with something left over is the larger, so "2.0" ranks above "2".
    if (i < left.size()) return 1;
    if (j < right.size()) return -1;
    return 0;
}

std::optional<bool> updateIsForced(const QString &availableVersion, const QString &forcedTillVersion,
                                   const QString &runningVersion) {
    // Equal versions count as no update.
    if (compareVersions(availableVersion, runningVersion) <= 0) return std::nullopt;
    // The bound is inclusive: forced till 2.3 still forces a running 2.3, while 2.4 may wait.
    return compareVersions(forcedTillVersion, runningVersion) >= 0;
}

} // namespace vorlan::shell
