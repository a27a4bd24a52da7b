#pragma once
// The client side of the helper's socket protocol: length-framed messages
// (4-byte big-endian body length; body = kind byte, 4-byte request id, 4-byte
// paths length, paths data, payload). The helper is another program and
// keeps its own copy of this small codec.
#include "platform/Error.h"

#include <QByteArray>
#include <optional>

namespace vorlan::sdk {

enum class HelperFrameKind : quint8 { Request = 1, Reply = 2, LogStdOut = 3, LogStdErr = 4 };

struct HelperFrame {
    HelperFrameKind kind = HelperFrameKind::Request;
    quint32 requestId = 0;
    QByteArray pathsData;
    QByteArray payload;
};

inline constexpr qsizetype kMaxHelperFrameBody = 1024 * 1024;

QByteArray encodeHelperFrame(const HelperFrame &frame);

class HelperFrameReader {
public:
    void append(const QByteArray &bytes) { buffer_.append(bytes); }
    Result<std::optional<HelperFrame>> next();

private:
    QByteArray buffer_;
};

} // namespace vorlan::sdk
