#include "tunnel/bench/IperfRun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace vorlan::tunnel::bench {

double iperf(const testing::VpnLab &lab, const QString &address, int seconds, bool reverse) {
    QProcess server;
    server.start(QStringLiteral("ip"),
                 {"netns", "exec", lab.serverNamespace(), "iperf3", "-s", "-1", "-B", address, "-p", "5298"});
    server.waitForStarted(3000);
    QStringList client = {"iperf3", "-c", address, "-p", "5298", "-t", QString::number(seconds), "-J"};
    if (reverse) client << "-R";
    testing::LabCommandResult run;
    QJsonObject result;
    // On a busy machine the server may not listen yet: iperf3 then ends with "unable to connect"
    // in its JSON (and exit status 0), and is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QThread::msleep(100);
        run = lab.runIn(lab.clientNamespace(), client, std::chrono::seconds(seconds + 15));
        result = QJsonDocument::fromJson(run.output.mid(run.output.indexOf('{'))).object();
        if (run.ok() && !result[QStringLiteral("error")].toString().startsWith(QLatin1String("unable to connect")))
            break;
    }
    server.kill();
    server.waitForFinished(2000);
    const double bits = result[QStringLiteral("end")][QStringLiteral("sum_received")][QStringLiteral("bits_per_second")]
                            .toDouble(-1);
    // A failed round says why, so that it can be told apart from a slow one.
    if (!run.ok() || bits <= 0)
        std::fprintf(stderr, "iperf3 %s: exit %d, %s\n", reverse ? "down" : "up", run.exitCode,
                     result.contains(QStringLiteral("error"))
                         ? qPrintable(result[QStringLiteral("error")].toString())
                         : run.output.right(300).constData());
    return run.ok() && bits > 0 ? bits / 1e6 : -1;
}

double median(std::vector<double> values) {
    std::erase_if(values, [](double v) { return v <= 0; }); // failed rounds
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// min/median/max of the rounds' ratios a[i] / b[i] (rounds where both ran).
void printRatios(const char *what, const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] > 0 && b[i] > 0) ratios.push_back(a[i] / b[i]);
    std::sort(ratios.begin(), ratios.end());
    if (ratios.empty()) {
        std::printf("%s: no complete round\n", what);
        return;
    }
    std::printf("%s: min %.3f median %.3f max %.3f\n", what, ratios.front(), ratios[ratios.size() / 2],
                ratios.back());
}

} // namespace vorlan::tunnel::bench
