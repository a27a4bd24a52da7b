#pragma once
// Texts kept by the thousand for as long as the SDK runs, in one block of
// UTF-8 rather than a UTF-16 string (and an allocation) each.
#include <QByteArray>
#include <QString>
#include <limits>
#include <optional>

namespace vorlan::sdk {

class PackedTexts {
public:
    // Where the text stands; 0 stands for none (not for an empty text).
    quint32 put(const std::optional<QString> &text);
    std::optional<QString> at(quint32 offset) const;
    qsizetype size() const { return bytes_.size(); }
    // Whether a store of these texts with `entries` entries can take `adding`
    // more: offsets and indexes are 32 bits, far beyond any operator's list.
    bool roomFor(qsizetype entries, qsizetype adding) const {
        constexpr qsizetype kLimit = std::numeric_limits<quint32>::max() / 2;
        return entries + adding <= kLimit && size() <= kLimit;
    }
    void squeeze() { bytes_.squeeze(); }

private:
    // Each text as its UTF-8 length (7 bits a byte, low first), then its
    // bytes. Offset 0 is a placeholder byte.
    QByteArray bytes_ = QByteArray(1, '\0');
};

} // namespace vorlan::sdk
