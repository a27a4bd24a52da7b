#include "tunnel/HelperDns.h"

#include "platform/KeyedArchive.h"
#include "platform/ServiceFrame.h"

#include <QDeadlineTimer>
#include <utility>

namespace vorlan::tunnel {

namespace {
// The helper checks its caller (a hash of this program) before it answers.
constexpr int kReplyWithinMs = 15000;
constexpr qint64 kReplyNotYours = -4;
} // namespace

HelperDns::HelperDns(QString socketPath) : socketPath_(std::move(socketPath)) {
    if (socketPath_.isEmpty()) socketPath_ = qEnvironmentVariable("VORLAN_HELPER_SOCKET");
    if (socketPath_.isEmpty()) socketPath_ = QStringLiteral("/run/com.vorlan.vpn.mac.helpertool.sock");
}

std::optional<QVariant> HelperDns::exchange(const QVariantList &words, QString *why) {
    if (!socket_ || socket_->state() != QLocalSocket::ConnectedState) {
        socket_ = std::make_unique<QLocalSocket>();
        socket_->connectToServer(socketPath_);
        if (!socket_->waitForConnected(5000)) {
            *why = QStringLiteral("the helper cannot be reached: ") + socket_->errorString();
            socket_.reset();
            return std::nullopt;
        }
    }
    const auto archive = platform::KeyedArchive::archive(words);
    if (!archive) {
        *why = archive.error().message;
        return std::nullopt;
    }
    const quint32 id = nextId_++;
    socket_->write(
        platform::encodeServiceFrame({platform::ServiceFrameKind::Request, id, {}, archive.value()}));
    platform::ServiceFrameReader reader;
    QDeadlineTimer deadline(kReplyWithinMs);
    bool broken = false;
    while (!broken && !deadline.hasExpired() &&
           socket_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
        reader.append(socket_->readAll());
        for (auto frame = reader.next(); !broken; frame = reader.next()) {
            broken = !frame;
            if (broken || !frame.value()) break;
            // Log lines for whichever client came last are not ours to read.
            if (frame.value()->kind != platform::ServiceFrameKind::Reply || frame.value()->requestId != id)
                continue;
            auto value = platform::KeyedArchive::unarchive(
                frame.value()->payload,
                {QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
            if (value && value.value().toList().size() == 1) return value.value().toList().front();
            broken = true;
        }
    }
    *why = QStringLiteral("the helper did not answer (it refuses a program it did not sign)");
    socket_.reset();
    return std::nullopt;
}

std::optional<QString> HelperDns::set(const QString &device, const QStringList &servers,
                                      const QStringList &domains) {
    QString why;
    const auto reply = exchange(
        {QStringLiteral("setDNS"), device, servers.join(QLatin1Char(' ')), domains.join(QLatin1Char(' '))},
        &why);
    if (!reply) return why;
    const qint64 status = reply->toLongLong();
    if (status == 0) {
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
    exchange({QStringLiteral("revertDNS"), std::exchange(device_, QString())}, &why);
    socket_.reset(); // closing alone takes them back too
}

} // namespace vorlan::tunnel
