#include "tunnel/PathProbe.h"

#include "tunnel/EchoSocket.h"

#include <QElapsedTimer>
#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlan::tunnel {

struct ProbeControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;        // the second round may go
    bool abandoned = false; // nobody waits for the answer
};

namespace {

// Sizes tried below the link's: the common narrower links and steps down to
// the smallest packet each family must carry.
constexpr int kSizes[] = {1492, 1480, 1472, 1460, 1440, 1420, 1400, 1380, 1360, 1340, 1320, 1300,
                          1280, 1260, 1240, 1220, 1200, 1180, 1160, 1140, 1120, 1100, 1050, 1000,
                          950,  900,  850,  800,  700,  576};

// The echoes that only tell whether the host answers: a size every path
// carries, and sequence numbers no size has.
constexpr int kAnySize = 64;
constexpr std::size_t kAnyIndex = 0xff, kAgainIndex = 0xfe;
static_assert(std::size(kSizes) + 1 < kAgainIndex);

int linkMtuTo(const sockaddr_storage &to, socklen_t length, bool ipv6, quint32 mark) {
    const int udp = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0) return 0;
    if (mark) ::setsockopt(udp, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    int mtu = 0;
    socklen_t size = sizeof mtu;
    if (::connect(udp, reinterpret_cast<const sockaddr *>(&to), length) != 0 ||
        ::getsockopt(udp, ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_MTU : IP_MTU, &mtu, &size) != 0)
        mtu = 0;
    ::close(udp);
    return mtu;
}

PathProbeResult probeWith(const QString &address, const PathProbeOptions &options, ProbeControl *control) {
    PathProbeResult result;
    EchoSocket socket(address, options.mark);
    if (!socket.isAddress()) return result;
    result.ipv6 = socket.ipv6();
    const bool ipv6 = result.ipv6;
    result.linkMtu = linkMtuTo(socket.to(), socket.toLength(), ipv6, options.mark);
    if (result.linkMtu <= 0 || !socket.valid()) return result;
    // The don't-fragment bit, whatever the kernel has learnt of the path.
    const int probe = ipv6 ? IPV6_PMTUDISC_PROBE : IP_PMTUDISC_PROBE;
    ::setsockopt(socket.fd(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_MTU_DISCOVER : IP_MTU_DISCOVER, &probe,
                 sizeof probe);

    const int header = ipv6 ? 40 : 20;
    // The largest an IP header can tell (loopback's link allows more).
    std::vector<int> sizes{std::min(result.linkMtu, 65535)};
    for (int size : kSizes)
        if (size < result.linkMtu && size >= (ipv6 ? 1280 : 576)) sizes.push_back(size);
    const auto sizeOf = [&](std::size_t index) {
        if (index == kAnyIndex || index == kAgainIndex) return kAnySize;
        return index < sizes.size() ? sizes[index] : 0;
    };
    const auto send = [&](std::size_t index) {
        return socket.send(std::size_t(sizeOf(index) - header), quint16(index));
    };
    QElapsedTimer clock;
    clock.start();
    const auto abandoned = [control] {
        if (!control) return false;
        std::lock_guard lock(control->mutex);
        return control->abandoned;
    };
    const auto wanted = [control] {
        if (!control) return true;
        std::lock_guard lock(control->mutex);
        return control->go;
    };
    // The index of the next echo answered before `untilMs`; none by then, once
    // abandoned, or (`whileUnwanted`) once the answer is asked for.
    const auto answer = [&](qint64 untilMs, bool whileUnwanted) -> std::optional<std::size_t> {
        for (;;) {
            const qint64 left = untilMs - clock.elapsed();
            if (left <= 0 || abandoned() || (whileUnwanted && wanted())) return std::nullopt;
            pollfd fds{socket.fd(), POLLIN, 0};
            if (::poll(&fds, 1, int(std::min<qint64>(left, 50))) <= 0) continue;
            while (const auto reply = socket.receive()) {
                const std::size_t index = reply->sequence;
                const int size = sizeOf(index);
                if (size && reply->length == std::size_t(size - header)) return index;
            }
        }
    };

    // Round one, beside the tunnel's handshake: one small echo, which tells
    // whether the host answers at all and how far it is. Refused here (a kill
    // switch that lets no echo out): nothing to wait for. Where the answer is
    // asked for at once (before a TCP connection) round two goes at once.
    if (!send(kAnyIndex)) return result;
    qint64 roundTripMs = -1;
    while (const auto index = answer(options.timeout.count(), true))
        if (*index == kAnyIndex) {
            roundTripMs = std::max<qint64>(1, clock.elapsed());
            break;
        }
    if (abandoned() || (roundTripMs < 0 && !wanted())) return result; // a host that answers no echo
    if (control) {
        std::unique_lock lock(control->mutex);
        control->changed.wait(lock, [control] { return control->go || control->abandoned; });
        if (control->abandoned) return result;
    }

    // Round two, once the handshake is done (on a slow link every byte of a
    // large echo waits in front of it): one of the largest the link allows and
    // a small one again. On a clean path that is all, one large packet each
    // way. Only where a small one alone comes back does every size follow,
    // the largest again among them (one lost echo does not make the path look
    // narrower). Each round waits three round trips (at least 200 ms); before
    // any answer, what is left of the time-out.
    const qint64 sentAt = clock.elapsed();
    send(0);
    send(kAgainIndex);
    bool answersSmall = false, laddered = false;
    const auto window = [&] { return std::max<qint64>(200, 3 * roundTripMs); };
    qint64 deadline = roundTripMs > 0 ? sentAt + window() : std::max<qint64>(sentAt, options.timeout.count());
    for (;;) {
        const auto index = answer(deadline, false);
        if (!index) {
            if (laddered || !answersSmall || abandoned()) break;
            laddered = true;
            for (std::size_t i = 0; i < sizes.size(); ++i)
                send(i);
            deadline = clock.elapsed() + window();
            continue;
        }
        if (roundTripMs < 0) {
            // The first answer: the largest, if it passes, comes back about as soon.
            roundTripMs = std::max<qint64>(1, clock.elapsed() - sentAt);
            deadline = std::min(deadline, clock.elapsed() + window());
        }
        if (*index == kAgainIndex) answersSmall = true; // this round's: the path carries small ones now
        if (*index == kAnyIndex || *index == kAgainIndex) continue;
        result.largest = std::max(result.largest.value_or(0), sizes[*index]);
        if (result.largest == sizes.front()) break; // nothing larger to wait for
    }
    return result;
}

} // namespace

PathProbeResult probePath(const QString &address, const PathProbeOptions &options) {
    return probeWith(address, options, nullptr);
}

PendingPathProbe::PendingPathProbe(const QString &address, const PathProbeOptions &options)
    : control_(std::make_shared<ProbeControl>()),
      future_(std::async(std::launch::async, [address, options, control = control_] {
          return probeWith(address, options, control.get());
      })) {}

PendingPathProbe &PendingPathProbe::operator=(PendingPathProbe &&other) noexcept {
    if (this != &other) {
        abandon();
        future_ = {}; // waits for the thread, which ends at once
        control_ = std::move(other.control_);
        future_ = std::move(other.future_);
        result_ = std::move(other.result_);
    }
    return *this;
}

PendingPathProbe::~PendingPathProbe() {
    abandon();
}

void PendingPathProbe::abandon() {
    if (!control_) return;
    std::lock_guard lock(control_->mutex);
    control_->abandoned = true;
    control_->changed.notify_all();
}

const PathProbeResult &PendingPathProbe::result() {
    if (!result_) {
        if (control_) {
            std::lock_guard lock(control_->mutex);
            control_->go = true;
            control_->changed.notify_all();
        }
        result_ = future_.valid() ? future_.get() : PathProbeResult{};
    }
    return *result_;
}

std::optional<int> tunnelRouteMtu(const PathProbeResult &path, int overhead) {
    if (!path.narrower()) return std::nullopt;
    return *path.largest - (path.ipv6 ? 40 : 20) - overhead;
}

QString narrowPathLine(const PathProbeResult &path) {
    if (!path.narrower()) return {};
    return QStringLiteral("The way to the server carries packets of at most %1 bytes, less than its link's %2: "
                          "the tunnel's are made to fit")
        .arg(*path.largest)
        .arg(path.linkMtu);
}

} // namespace vorlan::tunnel
