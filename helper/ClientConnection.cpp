/*
 * Serves one accepted client: socket bytes are gathered into frames, requests go to the
 * dispatcher, and replies return under the request's id. The constructor connects no signals, so
 * nothing is read until start is called. A disconnect, a socket error or an unreadable stream ends
 * in invalidate, which notifies the owner once.
 */
#include "helper/ClientConnection.h"

#include "helper/CommandCodec.h"
#include "helper/CommandDispatcher.h"

#include <QLocalSocket>

namespace vorlan::helper {
namespace {

// Writes to the socket while it lasts; a proxy kept past its connection
// sends nothing.
class SocketProxy : public ClientProxy {
public:
    explicit SocketProxy(QLocalSocket *socket) : socket_(socket) {}
    void logWithStdOut(const QString &line) override { send(platform::ServiceFrameKind::LogStdOut, line); }
    void logWithStdErr(const QString &line) override { send(platform::ServiceFrameKind::LogStdErr, line); }

private:
    void send(platform::ServiceFrameKind kind, const QString &line) {
        if (socket_ && socket_->state() == QLocalSocket::ConnectedState)
            socket_->write(platform::encodeServiceFrame({kind, 0, {}, line.toUtf8()}));
    }
    // Turns null when the socket is destroyed, since the shared proxy may outlive the connection
    // that owns the socket.
    QPointer<QLocalSocket> socket_;
};

} // namespace

ClientConnection::ClientConnection(std::unique_ptr<QLocalSocket> socket, uid_t peerUid, QString dnsRefusal,
                                   CommandDispatcher &dispatcher,
                                   std::function<void(ClientConnection *)> onInvalidated)
    : socket_(std::move(socket)), peerUid_(peerUid), dnsRefusal_(std::move(dnsRefusal)), dispatcher_(dispatcher),
      onInvalidated_(std::move(onInvalidated)), proxy_(std::make_shared<SocketProxy>(socket_.get())) {}

ClientConnection::~ClientConnection() {
    if (socket_) {
        // Disconnected first, because abort can emit disconnected and would call invalidate during
        // destruction.
        socket_->disconnect(this);
        socket_->abort();
    }
}

void ClientConnection::start() {
    connect(socket_.get(), &QLocalSocket::readyRead, this, &ClientConnection::readFrames);
    connect(socket_.get(), &QLocalSocket::disconnected, this, &ClientConnection::invalidate);
    connect(socket_.get(), &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::SocketTimeoutError) invalidate();
    });
    // Bytes that arrived before the connects above have already had their readyRead, and would
    // otherwise sit until more came.
    if (socket_->bytesAvailable() > 0) readFrames();
}

void ClientConnection::readFrames() {
    if (invalidated_) return;
    reader_.append(socket_->readAll());
    while (true) {
        auto next = reader_.next();
        if (!next) {
            // The stream is out of step: nothing more can be read from it.
            socket_->abort();
            invalidate();
            return;
        }
        // No complete frame yet: the partial bytes stay in reader_ for the next readyRead. Two
        // frames arriving together are both handled by this loop.
        if (!next.value()) return;
        const platform::ServiceFrame frame = *next.value();
        if (frame.kind != platform::ServiceFrameKind::Request) continue;
        // The reply callback captures this guarded pointer and the id instead of the connection,
        // so a late reply is dropped once the socket is gone.
        QPointer<QLocalSocket> socket(socket_.get());
        const quint32 id = frame.requestId;
        dispatcher_.connectWithPaths(
            frame.pathsData, frame.payload,
            [socket, id](const QVariant &value) {
                if (socket && socket->state() == QLocalSocket::ConnectedState)
                    socket->write(platform::encodeServiceFrame(
                        {platform::ServiceFrameKind::Reply, id, {}, encodeReply(value)}));
            },
            peerUid_, this, dnsRefusal_);
    }
}

void ClientConnection::invalidate() {
    if (invalidated_) return;
    // Set before the callback, so a nested or second call returns at once.
    invalidated_ = true;
    if (onInvalidated_) onInvalidated_(this);
}

} // namespace vorlan::helper
