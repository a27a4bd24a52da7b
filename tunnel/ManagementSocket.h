#pragma once
// openvpn's management connection on a plain Unix socket, with the parts of a
// local socket the adapter uses: signals on arrival and on the peer leaving,
// buffered writes, a bounded wait for data. Written on Qt Core alone, so the
// tunnel program does not load Qt Network (and its Kerberos, proxy and
// compression libraries) at every start.
#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace vorlan::tunnel {

class ManagementSocket : public QObject {
    Q_OBJECT
public:
    explicit ManagementSocket(QObject *parent = nullptr);
    ~ManagementSocket() override;

    // Takes a connected stream socket over (made non-blocking); false when `fd` is not usable.
    bool adopt(int fd);
    bool isConnected() const { return fd_ >= 0; }
    // Sends what it can now; the rest goes when the socket takes it.
    void write(const QByteArray &bytes);
    // Waits (bounded) until nothing waits to be written; false when it could not.
    bool flush(int timeoutMs = 1000);
    QByteArray readAll();
    // Waits up to `timeoutMs` for data (emitting readyRead) or the peer's leaving
    // (emitting disconnected); true when data arrived.
    bool waitForReadyRead(int timeoutMs);
    // Closes at once, dropping unsent bytes; no signal.
    void abort();

signals:
    void readyRead();
    void disconnected();

private:
    // Reads what is there; true when bytes arrived. Emits the signals.
    bool readAvailable();
    void writePending();
    void close();

    int fd_ = -1;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QByteArray incoming_;
    QByteArray outgoing_;
};

} // namespace vorlan::tunnel
