// openvpn's output as the adapter keeps it: whole lines, however the bytes
// arrive, without the per-packet marks of its error stream, and bounded.
#include "tunnel/OutputLines.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

// Feeds the chunks in order to one OutputLines, so a partial line left by one chunk is completed
// by the next. Only finished lines come back; an unfinished one stays inside `lines`.
QList<QByteArray> feedAll(OutputLines &lines, const QList<QByteArray> &chunks) {
    QList<QByteArray> out;
    for (const QByteArray &chunk : chunks)
        out += lines.feed(chunk);
    return out;
}

TEST(OutputLinesTest, SplitsLinesAcrossChunksAndDropsPacketMarksOnlyBetweenLines) {
    struct Case {
        const char *name;
        bool dropMarks;
        QList<QByteArray> chunks;
        QList<QByteArray> expected;
    };
    const std::vector<Case> cases = {
        {"one chunk", false, {"a\nb\n"}, {"a", "b"}},
        {"split line", false, {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"unfinished stays", false, {"a\nbc"}, {"a"}},
        {"marks kept on the log stream", false, {"RW\n"}, {"RW"}},
        {"marks between lines",
         true,
         {"RwRW", "rw2026 Options error: x\n", "WWR"},
         {"2026 Options error: x"}},
        {"marks inside a line stay", true, {"2026 READ W\n"}, {"2026 READ W"}},
        {"marks only", true, {QByteArray(100000, 'R'), QByteArray(100000, 'w')}, {}},
    };
    for (const Case &c : cases) {
        // A new object for each case, since an unfinished line would otherwise run into the next
        // case's first chunk.
        OutputLines lines(c.dropMarks);
        EXPECT_EQ(feedAll(lines, c.chunks), c.expected) << c.name;
    }
}

TEST(OutputLinesTest, ALineThatNeverEndsIsCutAndItsRestDropped) {
    OutputLines lines;
    // The run of x ends only at the newline after "tail", so "tail" belongs to the overlong line
    // and goes with its dropped rest. "next" is the first line after it.
    const QByteArray big(OutputLines::kMaxLine * 3, 'x');
    const auto out = feedAll(lines, {big.left(1000), big.mid(1000), "tail\nnext\n"});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].size(), OutputLines::kMaxLine);
    EXPECT_EQ(out[1], "next");
}

TEST(OutputLinesTest, FlushGivesTheUnfinishedLastLine) {
    OutputLines lines(true);
    EXPECT_TRUE(lines
                    .feed("WRFatal: no tun\n"
                          "Exiting")
                    .size() == 1);
    // The newline already released the first line, so only "Exiting" is left. Flushing also
    // empties the buffer, which the second call shows.
    EXPECT_EQ(lines.flush(), QList<QByteArray>{"Exiting"});
    EXPECT_TRUE(lines.flush().isEmpty());
}

} // namespace
} // namespace vorlan::tunnel
