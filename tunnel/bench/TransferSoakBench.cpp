// A long iperf3 upload through the tunnel program, sampling the program's CPU
// time and resident memory (and openvpn's beside it) every few seconds: both
// must stay flat however long the transfer runs. Prints each interval and the
// last interval's figures over the first's.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>

using namespace vorlan;
using namespace std::chrono_literals;

namespace {

// Measures what a tunnel costs by reading both processes' counters before and after each interval
// and printing the differences. main builds a lab, starts the tunnel program inside the client
// namespace, finds openvpn as its child, then runs iperf3 between the two namespaces while the
// loop samples. Every row depends on the readings kept from the row before, so these are replaced
// together at the end of a pass. The lab's account and the start message share the constants
// below.
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

// Holds either a reading or a rate: in the rates list cpuSeconds carries percent of one core, not
// seconds. -1 stands for a figure that was not read.
struct Sample {
    double cpuSeconds = -1;
    double rssMiB = -1;
};

Sample sample(qint64 pid) {
    Sample s;
    s.cpuSeconds = tunnel::bench::processCpuSeconds(pid);
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // The kernel gives VmRSS in kB: "VmRSS: 51200 kB" becomes 51200 / 1024 = 50 MiB. For a process
    // that is gone the file does not open and rssMiB stays -1.
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) s.rssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return s;
}

qint64 childOf(qint64 pid) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> ids = children.readAll().trimmed().split(' ');
    // Splitting an empty text still gives one empty entry, hence the second test. With several
    // children the first listed is taken.
    return ids.isEmpty() || ids.first().isEmpty() ? -1 : ids.first().toLongLong();
}

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [SECONDS] [INTERVAL]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    // atoi gives 0 for text that is no number, which the lower bound turns into 2 seconds.
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 300;
    const int interval = argc > 3 ? std::max(1, atoi(argv[3])) : 10;
    if (const QString why = testing::VpnLab::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    auto lab = testing::VpnLab::create({{kUser, kPassword}});
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error().message));
        return 1;
    }
    const testing::VpnLabServer server;
    if (Status started = lab.value()->startServer(server); !started) {
        std::fprintf(stderr, "server: %s\n", qPrintable(started.error().message));
        return 1;
    }
    tunnel::testing::TunnelProcess tunnel;
    if (!tunnel.start(lab.value()->clientNamespace(), program)) return 1;
    tunnel.send(tunnel::testing::startMessage(lab.value()->clientProfile(server), kUser, kPassword, 20));
    const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
    // The reply also comes for a start that failed, then with an error in it.
    if (!done || done->contains(QStringLiteral("error"))) {
        std::fprintf(stderr, "no connection\n%s\n", qPrintable(tunnel.allLogs().right(2000)));
        return 1;
    }
    const qint64 pid = tunnel.pid();
    const qint64 openvpn = childOf(pid);

    QProcess iperfServer, iperfClient;
    // "-1" lets the server end after one client. Binding to the tunnel address keeps the test on
    // the tunnel.
    iperfServer.start(QStringLiteral("ip"), {"netns", "exec", lab.value()->serverNamespace(), "iperf3", "-s", "-1",
                                             "-B", server.tunnelAddress(), "-p", "5299"});
    iperfServer.waitForStarted(3000);
    // waitForStarted only tells that ip runs, not that iperf3 listens yet.
    QThread::msleep(300);
    iperfClient.setProcessChannelMode(QProcess::MergedChannels);
    // "-i 0" leaves out iperf3's periodic reports, as the rows here take their place.
    iperfClient.start(QStringLiteral("ip"), {"netns", "exec", lab.value()->clientNamespace(), "iperf3", "-c",
                                             server.tunnelAddress(), "-p", "5299", "-t", QString::number(seconds),
                                             "-i", "0"});
    iperfClient.waitForStarted(3000);

    std::printf("upload of %d s, sampled every %d s: tunnel program pid %lld, openvpn pid %lld\n", seconds, interval,
                pid, openvpn);
    std::printf("%6s %10s %14s %10s %14s %10s %16s %6s\n", "t/s", "Mbit/s", "program CPU %", "RSS MiB",
                "openvpn CPU %", "RSS MiB", "both CPU s/Gbit", "load");
    QElapsedTimer clock;
    clock.start();
    Sample lastProgram = sample(pid), lastOpenvpn = sample(openvpn);
    double lastTime = 0;
    qint64 lastSent = tunnel::bench::tunSentBytes(*lab.value());
    std::vector<std::pair<Sample, Sample>> rates; // CPU share per interval, RSS at its end
    // The 20 seconds of grace end the loop even if the client hangs.
    while (iperfClient.state() != QProcess::NotRunning && clock.elapsed() < (seconds + 20) * 1000LL) {
        // Serves as the interval's sleep, but returns early when the client ends, so the span is
        // measured and not assumed.
        iperfClient.waitForFinished(interval * 1000);
        const double now = clock.elapsed() / 1000.0;
        const Sample p = sample(pid), o = sample(openvpn);
        const double span = now - lastTime;
        // A tail this short would give meaningless rates, and a span near zero would blow up the
        // divisions below.
        if (span < 0.5) break;
        // 4 CPU seconds over a 10 s span give 40 %; several busy threads can pass 100 %.
        const Sample pRate{100 * (p.cpuSeconds - lastProgram.cpuSeconds) / span, p.rssMiB};
        const Sample oRate{100 * (o.cpuSeconds - lastOpenvpn.cpuSeconds) / span, o.rssMiB};
        // CPU is divided by what the window carried: a slower window then costs no less per bit.
        const qint64 sent = tunnel::bench::tunSentBytes(*lab.value());
        // 1.25e9 bytes in 10 s are 1000 Mbit/s. A failed count on either side gives -1.
        const double mbits = sent >= 0 && lastSent >= 0 ? (sent - lastSent) * 8 / 1e6 / span : -1;
        // mbits * span / 1000 is the window's Gbit: 1000 Mbit/s for 10 s is 10 Gbit, so 5 CPU
        // seconds of both processes together cost 0.5 s/Gbit.
        const double cpuPerGbit =
            mbits > 0 ? (p.cpuSeconds - lastProgram.cpuSeconds + o.cpuSeconds - lastOpenvpn.cpuSeconds) /
                            (mbits * span / 1000)
                      : -1;
        lastSent = sent;
        std::printf("%6.0f %10.1f %14.1f %10.1f %14.1f %10.1f %16.3f %6.2f\n", now, mbits, pRate.cpuSeconds,
                    pRate.rssMiB, oRate.cpuSeconds, oRate.rssMiB, cpuPerGbit, loadAverage());
        std::fflush(stdout);
        rates.push_back({pRate, oRate});
        lastProgram = p;
        lastOpenvpn = o;
        lastTime = now;
    }
    const QByteArray result = iperfClient.readAll();
    const int summary = result.lastIndexOf("sender");
    // Cuts out the whole line up to the end of "sender": the start is one past the newline, so
    // adding 5 covers the word's six letters.
    if (summary > 0) std::printf("iperf3: %s\n", result.mid(result.lastIndexOf('\n', summary) + 1,
                                                        summary - result.lastIndexOf('\n', summary) + 5).trimmed().constData());
    iperfServer.kill();
    iperfServer.waitForFinished(2000);
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(5s);
    tunnel::bench::waitForNoTun(*lab.value());
    // The last full interval against the first (the last may be cut short).
    if (rates.size() >= 3) {
        const auto &first = rates.front();
        // With three rows this is the second one.
        const auto &last = rates[rates.size() - 2];
        // 0.00 means the first interval had no usable figure, not that the cost fell to nothing.
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("last / first interval: program CPU %.2f, RSS %.2f; openvpn CPU %.2f, RSS %.2f\n",
                    ratio(last.first.cpuSeconds, first.first.cpuSeconds), ratio(last.first.rssMiB, first.first.rssMiB),
                    ratio(last.second.cpuSeconds, first.second.cpuSeconds),
                    ratio(last.second.rssMiB, first.second.rssMiB));
    }
    // Success only means that at least one interval was measured; the ratios are left to the
    // reader to judge.
    return rates.empty() ? 1 : 0;
}
