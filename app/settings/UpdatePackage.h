#pragma once
// Checks of a downloaded update package before it reaches the installer: its
// SHA-256 against the published hash, and its detached Ed25519 signature
// against the release key (a setting). The signature covers the package's
// SHA-256 digest (32 bytes), so a package is read once, in 1 MiB chunks, and
// never whole.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vorlan::settings {

// The file's SHA-256, or nothing when it cannot be read.
std::optional<QByteArray> sha256OfFile(const QString &path);

// Expected: 64 hexadecimal digits, either case, white space around allowed.
// A malformed hash fails without the file being opened.
bool packageHashMatches(const QString &path, const QString &expectedHash);

// The signature (64 raw bytes, or their base64 text) over the package's
// SHA-256 digest, made with the release key whose public half is given as PEM.
bool packageSignatureIsTrusted(const QString &path, const QByteArray &signature,
                               const QByteArray &publicKeyPem);

// Moves the downloaded files into a new folder only this user can enter, so
// that what was verified is what the installer gets. Returns the folder.
Result<QString> moveToPrivateFolder(const QStringList &files);

} // namespace vorlan::settings
