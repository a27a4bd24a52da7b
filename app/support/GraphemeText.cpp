#include "app/support/GraphemeText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace vorlan::support {

namespace {

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// The code point that ends just before UTF-16 position `at` (0 when none).
char32_t codePointBefore(const QString &text, qsizetype at, qsizetype *start) {
    if (at <= 0) return 0;
    if (at >= 2 && text.at(at - 1).isLowSurrogate() && text.at(at - 2).isHighSurrogate()) {
        *start = at - 2;
        return QChar::surrogateToUcs4(text.at(at - 2), text.at(at - 1));
    }
    *start = at - 1;
    return text.at(at - 1).unicode();
}

char32_t codePointAt(const QString &text, qsizetype at) {
    if (at >= text.size()) return 0;
    if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return text.at(at).unicode();
}

// Ends of the user-perceived characters. Qt's finder can split a flag (two
// regional indicators) that follows another emoji; pairs of regional
// indicators are joined here as the segmentation rules say.
QList<qsizetype> clusterEnds(const QString &text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        if (position < text.size() && isRegionalIndicator(codePointAt(text, position))) {
            int run = 0;
            qsizetype at = position, start = 0;
            while (isRegionalIndicator(codePointBefore(text, at, &start))) {
                ++run;
                at = start;
            }
            if (run % 2 == 1) continue; // the indicator after this one completes its pair
        }
        ends.append(position);
    }
    return ends;
}

} // namespace

qsizetype graphemeCount(const QString &text) {
    return clusterEnds(text).size();
}

QString firstGraphemes(const QString &text, qsizetype count) {
    if (count <= 0) return {};
    const QList<qsizetype> ends = clusterEnds(text);
    if (count >= ends.size()) return text;
    return text.left(ends.at(count - 1));
}

} // namespace vorlan::support
