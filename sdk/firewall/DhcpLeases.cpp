/*
 * Collects DHCP server addresses by searching the text of lease files. The files are picked by
 * folder or name and ordered by modification time, and each one yields at most one address. A
 * missing folder or an unreadable file adds nothing, so the list can be empty.
 */
#include "sdk/firewall/DhcpLeases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <arpa/inet.h>

namespace vorlan::sdk {
namespace {

// A larger file is skipped whole, not read in part.
constexpr qint64 kMaxLeaseFile = 1024 * 1024;

// A dotted-quad IPv4 literal exactly, else nothing.
QString ipv4(const QString &text) {
    in_addr address{};
    char printed[INET_ADDRSTRLEN];
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1 ||
        !::inet_ntop(AF_INET, &address, printed, sizeof printed))
        return {};
    // Printing the parsed address back gives one spelling per address, which the duplicate check
    // relies on.
    return QString::fromLatin1(printed);
}

// The server a lease file names: its last lease's (dhclient appends each new one).
QString serverOf(const QString &path) {
    QFile file(path);
    if (file.size() > kMaxLeaseFile || !file.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression keyed(QStringLiteral(R"(^SERVER_ADDRESS=(\S+)\s*$)"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression dhclient(
        QStringLiteral(R"(^\s*option\s+dhcp-server-identifier\s+(\S+?)\s*;)"), QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(file.readAll());
    QString found;
    for (const auto *pattern : {&keyed, &dhclient})
        for (auto it = pattern->globalMatch(text); it.hasNext();)
            found = ipv4(it.next().captured(1));
    return found;
}

} // namespace

QStringList defaultLeaseFolders() {
    return {QStringLiteral("/var/lib/NetworkManager"), QStringLiteral("/run/systemd/netif/leases"),
            QStringLiteral("/var/lib/dhcp")};
}

QStringList dhcpServersInUse(const QStringList &folders, qsizetype limit) {
    QFileInfoList leases;
    // In a folder named "leases" every readable file counts, as systemd-networkd's leases have no
    // suffix; elsewhere the name must end in .lease or .leases.
    for (const QString &folder : folders)
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Readable))
            if (folder.endsWith(QLatin1String("/leases")) || entry.fileName().endsWith(QLatin1String(".lease")) ||
                entry.fileName().endsWith(QLatin1String(".leases")))
                leases << entry;
    // The newest first: the network the machine is on now.
    std::stable_sort(leases.begin(), leases.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    QStringList servers;
    for (const QFileInfo &lease : leases) {
        const QString server = serverOf(lease.filePath());
        if (!server.isEmpty() && !servers.contains(server)) servers << server;
        if (servers.size() >= limit) break;
    }
    return servers;
}

} // namespace vorlan::sdk
