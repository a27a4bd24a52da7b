#pragma once
// The tunnel's DNS servers written into /etc/resolv.conf where no
// systemd-resolved runs. The original (file or symbolic link) is kept in a
// private folder under /run and put back when the tunnel withdraws its DNS,
// or at the next start after a crash. The file is replaced atomically (a
// rename beside it); where it is a mount point of its own (containers, bind
// mounts) it is rewritten in place, as rename cannot replace it there.
//
// A program in a network namespace of its own (`ip netns exec`, PID 1's is
// another) sees the host's resolv.conf unless one was mounted for it: it
// writes only one that is a mount point, never the host's.
#include "platform/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::tunnel {

class ResolvConfFile {
public:
    struct Paths {
        QString resolvConf = QStringLiteral("/etc/resolv.conf");
        QString backupDir = QStringLiteral("/run/vorlan-tunnel");
        QString namedNamespaces = QStringLiteral("/run/netns"); // where ip(8) keeps its namespaces
    };

    ResolvConfFile() : ResolvConfFile(Paths{}) {}
    explicit ResolvConfFile(Paths paths);

    // Writes the servers and search domains; the first write keeps the original.
    std::optional<Error> write(const QStringList &servers, const QStringList &searchDomains);
    // Puts the original back when the file is still ours; drops a backup that
    // someone else's newer file has made stale. Nothing to do is no error.
    std::optional<Error> restore();
    // The text written for these servers and domains.
    static QByteArray contents(const QStringList &servers, const QStringList &searchDomains);

private:
    QString backupPath() const;
    bool inNamespaceOfItsOwn() const;
    bool currentIsOurs() const;
    std::optional<Error> keepOriginal();
    std::optional<Error> replace(const QByteArray &content, const QString &linkTarget, int mode);

    Paths paths_;
};

} // namespace vorlan::tunnel
