/*
 * Cuts a byte stream into lines across chunks of any size: an unfinished line, or the fact that
 * its rest is being dropped, is kept from one feed to the next until a line end or a flush.
 */
#include "tunnel/OutputLines.h"

#include <algorithm>

namespace vorlan::tunnel {

namespace {
bool isPacketMark(char c) {
    return c == 'R' || c == 'W' || c == 'r' || c == 'w';
}
} // namespace

QList<QByteArray> OutputLines::feed(QByteArrayView chunk) {
    QList<QByteArray> lines;
    qsizetype i = 0;
    while (i < chunk.size()) {
        if (skippingRest_) {
            const qsizetype end = chunk.indexOf('\n', i);
            if (end < 0) break;
            skippingRest_ = false;
            i = end + 1;
            continue;
        }
        // Packet marks come only between lines, never inside one.
        if (dropPacketMarks_ && partial_.isEmpty()) {
            while (i < chunk.size() && isPacketMark(chunk[i]))
                ++i;
            if (i == chunk.size()) break;
        }
        const qsizetype end = chunk.indexOf('\n', i);
        const qsizetype stop = end < 0 ? chunk.size() : end;
        // Takes only what still fits: with 4000 bytes held and 200 more before the line end, 96
        // are added and 104 dropped.
        partial_.append(chunk.data() + i, std::min(stop - i, kMaxLine - partial_.size()));
        if (end >= 0) {
            lines.append(std::exchange(partial_, {}));
            i = end + 1;
        } else {
            i = stop;
            if (partial_.size() >= kMaxLine) { // cut here; the rest of this line is dropped
                lines.append(std::exchange(partial_, {}));
                skippingRest_ = true;
            }
        }
    }
    return lines;
}

QList<QByteArray> OutputLines::flush() {
    // A cut line was already handed out, so only the skipping ends and the next feed starts a new
    // line.
    skippingRest_ = false;
    if (partial_.isEmpty()) return {};
    return {std::exchange(partial_, {})};
}

} // namespace vorlan::tunnel
