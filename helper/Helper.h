#pragma once
// The helper process: accepts clients on its socket after the caller check
// (run off the main thread by the gate), keeps the accepted connections in
// order, answers their requests through the dispatcher, and quits within a
// step of the loop after the last client has gone (or a caller was refused
// and none is left) and no command or check is running.
#include "helper/CallerCheck.h"
#include "helper/CallerGate.h"
#include "helper/CommandDispatcher.h"
#include "helper/ToolRunner.h"
#include "helper/UnixListener.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

class QLocalSocket;

namespace vorlan::helper {

class ClientConnection;

struct HelperSettings {
    DispatcherSettings dispatcher;
    QString signerKeyPath = QString::fromLatin1(kDefaultSignerKeyPath);
    QString selfExecutable = QStringLiteral("/proc/self/exe");
    std::chrono::milliseconds shouldQuitCheckInterval{1000};
    std::chrono::milliseconds toolTimeout{30000};
};

class Helper : public QObject {
    Q_OBJECT
public:
    explicit Helper(HelperSettings settings, QObject *parent = nullptr);
    ~Helper() override;

    // Listens on a path (mode so that any local user may connect; the caller
    // check decides) or on a descriptor that is already listening.
    Status listen(const QString &socketPath);
    Status listenOnDescriptor(int fd);

    // Starts the one-second steps; `quit` is emitted at the step that finds
    // `shouldQuit` set, no client left and no command running.
    void run();

    bool shouldQuit() const { return shouldQuit_; }
    qsizetype connectionCount() const { return static_cast<qsizetype>(connections_.size()); }

    // The log interface of the last accepted client, or nothing.
    std::shared_ptr<ClientProxy> lastClientProxy() const;
    void removeConnection(ClientConnection *connection);

signals:
    void quit();

private:
    void accept(int fd);
    void checked(int fd, const Result<bool> &valid, const CallerTraits &traits);
    void step();

    HelperSettings settings_;
    CallerCheck callerCheck_;
    ToolRunner runner_;
    CommandDispatcher dispatcher_;
    UnixListener listener_;
    std::vector<std::unique_ptr<ClientConnection>> connections_;
    QTimer stepTimer_;
    bool shouldQuit_ = false;
    // Last: destroyed first, waiting for checks still running.
    CallerGate gate_;
};

} // namespace vorlan::helper
