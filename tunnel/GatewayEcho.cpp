/*
 * Checks whether a host answers one echo in time. start() sends the request and arms a socket
 * notifier and a single-shot timer; whichever settles the matter first calls finish(), which
 * clears the check and reports the outcome. done_ doubles as the sign that a check is running.
 */
#include "tunnel/GatewayEcho.h"

#include "tunnel/EchoSocket.h"

#include <QSocketNotifier>

namespace vorlan::tunnel {

GatewayEcho::GatewayEcho(QObject *parent) : QObject(parent) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { finish(false); });
}

GatewayEcho::~GatewayEcho() {
    cancel();
}

bool GatewayEcho::start(const QString &address, int timeoutMs, std::function<void(bool answered)> done) {
    cancel();
    // No mark: the way into the tunnel, as the traffic took.
    auto socket = std::make_unique<EchoSocket>(address, 0);
    // A new number for each check, so a late reply to an earlier one is not taken for this one's
    // answer.
    const quint16 sequence = ++sequence_;
    if (!socket->valid() || !socket->send(64, sequence)) return false;
    socket_ = std::move(socket);
    done_ = std::move(done);
    notifier_ = new QSocketNotifier(socket_->fd(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this, sequence] {
        // Reads until nothing is left, passing over replies that do not match; finish() resets
        // socket_.
        while (socket_)
            if (const auto reply = socket_->receive()) {
                if (reply->sequence == sequence && reply->length == 64) return finish(true);
            } else {
                return;
            }
    });
    timer_.start(timeoutMs);
    return true;
}

void GatewayEcho::cancel() {
    timer_.stop();
    delete notifier_;
    notifier_ = nullptr;
    socket_.reset();
    done_ = nullptr;
}

void GatewayEcho::finish(bool answered) {
    // Taken out before cancel() clears it, and called last, so the callback finds no check running
    // and may start the next.
    auto done = std::move(done_);
    cancel();
    if (done) done(answered);
}

} // namespace vorlan::tunnel
