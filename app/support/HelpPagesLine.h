#pragma once
// A line between the application and vorlan-help-pages (HelpPagesHost.cpp):
// a verb, then after one blank its argument.
#include <QByteArray>
#include <utility>

namespace vorlan::support {

inline std::pair<QByteArray, QByteArray> splitHelpPagesLine(const QByteArray &line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return {line, QByteArray()};
    return {line.left(space), line.mid(space + 1)};
}

} // namespace vorlan::support
