/*
 * Runs one tunnel program as a child process and talks to it over a socket pair. Launching and
 * requesting the tunnel are separate steps, so a program can be started early and get its start
 * request later; starting launches it first if that has not happened. Incoming frames are decoded
 * and passed to the callbacks by message type, and the process's end fails the replies still
 * pending before it is reported. How the object may be destroyed depends on whether the program
 * still waits, runs or holds traffic.
 */
#include "sdk/linux/engine/TunnelSession.h"

#include "platform/DarwinNotifyCenter.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::sdk {

std::optional<TunnelFailure> failureFromJson(const QJsonValue &value) {
    // A message without an error object gives nullopt, which a completed start reports as success.
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    TunnelFailure f;
    f.error = Error{o.value("domain").toString(), o.value("code").toInt(), o.value("message").toString()};
    f.reason = o.value("reason").toString();
    f.fatal = o.value("fatal").toBool();
    return f;
}

TunnelSession::TunnelSession(TunnelLaunch launch, Callbacks callbacks, QObject *parent)
    : QObject(parent), launch_(std::move(launch)), callbacks_(std::move(callbacks)) {
    killTimer_.setSingleShot(true);
    connect(&killTimer_, &QTimer::timeout, this, [this] { kill(); });
    connect(&socket_, &QLocalSocket::readyRead, this, &TunnelSession::readFrames);
    connect(&process_, &QProcess::finished, this, [this] { finish(); });
    connect(&process_, &QProcess::readyRead, this, [this] {
        // The program also writes its log to stderr; keep the tail for error reports.
        for (const QByteArray &line : process_.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) log_ << QString::fromUtf8(line);
        while (log_.size() > 50)
            log_.removeFirst();
    });
}

TunnelSession::~TunnelSession() {
    // The waits below can deliver the process's finished signal, and with it finish(); with the
    // callbacks emptied first, an owner being torn down is not called back.
    callbacks_ = {};
    if (holding_ && process_.state() != QProcess::NotRunning) {
        // Killed, it would leave its hold in place: told, it ends on its own.
        if (!handedOver_) release();
        process_.waitForFinished(2000);
    }
    if (!startSent_ && process_.state() != QProcess::NotRunning) {
        // A program still waiting ends on its own once its channel closes,
        // taking its openvpn and that one's private folder with it.
        socket_.abort();
        process_.waitForFinished(3000);
    }
    // The last resort, also for a program that outlasted its wait above: 2 s for a holder, 3 s for
    // a waiting one.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool TunnelSession::launch(QString *why) { return launch(QString(), why); }

bool TunnelSession::launch(const QString &protocol, QString *why) {
    // A program launched ahead keeps the protocol it was launched with; a later call changes
    // nothing.
    if (launched_) return true;
    int fds[2];
    // Close-on-exec keeps both ends out of the program except for the copy made below. If it
    // inherited our end too, it would not see the channel close when we drop ours.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *why = QStringLiteral("socketpair failed");
        return false;
    }
    const int child = fds[1];
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // This runs in the child between fork and exec, so it makes only plain system calls. dup2
    // clears close-on-exec on the copy, but does nothing when both numbers are 3; there the flag
    // is cleared by hand.
    process_.setChildProcessModifier([child] {
        // The channel becomes fd 3 of the program, the one descriptor it inherits.
        if (child == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(child, 3);
    });
    QStringList argv = launch_.prefix;
    argv << launch_.program << QStringLiteral("--control-fd") << QStringLiteral("3");
    if (!protocol.isEmpty()) argv << QStringLiteral("--protocol") << protocol;
    process_.start(argv.first(), argv.mid(1));
    // Blocks the calling thread for up to 5 s. Our copy of the child's end is closed whether or
    // not this succeeds, or the channel would stay open after the program's end.
    const bool started = process_.waitForStarted(5000);
    ::close(child);
    if (!started) {
        ::close(fds[0]);
        *why = QStringLiteral("cannot start %1: %2").arg(argv.first(), process_.errorString());
        return false;
    }
    socket_.setSocketDescriptor(fds[0]);
    launched_ = true;
    return true;
}

bool TunnelSession::waiting() const {
    if (!launched_ || startSent_ || ended_ || process_.state() != QProcess::Running) return false;
    // The program's end closes its side of the channel before we may have
    // seen the process finish.
    pollfd peer{int(socket_.socketDescriptor()), POLLRDHUP, 0};
    // With a zero timeout this only looks: 0 means no hang-up or error is pending, and any other
    // result counts as not waiting.
    return peer.fd >= 0 && ::poll(&peer, 1, 0) == 0;
}

// What the program starts ahead of the request, as it would choose from the
// request itself: the first of these keys, else OpenVPN.
static QString protocolOf(const QVariantMap &providerConfiguration) {
    for (const char *key : {"wireguard", "ikev2", "ipsec"})
        if (providerConfiguration.contains(QLatin1String(key))) return QString::fromLatin1(key);
    return QStringLiteral("openvpn");
}

bool TunnelSession::start(const QVariantMap &providerConfiguration, QString *why) {
    if (!launch(protocolOf(providerConfiguration), why)) return false;
    // From here the destructor no longer treats the program as one that ends by itself when its
    // channel closes.
    startSent_ = true;
    QJsonObject start{
        {"type", "start"},
        {"providerConfiguration", tunnelcontrol::providerConfigurationToJson(providerConfiguration)},
        {"pass", QJsonArray::fromStringList(holdPass_)}};
    socket_.write(tunnelcontrol::encodeFrame(start));
    return true;
}

void TunnelSession::sendAppMessage(const QByteArray &message,
                                   std::function<void(std::optional<QByteArray>)> reply) {
    if (socket_.state() != QLocalSocket::ConnectedState) {
        if (reply) reply(std::nullopt);
        return;
    }
    // The id pairs the answer with its callback, as answers may come in any order. A callback gets
    // nullopt at once without a connection, or later if the program ends before answering.
    const qint64 id = nextId_++;
    replies_[id] = std::move(reply);
    socket_.write(tunnelcontrol::encodeFrame(
        QJsonObject{{"type", "appMessage"}, {"id", id}, {"data", QString::fromLatin1(message.toBase64())}}));
}

void TunnelSession::stop(int graceMs, bool redial) {
    QJsonObject stop{{"type", "stop"}};
    if (redial) {
        stop.insert("hold", true);
        stop.insert("pass", QJsonArray::fromStringList(holdPass_));
    }
    sendNow(stop);
    // The program has graceMs to end before it is killed; a "holding" message calls the timer off.
    if (running()) killTimer_.start(graceMs);
}

void TunnelSession::handOver() {
    // Remembered so that the destructor does not send a release after it, which would lift the
    // hold the next program has taken over.
    handedOver_ = true;
    sendNow(QJsonObject{{"type", "handOver"}});
}

void TunnelSession::release() { sendNow(QJsonObject{{"type", "release"}}); }

void TunnelSession::sendNow(const QJsonObject &message) {
    if (socket_.state() != QLocalSocket::ConnectedState) return;
    socket_.write(tunnelcontrol::encodeFrame(message));
    // Pushed out now, because the destructor may wait for the process right after this without
    // returning to the event loop.
    socket_.flush();
}

void TunnelSession::kill() {
    if (process_.state() != QProcess::NotRunning) process_.kill();
}

void TunnelSession::readFrames() {
    if (!socket_.isOpen()) return; // closed by us: nothing more to read
    decoder_.feed(socket_.readAll());
    QJsonObject message;
    // One read may bring several frames or only part of one, so frames are taken until the decoder
    // asks for more.
    for (;;) {
        const auto status = decoder_.next(&message);
        if (status == tunnelcontrol::FrameDecoder::Status::NeedMore) return;
        if (status == tunnelcontrol::FrameDecoder::Status::Invalid) {
            // Not the protocol we speak: end the run.
            socket_.abort();
            kill();
            return;
        }
        handle(message);
    }
}

void TunnelSession::handle(const QJsonObject &message) {
    const QString type = message.value("type").toString();
    if (type == QLatin1String("log")) {
        const QString line = message.value("line").toString();
        static const QRegularExpression opened(QStringLiteral("TUN/TAP device (\\S+) opened"));
        // "TUN/TAP device tun0 opened" sets the device to tun0.
        if (const auto match = opened.match(line); match.hasMatch()) device_ = match.captured(1);
        log_ << line;
        while (log_.size() > 50)
            log_.removeFirst();
    } else if (type == QLatin1String("holding")) {
        holding_ = true;
        killTimer_.stop(); // it stays on purpose, and ends on its own
        if (callbacks_.holding) callbacks_.holding();
    } else if (type == QLatin1String("startCompleted")) {
        if (callbacks_.startCompleted) callbacks_.startCompleted(failureFromJson(message.value("error")));
    } else if (type == QLatin1String("cancelled")) {
        // Without error details, a cancellation is reported as a fatal failure with code 0.
        TunnelFailure failure =
            failureFromJson(message.value("error"))
                .value_or(
                    TunnelFailure{Error{QStringLiteral("Tunnel"), 0, QStringLiteral("cancelled")}, {}, true});
        if (callbacks_.cancelled) callbacks_.cancelled(failure);
    } else if (type == QLatin1String("status")) {
        if (callbacks_.reasserting) callbacks_.reasserting(message.value("reasserting").toBool());
    } else if (type == QLatin1String("dns")) {
        // A message that lacks the flag counts as protected.
        if (callbacks_.dnsProtection)
            callbacks_.dnsProtection(message.value("protected").toBool(true), message.value("reason").toString());
    } else if (type == QLatin1String("notification")) {
        // The program's system-wide notification: posted here, where the bus is.
        if (const QString name = message.value("name").toString(); !name.isEmpty())
            platform::DarwinNotifyCenter::shared().post(name);
    } else if (type == QLatin1String("appMessageReply")) {
        const qint64 id = qint64(message.value("id").toDouble());
        auto it = replies_.find(id);
        if (it == replies_.end()) return;
        // Taken out of the map before it is called, so the callback may send another message,
        // which adds to the same map.
        auto reply = std::move(it->second);
        replies_.erase(it);
        const QJsonValue data = message.value("data");
        if (reply)
            reply(data.isString()
                      ? std::optional<QByteArray>(QByteArray::fromBase64(data.toString().toLatin1()))
                      : std::nullopt);
    }
}

void TunnelSession::finish() {
    if (ended_) return;
    ended_ = true;
    killTimer_.stop();
    // The program's last frames may still sit in the socket: they are handled first, so that a
    // final answer or error arrives before the end is reported.
    readFrames();
    // Swapped out first, so that a callback that touches the map does not disturb this loop.
    auto pending = std::exchange(replies_, {});
    for (auto &[id, reply] : pending)
        if (reply) reply(std::nullopt);
    if (callbacks_.ended) callbacks_.ended();
}

} // namespace vorlan::sdk
