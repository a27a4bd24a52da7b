/*
 * Runs a plain openvpn client in the lab's client namespace and times it by its own output, with
 * helpers that read CPU time and sent bytes and start the scrambled servers. The constructor
 * writes the profile and credentials, start() launches the client and stamps each line until the
 * connection is up, and lineTime() then searches those stamps. The destructor stops the client and
 * waits for its tun device to go, so that the next run finds a free namespace.
 */
#include "tunnel/bench/BareOpenVPN.h"

#include "testing/TestSupport.h"
#include "tunnel/ManagementProtocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vorlan::tunnel::bench {

namespace {
bool writePrivate(const QString &path, const QByteArray &content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Narrowed before the content is written, as one of these files holds a password.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(content) == content.size();
}
} // namespace

// The file names are fixed within the lab's work directory, so a second client in the same lab
// would overwrite the first one's files: use one at a time.
BareOpenVPN::BareOpenVPN(const testing::VpnLab &lab, const QByteArray &profile, const QString &user,
                         const QString &password)
    : lab_(lab), profilePath_(lab.workDir() + "/bare-client.ovpn"), authPath_(lab.workDir() + "/bare-auth") {
    writePrivate(profilePath_, profile);
    writePrivate(authPath_, user.toUtf8() + '\n' + password.toUtf8() + '\n');
    openvpn_.setProcessChannelMode(QProcess::MergedChannels);
}

BareOpenVPN::~BareOpenVPN() {
    if (openvpn_.state() != QProcess::NotRunning) {
        // Asked to end first, so openvpn can take its device down itself; it is killed only after
        // five seconds.
        openvpn_.terminate();
        if (!openvpn_.waitForFinished(5000)) openvpn_.kill();
        openvpn_.waitForFinished(1000);
    }
    waitForNoTun(lab_);
}

double BareOpenVPN::start(std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // `ip netns exec` replaces itself with the command, so pid() and terminate() refer to openvpn
    // and not to a wrapper.
    openvpn_.start(QStringLiteral("ip"),
                   {"netns", "exec", lab_.clientNamespace(), "openvpn", "--config", profilePath_,
                    "--auth-user-pass", authPath_, "--disable-dco", "--verb",
                    // the level the tunnel program runs its openvpn at, so both log alike
                    QString::number(management::openvpnVerbosity(5))});
    QByteArray pending;
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired() && openvpn_.state() != QProcess::NotRunning) {
        openvpn_.waitForReadyRead(20);
        pending += openvpn_.readAll();
        // Taken once per read, so lines that arrive together share a time; with waits of up to 20
        // ms, a stamp tells when the line was read.
        const double now = clock.nsecsElapsed() / 1e6;
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines_.emplace_back(now, pending.left(end));
            pending.remove(0, end + 1);
            // Reading ends here, so lineTime() knows no later line. An exit or the deadline before
            // this gives -1.
            if (lines_.back().second.contains("Initialization Sequence Completed")) return now;
        }
    }
    return -1;
}

double BareOpenVPN::lineTime(const QByteArray &text) const {
    for (const auto &[time, line] : lines_)
        if (line.contains(text)) return time;
    return -1;
}

double processCpuSeconds(qint64 pid) {
    const QList<QByteArray> fields = testing::procStatFields(pid);
    if (fields.size() <= 13) return -1;
    // User and system time in clock ticks: 150 and 50 ticks at 100 per second give 2.0 seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double processTreeCpuSeconds(qint64 pid) {
    double seconds = processCpuSeconds(pid);
    if (seconds < 0) return -1;
    // A child that ended after it was listed reads as -1 and counts as zero: 1.5 for the parent,
    // 0.5 for one child and -1 for another give 2.0.
    for (const qint64 child : testing::childProcesses(pid))
        seconds += std::max(0.0, processTreeCpuSeconds(child));
    return seconds;
}

qint64 tunSentBytes(const testing::VpnLab &lab) {
    // /proc/net/dev: "  tun0: rx_bytes rx_packets … (8 receive fields) tx_bytes …"
    for (const QByteArray &line : lab.runIn(lab.clientNamespace(), {"cat", "/proc/net/dev"}).output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Index 0 is the name, 1 to 8 are the receive fields, so 9 is tx_bytes. The first tun
        // device found is the one reported.
        if (fields.size() > 9 && fields[0].startsWith("tun")) return fields[9].toLongLong();
    }
    return -1;
}

void waitForNoTun(const testing::VpnLab &lab) {
    // Gives up silently after five seconds, so a device may still be there on return.
    QDeadlineTimer deadline(5000);
    while (lab.runIn(lab.clientNamespace(), {"ip", "link", "show", "type", "tun"}).output.contains("tun") &&
           !deadline.hasExpired())
        QThread::msleep(20);
}

std::optional<std::vector<QByteArray>> startScrambledServers(testing::VpnLab &lab, const QString &relayProgram,
                                                             int rounds) {
    const QString key = QStringLiteral("KEYvorlan");
    std::vector<QByteArray> profiles;
    for (int round = 0; round < rounds; ++round) {
        // Ports and subnet move with the round so the servers can run side by side: round 2 gets
        // port 1302, subnet 10.112.0 and relay port 2302.
        const testing::VpnLabServer server{quint16(1300 + round), QStringLiteral("10.%1.0").arg(110 + round), false};
        testing::VpnLabTransport relayed;
        relayed.relayProgram = relayProgram;
        relayed.relayPort = quint16(2300 + round);
        relayed.scramble = {QStringLiteral("obfuscate"), key};
        // One failure drops the profiles collected so far; the servers already started are not
        // stopped here.
        if (const Status started = lab.startServer(server, relayed); !started) {
            std::fprintf(stderr, "scrambled server: %s\n", qPrintable(started.error().message));
            return std::nullopt;
        }
        // The client's scramble line must carry the same method and key as the relay was given
        // above.
        profiles.push_back(lab.clientProfile(server, relayed) + "scramble obfuscate " + key.toUtf8() + "\n");
    }
    return profiles;
}

} // namespace vorlan::tunnel::bench
