// Feeds arbitrary bytes to the keyed-archive decoder, and whatever it accepts
// back through the encoder.
#include "platform/KeyedArchive.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QSet<QString> allowed{QStringLiteral("NSDictionary"),     QStringLiteral("NSArray"),
                                       QStringLiteral("NSString"),         QStringLiteral("NSNumber"),
                                       QStringLiteral("NSData"),           QStringLiteral("NSDate"),
                                       QStringLiteral("PersonalizeServer")};
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    auto decoded = vorlan::platform::KeyedArchive::unarchive(input, allowed);
    if (decoded.ok()) (void)vorlan::platform::KeyedArchive::archive(decoded.value());
    return 0;
}
