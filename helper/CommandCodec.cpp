/*
 * Turns an archived request into a list of words, and a reply value back into an archive. Decoding
 * failures come back as errors: the archive's own, code 1 for a root that is no list, code 2 for
 * an element that is no text.
 */
#include "helper/CommandCodec.h"

#include "platform/KeyedArchive.h"

namespace vorlan::helper {

Result<QStringList> decodeCommandList(const QByteArray &archive) {
    using platform::KeyedArchive;
    auto root = KeyedArchive::unarchive(archive, {QStringLiteral("NSArray"), QStringLiteral("NSString")});
    if (!root) return root.error();
    const QVariant &value = root.value();
    if (value.typeId() != QMetaType::QVariantList)
        return Error{QStringLiteral("HelperCommand"), 1, QStringLiteral("the archive holds no list")};
    QStringList words;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QString)
            return Error{QStringLiteral("HelperCommand"), 2,
                         QStringLiteral("the list holds more than texts")};
        words.append(element.toString());
    }
    return words;
}

QByteArray encodeReply(const QVariant &value) {
    auto archived = platform::KeyedArchive::archive(QVariantList{value});
    // An empty array stands for a value that could not be archived; the error itself is dropped.
    return archived ? archived.value() : QByteArray();
}

} // namespace vorlan::helper
