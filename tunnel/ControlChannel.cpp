/*
 * Carries JSON messages over a stream socket in both directions. A socket notifier calls
 * readable(), which feeds what arrived to the frame decoder and hands each whole message to
 * onMessage. The first end of stream, read error or bad frame stops the notifier and calls
 * onClosed. Set both callbacks before start(), since messages read without them are dropped.
 */
#include "tunnel/ControlChannel.h"

#include <QtDebug>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

ControlChannel::ControlChannel(int fd) : fd_(fd) {}

ControlChannel::~ControlChannel() {
    // The notifier goes first: it must not watch a descriptor that is closed, or whose number is
    // already in use for something else.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void ControlChannel::start() {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readable(); });
}

bool ControlChannel::send(const QJsonObject &message) {
    const QByteArray frame = control::encodeFrame(message);
    // Held for the whole frame: a frame may take several sends, and another thread's bytes between
    // them would break the length prefixes.
    std::lock_guard lock(writeMutex_);
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // On a non-blocking socket a full buffer is no failure; the rest of the frame is tried
        // again after a millisecond.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ::usleep(1000);
            continue;
        }
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

std::optional<QJsonObject> ControlChannel::peekFirst(int fd) {
    QByteArray bytes(1 << 16, Qt::Uninitialized); // a start with its profile fits
    const ssize_t n = ::recv(fd, bytes.data(), size_t(bytes.size()), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    bytes.truncate(n);
    control::FrameDecoder decoder;
    decoder.feed(bytes);
    QJsonObject message;
    if (decoder.next(&message) != control::FrameDecoder::Status::Frame) return std::nullopt;
    return message;
}

void ControlChannel::readable() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    auto close = [this] {
        // Keeps onClosed to a single call.
        if (closed_) return;
        closed_ = true;
        notifier_->setEnabled(false);
        if (onClosed) onClosed();
    };
    if (n <= 0) return close();
    decoder_.feed(QByteArray(buffer, int(n)));
    for (;;) {
        QJsonObject message;
        QString error;
        const auto status = decoder_.next(&message, &error);
        if (status == control::FrameDecoder::Status::NeedMore) return;
        if (status == control::FrameDecoder::Status::Invalid) {
            qWarning().noquote() << "control channel:" << error;
            return close();
        }
        if (onMessage) onMessage(message);
        // The handler may run an event loop in which the channel closes; no further messages are
        // delivered then. It must leave the channel alive, as closed_ is read here.
        if (closed_) return;
    }
}

} // namespace vorlan::tunnel
