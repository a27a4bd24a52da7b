#pragma once

#include "testing/vpnlab/VpnLab.h"

#include <QProcess>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace vorlan::tunnel::bench {

// A plain openvpn client with a lab profile in the lab's client namespace: the
// reference the tunnel program is measured against.
class BareOpenVPN {
public:
    BareOpenVPN(const testing::VpnLab &lab, const QByteArray &profile, const QString &user,
                const QString &password);
    ~BareOpenVPN(); // stops it and waits for its tun device to go

    // Milliseconds from the start to "Initialization Sequence Completed", or -1.
    double start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Milliseconds from the start to the first output line containing `text`, or -1.
    double lineTime(const QByteArray &text) const;
    qint64 pid() const { return openvpn_.processId(); }

private:
    const testing::VpnLab &lab_;
    QString profilePath_;
    QString authPath_;
    QProcess openvpn_;
    std::vector<std::pair<double, QByteArray>> lines_; // arrival time, line
};

// CPU seconds (user and system) a process has used so far; -1 when it is gone.
double processCpuSeconds(qint64 pid);
// The same with those of its children and theirs.
double processTreeCpuSeconds(qint64 pid);

// Bytes the lab client's tun device has sent so far, or -1.
qint64 tunSentBytes(const testing::VpnLab &lab);

// Starts `rounds` lab servers behind the scramble relay program and returns
// their client profiles with the scramble line; nothing (told on standard
// error) if one fails. One server per round, as the server's relay keeps one
// socket towards openvpn and a client that comes back over it meets its old
// session.
std::optional<std::vector<QByteArray>> startScrambledServers(testing::VpnLab &lab, const QString &relayProgram,
                                                             int rounds);

// Waits until no tun device is left in the lab's client namespace.
void waitForNoTun(const testing::VpnLab &lab);

} // namespace vorlan::tunnel::bench
