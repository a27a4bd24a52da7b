/*
 * Builds a pretend host in a network namespace of its own, which the lab's server namespace
 * reaches over a link slowed in one direction. create() makes the namespace, a tun device at each
 * end and the routes, then starts a thread in carry(), which copies packets between the two tun
 * descriptors. Packets towards the host wait for the set delay; replies pass at once. The
 * descriptors are opened inside the namespaces but used from outside, since a descriptor keeps its
 * namespace. The destructor stops the thread before it closes what the thread reads.
 */
#include "testing/vpnlab/DelayedHost.h"

#include <QFile>
#include <arpa/inet.h>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::testing {
namespace {

Error hostError(const QString &what, const LabCommandResult &result = {}) {
    return Error{QStringLiteral("DelayedHost"), 1,
                 what + (result.output.isEmpty() ? QString()
                                                 : QStringLiteral(": ") + QString::fromUtf8(result.output))};
}

// A tun device made inside `ns` (from a thread there: the host's namespace never sees it).
int openTun(const QString &ns, const QString &name) {
    // Stays -1 if the namespace cannot be entered, so callers need only one check.
    int fd = -1;
    runInNamespace(ns, [&] {
        // Non-blocking, because carry() reads until nothing is left; a blocking read there would
        // hold up packets already due.
        fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        ifreq request{};
        // Without the packet information header each read is a bare IP packet, which can be
        // written unchanged to the other device.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        const QByteArray bytes = name.toLatin1();
        std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), IFNAMSIZ - 1), request.ifr_name);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

} // namespace

// setns() moves only the calling thread, so a short-lived thread enters and the caller stays where
// it was. The join lets `work` capture locals by reference. True means that `work` ran, not that
// it succeeded.
bool runInNamespace(const QString &ns, const std::function<void()> &work) {
    bool entered = false;
    std::thread([&] {
        const int fd = ::open(QFile::encodeName("/run/netns/" + ns).constData(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        if (entered) work();
    }).join();
    return entered;
}

Result<std::unique_ptr<DelayedHost>> DelayedHost::create(const VpnLab &lab, const QString &address,
                                                         std::chrono::milliseconds delay,
                                                         quint16 listenPort) {
    std::unique_ptr<DelayedHost> host(new DelayedHost);
    // An address ending in .7 gives the suffix "h7", so hosts of one lab need different last
    // numbers. The name is set before the first step that can fail, so on an early return the
    // destructor can clean up.
    host->delay_ = delay;
    // One host per address: its last number names the namespace.
    host->ns_ = lab.serverNamespace() + QStringLiteral("h") + address.section(QLatin1Char('.'), -1);
    VpnLab::run({"ip", "netns", "del", host->ns_}); // a leftover of a crashed run
    if (auto r = VpnLab::run({"ip", "netns", "add", host->ns_}); !r.ok()) return hostError("ip netns add", r);
    const QString server = lab.serverNamespace();
    const QString near = host->ns_ + QStringLiteral("a"), far = host->ns_ + QStringLiteral("b");
    host->towardsHost_ = openTun(server, near);
    host->atHost_ = openTun(host->ns_, far);
    if (host->towardsHost_ < 0 || host->atHost_ < 0)
        return hostError(QStringLiteral("cannot make the tun devices"));
    // Order matters: a device must be up before a route can go through it. The address sits on
    // loopback, so the host's own kernel answers for it.
    const QList<QStringList> commands = {
        {"ip", "-n", host->ns_, "link", "set", "lo", "up"},
        {"ip", "-n", host->ns_, "addr", "add", address + "/32", "dev", "lo"},
        {"ip", "-n", host->ns_, "link", "set", far, "up"},
        {"ip", "-n", host->ns_, "route", "add", "default", "dev", far},
        {"ip", "-n", server, "link", "set", near, "up"},
        {"ip", "-n", server, "route", "add", address + "/32", "dev", near},
        // The server namespace passes the client's packets on to the host.
        {"ip", "netns", "exec", server, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
    };
    for (const QStringList &command : commands)
        if (auto r = VpnLab::run(command); !r.ok()) return hostError(command.join(' '), r);
    // Port 0 means no listener. The socket stays in the host's namespace after the thread that
    // made it ends.
    if (listenPort) {
        runInNamespace(host->ns_, [&] {
            host->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(listenPort);
            ::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
            if (::bind(host->listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
                ::listen(host->listener_, 1024) != 0) {
                ::close(host->listener_);
                host->listener_ = -1;
            }
        });
        if (host->listener_ < 0) return hostError(QStringLiteral("cannot listen on the host"));
    }
    host->stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (host->stop_ < 0) return hostError(QStringLiteral("no eventfd"));
    // Started last, since carry() reads the descriptors and the delay without a lock.
    host->thread_ = std::thread([raw = host.get()] { raw->carry(); });
    return host;
}

void DelayedHost::carry() {
    // On time also on a loaded machine: the link's delay is what is measured.
    const sched_param realtime{10};
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime);
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        QByteArray packet;
    };
    std::deque<Held> towards; // in arrival order, so due in order
    char buffer[65536];
    for (;;) {
        // No timeout while nothing is held. Rounding up makes 0.4 ms left a 1 ms wait; rounding
        // down would give 0 and spin.
        int wait = -1;
        if (!towards.empty())
            wait = int(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(towards.front().due - Clock::now()).count()));
        pollfd fds[3] = {{stop_, POLLIN, 0}, {towardsHost_, POLLIN, 0}, {atHost_, POLLIN, 0}};
        ::poll(fds, 3, wait);
        // Packets still held are dropped on stopping.
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN)
            for (ssize_t n; (n = ::read(towardsHost_, buffer, sizeof buffer)) > 0;)
                towards.push_back({Clock::now() + delay_, QByteArray(buffer, n)});
        if (fds[2].revents & POLLIN)
            for (ssize_t n; (n = ::read(atHost_, buffer, sizeof buffer)) > 0;)
                (void)::write(towardsHost_, buffer, std::size_t(n)); // the way back is not slowed
        while (!towards.empty() && towards.front().due <= Clock::now()) {
            (void)::write(atHost_, towards.front().packet.constData(),
                          std::size_t(towards.front().packet.size()));
            towards.pop_front();
        }
    }
}

DelayedHost::~DelayedHost() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {stop_, towardsHost_, atHost_, listener_})
        if (fd >= 0) ::close(fd);
    if (!ns_.isEmpty()) VpnLab::run({"ip", "netns", "del", ns_});
}

// Forwarded packets to the address vanish without an ICMP answer, so a client sees silence, not a
// refusal. Adding fails if the same /32 route exists, such as one from create().
Status silenceAddress(const VpnLab &lab, const QString &address) {
    const auto r =
        VpnLab::run({"ip", "-n", lab.serverNamespace(), "route", "add", "blackhole", address + "/32"});
    if (!r.ok()) return hostError(QStringLiteral("ip route add blackhole"), r);
    return Ok{};
}

} // namespace vorlan::testing
