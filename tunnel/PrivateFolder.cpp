/*
 * Creates and cleans up per-process folders whose names carry their creator's process id.
 * makePrivateFolder tries the parents in order, passes over those where the socket path would not
 * fit and returns the first folder it can make. removeLeftoverPrivateFolders later reads the id
 * back out of the name, so the name built in one and the pattern matched in the other must change
 * together.
 */
#include "tunnel/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel {

QStringList privateFolderParents() {
    QStringList parents{QDir::tempPath()};
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        parents << runtime;
    parents << QStringLiteral("/tmp");
    return parents;
}

void removeLeftoverPrivateFolders(const QString &parent) {
    static const QRegularExpression name(QStringLiteral("^vorlan-tunnel-([1-9][0-9]*)-[A-Za-z0-9]{6}$"));
    const QFileInfoList entries = QDir(parent).entryInfoList(
        {QStringLiteral("vorlan-tunnel-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch()) continue;
        struct stat info {};
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        // Only our own folders (not through a link), and only once their program is gone.
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        // A larger number would change in the cast to pid_t and could turn negative, which kill()
        // takes as a process group.
        if (!ok || pid > std::numeric_limits<pid_t>::max()) continue;
        // Signal 0 delivers nothing and only tests for existence. Only ESRCH proves the process
        // gone: EPERM means it runs as another user. A reused id merely keeps the folder longer.
        if (pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

void removeLeftoverPrivateFolders(const QStringList &parents) {
    for (const QString &parent : parents)
        removeLeftoverPrivateFolders(parent);
}

Result<QString> makePrivateFolder(const QStringList &parents, const QString &socketName,
                                  const QString &what) {
    constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
    const QByteArray prefix = "vorlan-tunnel-" + QByteArray::number(::getpid()) + '-';
    // Same length as the final path's tail, since mkdtemp swaps the six X one for one. With pid
    // 4242 and a 9-byte socket name it is 27 + 9 = 36 bytes.
    const QByteArray leaf = '/' + prefix + "XXXXXX/" + QFile::encodeName(socketName);
    QStringList tooLong;
    for (const QString &parent : parents) {
        const QByteArray base = QFile::encodeName(QDir::cleanPath(parent));
        if (base.size() + leaf.size() > kMaxSocketPath) {
            tooLong << parent;
            continue;
        }
        QByteArray folder = base + '/' + prefix + "XXXXXX";
        // mkdtemp writes the chosen name into the buffer; on failure the next parent is tried.
        if (::mkdtemp(folder.data())) return QFile::decodeName(folder);
    }
    // Only when every parent was too long; a single failed mkdtemp, or an empty list, gives error
    // 2.
    if (!tooLong.isEmpty() && tooLong.size() == parents.size())
        return Error{
            QStringLiteral("PrivateFolder"), 1,
            QStringLiteral("no private directory for %1: %2 too long for a socket path (at most %3 bytes "
                           "with the socket's name); set TMPDIR to a shorter folder")
                .arg(what, tooLong.join(QStringLiteral(", ")))
                .arg(kMaxSocketPath)};
    return Error{QStringLiteral("PrivateFolder"), 2,
                 QStringLiteral("cannot create a private directory for %1 in %2")
                     .arg(what, parents.join(QStringLiteral(", ")))};
}

} // namespace vorlan::tunnel
