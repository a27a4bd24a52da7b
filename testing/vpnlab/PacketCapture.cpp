/*
 * Runs tcpdump as a child process inside a network namespace and turns its capture file back into
 * text lines. start() waits in two stages, first for tcpdump's own announcement and then for a
 * real packet in the file. stop() ends the child, and read() runs a second tcpdump over the path
 * that start() kept.
 */
#include "testing/vpnlab/PacketCapture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace vorlan::testing {

PacketCapture::~PacketCapture() {
    stop();
}

QString PacketCapture::start(const QString &ns, const QString &device, const QString &path,
                             const QString &probe, std::chrono::seconds limit) {
    path_ = path;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("ip"), {"netns", "exec", ns, "timeout", QString::number(limit.count()), "tcpdump",
                                          "-n", "-U", "--immediate-mode", "-i", device, "-w", path});
    if (!process_.waitForStarted(3000)) return QStringLiteral("tcpdump does not start");
    QByteArray output;
    QDeadlineTimer deadline(10000);
    while (!output.contains("listening on") && !deadline.hasExpired() &&
           process_.state() == QProcess::Running) {
        process_.waitForReadyRead(100);
        output += process_.readAll();
    }
    if (!output.contains("listening on")) return QString::fromUtf8(output);
    // The capture may start a moment after it says so.
    QDeadlineTimer probing(10000);
    // A pcap file opens with a 24-byte header, so a size of 24 or less means that no packet is
    // stored yet. -U writes each packet out at once, which lets one captured ping push the size
    // past that.
    while (QFileInfo(path).size() <= 24 && !probing.hasExpired()) {
        QProcess ping;
        ping.start(QStringLiteral("ip"),
                   {"netns", "exec", ns, "ping", "-n", "-q", "-c", "1", "-W", "1", probe});
        ping.waitForFinished(3000);
        QThread::msleep(100);
    }
    return QFileInfo(path).size() > 24 ? QString() : QStringLiteral("the capture does not start");
}

void PacketCapture::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    // ip netns exec has become timeout by now, and timeout passes SIGTERM on to tcpdump, which
    // then closes its file in good order.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

QStringList PacketCapture::read(const QString &filter) const {
    QProcess reader;
    QStringList args = {"-n", "-r", path_};
    if (!filter.isEmpty()) args << filter;
    reader.start(QStringLiteral("tcpdump"), args);
    reader.waitForFinished(10000);
    QStringList lines;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) lines << QString::fromUtf8(line);
    return lines;
}

} // namespace vorlan::testing
