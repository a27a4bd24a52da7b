#pragma once
// Writes the anchor file: whole, atomically (temporary file, then rename),
// mode 0600, in a folder of mode 0700 owned by the helper's own user.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace vorlan::helper {

inline constexpr const char *kAnchorFileErrorDomain = "AnchorFile";

Status writeAnchorFile(const QString &path, const QByteArray &contents);

} // namespace vorlan::helper
