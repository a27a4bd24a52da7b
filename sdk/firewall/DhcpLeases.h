#pragma once
// The DHCP servers this machine really uses, read from the leases of the
// DHCP clients a Debian desktop runs: NetworkManager's own client and
// systemd-networkd ("SERVER_ADDRESS="), dhclient ("option
// dhcp-server-identifier"). The kill switch lets renewals go to these only.
#include <QStringList>

namespace vorlan::sdk {

// The folders the leases are in, in the order they are read.
QStringList defaultLeaseFolders();

// The servers named by the leases in `folders` (IPv4 literals, the newest
// lease files first, no repeats, at most `limit`).
QStringList dhcpServersInUse(const QStringList &folders = defaultLeaseFolders(), qsizetype limit = 4);

} // namespace vorlan::sdk
