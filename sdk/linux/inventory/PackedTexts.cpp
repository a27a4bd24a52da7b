/*
 * Appends texts to one byte block and reads them back by offset; an empty text is a single zero
 * length byte at a non-zero offset, which keeps it apart from none.
 */
#include "sdk/linux/inventory/PackedTexts.h"

namespace vorlan::sdk {

quint32 PackedTexts::put(const std::optional<QString> &text) {
    if (!text) return 0;
    const QByteArray utf8 = text->toUtf8();
    const auto at = quint32(bytes_.size());
    // The high bit says that more length bytes follow: 300 is written as 0xAC 0x02, and at reads
    // it back as 44 + (2 << 7).
    for (quint64 length = quint64(utf8.size());; length >>= 7) {
        if (length < 0x80) {
            bytes_.append(char(length));
            break;
        }
        bytes_.append(char(0x80 | (length & 0x7f)));
    }
    bytes_.append(utf8);
    return at;
}

std::optional<QString> PackedTexts::at(quint32 offset) const {
    if (offset == 0) return std::nullopt;
    quint64 length = 0;
    qsizetype i = offset;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(bytes_[i++]);
        length |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return QString::fromUtf8(bytes_.constData() + i, qsizetype(length));
}

} // namespace vorlan::sdk
