#pragma once
// The DNS servers of an ordinary user's tunnel, which that user's programs
// cannot put in place themselves: systemd-resolved asks its own authority of
// a caller that is not root (a capability is not enough), and /etc/resolv.conf
// is root's. Set for the client that asks (the tunnel program) and taken back
// when it asks or when its connection ends (a tunnel that crashed closes it):
// through systemd-resolved where it serves /etc/resolv.conf (the tunnel's
// link gets the servers and "~.", so every name is looked up there), else
// written into /etc/resolv.conf and put back byte for byte. One client's
// DNS at a time; another user's request while it is in place is refused.
#include "resolvconf/ResolvConfFile.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace vorlan::helper {

class ToolRunner;

struct DnsSettings {
    resolvconf::ResolvConfFile::Paths resolvConf = [] {
        resolvconf::ResolvConfFile::Paths paths;
        paths.backupDir = QStringLiteral("/var/lib/com.vorlan.vpn.mac.helpertool/resolv");
        return paths;
    }();
    QString resolvectlPath = QStringLiteral("/usr/bin/resolvectl");
    QString interfaces = QStringLiteral("/sys/class/net");
};

class DnsKeeper {
public:
    // 0: in place; 1: not (the note says why); or a kReply… value.
    using Done = std::function<void(int status, const QString &note)>;

    DnsKeeper(DnsSettings settings, ToolRunner &runner);

    void set(const void *client, uid_t caller, const QString &device, const QStringList &servers,
             const QStringList &domains, Done done);
    // A client no helper knows (this helper started after the one that set
    // them ended) takes back what is the tunnel's: resolv.conf when it is
    // ours, else the settings of `device`, a tunnel's link.
    void revert(const void *client, const QString &device, Done done);
    void clientGone(const void *client);

private:
    struct Owner {
        const void *client = nullptr;
        uid_t uid = 0;
        QString device;
        bool resolved = false;
    };
    bool resolvedServesResolvConf() const;
    // Only a tunnel's link gets servers: never the local network's own.
    bool isTunnelLink(const QString &device) const;
    void takeBack(Done done);
    // Runs the commands one after the other; stops at the first failure.
    void runResolvectl(QList<QStringList> commands, Done done);

    DnsSettings settings_;
    ToolRunner &runner_;
    std::optional<Owner> owner_;
};

} // namespace vorlan::helper
