#pragma once
// One echo request through the tunnel to the server's side of it (its
// gateway address). Traffic that nobody answers tells nothing by itself: its
// hosts may be silent, or the way to the server cut while the server's
// keepalives still arrive. The gateway answers whatever the traffic's hosts
// do, so an unanswered echo is a cut way.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vorlan::tunnel {

class EchoSocket;

class GatewayEcho : public QObject {
public:
    explicit GatewayEcho(QObject *parent = nullptr);
    ~GatewayEcho() override;

    // Sends one echo to `address` (an IPv4 or IPv6 literal) and calls `done`
    // once: true when it is answered within `timeoutMs`. False, with nothing
    // called, where no echo can be sent from here. A check under way is
    // dropped first.
    bool start(const QString &address, int timeoutMs, std::function<void(bool answered)> done);
    void cancel();
    bool running() const { return static_cast<bool>(done_); }

private:
    void finish(bool answered);

    std::unique_ptr<EchoSocket> socket_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer timer_;
    std::function<void(bool)> done_;
    quint16 sequence_ = 0;
};

} // namespace vorlan::tunnel
