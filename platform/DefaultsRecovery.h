#pragma once
// What a file settings store (UserDefaults::atPath) could not read when it
// loaded, and the few values kept beside it so that they survive the store
// becoming unreadable. Memory stores have neither.
#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::platform {

struct DefaultsReset {
    bool wholeStore = false; // the file could not be read at all: every setting is back at its default
    QStringList keys;        // else: the keys whose values could not be read (dropped)
    QString keptAs;          // where the unreadable file (or a copy) was kept; empty when it could not be
    QStringList restored;    // keys put back from the values kept beside the store
    // The path, when what is there is not a file the store wrote (a device, a
    // FIFO, another user's or another program's file): it was left as it is,
    // and the settings live in memory only while it is there.
    QString leftInPlace;
};

// Since the store was opened; none when it read everything.
std::optional<DefaultsReset> resetOf(const UserDefaults &defaults);

// Values under keys ending with `suffix` are kept in a second small file
// beside the store from now on. When the store was reset, those kept from an
// earlier run and now missing are put back first (listed in `restored`).
void keepDurably(UserDefaults &defaults, const QString &suffix);

} // namespace vorlan::platform
