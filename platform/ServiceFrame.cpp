/*
 * Packs messages into length-prefixed frames and cuts a byte stream back into them. The reader
 * gathers bytes in whatever pieces they arrive, waits until a whole body is there and passes it to
 * the body decoder. A bad length or body ends the stream for good, because the start of the next
 * frame can no longer be relied on.
 */
#include "platform/ServiceFrame.h"

#include <QtEndian>

namespace vorlan::platform {
namespace {

constexpr const char *kDomain = "HelperWire";
// Kind, request id and paths length: 9 bytes, the smallest valid body.
constexpr qsizetype kHeader = 1 + 4 + 4;

void appendU32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 readU32(const char *at) {
    return qFromBigEndian<quint32>(at);
}

} // namespace

QByteArray encodeServiceFrame(const ServiceFrame &frame) {
    QByteArray body;
    body.reserve(kHeader + frame.pathsData.size() + frame.payload.size());
    body.append(static_cast<char>(frame.kind));
    appendU32(body, frame.requestId);
    appendU32(body, static_cast<quint32>(frame.pathsData.size()));
    body.append(frame.pathsData);
    body.append(frame.payload);
    QByteArray out;
    // The prefix does not count its own 4 bytes. With 3 bytes of paths data and 5 of payload the
    // body is 17 bytes and the frame 21.
    appendU32(out, static_cast<quint32>(body.size()));
    out.append(body);
    return out;
}

Result<ServiceFrame> decodeServiceFrameBody(const QByteArray &body) {
    if (body.size() < kHeader) return Error{kDomain, 1, QStringLiteral("frame too short")};
    const auto kind = static_cast<quint8>(body.at(0));
    if (kind < 1 || kind > 4) return Error{kDomain, 2, QStringLiteral("unknown frame kind")};
    ServiceFrame frame;
    frame.kind = static_cast<ServiceFrameKind>(kind);
    frame.requestId = readU32(body.constData() + 1);
    const quint32 pathsLength = readU32(body.constData() + 5);
    // The size check above keeps this subtraction from going negative. A 17-byte body allows at
    // most 8 bytes of paths data; what they leave over is the payload, which may be empty.
    if (pathsLength > static_cast<quint32>(body.size() - kHeader))
        return Error{kDomain, 3, QStringLiteral("paths data longer than the frame")};
    frame.pathsData = body.mid(kHeader, pathsLength);
    frame.payload = body.mid(kHeader + pathsLength);
    return frame;
}

void ServiceFrameReader::append(const QByteArray &bytes) {
    if (!failed_) buffer_.append(bytes);
}

// One append can complete several frames, so call this until it gives an empty optional. The first
// failure reports its own cause, later calls code 4.
Result<std::optional<ServiceFrame>> ServiceFrameReader::next() {
    if (failed_) return Error{kDomain, 4, QStringLiteral("stream out of step")};
    if (buffer_.size() < 4) return std::optional<ServiceFrame>{};
    const quint32 length = readU32(buffer_.constData());
    // Checked as soon as the prefix is in, so an oversized body is never collected. A body of
    // exactly the maximum passes.
    if (length > static_cast<quint32>(kMaxServiceFrameBody)) {
        failed_ = true;
        buffer_.clear();
        return Error{kDomain, 5, QStringLiteral("frame too large")};
    }
    if (buffer_.size() < 4 + static_cast<qsizetype>(length)) return std::optional<ServiceFrame>{};
    auto frame = decodeServiceFrameBody(buffer_.mid(4, length));
    buffer_.remove(0, 4 + length);
    if (!frame) {
        failed_ = true;
        buffer_.clear();
        return frame.error();
    }
    return std::optional<ServiceFrame>{frame.value()};
}

} // namespace vorlan::platform
