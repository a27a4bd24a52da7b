/*
 * Times TCP handshakes to many servers from one thread, using non-blocking sockets and one epoll
 * instance. Target indexes move from a waiting queue to a list of open probes, and results are
 * written back by index, so they keep the caller's order whichever server answers first. Each
 * round fills the free socket slots, waits for events, records outcomes and then expires the
 * oldest probes. Targets still queued or open when the budget or a cancel ends the loop stay
 * unsettled.
 */
#include "sdk/linux/inventory/LatencyProbe.h"

#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::sdk {
namespace {

using Clock = std::chrono::steady_clock;

bool socketAddress(const ProbeTarget &target, sockaddr_storage &storage, socklen_t &length) {
    QHostAddress address;
    if (target.port == 0 || !address.setAddress(target.address)) return false;
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(target.port);
        // toIPv4Address gives host byte order, hence htonl; the IPv6 bytes below are in network
        // order already and are copied as they are.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(target.port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), in6->sin6_addr.s6_addr);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// A handshake's outcome: the peer answered (connected, or refused with a
// reset), or not.
bool answered(int error) {
    return error == 0 || error == ECONNREFUSED;
}

struct Probe {
    std::size_t target = 0;
    int fd = -1;
    Clock::time_point started;
};

} // namespace

ProbePass probeLatencies(const std::vector<ProbeTarget> &targets, const ProbeOptions &options,
                         const std::atomic<bool> *cancel) {
    ProbePass pass;
    // Sized before the first early return, so the caller can index both lists by target even when
    // epoll cannot be created; nothing is settled then.
    pass.roundTrips.assign(targets.size(), std::nullopt);
    pass.settled.assign(targets.size(), false);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return pass;
    const auto passEnd = Clock::now() + options.budget;
    // With a limit of 0 no probe could start, and the loop below would spin until the budget ran
    // out.
    const int maxSockets = std::max(1, options.maxSockets);

    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < targets.size(); ++i)
        waiting.push_back(i);
    std::vector<Probe> open; // in start order, so the oldest times out first
    open.reserve(std::size_t(maxSockets));

    const auto close = [&](std::size_t at) {
        // A reset, not a FIN: the server keeps no half-closed connection and
        // we keep no TIME_WAIT for each of hundreds of probes.
        const linger abort{1, 0};
        ::setsockopt(open[at].fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(open[at].fd);
        open.erase(open.begin() + std::ptrdiff_t(at));
    };
    const auto finish = [&](std::size_t at, int error, Clock::time_point when) {
        if (answered(error)) {
            auto trip = std::chrono::duration_cast<std::chrono::microseconds>(when - open[at].started);
            // A completed handshake: the kernel's own sample, taken when the
            // SYN-ACK arrived, not when this thread got to run.
            tcp_info info{};
            socklen_t size = sizeof info;
            // A reset leaves only the wall-clock time. With a handshake seen after 48 ms and a
            // kernel sample of 31000 microseconds, 31 ms is recorded.
            if (error == 0 && ::getsockopt(open[at].fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                info.tcpi_rtt > 0)
                trip = std::min(trip, std::chrono::microseconds(info.tcpi_rtt));
            pass.roundTrips[open[at].target] = trip;
        }
        pass.settled[open[at].target] = true;
        // Last, because close erases the entry that the lines above read.
        close(at);
    };

    while ((!waiting.empty() || !open.empty()) && Clock::now() < passEnd &&
           !(cancel && cancel->load(std::memory_order_relaxed))) {
        while (!waiting.empty() && int(open.size()) < maxSockets) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            sockaddr_storage address;
            socklen_t length = 0;
            if (!socketAddress(targets[index], address, length)) {
                pass.settled[index] = true;
                continue;
            }
            const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break; // out of descriptors: wait for open ones to end
            open.push_back(Probe{index, fd, Clock::now()});
            pass.peakSockets = std::max(pass.peakSockets, int(open.size()));
            const int connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length);
            if (connected == 0 || errno != EINPROGRESS) {
                finish(open.size() - 1, connected == 0 ? 0 : errno, Clock::now());
                continue;
            }
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.fd = fd;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        }
        if (open.empty()) continue;
        // Wake for the oldest probe's time-out, the pass's end, or a cancel check.
        const auto next = std::min(
            {open.front().started + options.timeout, passEnd, Clock::now() + std::chrono::milliseconds(50)});
        // Rounded up, so 0.4 ms left waits 1 ms rather than polling in a tight loop; held at 0 or
        // more, because epoll_wait takes -1 as no time limit.
        const int wait = int(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        epoll_event events[64];
        const int ready = ::epoll_wait(epoll, events, 64, wait);
        const auto now = Clock::now();
        for (int e = 0; e < ready; ++e) {
            // Looked up by descriptor, since finish erases entries and shifts positions. No socket
            // is opened during this loop, so a number in the batch cannot have been reused.
            const auto at = std::find_if(open.begin(), open.end(),
                                         [&](const Probe &p) { return p.fd == events[e].data.fd; });
            if (at == open.end()) continue;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(at->fd, SOL_SOCKET, SO_ERROR, &error, &size);
            finish(std::size_t(at - open.begin()), error, now);
        }
        // After the events, so an answer delivered in this wake-up still counts. With a 1500 ms
        // time-out and starts at 0, 10 and 400 ms, a wake-up at 1510 ms drops the first two and
        // stops at the third.
        while (!open.empty() && now - open.front().started >= options.timeout) {
            pass.settled[open.front().target] = true; // no answer in time
            close(0);
        }
    }
    // Cut short by the budget or a cancel: closed without being settled, so they read as no
    // finding, not as no answer.
    while (!open.empty())
        close(0);
    ::close(epoll);
    return pass;
}

} // namespace vorlan::sdk
