#pragma once
// The tunnel's DNS servers written into /etc/resolv.conf where no
// systemd-resolved runs. The original (file or symbolic link) is kept in a
// private folder that survives a reboot, one backup per resolv.conf (tunnels
// in other namespaces have files of their own), and put back when the tunnel
// withdraws its DNS, or at the next start after a crash or a power loss. A
// file of ours with no backup left is never kept: the last original put back
// returns, else the system's own resolver settings, else a placeholder without
// servers, which is ours too and never taken for an original. The file is replaced
// atomically (a rename beside it); where it is a mount point of its own
// (containers, bind mounts) it is rewritten in place, as rename cannot
// replace it there.
//
// A program in a network namespace of its own (`ip netns exec`, PID 1's is
// another) sees the host's resolv.conf unless one was mounted for it: it
// writes only one that is a mount point, never the host's, and when it cannot
// tell (PID 1's namespace cannot be read) it writes none either.
#include "platform/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::resolvconf {

class ResolvConfFile {
public:
    struct Paths {
        QString resolvConf = QStringLiteral("/etc/resolv.conf");
        QString backupDir = QStringLiteral("/var/lib/vorlan/resolv");
        QString namedNamespaces = QStringLiteral("/run/netns"); // where ip(8) keeps its namespaces
        QString initNetworkNamespace = QStringLiteral("/proc/1/ns/net");
        // Resolver files the system keeps, in order of preference: what an
        // orphaned file of ours becomes when no original is known.
        QStringList systemResolvers{QStringLiteral("/run/systemd/resolve/stub-resolv.conf"),
                                    QStringLiteral("/run/systemd/resolve/resolv.conf"),
                                    QStringLiteral("/run/NetworkManager/resolv.conf"),
                                    QStringLiteral("/run/resolvconf/resolv.conf")};
    };

    ResolvConfFile() : ResolvConfFile(Paths{}) {}
    explicit ResolvConfFile(Paths paths);

    // Writes the servers and search domains; the first write keeps the original.
    std::optional<Error> write(const QStringList &servers, const QStringList &searchDomains);
    // Puts the original back when the file is still ours (a file of ours
    // without one becomes the last original, else the system's resolver
    // settings); drops a backup that someone else's newer file has made
    // stale. Nothing to do is no error.
    std::optional<Error> restore();
    // The text written for these servers and domains.
    static QByteArray contents(const QStringList &servers, const QStringList &searchDomains);
    // The values come from a server: only address literals (in their usual
    // form) and plain names are used.
    static QStringList addressesOf(const QStringList &servers);
    static QStringList plainNamesOf(const QStringList &domains);

private:
    // The backup of this resolv.conf, and the last original put back.
    QString backupPath() const;
    QString lastOriginalPath() const;
    // Names this resolv.conf among others (a file mounted over it has its own).
    QString fileKey() const;
    bool inNamespaceOfItsOwn() const;
    std::optional<Error> putBack(const QString &kept);
    std::optional<Error> replaceOrphan();
    bool currentIsOurs() const;
    std::optional<Error> keepOriginal();
    std::optional<Error> replace(const QByteArray &content, const QString &linkTarget, int mode);

    Paths paths_;
};

} // namespace vorlan::resolvconf
