// Feeds arbitrary bytes to the keyed-archive decoder, and whatever it accepts
// back through the encoder. Inputs starting with "SIZE" instead build an
// archive of up to 20,000 items of the shape they name, which must decode to
// what was archived: a decoder slower than linear runs past the fuzzer's
// time-out on them.
#include "platform/KeyedArchive.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QSet<QString> allowed{QStringLiteral("NSDictionary"),     QStringLiteral("NSArray"),
                                       QStringLiteral("NSString"),         QStringLiteral("NSNumber"),
                                       QStringLiteral("NSData"),           QStringLiteral("NSDate"),
                                       QStringLiteral("PersonalizeServer")};
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (input.startsWith("SIZE") && input.size() >= 7) {
        const int items = ((uint8_t(input[4]) << 8 | uint8_t(input[5])) * 2) % 20'001;
        const int shape = uint8_t(input[6]) % 3;
        QString stem; // letters and digits: keys with a NUL are no archive's
        for (const char c : input.mid(7, 16))
            if (QChar::fromLatin1(c).isLetterOrNumber() && uint8_t(c) < 0x80) stem += QLatin1Char(c);
        QVariantList list;
        QVariantMap map;
        for (int i = 0; i < items; ++i) {
            const QString text = stem + QString::number(i);
            if (shape == 0) list.append(text);
            if (shape == 1) map.insert(text, qint64(i));
            // Writing a dictionary costs libplist much more than reading it back.
            if (shape == 2 && i % 8 == 0) list.append(QVariantMap{{QStringLiteral("k"), text}});
        }
        const QVariant root = shape == 1 ? QVariant(map) : QVariant(list);
        const auto archived = vorlan::platform::KeyedArchive::archive(root);
        if (!archived.ok()) return 0; // texts the writer cannot hold
        const auto back = vorlan::platform::KeyedArchive::unarchive(archived.value(), allowed);
        if (!back.ok() || back.value() != root) std::abort();
        return 0;
    }
    auto decoded = vorlan::platform::KeyedArchive::unarchive(input, allowed);
    if (decoded.ok()) (void)vorlan::platform::KeyedArchive::archive(decoded.value());
    return 0;
}
