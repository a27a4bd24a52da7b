/*
 * Builds the argument lists and configuration text that drive a kernel WireGuard device, runs
 * them, and turns the dump back into a PeerStatus. The device has to be added before setconf or
 * dump can name it. The text from setconfText is meant as the input of setConfigCommand, and the
 * output of dumpCommand goes to parseDump.
 */
#include "tunnel/wireguard/WireGuardTools.h"

#include "tunnel/NetlinkCommandRunner.h"

namespace vorlan::tunnel::wireguard {

ProcessToolRunner::ProcessToolRunner(int timeoutMs)
    : timeoutMs_(timeoutMs),
      withoutInput_(std::make_shared<NetlinkCommandRunner>(std::make_shared<ProcessCommandRunner>(timeoutMs))) {}

CommandResult ProcessToolRunner::run(const QStringList &argv, const QByteArray &input) {
    // Empty input counts as no input, so only a command with bytes to feed starts through
    // runProcess here; both paths get the same timeout.
    return input.isEmpty() ? withoutInput_->run(argv) : runProcess(argv, timeoutMs_, input);
}

QStringList addDeviceCommand(const QString &device) {
    return {QStringLiteral("ip"),
            QStringLiteral("link"),
            QStringLiteral("add"),
            QStringLiteral("dev"),
            device,
            QStringLiteral("type"),
            QStringLiteral("wireguard")};
}

QStringList deleteDeviceCommand(const QString &device) {
    return {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dev"),
            device};
}

QStringList setConfigCommand(const QString &wg, const QString &device) {
    return {wg, QStringLiteral("setconf"), device, QStringLiteral("/dev/stdin")};
}

QStringList dumpCommand(const QString &wg, const QString &device) {
    return {wg, QStringLiteral("show"), device, QStringLiteral("dump")};
}

// Reads endpointAddress and not endpointHost, so a host name must go through resolveEndpoint
// first. The result holds the private key in base64: keep it out of logs.
QByteArray setconfText(const WireGuardConfig &config, quint32 firewallMark) {
    // A colon marks an IPv6 literal, which needs brackets to keep the port apart: 2001:db8::1 with
    // port 51820 gives [2001:db8::1]:51820.
    const bool v6 = config.endpointAddress.contains(QLatin1Char(':'));
    const QByteArray host = config.endpointAddress.toLatin1();
    QByteArrayList allowed;
    for (const IPRoute &route : config.allowedIPs)
        allowed << route.destination.toLatin1() + '/' + QByteArray::number(route.prefixLength);
    return "[Interface]\nPrivateKey = " + config.privateKey.toBase64() +
           (config.listenPort ? "\nListenPort = " + QByteArray::number(config.listenPort) : QByteArray()) +
           "\nFwMark = " + QByteArray::number(firewallMark) +
           "\n\n[Peer]\nPublicKey = " + config.peerPublicKey.toBase64() +
           (config.presharedKey.isEmpty() ? QByteArray()
                                          : "\nPresharedKey = " + config.presharedKey.toBase64()) +
           "\nEndpoint = " + (v6 ? '[' + host + ']' : host) + ':' + QByteArray::number(config.endpointPort) +
           "\nPersistentKeepalive = " + QByteArray::number(config.persistentKeepalive) +
           "\nAllowedIPs = " + allowed.join(", ") + '\n';
}

Result<PeerStatus> parseDump(const QByteArray &dump) {
    // Peer lines: public key, preshared key, endpoint, allowed IPs, latest
    // handshake, bytes received, bytes sent, keepalive.
    const QByteArrayList lines = dump.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayList fields = lines[i].split('\t');
        // Also passes over the empty piece that split leaves after a final newline.
        if (fields.size() != 8) continue;
        bool handshakeOk = false, rxOk = false, txOk = false;
        PeerStatus status;
        status.lastHandshakeSeconds = fields[4].toLongLong(&handshakeOk);
        status.rxBytes = fields[5].toULongLong(&rxOk);
        status.txBytes = fields[6].toULongLong(&txOk);
        // A handshake time of 0 parses and is returned as success; a malformed figure ends the
        // search with the error below.
        if (handshakeOk && rxOk && txOk) return status;
        break;
    }
    return Error{QStringLiteral("WireGuardTools"), 0, QStringLiteral("wg show dump names no peer")};
}

} // namespace vorlan::tunnel::wireguard
