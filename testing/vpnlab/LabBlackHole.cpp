/*
 * Builds a path MTU black hole out of nftables rules and measures transfers across it. The
 * constructor puts one drop rule at each end of the lab's outer link, and the destructor takes
 * both away through the lab reference it kept, so the lab has to outlive the object. The transfer
 * function is independent of that state: it runs a one-shot iperf3 server and client over whatever
 * path the lab has.
 */
#include "testing/vpnlab/LabBlackHole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace vorlan::testing {

// The process id and a counter keep table names apart, between processes and between objects of
// one process. The rule compares the IPv4 total length, header included: with bytes = 1400, a
// 1400-byte packet passes and a 1401-byte one is dropped.
LabBlackHole::LabBlackHole(const VpnLab &lab, int bytes) : lab_(lab) {
    static std::atomic<int> made{0};
    table_ = QStringLiteral("vorlan_blackhole_%1_%2").arg(QCoreApplication::applicationPid()).arg(made++);
    const QString size = QString::number(bytes);
    for (const auto &[ns, veth] : {std::pair{lab.clientNamespace(), lab.clientVeth()},
                                   std::pair{lab.serverNamespace(), lab.serverVeth()}})
        for (const QStringList &argv :
             {QStringList{"ip", "link", "set", "dev", veth, "gso_max_segs", "1"},
              QStringList{"nft", "add", "table", "inet", table_},
              QStringList{"nft", "add", "chain", "inet", table_, "in", "{ type filter hook prerouting priority -300 ; }"},
              QStringList{"nft", "add", "rule", "inet", table_, "in", "iifname", veth, "ip", "length", ">", size,
                          "drop"}})
            if (!lab.runIn(ns, argv).ok()) {
                // A failure does not end the loop; ok_ stays false and the destructor still undoes
                // both ends.
                std::fprintf(stderr, "black hole: %s failed\n", qPrintable(argv.join(' ')));
                ok_ = false;
            }
}

LabBlackHole::~LabBlackHole() {
    for (const auto &[ns, veth] : {std::pair{lab_.clientNamespace(), lab_.clientVeth()},
                                   std::pair{lab_.serverNamespace(), lab_.serverVeth()}}) {
        lab_.runIn(ns, {"nft", "delete", "table", "inet", table_});
        lab_.runIn(ns, {"ip", "link", "set", "dev", veth, "gso_max_segs", "65535"});
    }
}

double timedTransfer(const VpnLab &lab, const QString &address, int megabytes, bool reverse,
                     std::chrono::seconds timeout) {
    QProcess server;
    server.start(QStringLiteral("ip"),
                 {"netns", "exec", lab.serverNamespace(), "iperf3", "-s", "-1", "-B", address, "-p", "5297"});
    server.waitForStarted(3000);
    QStringList client = {"iperf3", "-c", address, "-p", "5297", "-n", QStringLiteral("%1M").arg(megabytes),
                          "--connect-timeout", "3000"};
    if (reverse) client << "-R";
    LabCommandResult run;
    QElapsedTimer clock;
    // On a busy machine the server may not listen yet: tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QThread::msleep(100);
        // Restarted for each attempt, so the time covers the last client run alone, without the
        // waits before it.
        clock.start();
        run = lab.runIn(lab.clientNamespace(), client, timeout);
        if (!run.output.contains("unable to connect")) break;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    server.kill();
    server.waitForFinished(2000);
    // iperf3's M is 1048576 bytes, hence the factor: 100 megabytes in 10 s give 100 * 8 * 1.048576
    // / 10 = 83.9 Mbit/s.
    return run.ok() ? megabytes * 8 * 1.048576 / seconds : -1;
}

} // namespace vorlan::testing
