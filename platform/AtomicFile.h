#pragma once
// The one way we write a file we keep: the new bytes go to a temporary file
// beside it, are written in full, synced and checked, and only then renamed
// over the old one. On any failure (a full disk, a file-size limit, a
// read-only folder) the old file stays as it was and the temporary one is
// removed. Only a regular file is replaced: a device, a FIFO, a folder or a
// link at the path is left as it is and the write fails.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vorlan::platform {

struct AtomicWriteOptions {
    // The new file's permission bits; when not set, the old file's, or a
    // plain create's (0666 less the umask) for a new one.
    std::optional<int> mode;
    // Folders missing on the way are made first.
    bool makeFolder = true;
};

// Error domain "AtomicFile"; the message names the step and the system's reason.
Status writeFileAtomically(const QString &path, const QByteArray &bytes, const AtomicWriteOptions &options = {});

} // namespace vorlan::platform
