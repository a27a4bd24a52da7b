#pragma once
// Lengths as the user sees them: one emoji made of several code points, or a
// letter with combining marks, is one character (an extended grapheme cluster).
#include <QString>

namespace vorlan::support {

qsizetype graphemeCount(const QString &text);
// The first `count` user-perceived characters of `text` (all of it when shorter).
QString firstGraphemes(const QString &text, qsizetype count);

} // namespace vorlan::support
