#include "tunnel/PathProbe.h"

#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlan::tunnel {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Sizes tried below the link's: the common narrower links and steps down to
// the smallest packet each family must carry.
constexpr int kSizes[] = {1492, 1480, 1472, 1460, 1440, 1420, 1400, 1380, 1360, 1340, 1320, 1300,
                          1280, 1260, 1240, 1220, 1200, 1180, 1160, 1140, 1120, 1100, 1050, 1000,
                          950,  900,  850,  800,  700,  576};

quint16 checksum(const unsigned char *data, std::size_t length) {
    quint32 sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += quint32(data[i] << 8 | data[i + 1]);
    if (length % 2) sum += quint32(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

int linkMtuTo(const sockaddr_storage &to, socklen_t length, bool ipv6, quint32 mark) {
    Fd udp(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp.get() < 0) return 0;
    if (mark) ::setsockopt(udp.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    if (::connect(udp.get(), reinterpret_cast<const sockaddr *>(&to), length) != 0) return 0;
    int mtu = 0;
    socklen_t size = sizeof mtu;
    if (::getsockopt(udp.get(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_MTU : IP_MTU, &mtu, &size) != 0)
        return 0;
    return mtu;
}

} // namespace

PathProbeResult probePath(const QString &address, const PathProbeOptions &options) {
    PathProbeResult result;
    sockaddr_storage to{};
    socklen_t toLength = 0;
    const QByteArray text = address.toLatin1();
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&to); ::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        toLength = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
               ::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        toLength = sizeof(sockaddr_in6);
        result.ipv6 = true;
    } else {
        return result;
    }
    const bool ipv6 = result.ipv6;
    result.linkMtu = linkMtuTo(to, toLength, ipv6, options.mark);
    if (result.linkMtu <= 0) return result;

    // A ping socket where the system grants one, else a raw socket (root, or
    // the right to raw sockets).
    const int family = ipv6 ? AF_INET6 : AF_INET;
    const int protocol = ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    bool raw = false;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        raw = true;
    }
    Fd socket(fd);
    if (socket.get() < 0) return result;
    if (options.mark) ::setsockopt(socket.get(), SOL_SOCKET, SO_MARK, &options.mark, sizeof options.mark);
    // The don't-fragment bit, whatever the kernel has learnt of the path.
    const int probe = ipv6 ? IPV6_PMTUDISC_PROBE : IP_PMTUDISC_PROBE;
    ::setsockopt(socket.get(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_MTU_DISCOVER : IP_MTU_DISCOVER, &probe,
                 sizeof probe);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&to), toLength) != 0) return result;

    const int header = ipv6 ? 40 : 20;
    // The largest an IP header can tell (loopback's link allows more).
    std::vector<int> sizes{std::min(result.linkMtu, 65535)};
    for (int size : kSizes)
        if (size < result.linkMtu && size >= (ipv6 ? 1280 : 576)) sizes.push_back(size);
    // Told apart from other echoes on a raw socket (a ping socket has its own).
    const quint16 id = quint16(::getpid() ^ 0x564c);
    std::vector<unsigned char> packet(std::size_t(sizes.front()), 0x5a);
    const auto send = [&](std::size_t index) {
        const std::size_t length = std::size_t(sizes[index] - header);
        unsigned char *icmp = packet.data();
        icmp[0] = ipv6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
        icmp[1] = 0;
        icmp[2] = icmp[3] = 0;
        icmp[4] = quint8(id >> 8);
        icmp[5] = quint8(id);
        icmp[6] = 0;
        icmp[7] = quint8(index);
        if (!ipv6) { // the kernel sums ICMPv6 itself
            const quint16 sum = checksum(icmp, length);
            icmp[2] = quint8(sum >> 8);
            icmp[3] = quint8(sum);
        }
        return ::send(socket.get(), icmp, length, 0) >= 0;
    };
    // First the largest (twice: one lost echo does not make the path look
    // narrower) and the smallest: on a clean path that is all, a packet or
    // two each way. Only where the smallest alone comes back do the sizes
    // between follow.
    const std::size_t smallest = sizes.size() - 1;
    bool sent = send(0);
    sent = send(0) || sent;
    if (smallest > 0) sent = send(smallest) || sent;
    // Refused here (a kill switch that lets no echo out): nothing to wait for.
    if (!sent) return result;

    QElapsedTimer clock;
    clock.start();
    qint64 deadline = options.timeout.count();
    bool laddered = smallest == 0;
    qint64 firstAnswerMs = 0;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        if (clock.elapsed() >= deadline) {
            if (laddered || !result.largest) break;
            // The largest did not come back where the smallest did: the sizes between.
            laddered = true;
            for (std::size_t i = 1; i < smallest; ++i)
                send(i);
            deadline = clock.elapsed() + std::max<qint64>(200, 3 * firstAnswerMs);
        }
        pollfd fds{socket.get(), POLLIN, 0};
        if (::poll(&fds, 1, int(std::max<qint64>(0, deadline - clock.elapsed()))) <= 0) continue;
        const ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0) continue;
        const unsigned char *icmp = buffer.data();
        std::size_t length = std::size_t(got);
        if (raw && !ipv6) { // a raw IPv4 socket hands over the IP header too
            const std::size_t ihl = std::size_t(buffer[0] & 0x0f) * 4;
            if (length < ihl + 8) continue;
            icmp += ihl;
            length -= ihl;
        }
        if (length < 8 || icmp[0] != (ipv6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY)) continue;
        if (raw && (icmp[4] != quint8(id >> 8) || icmp[5] != quint8(id))) continue;
        const std::size_t index = icmp[7];
        if (index >= sizes.size() || length != std::size_t(sizes[index] - header)) continue;
        result.largest = std::max(result.largest.value_or(0), sizes[index]);
        if (result.largest == sizes.front()) break; // nothing larger to wait for
        if (!firstAnswerMs) {
            // The largest, if it passes, comes back about as soon.
            firstAnswerMs = std::max<qint64>(1, clock.elapsed());
            deadline = std::min<qint64>(deadline, clock.elapsed() + std::max<qint64>(200, 3 * firstAnswerMs));
        }
    }
    return result;
}

PendingPathProbe::PendingPathProbe(const QString &address, const PathProbeOptions &options)
    : future_(std::async(std::launch::async, [address, options] { return probePath(address, options); }).share()) {}

const PathProbeResult &PendingPathProbe::result() {
    if (!result_) result_ = future_.valid() ? future_.get() : PathProbeResult{};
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
