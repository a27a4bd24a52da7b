#pragma once
// The tunnel program run the way its client runs it: in a network namespace,
// with one end of a socket pair as its control channel. Every wait is bounded.
#include "tunnel/ControlProtocol.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QStringList>
#include <chrono>
#include <deque>
#include <optional>

namespace vorlan::tunnel::testing {

class TunnelProcess {
public:
    TunnelProcess() = default;
    ~TunnelProcess();
    TunnelProcess(const TunnelProcess &) = delete;
    TunnelProcess &operator=(const TunnelProcess &) = delete;

    // Starts `program` inside `ns` (or here when ns is empty).
    bool start(const QString &ns, const QString &program);
    bool send(const QJsonObject &message);
    // The next frame of `type`, waiting at most `timeout`.
    std::optional<QJsonObject> waitFor(const QString &type, std::chrono::milliseconds timeout);
    // Sends an app message and returns the reply text.
    std::optional<QString> appMessage(const QByteArray &json,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Log lines from the channel and the program's own output.
    QString allLogs();

public:
    // The program's own temporary folder (its TMPDIR).
    QString tempDir() const { return tmp_.path(); }

private:
    void pump();

    QTemporaryDir tmp_; // the program's TMPDIR, so its files are told apart from other runs'
    QProcess process_;
    int fd_ = -1;
    control::FrameDecoder decoder_;
    std::deque<QJsonObject> received_;
    QStringList logs_;
    QByteArray output_;
    int nextId_ = 1;
    QElapsedTimer clock_; // log lines carry the time since start
};

// A provider configuration as its client sends it.
QJsonObject startMessage(const QByteArray &profile, const QString &username, const QString &password,
                         int timeoutSeconds = 15);

} // namespace vorlan::tunnel::testing
