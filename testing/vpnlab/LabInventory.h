#pragma once
// An inventory service whose "DE" data centres are the OpenVPN lab's servers.
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/VpnLab.h"

#include <QFile>

namespace vorlan::testing {

// Points the inventory's "DE" data centres at the lab's server address and
// gives the lab's authority and certificate name for the servers; the ports
// stay the options' own. False when the lab's authority cannot be read.
inline bool listLabServers(InventoryOptions &options, const VpnLab &lab) {
    QFile ca(lab.workDir() + QStringLiteral("/ca.crt"));
    if (!ca.open(QIODevice::ReadOnly)) return false;
    options.caPem = QString::fromLatin1(ca.readAll());
    options.verifyX509Name = QStringLiteral("vorlan-lab-server");
    options.labCountry = QStringLiteral("DE");
    options.labAddress = QString::fromLatin1(VpnLab::kServerWanAddress);
    return true;
}

} // namespace vorlan::testing
