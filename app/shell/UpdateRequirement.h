#pragma once
// Whether a newer version is available and whether it is required.
#include <QString>
#include <optional>

namespace vorlan::shell {

// Compares version texts numerically, part by part ("2.10" > "2.9").
int compareVersions(const QString &left, const QString &right);

// No value: no newer version; true: forced; false: optional.
std::optional<bool> updateIsForced(const QString &availableVersion, const QString &forcedTillVersion,
                                   const QString &runningVersion);

} // namespace vorlan::shell
