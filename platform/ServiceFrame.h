#pragma once
// Length-framed messages on a local service socket (the helper's). A frame is a 4-byte
// big-endian body length, then the body: a kind byte, a 4-byte request id,
// a 4-byte length of the paths data, the paths data, and the payload
// (the archived command list, the archived reply list or a UTF-8 log line).
#include "platform/Error.h"

#include <QByteArray>
#include <optional>

namespace vorlan::platform {

enum class ServiceFrameKind : quint8 { Request = 1, Reply = 2, LogStdOut = 3, LogStdErr = 4 };

struct ServiceFrame {
    ServiceFrameKind kind = ServiceFrameKind::Request;
    quint32 requestId = 0;
    QByteArray pathsData;
    QByteArray payload;
    bool operator==(const ServiceFrame &) const = default;
};

inline constexpr qsizetype kMaxServiceFrameBody = 1024 * 1024;

QByteArray encodeServiceFrame(const ServiceFrame &frame);

// Collects bytes as they arrive and hands out whole frames. After an error
// the stream is out of step and the connection should be closed.
class ServiceFrameReader {
public:
    void append(const QByteArray &bytes);
    // The next whole frame, nothing while one is incomplete, or an error.
    Result<std::optional<ServiceFrame>> next();

private:
    QByteArray buffer_;
    bool failed_ = false;
};

// Decodes one frame body (without its length prefix).
Result<ServiceFrame> decodeServiceFrameBody(const QByteArray &body);

} // namespace vorlan::platform
