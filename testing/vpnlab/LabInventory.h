#pragma once
// An inventory service whose "DE" data centres are the OpenVPN lab's servers.
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/VpnLab.h"

#include <QFile>

namespace vorlan::testing {

// The PEM block of a key file (openvpn writes comment lines before it).
inline QString pemBlock(const QByteArray &file) {
    const qsizetype begin = file.indexOf("-----BEGIN");
    return begin < 0 ? QString() : QString::fromLatin1(file.mid(begin));
}

// Points the inventory's "DE" data centres at the lab's server address and
// gives the lab's authority, certificate name and control-channel keys
// (tls-crypt for every server, tls-auth for one on labTlsAuthUdpPort when
// set); the ports stay the options' own. False when the lab's authority
// cannot be read.
inline bool listLabServers(InventoryOptions &options, const VpnLab &lab) {
    QFile ca(lab.workDir() + QStringLiteral("/ca.crt"));
    if (!ca.open(QIODevice::ReadOnly)) return false;
    options.caPem = QString::fromLatin1(ca.readAll());
    options.tlsCryptKey = pemBlock(lab.tlsCryptKey());
    options.tlsAuthKey = pemBlock(lab.tlsAuthKey());
    options.verifyX509Name = QStringLiteral("vorlan-lab-server");
    options.labCountry = QStringLiteral("DE");
    options.labAddress = QString::fromLatin1(VpnLab::kServerWanAddress);
    return true;
}

} // namespace vorlan::testing
