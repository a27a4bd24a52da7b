/*
 * Converts helper messages to and from length-prefixed bytes. The encoder builds a whole frame at
 * once; the reader gathers bytes in whatever pieces they arrive and cuts off one frame per call.
 * An empty optional means more bytes are needed, so a caller repeats next() after an append until
 * it gets that or an error.
 */
#include "sdk/firewall/HelperWire.h"

#include <QtEndian>

namespace vorlan::sdk {
namespace {

void appendU32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

Error wireError(const char *what) {
    return Error{QStringLiteral("HelperWire"), 1, QString::fromLatin1(what)};
}

} // namespace

QByteArray encodeHelperFrame(const HelperFrame &frame) {
    QByteArray body;
    body.append(static_cast<char>(frame.kind));
    appendU32(body, frame.requestId);
    appendU32(body, static_cast<quint32>(frame.pathsData.size()));
    body.append(frame.pathsData);
    body.append(frame.payload);
    QByteArray out;
    appendU32(out, static_cast<quint32>(body.size()));
    return out + body;
}

Result<std::optional<HelperFrame>> HelperFrameReader::next() {
    if (buffer_.size() < 4) return std::optional<HelperFrame>{};
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    // Checked before waiting for the body, so a huge length is not waited for. The bytes stay
    // buffered, and later calls return this error again.
    if (length > static_cast<quint32>(kMaxHelperFrameBody)) return wireError("frame too large");
    if (buffer_.size() < 4 + static_cast<qsizetype>(length)) return std::optional<HelperFrame>{};
    const QByteArray body = buffer_.mid(4, length);
    // Removed before the body is checked, so a malformed frame is consumed and the next call
    // starts after it.
    buffer_.remove(0, 4 + length);
    if (body.size() < 9) return wireError("frame too short");
    const auto kind = static_cast<quint8>(body.at(0));
    if (kind < 1 || kind > 4) return wireError("unknown frame kind");
    const quint32 pathsLength = qFromBigEndian<quint32>(body.constData() + 5);
    // Bodies under 9 bytes are gone by now, so this cannot go negative; a 17-byte body allows at
    // most 8.
    if (pathsLength > static_cast<quint32>(body.size() - 9))
        return wireError("paths data longer than the frame");
    return std::optional<HelperFrame>{HelperFrame{static_cast<HelperFrameKind>(kind),
                                                  qFromBigEndian<quint32>(body.constData() + 1),
                                                  body.mid(9, pathsLength), body.mid(9 + pathsLength)}};
}

} // namespace vorlan::sdk
