#pragma once
// The archived command list and reply list of the helper's one request.
#include "platform/Error.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

namespace vorlan::helper {

// Decodes a keyed archive whose root is a list of texts. Only lists and
// texts are allowed in it; anything else is an error.
Result<QStringList> decodeCommandList(const QByteArray &archive);

// Archives the one-element reply list (a number or a text).
QByteArray encodeReply(const QVariant &value);

} // namespace vorlan::helper
