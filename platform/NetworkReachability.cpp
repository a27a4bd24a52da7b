/*
 * Answers whether the machine has a usable default route, and reports when that answer changes.
 * Two netlink sockets share the work: one only signals that something changed, the other asks for
 * the link and route tables. An event restarts a short timer, and when it runs out both tables are
 * read afresh and judged together, so the content of the events never matters. A reading that
 * fails gives Unknown rather than a guess from half the data.
 */
#include "platform/NetworkReachability.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace vorlan::platform {
namespace {

constexpr int kSettleMs = 100;

// Reads errno, so it has to run before another call can overwrite it.
QString errnoText(const char *what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Runs one dump request and hands every answer message to `each`.
bool dump(int fd, quint16 type, const void *body, size_t bodyLength,
          const std::function<void(const nlmsghdr *)> &each) {
    // Shared by all instances, so each request gets its own number. Answers left over from a dump
    // that was given up carry an older number and are skipped below.
    static std::atomic<quint32> sequence{0};
    struct {
        nlmsghdr header;
        char body[64];
    } request{};
    // The body must fit the 64 bytes reserved above. The length covers only the header and the
    // bytes really used, not the whole struct.
    request.header.nlmsg_len = NLMSG_LENGTH(bodyLength);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence;
    std::memcpy(request.body, body, bodyLength);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buffer[32768];
    // A dump may arrive in several datagrams, each holding several messages; only the DONE message
    // ends it. A receive timeout ends it too, as a failure.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = unsigned(n);
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            each(h);
        }
    }
}

// The device kind sits one level down, inside the IFLA_LINKINFO attribute. A link without that
// attribute keeps tunnel false.
NetworkReachability::Link parseLink(const nlmsghdr *h) {
    const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
    NetworkReachability::Link link;
    link.index = info->ifi_index;
    link.up = info->ifi_flags & IFF_UP;
    link.carrier = info->ifi_flags & IFF_LOWER_UP;
    link.loopback = info->ifi_flags & IFF_LOOPBACK;
    int length = int(IFLA_PAYLOAD(h));
    for (auto *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type != IFLA_LINKINFO) continue;
        int nestedLength = int(RTA_PAYLOAD(a));
        for (auto *n = static_cast<rtattr *>(RTA_DATA(a)); RTA_OK(n, nestedLength);
             n = RTA_NEXT(n, nestedLength))
            if (n->rta_type == IFLA_INFO_KIND)
                link.tunnel =
                    std::strncmp(static_cast<const char *>(RTA_DATA(n)), "tun", RTA_PAYLOAD(n)) == 0;
    }
    return link;
}

// The output links of a default unicast route of the main table.
QList<int> defaultRouteLinks(const nlmsghdr *h) {
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(h));
    // A destination length of 0 means the route matches every address. Asking for unicast leaves
    // out default routes that reject or drop traffic.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return {};
    quint32 table = route->rtm_table;
    QList<int> links;
    int length = int(RTM_PAYLOAD(h));
    for (auto *a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        // The header field has only 8 bits; this attribute carries the full table number and
        // replaces it. It can come after the links, so the table is judged once the loop is done.
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(quint32)) {
            std::memcpy(&table, RTA_DATA(a), sizeof table);
        } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(a), sizeof index);
            links << index;
        } else if (a->rta_type == RTA_MULTIPATH) {
            int hopsLength = int(RTA_PAYLOAD(a));
            // The remaining length is reduced before the pointer moves, because both steps need
            // the length of the current hop. Two hops of 16 bytes take it from 32 to 16 to 0. The
            // checks stop at a hop that is shorter than its own header or runs past the attribute.
            for (auto *hop = static_cast<const rtnexthop *>(RTA_DATA(a));
                 hopsLength >= int(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
                 int(hop->rtnh_len) <= hopsLength;
                 hopsLength -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop))
                links << hop->rtnh_ifindex;
        }
    }
    if (table != RT_TABLE_MAIN) return {};
    return links;
}

// With groups 0 the socket gets no change messages, only answers to its own requests. The caller
// owns the descriptor returned; -1 means failure.
int openNetlink(unsigned groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// One good link is enough. With routes over links 2 and 5, where 5 is a tun device and 2 is up
// with carrier, the answer is Reachable; with 5 alone, or no default route, it is NotReachable.
NetworkReachability::Status NetworkReachability::evaluate(const QList<Link> &links,
                                                          const QList<int> &defaultRouteLinks) {
    for (const int index : defaultRouteLinks)
        for (const Link &link : links)
            if (link.index == index && link.up && link.carrier && !link.loopback && !link.tunnel)
                return Status::Reachable;
    return Status::NotReachable;
}

NetworkReachability::NetworkReachability(QString netnsPath, QObject *parent)
    : QObject(parent), netnsPath_(std::move(netnsPath)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &NetworkReachability::reevaluate);
}

NetworkReachability::~NetworkReachability() {
    // The notifier watches the events socket, so it goes before that descriptor is closed.
    delete notifier_;
    if (events_ >= 0) ::close(events_);
    if (queries_ >= 0) ::close(queries_);
}

bool NetworkReachability::start(QString *why) {
    // A second call after a successful start changes nothing.
    if (events_ >= 0) return true;
    const unsigned groups =
        RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    QString failure;
    auto open = [&] {
        events_ = openNetlink(groups);
        if (events_ < 0) return void(failure = errnoText("netlink"));
        queries_ = openNetlink(0);
        if (queries_ < 0) failure = errnoText("netlink");
    };
    if (netnsPath_.isEmpty()) {
        open();
    } else {
        // A socket belongs to the namespace it was made in: make both on a
        // thread of their own that has entered the namespace.
        std::thread inside([&] {
            const int ns = ::open(netnsPath_.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return void(failure = errnoText("namespace"));
            // This moves only the calling thread, so the rest of the process stays in its own
            // namespace. The error text is taken before close can change errno.
            if (::setns(ns, CLONE_NEWNET) < 0) failure = errnoText("setns");
            ::close(ns);
            if (failure.isEmpty()) open();
        });
        // The join makes it safe to capture locals by reference and to read the results below.
        inside.join();
    }
    if (!failure.isEmpty()) {
        if (events_ >= 0) ::close(events_);
        if (queries_ >= 0) ::close(queries_);
        // Back to -1, so that start can be tried again and the destructor closes nothing twice.
        events_ = queries_ = -1;
        if (why) *why = failure;
        return false;
    }
    ::fcntl(events_, F_SETFL, ::fcntl(events_, F_GETFL) | O_NONBLOCK);
    // Queries block the owning thread, so each receive waits at most two seconds. When that runs
    // out the reading becomes Unknown.
    timeval timeout{2, 0};
    ::setsockopt(queries_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    notifier_ = new QSocketNotifier(events_, QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &NetworkReachability::drainEvents);
    // The events socket has been subscribed since before this reading, so a change that happens
    // during it still triggers another one. The first answer is stored without a signal.
    status_ = readTables();
    return true;
}

// Throws the messages away and only notes that something changed. The socket must be non-blocking,
// since the loop ends when a receive finds nothing left.
void NetworkReachability::drainEvents() {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(events_, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break; // EAGAIN, or ENOBUFS after an overrun: a fresh reading covers both
    }
    // Starting a running timer begins its interval again, so events at 0, 40 and 80 ms lead to one
    // reading at about 180 ms.
    settle_.start();
}

// A failed reading counts as a change as well: going from Reachable to Unknown is signalled.
void NetworkReachability::reevaluate() {
    const Status now = readTables();
    if (now == status_) return;
    status_ = now;
    emit statusChanged(now);
}

NetworkReachability::Status NetworkReachability::readTables() const {
    QList<Link> links;
    QList<int> routes;
    const ifinfomsg linkRequest{};
    if (!dump(queries_, RTM_GETLINK, &linkRequest, sizeof linkRequest, [&](const nlmsghdr *h) {
            if (h->nlmsg_type == RTM_NEWLINK) links << parseLink(h);
        }))
        return Status::Unknown;
    // The routes of both families go into one list, so a default route over IPv4 or IPv6 alone is
    // enough.
    for (const unsigned char family : {AF_INET, AF_INET6}) {
        rtmsg routeRequest{};
        routeRequest.rtm_family = family;
        if (!dump(queries_, RTM_GETROUTE, &routeRequest, sizeof routeRequest, [&](const nlmsghdr *h) {
                if (h->nlmsg_type == RTM_NEWROUTE) routes << defaultRouteLinks(h);
            }))
            return Status::Unknown;
    }
    return evaluate(links, routes);
}

} // namespace vorlan::platform
