/*
 * Asks a helper process, over a Unix socket, to put DNS servers in place for a device and to take
 * them back. set() and revert() each pass a list of words to exchange(), which connects if needed,
 * sends the list as one request frame and waits for the reply with the same id. The connection
 * stays open after a successful exchange, because the DNS settings last no longer than it does.
 * device_ remembers what revert() has to undo.
 */
#include "tunnel/HelperDns.h"

#include "platform/KeyedArchive.h"
#include "platform/ServiceFrame.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace vorlan::tunnel {

namespace {
// The helper checks its caller (a hash of this program) before it answers.
constexpr int kReplyWithinMs = 15000;
// The status set() turns into its own message, apart from the general one for other failures.
constexpr qint64 kReplyNotYours = -4;
} // namespace

HelperDns::HelperDns(QString socketPath) : socketPath_(std::move(socketPath)) {
    // The caller's path comes first, then the environment variable, then the built-in one.
    if (socketPath_.isEmpty()) socketPath_ = qEnvironmentVariable("VORLAN_HELPER_SOCKET");
    if (socketPath_.isEmpty()) socketPath_ = QStringLiteral("/run/com.vorlan.vpn.mac.helpertool.sock");
}

HelperDns::~HelperDns() {
    closeSocket();
}

void HelperDns::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HelperDns::connectToHelper(QString *why) {
    if (fd_ >= 0) {
        // A helper that ended (or restarted) closed its end: connect anew.
        pollfd peer{fd_, POLLRDHUP, 0};
        // With a timeout of 0 this only looks. No event means that the peer is still there; a
        // hangup, an error or a failed poll all lead to a new connection.
        if (::poll(&peer, 1, 0) == 0) return true;
        closeSocket();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath_);
    // An equal length is refused too, as the path needs room for its closing zero: with the 108
    // bytes Linux has here, 107 is the longest. The zeroed struct supplies that byte.
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        *why = QStringLiteral("the helper cannot be reached: its socket's path is too long");
        return false;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return true;
    *why = QStringLiteral("the helper cannot be reached: ") + QString::fromLocal8Bit(std::strerror(errno));
    // Comes after the message is made, since close() may change errno.
    closeSocket();
    return false;
}

// Sends one request and returns the single value of its reply, or nullopt with the reason in
// `why`. It blocks the calling thread meanwhile.
std::optional<QVariant> HelperDns::exchange(const QVariantList &words, QString *why) {
    if (!connectToHelper(why)) return std::nullopt;
    const auto archive = platform::KeyedArchive::archive(words);
    if (!archive) {
        *why = archive.error().message;
        return std::nullopt;
    }
    // Ties the reply to this request; frames with another id are passed over below.
    const quint32 id = nextId_++;
    const QByteArray frame =
        platform::encodeServiceFrame({platform::ServiceFrameKind::Request, id, {}, archive.value()});
    // Starts before the sending, so time spent there is taken from the wait for the reply.
    QDeadlineTimer deadline(kReplyWithinMs);
    bool broken = false;
    for (qsizetype sent = 0; !broken && sent < frame.size();) {
        // May take just part of the frame; the loop goes on from `sent`. MSG_NOSIGNAL turns a
        // closed peer into an error here instead of a SIGPIPE that would end the program.
        const ssize_t n = ::send(fd_, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else
            broken = errno != EINTR;
    }
    platform::ServiceFrameReader reader;
    char buffer[4096];
    while (!broken && !deadline.hasExpired()) {
        pollfd readable{fd_, POLLIN, 0};
        // Waits for what is left of the deadline, not the full time again, so unrelated frames
        // cannot prolong the wait.
        const int ready = ::poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.append(QByteArray(buffer, qsizetype(n)));
        // One read may bring several frames or a part of one. A failed result means a broken
        // stream; an empty one means that more bytes are needed, and the outer loop reads on.
        for (auto frame = reader.next(); !broken; frame = reader.next()) {
            broken = !frame;
            if (broken || !frame.value()) break;
            // Log lines for whichever client came last are not ours to read.
            if (frame.value()->kind != platform::ServiceFrameKind::Reply || frame.value()->requestId != id)
                continue;
            auto value = platform::KeyedArchive::unarchive(
                frame.value()->payload,
                {QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
            // A reply counts when it unpacks to a list of exactly one value; anything else ends
            // the exchange as broken.
            if (value && value.value().toList().size() == 1) return value.value().toList().front();
            broken = true;
        }
    }
    *why = QStringLiteral("the helper did not answer (it refuses a program it did not sign)");
    // Bytes of this exchange may still be on their way, so the next one begins on a new
    // connection.
    closeSocket();
    return std::nullopt;
}

// Returns nullopt on success and the reason as text on failure, the reverse of exchange(), where
// nullopt is the failure.
std::optional<QString> HelperDns::set(const QString &device, const QStringList &servers,
                                      const QStringList &domains) {
    QString why;
    const auto reply = exchange(
        {QStringLiteral("setDNS"), device, servers.join(QLatin1Char(' ')), domains.join(QLatin1Char(' '))},
        &why);
    if (!reply) return why;
    const qint64 status = reply->toLongLong();
    if (status == 0) {
        // Remembered after success alone, so revert() does not ask the helper to undo what was
        // refused.
        device_ = device;
        return std::nullopt;
    }
    // Also the answer to a program the helper does not trust with the DNS (one
    // started without its file capabilities); the helper's log says which.
    if (status == kReplyNotYours)
        return QStringLiteral("another user's VPN has its DNS servers in place, or the helper does not let this "
                              "program set them (see its log)");
    return QStringLiteral("the helper could not put them in place (status %1)").arg(status);
}

void HelperDns::revert() {
    if (device_.isEmpty()) return;
    // Also through a new helper when the one that set them has ended meanwhile.
    QString why;
    // device_ is emptied before the request goes out, so a second revert() does nothing, even if
    // this one fails. The result is not looked at.
    exchange({QStringLiteral("revertDNS"), std::exchange(device_, QString())}, &why);
    closeSocket(); // closing alone takes them back too
}

} // namespace vorlan::tunnel
