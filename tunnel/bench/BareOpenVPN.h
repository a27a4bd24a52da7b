#pragma once

#include "testing/vpnlab/VpnLab.h"

#include <QProcess>
#include <QString>
#include <chrono>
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

private:
    const testing::VpnLab &lab_;
    QString profilePath_;
    QString authPath_;
    QProcess openvpn_;
    std::vector<std::pair<double, QByteArray>> lines_; // arrival time, line
};

// Waits until no tun device is left in the lab's client namespace.
void waitForNoTun(const testing::VpnLab &lab);

} // namespace vorlan::tunnel::bench
