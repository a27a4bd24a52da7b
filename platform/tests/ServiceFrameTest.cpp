/*
 * Round-trips frames through encodeServiceFrame() and ServiceFrameReader, then feeds the reader
 * hand-built malformed bytes. Bytes go in with append(), and next() is called until it yields no
 * frame. An ok result holding nothing means more bytes are needed, while a result that is not ok
 * means the stream is broken.
 */
#include "platform/ServiceFrame.h"

#include <QList>
#include <QtEndian>
#include <gtest/gtest.h>

namespace vorlan::platform {
namespace {

TEST(WireFormat, FramesSurviveAnySplitOfTheStream) {
    const ServiceFrame frames[] = {{ServiceFrameKind::Request, 7, "paths", "archive bytes"},
                            {ServiceFrameKind::LogStdErr, 0, {}, "a line"},
                            {ServiceFrameKind::Reply, 0xFFFFFFFF, {}, {}}};
    QByteArray stream;
    for (const ServiceFrame &f : frames)
        stream += encodeServiceFrame(f);
    // A chunk of 1 leaves frames incomplete over many appends; 1000 exceeds the whole stream, so
    // one append must yield all three frames.
    for (int chunk : {1, 3, 7, 1000}) {
        ServiceFrameReader reader;
        QList<ServiceFrame> got;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            reader.append(stream.mid(at, chunk));
            while (true) {
                auto next = reader.next();
                ASSERT_TRUE(next.ok());
                if (!next.value()) break;
                got.append(*next.value());
            }
        }
        ASSERT_EQ(got.size(), 3) << chunk;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(got[i], frames[i]);
    }
}

TEST(WireFormat, MalformedFramesAreErrors) {
    // The length is given apart from the body so that a case can announce more than it carries, as
    // tooLarge does.
    auto frameWithBody = [](const QByteArray &body, quint32 length) {
        char prefix[4];
        qToBigEndian(length, prefix);
        return QByteArray(prefix, 4) + body;
    };
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"tooLarge", frameWithBody({}, kMaxServiceFrameBody + 1)},
        {"tooShort", frameWithBody(QByteArray("\x01\x00", 2), 2)},
        {"unknownKind", frameWithBody(QByteArray("\x09\0\0\0\0\0\0\0\0", 9), 9)},
        {"pathsTooLong", frameWithBody(QByteArray("\x01\0\0\0\0\0\0\0\x05", 9), 9)},
    };
    for (const auto &c : cases) {
        ServiceFrameReader reader;
        reader.append(c.bytes);
        EXPECT_FALSE(reader.next().ok()) << c.name;
        // A sound frame after the bad one must not revive the reader.
        reader.append(encodeServiceFrame({ServiceFrameKind::Request, 1, {}, "x"}));
        EXPECT_FALSE(reader.next().ok()) << c.name << ": stays out of step";
    }
}

} // namespace
} // namespace vorlan::platform
