#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vorlan::tunnel {

// Splits a child's output into lines. Each chunk is scanned once, and a line
// that never ends is cut at a bound, so a long transfer costs neither time nor
// memory. At verbosity 5 openvpn writes one character per packet (R, W, r, w)
// to its error stream between log lines; with `dropPacketMarks` those are
// left out.
class OutputLines {
public:
    static constexpr qsizetype kMaxLine = 4096;

    explicit OutputLines(bool dropPacketMarks = false) : dropPacketMarks_(dropPacketMarks) {}

    // The lines completed by this chunk, without their line ends.
    QList<QByteArray> feed(QByteArrayView chunk);
    // The unfinished line, when the writer has gone.
    QList<QByteArray> flush();

private:
    bool dropPacketMarks_;
    bool skippingRest_ = false;
    QByteArray partial_;
};

} // namespace vorlan::tunnel
