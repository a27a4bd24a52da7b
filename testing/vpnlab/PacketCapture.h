#pragma once
// tcpdump on one device of a namespace, written to a file and read back with
// a filter. Every wait is bounded.
#include <QProcess>
#include <chrono>
#include <QString>
#include <QStringList>

namespace vorlan::testing {

// tcpdump on one device of a namespace, into a file; bounded (`limit`, 120 s
// unless told) and stopped by the destructor.
class PacketCapture {
public:
    PacketCapture() = default;
    ~PacketCapture();
    PacketCapture(const PacketCapture &) = delete;
    PacketCapture &operator=(const PacketCapture &) = delete;

    // Returns once packets are being written: it pings `probe` from `ns` until
    // the file grows. An error text on failure, empty on success.
    QString start(const QString &ns, const QString &device, const QString &path, const QString &probe,
                  std::chrono::seconds limit = std::chrono::seconds(120));
    void stop();
    // tcpdump's lines for the captured packets that match `filter`.
    QStringList read(const QString &filter = {}) const;

private:
    QProcess process_;
    QString path_;
};

} // namespace vorlan::testing
