#pragma once
// The folder a tunnel program keeps what only it may see in: openvpn's
// management socket and profile, charon's settings, VICI socket and hook
// output. It is made 0700 in the program's temporary folder (TMPDIR, else
// XDG_RUNTIME_DIR, else /tmp: the first where a socket inside still fits a
// socket address) and named vorlan-tunnel-<pid>-XXXXXX, so a folder left by a
// program that was killed is known by its dead owner and removed at the next
// start.
#include "platform/Error.h"

#include <QString>
#include <QStringList>

namespace vorlan::tunnel {

// TMPDIR, XDG_RUNTIME_DIR (when set), /tmp.
QStringList privateFolderParents();

// Makes this program's folder in the first of `parents` where
// `parent/<folder>/<socketName>` fits a socket address. The error says which
// folders were too long, or that none could be made; `what` names the socket
// for it. The leftovers of ended programs are for the caller to remove once
// its child is on its way (removeLeftoverPrivateFolders): they are not in its
// way, and listing the folders would only hold the child's start back.
Result<QString> makePrivateFolder(const QStringList &parents, const QString &socketName, const QString &what);

// Removes from `parent` the private folders of tunnel programs that ended
// without removing theirs: only this user's, only once the process named in
// the folder's name is gone.
void removeLeftoverPrivateFolders(const QString &parent);
// The same in each of `parents`.
void removeLeftoverPrivateFolders(const QStringList &parents);

} // namespace vorlan::tunnel
