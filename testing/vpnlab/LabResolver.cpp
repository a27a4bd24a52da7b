/*
 * Runs dnsmasq as a child process and reads its query log from the merged output. Everything read
 * is appended to one buffer, which start searches for the startup line and queries searches later,
 * so nothing read while starting is lost.
 */
#include "testing/vpnlab/LabResolver.h"

#include <QDeadlineTimer>

namespace vorlan::testing {

LabResolver::~LabResolver() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(1000);
}

bool LabResolver::start(const VpnLab &lab, const QString &addresses, const QString &answer,
                        const QStringList &more) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // With an empty configuration, no upstream servers and no hosts file, the answers come from
    // this command line alone.
    QStringList argv{QStringLiteral("netns"), QStringLiteral("exec"), lab.serverNamespace(), QStringLiteral("dnsmasq"),
                    QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"),
                    QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"), QStringLiteral("--pid-file"),
                    QStringLiteral("--log-facility=-"), QStringLiteral("--log-queries"),
                    QStringLiteral("--bind-interfaces"), QStringLiteral("--listen-address=") + addresses,
                    QStringLiteral("--address=/") + name_ + QLatin1Char('/') + answer};
    for (const QString &entry : more)
        argv << QStringLiteral("--address=/") + entry;
    process_.start(QStringLiteral("ip"), argv);
    if (!process_.waitForStarted(3000)) return false;
    QDeadlineTimer deadline(5000);
    // Waits in steps of at most 100 ms, so a dnsmasq that exits early ends the loop well before
    // the 5 s are over.
    while (!log_.contains("started") && !deadline.hasExpired() && process_.state() == QProcess::Running)
        if (process_.waitForReadyRead(100)) log_ += process_.readAll();
    return log_.contains("started");
}

QByteArray LabResolver::log() {
    process_.waitForReadyRead(200);
    log_ += process_.readAll();
    return log_;
}

QStringList LabResolver::queries() {
    // A line with "query[A] " and the name counts; one with "query[AAAA] " does not.
    return QString::fromUtf8(log()).split(QLatin1Char('\n')).filter(QStringLiteral("query[A] ") + name_);
}

} // namespace vorlan::testing
