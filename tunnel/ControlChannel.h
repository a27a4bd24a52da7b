#pragma once
// One end of the control channel: a connected Unix stream socket carrying
// length-prefixed JSON frames. Reads on the owning thread's event loop;
// send() may be called from any thread and writes the whole frame before it
// returns, so nothing is lost when the process exits right after.
#include "tunnel/ControlProtocol.h"

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::tunnel {

class ControlChannel {
public:
    // Takes ownership of `fd`.
    explicit ControlChannel(int fd);
    ~ControlChannel();
    ControlChannel(const ControlChannel &) = delete;
    ControlChannel &operator=(const ControlChannel &) = delete;

    std::function<void(const QJsonObject &)> onMessage;
    std::function<void()> onClosed; // end of stream or a frame that breaks the protocol

    bool send(const QJsonObject &message);
    void start(); // begins reading

    // The first message already waiting on `fd`, left there for the channel to
    // read; nullopt while it has not arrived whole.
    static std::optional<QJsonObject> peekFirst(int fd);

private:
    void readable();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    control::FrameDecoder decoder_;
    std::mutex writeMutex_;
    bool closed_ = false;
};

} // namespace vorlan::tunnel
