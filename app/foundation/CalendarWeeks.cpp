/*
 * Counts whole weeks between two moments by stepping whole days on the local calendar, using
 * elapsed seconds only for a first guess.
 */
#include "app/foundation/CalendarWeeks.h"

namespace vorlan::foundation {

qint64 weekOfMonth(const QDateTime &date, const QDateTime &now) {
    // Invalid input gives 0, the same answer as today.
    if (!date.isValid() || !now.isValid()) return 0;
    const QDateTime from = now.toLocalTime();
    const QDateTime to = date.toLocalTime();
    const bool ahead = to >= from;
    const qint64 sign = ahead ? 1 : -1;
    // Estimate from elapsed seconds, then settle on the calendar.
    qint64 weeks = qAbs(from.secsTo(to)) / (7 * 24 * 3600);
    auto reached = [&](qint64 n) {
        const QDateTime step = from.addDays(sign * 7 * n);
        return ahead ? step <= to : step >= to;
    };
    // The guess can be off when the clocks change: seven calendar days may last only 167 hours,
    // which guesses 0, and the second loop raises it to 1.
    while (weeks > 0 && !reached(weeks))
        --weeks;
    while (reached(weeks + 1))
        ++weeks;
    return weeks;
}

} // namespace vorlan::foundation
