#pragma once
#include <QDateTime>

namespace vorlan::foundation {

// Date.weekOfMonth: whole calendar weeks between `now` and `date`, sign
// dropped (20 days ago is 2, 13 days ahead is 1, today is 0). Weeks are
// counted on the local wall clock, so a daylight-saving change does not cost
// an hour of a week.
qint64 weekOfMonth(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTime());

} // namespace vorlan::foundation
