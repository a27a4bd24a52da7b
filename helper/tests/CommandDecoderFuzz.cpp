// Fuzzes what a client sends: the frame stream and the archived command list.
#include "helper/CommandCodec.h"
#include "platform/ServiceFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)vorlan::helper::decodeCommandList(bytes);
    vorlan::platform::ServiceFrameReader reader;
    reader.append(bytes);
    for (int i = 0; i < 64; ++i) {
        auto next = reader.next();
        if (!next || !next.value()) break;
        (void)vorlan::helper::decodeCommandList(next.value()->payload);
    }
    return 0;
}
