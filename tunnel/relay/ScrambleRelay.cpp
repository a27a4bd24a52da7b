/*
 * Forwards traffic between a local listening side and one remote target at a time, passing it
 * through a Scrambler on the way. One thread in run() takes a command left by prepare(), opens or
 * reuses a listener, answers the caller, then resolves the target and waits in epoll for sockets
 * to become ready. Both UDP directions share one DatagramBatch, while TCP uses a pair of connected
 * sockets with a TcpReframer for each direction. Commands, answers, the stop flag and the remote
 * address cross threads under mutex_, and an eventfd interrupts the wait; sockets and attempt
 * state belong to the loop thread while it runs.
 */
#include "tunnel/relay/ScrambleRelay.h"

#include "tunnel/relay/DatagramBatch.h"
#include "tunnel/relay/TcpReframer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel::relay {

namespace {

// Asked for separately for receiving and sending on the UDP sockets; the TCP sockets keep the
// system's sizes.
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// Caps one UDP wake at 8 * 64 = 512 slots, so a busy direction cannot hold off the other one, a
// new command or stop().
constexpr int kBatchesPerWake = 8;

// epoll tags
enum Tag : std::uint32_t {
    kWake = 1,
    // Listener tags come in IPv4 and IPv6 pairs, matching index 0 and 1 of udpListen_ and
    // tcpListen_.
    kUdpListen4,
    kUdpListen6,
    kTcpListen4,
    kTcpListen6,
    kUdpRemote,
    kTcpAccepted,
    kTcpRemote,
};

// Resets the caller's variable to -1, so closing twice does nothing and the tests for >= 0
// elsewhere can mean "open".
void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Best effort in each direction on its own: if the plain option fails too, the socket keeps the
// size it had.
void enlargeBuffers(int fd) {
    // FORCE works for a privileged process and goes past the system's ceiling.
    for (auto [force, plain] : {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}})
        if (::setsockopt(fd, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0)
            ::setsockopt(fd, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
}

// Compares only family, port and address, because a memcmp of the whole structure would also take
// in padding and, for IPv6, the flow label and scope.
bool sameAddress(const sockaddr_storage &a, socklen_t aLength, const sockaddr_storage &b, socklen_t bLength) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return aLength == bLength && std::memcmp(&a, &b, aLength) == 0;
}

// NI_NUMERICHOST keeps this from asking a name server, which matters because resolveTarget() calls
// it with mutex_ held. Gives an empty string on failure.
std::string numericHost(const sockaddr *address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

} // namespace

// Splits from the right and writes *query only on success. "server,1194,udp6" has its commas at 6
// and 11, so the port is the 4 characters from 7 and the result is Udp, AF_INET6 and ipv6Only.
bool parseRemoteQuery(const std::string &payload, RemoteQuery *query) {
    // host,port,proto — the host never holds a comma.
    const auto second = payload.rfind(',');
    // A comma at position 0 leaves nothing before it, and refusing it here keeps second - 1 from
    // wrapping round.
    if (second == std::string::npos || second == 0) return false;
    const auto first = payload.rfind(',', second - 1);
    if (first == std::string::npos || first == 0) return false;
    const std::string host = payload.substr(0, first);
    const std::string port = payload.substr(first + 1, second - first - 1);
    const std::string proto = payload.substr(second + 1);
    // At most five characters, all digits, means std::stoul can neither throw nor overflow; the
    // range check after it removes 0 and 65536 to 99999.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) return false;
    RemoteQuery parsed;
    parsed.target.host = host;
    parsed.target.port = std::uint16_t(number);
    if (proto == "udp" || proto == "udp4" || proto == "udp6")
        parsed.target.transport = Transport::Udp;
    else if (proto == "tcp-client" || proto == "tcp4-client" || proto == "tcp6-client" || proto == "tcp" ||
             proto == "tcp4" || proto == "tcp6")
        parsed.target.transport = Transport::Tcp;
    else
        return false;
    // Among the names accepted above, a 4 or a 6 appears only as the family, so searching for the
    // digit is enough. Plain "udp" has neither and leaves the family to the resolver.
    parsed.ipv6Only = proto.find('6') != std::string::npos;
    parsed.target.family = proto.find('4') != std::string::npos ? AF_INET
                           : parsed.ipv6Only                    ? AF_INET6
                                                                : AF_UNSPEC;
    *query = parsed;
    return true;
}

// run() and the handlers it calls stay on the relay's thread; stop(), prepare() and
// remoteAddress() are called from outside and touch only what mutex_ guards, plus wake_.
class ScrambleRelay::Loop {
public:
    explicit Loop(ScrambleRelay::Options options)
        : options_(std::move(options)), scrambler_(options_.scramble),
          // Packets leaving the listening side towards the remote, and back.
          towardsRemoteReceiving_(options_.listeningSideScrambled),
          towardsListenerReceiving_(!options_.listeningSideScrambled) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        // Exists and is watched before the thread starts, so a poke() that comes before the first
        // epoll_wait stays in the counter and ends that wait at once.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watch(wake_, kWake, EPOLLIN);
    }

    // ~ScrambleRelay joins the thread before this runs, so no handler can still be using these
    // descriptors.
    ~Loop() {
        for (int *fd : {&udpListen_[0], &udpListen_[1], &tcpListen_[0], &tcpListen_[1], &udpRemote_,
                        &tcpAccepted_, &tcpRemote_, &wake_, &epoll_})
            closeFd(*fd);
    }

    void run();
    // Must come between socket() and connect(): the route is chosen at connect, and the first
    // packets of a TCP connection leave there.
    void markSocket(int fd) const {
        if (fd >= 0 && options_.socketMark != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_MARK, &options_.socketMark, sizeof options_.socketMark);
    }
    void stop() {
        {
            // The flag is set before the poke, so the loop finds it in handleCommands() when the
            // wake-up brings it round.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        poke();
    }

    Prepared prepare(const RelayTarget &target, bool listenIPv6) {
        std::unique_lock lock(mutex_);
        // A running number tells this call's answer from one left by an earlier call. With two
        // calls answered both counters stand at 2; the third takes ticket 3 and waits until
        // answeredTicket_ reaches 3.
        const std::uint64_t ticket = ++requested_;
        command_ = Command{target, listenIPv6};
        lock.unlock();
        poke();
        lock.lock();
        // The loop thread cannot answer while it is held up resolving a name, so the wait is
        // bounded and ends in an error text instead of blocking the caller.
        if (!answered_.wait_for(lock, std::chrono::seconds(3), [&] { return answeredTicket_ >= ticket; }))
            return {"the scramble relay does not answer", {}, 0};
        return answer_;
    }

    std::string remoteAddress() const {
        std::lock_guard lock(mutex_);
        return remoteAddress_;
    }

private:
    struct Command {
        RelayTarget target;
        bool listenIPv6 = false;
    };

    // An eventfd adds up its writes, so several pokes may arrive as one event. Nothing is lost,
    // since the request itself lies under mutex_ and the poke only says to look.
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }
    void watch(int fd, std::uint32_t tag, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = tag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    // `current` mirrors the mask held by the epoll set and saves a system call when nothing
    // changes. Whoever calls watch() for a TCP socket has to set it to the same mask.
    void rewatch(int fd, std::uint32_t tag, std::uint32_t events, std::uint32_t &current) {
        if (events == current) return;
        epoll_event event{};
        event.events = events;
        event.data.u32 = tag;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
        current = events;
    }
    void log(const std::string &line) {
        if (options_.log) options_.log(line);
    }

    bool handleCommands();
    Prepared startAttempt(const Command &command);
    int openListener(Transport transport, bool ipv6, std::string *host, std::uint16_t *port);
    void resolveTarget();
    void endAttempt();
    void closeTcpPair();

    void udpFromListener(int fd);
    int udpBatchFromListener(int fd);
    void udpFromRemote();
    void tcpAccept(int listener);
    void tcpConnected();
    void tcpPump();

    ScrambleRelay::Options options_;
    Scrambler scrambler_;
    // These two are always opposite, as one side carries scrambled packets and the other plain
    // ones. With listeningSideScrambled false, traffic to the remote uses false and traffic back
    // uses true.
    const bool towardsRemoteReceiving_;
    const bool towardsListenerReceiving_;

    int epoll_ = -1;
    int wake_ = -1;
    // Listeners outlive attempts: endAttempt() leaves them open, so a later attempt of the same
    // transport and family gets the same port again.
    int udpListen_[2] = {-1, -1};
    int tcpListen_[2] = {-1, -1};
    std::uint16_t udpPort_[2] = {0, 0};
    std::uint16_t tcpPort_[2] = {0, 0};

    // The current attempt.
    std::optional<RelayTarget> target_;
    // Meaningful only while remoteLength_ is above 0, which tcpAccept() takes as the sign that the
    // target has been resolved.
    sockaddr_storage remote_{};
    socklen_t remoteLength_ = 0;
    int udpRemote_ = -1;
    int udpListener_ = -1; // the listening socket this attempt's peer uses
    // While false there is nowhere to send replies, and udpFromRemote() discards what it reads.
    bool peerKnown_ = false;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    int tcpAccepted_ = -1;
    int tcpRemote_ = -1;
    bool tcpConnecting_ = false;
    // The masks last given to epoll for the two TCP sockets. run() also reads them to tell whether
    // a hang-up will still be noticed by reading.
    std::uint32_t acceptedEvents_ = 0;
    std::uint32_t remoteEvents_ = 0;
    // Both reframers exist only from tcpConnected() to closeTcpPair(), so a null pointer here
    // means the pair is not ready for data.
    std::unique_ptr<TcpReframer> towardsRemote_;
    std::unique_ptr<TcpReframer> towardsListener_;
    // One batch serves both directions because each use receives, gathers and sends before the
    // next receive overwrites the slots.
    DatagramBatch batch_;
    // Learnt separately for each direction and forgotten in endAttempt(), since the next remote or
    // peer may accept other sizes.
    DatagramBatch::Segmentation towardsRemoteSegmentation_;
    DatagramBatch::Segmentation towardsListenerSegmentation_;

    // Guards the members declared below it. The loop thread lets go of it while it opens sockets
    // or resolves a name, so remoteAddress() does not wait for those.
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool stopping_ = false;
    std::optional<Command> command_;
    std::uint64_t requested_ = 0;
    std::uint64_t answeredTicket_ = 0;
    Prepared answer_;
    std::string remoteAddress_;
};

void ScrambleRelay::Loop::run() {
    epoll_event events[16];
    while (handleCommands()) {
        const int n = ::epoll_wait(epoll_, events, 16, -1);
        // An interrupted wait gives n = -1, which skips the event loop below and goes round to
        // handleCommands() again.
        if (n < 0 && errno != EINTR) {
            log("scramble relay: epoll_wait failed: " + std::string(std::strerror(errno)));
            return;
        }
        for (int i = 0; i < n; ++i) {
            switch (events[i].data.u32) {
            case kWake: {
                std::uint64_t count;
                // Reading sets the counter back to zero; left unread, the level-triggered epoll
                // would report it on every wait.
                [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
                break;
            }
            case kUdpListen4:
                udpFromListener(udpListen_[0]);
                break;
            case kUdpListen6:
                udpFromListener(udpListen_[1]);
                break;
            case kTcpListen4:
                tcpAccept(tcpListen_[0]);
                break;
            case kTcpListen6:
                tcpAccept(tcpListen_[1]);
                break;
            case kUdpRemote:
                udpFromRemote();
                break;
            case kTcpRemote:
                // A hang-up where we are not reading would be reported again and again.
                if (!tcpConnecting_ && (events[i].events & EPOLLERR ||
                                        (events[i].events & EPOLLHUP && !(remoteEvents_ & EPOLLIN)))) {
                    closeTcpPair();
                    break;
                }
                // While connecting, writability, an error and a hang-up all mean that the attempt
                // to connect has ended; tcpConnected() finds out how.
                if (tcpConnecting_) {
                    tcpConnected();
                    break;
                }
                [[fallthrough]];
            case kTcpAccepted:
                if (events[i].events & EPOLLERR ||
                    (events[i].events & EPOLLHUP && !(acceptedEvents_ & EPOLLIN))) {
                    closeTcpPair();
                    break;
                }
                // Readiness of either socket pumps both directions, because room to send on one
                // socket is what allows more to be read from the other.
                tcpPump();
                break;
            default:
                break;
            }
        }
    }
}

// Commands before packets: a new attempt must be in place before its first packet is read.
bool ScrambleRelay::Loop::handleCommands() {
    std::optional<Command> command;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        // The swap empties command_, so a command is carried out once, and the lock is free again
        // before the sockets are opened.
        command.swap(command_);
    }
    if (!command) return true;
    Prepared prepared = startAttempt(*command);
    {
        std::lock_guard lock(mutex_);
        answer_ = prepared;
        answeredTicket_ = requested_;
        // Cleared together with publishing the answer, so a caller back from prepare() does not
        // read the previous attempt's address.
        remoteAddress_.clear();
    }
    answered_.notify_all();
    // Comes after the answer because getaddrinfo can block for longer than prepare() waits.
    // Packets that arrive meanwhile stay in the listener's buffer until the loop returns to epoll.
    if (prepared.error.empty()) resolveTarget();
    return true;
}

ScrambleRelay::Prepared ScrambleRelay::Loop::startAttempt(const Command &command) {
    // The old attempt ends even if the new listener then fails to open; target_ stays empty in
    // that case and incoming traffic is dropped.
    endAttempt();
    Prepared prepared;
    const bool ipv6 = command.listenIPv6;
    const int listener =
        openListener(command.target.transport, ipv6, &prepared.listenHost, &prepared.listenPort);
    if (listener < 0) {
        prepared.error = "cannot open the relay's socket: " + std::string(std::strerror(errno));
        return prepared;
    }
    target_ = command.target;
    // Left at -1 for TCP, so datagrams reaching a UDP listener still open from an earlier attempt
    // are dropped.
    udpListener_ = command.target.transport == Transport::Udp ? listener : -1;
    return prepared;
}

int ScrambleRelay::Loop::openListener(Transport transport, bool ipv6, std::string *host,
                                      std::uint16_t *port) {
    const int slot = ipv6 ? 1 : 0;
    // References into the member arrays. They are assigned only once the socket is bound, so after
    // a failure the slot still holds -1 and the next attempt tries again.
    int &fd = transport == Transport::Udp ? udpListen_[slot] : tcpListen_[slot];
    std::uint16_t &bound = transport == Transport::Udp ? udpPort_[slot] : tcpPort_[slot];
    *host = options_.listenAddress.empty() ? (ipv6 ? "::1" : "127.0.0.1") : options_.listenAddress;
    if (fd >= 0) {
        *port = bound;
        return fd;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(options_.listenPort);
        // inet_pton leaves errno alone for malformed text, so it is set here for startAttempt()'s
        // message. A listenAddress of the other family ends up here too.
        if (::inet_pton(AF_INET6, host->c_str(), &a.sin6_addr) != 1) return errno = EINVAL, -1;
        length = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(options_.listenPort);
        if (::inet_pton(AF_INET, host->c_str(), &a.sin_addr) != 1) return errno = EINVAL, -1;
        length = sizeof a;
    }
    // tcpAccept() calls accept4 until it fails, which on a blocking listener would stop the whole
    // loop. UDP can do without the flag, as the batch receives without waiting.
    const int type = transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM | SOCK_NONBLOCK;
    int socket = ::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 wildcard listener from claiming the IPv4 side of the port, so both families
    // can listen on the same listenPort.
    if (ipv6) ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (transport == Transport::Udp) {
        enlargeBuffers(socket);
        DatagramBatch::receiveCoalesced(socket);
    }
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        (transport == Transport::Tcp && ::listen(socket, 8) != 0)) {
        // close() may overwrite errno, and startAttempt() reports the cause of the bind or listen
        // failure from it.
        const int error = errno;
        ::close(socket);
        errno = error;
        return -1;
    }
    // With listenPort 0 the kernel picks the port, and only getsockname tells which one openvpn
    // must be given.
    length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                       : reinterpret_cast<sockaddr_in &>(address).sin_port);
    fd = socket;
    *port = bound;
    watch(fd,
          transport == Transport::Udp ? (ipv6 ? kUdpListen6 : kUdpListen4)
                                      : (ipv6 ? kTcpListen6 : kTcpListen4),
          EPOLLIN);
    return fd;
}

// Takes the first address found and does not try the others. prepare() has been answered by now,
// so a failure goes to the log and clears target_. For TCP only the address is stored; the
// connection waits for tcpAccept().
void ScrambleRelay::Loop::resolveTarget() {
    addrinfo hints{};
    hints.ai_family = target_->family;
    hints.ai_socktype = target_->transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(target_->port);
    if (const int error = ::getaddrinfo(target_->host.c_str(), service.c_str(), &hints, &found); error != 0) {
        log("scramble relay: cannot resolve " + target_->host + ": " + ::gai_strerror(error));
        target_.reset();
        return;
    }
    std::memcpy(&remote_, found->ai_addr, found->ai_addrlen);
    remoteLength_ = found->ai_addrlen;
    ::freeaddrinfo(found);
    {
        std::lock_guard lock(mutex_);
        remoteAddress_ = numericHost(reinterpret_cast<sockaddr *>(&remote_), remoteLength_);
    }
    if (target_->transport == Transport::Udp) {
        udpRemote_ = ::socket(remote_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        markSocket(udpRemote_);
        // Connecting a UDP socket makes the kernel pass up only datagrams from this remote, and
        // lets the batch send without naming an address.
        if (udpRemote_ < 0 ||
            ::connect(udpRemote_, reinterpret_cast<sockaddr *>(&remote_), remoteLength_) != 0) {
            log("scramble relay: cannot reach the server: " + std::string(std::strerror(errno)));
            closeFd(udpRemote_);
            target_.reset();
            return;
        }
        enlargeBuffers(udpRemote_);
        DatagramBatch::receiveCoalesced(udpRemote_);
        watch(udpRemote_, kUdpRemote, EPOLLIN);
    }
}

void ScrambleRelay::Loop::endAttempt() {
    closeFd(udpRemote_); // closing also takes it out of the epoll set
    closeTcpPair();
    target_.reset();
    // The next attempt then takes its first sender as the peer, even if that comes from another
    // port.
    peerKnown_ = false;
    udpListener_ = -1;
    remoteLength_ = 0;
    towardsRemoteSegmentation_ = {};
    towardsListenerSegmentation_ = {};
}

// Ends both sockets together, since a lone half is of no use, and bytes still waiting in the
// reframers are discarded. May be called when nothing is open.
void ScrambleRelay::Loop::closeTcpPair() {
    closeFd(tcpAccepted_);
    closeFd(tcpRemote_);
    tcpConnecting_ = false;
    acceptedEvents_ = remoteEvents_ = 0;
    towardsRemote_.reset();
    towardsListener_.reset();
}

void ScrambleRelay::Loop::udpFromListener(int fd) {
    // A full batch means more are waiting: take a few more before the other direction.
    for (int round = 0; round < kBatchesPerWake; ++round)
        if (udpBatchFromListener(fd) < int(DatagramBatch::kSlots)) return;
}

// Returns the number of slots received, including dropped ones, because the caller uses it to
// judge whether more are waiting.
int ScrambleRelay::Loop::udpBatchFromListener(int fd) {
    const int n = batch_.receive(fd);
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        // Worked out anew for each slot, as peer_ can change within a batch. If A and then B send,
        // followNewestPeer forwards both and replies go to B; otherwise only A's are forwarded.
        const bool fromPeer =
            peerKnown_ && sameAddress(batch_.source(i), batch_.sourceLength(i), peer_, peerLength_);
        if (fd != udpListener_ || udpRemote_ < 0) {
            batch_.drop(i); // no attempt, or one over the other family
        } else if (!fromPeer && (options_.followNewestPeer || !peerKnown_)) {
            peer_ = batch_.source(i);
            peerLength_ = batch_.sourceLength(i);
            peerKnown_ = true;
        } else if (!fromPeer) {
            batch_.drop(i); // not openvpn's socket of this attempt
        }
    }
    const std::size_t count = batch_.gather(std::size_t(n), scrambler_, towardsRemoteReceiving_);
    if (count) batch_.send(udpRemote_, count, nullptr, 0, &towardsRemoteSegmentation_);
    return n;
}

void ScrambleRelay::Loop::udpFromRemote() {
    for (int round = 0; round < kBatchesPerWake && udpRemote_ >= 0; ++round) {
        const int n = batch_.receive(udpRemote_);
        if (n <= 0) return;
        // The datagrams are read even without a peer and then dropped; left in the socket, they
        // would wake the loop without end.
        if (peerKnown_ && udpListener_ >= 0) {
            const std::size_t count = batch_.gather(std::size_t(n), scrambler_, towardsListenerReceiving_);
            if (count)
                batch_.send(udpListener_, count, reinterpret_cast<sockaddr *>(&peer_), peerLength_,
                            &towardsListenerSegmentation_);
        }
        if (n < int(DatagramBatch::kSlots)) return;
    }
}

// Runs until accept4 fails, so it empties the backlog. With followNewestPeer each connection
// replaces the one before, and the last one stays.
void ScrambleRelay::Loop::tcpAccept(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const bool current = target_ && target_->transport == Transport::Tcp && remoteLength_ > 0;
        if (!current || (tcpAccepted_ >= 0 && !options_.followNewestPeer)) {
            ::close(fd); // only the first connection of an attempt is openvpn's
            continue;
        }
        closeTcpPair();
        tcpAccepted_ = fd;
        tcpRemote_ = ::socket(remote_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        markSocket(tcpRemote_);
        if (tcpRemote_ < 0) {
            closeTcpPair();
            continue;
        }
        const int on = 1;
        ::setsockopt(tcpAccepted_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(tcpRemote_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Before the connection: the size it announces to the server, too.
        if (options_.tcpMaxSegment > 0)
            ::setsockopt(tcpRemote_, IPPROTO_TCP, TCP_MAXSEG, &options_.tcpMaxSegment, sizeof options_.tcpMaxSegment);
        // EINPROGRESS is the usual result on a non-blocking socket. An immediate success takes the
        // same way, since the socket then reports itself writable at once.
        if (::connect(tcpRemote_, reinterpret_cast<sockaddr *>(&remote_), remoteLength_) != 0 &&
            errno != EINPROGRESS) {
            log("scramble relay: cannot connect to the server: " + std::string(std::strerror(errno)));
            closeTcpPair(); // openvpn sees the reset and tries again
            continue;
        }
        // The accepted socket is not watched yet, so what openvpn sends meanwhile waits in the
        // kernel until tcpConnected().
        tcpConnecting_ = true;
        remoteEvents_ = EPOLLOUT;
        watch(tcpRemote_, kTcpRemote, EPOLLOUT);
    }
}

void ScrambleRelay::Loop::tcpConnected() {
    int error = 0;
    // SO_ERROR holds the outcome of the connect that ran in the background; 0 means the connection
    // stands.
    socklen_t length = sizeof error;
    ::getsockopt(tcpRemote_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        log("scramble relay: cannot connect to the server: " + std::string(std::strerror(error)));
        closeTcpPair();
        return;
    }
    tcpConnecting_ = false;
    towardsRemote_ = std::make_unique<TcpReframer>(scrambler_, towardsRemoteReceiving_);
    towardsListener_ = std::make_unique<TcpReframer>(scrambler_, towardsListenerReceiving_);
    acceptedEvents_ = EPOLLIN;
    watch(tcpAccepted_, kTcpAccepted, EPOLLIN);
    // Bytes may already be waiting, and the pump also replaces the remote's EPOLLOUT mask, which
    // would otherwise keep firing on an idle connection.
    tcpPump();
}

namespace {

// Moves what one side has to the other until neither can go on; false when the
// connection pair is done (end of stream or an error).
bool pumpOneWay(int from, int to, TcpReframer &frames) {
    for (;;) {
        bool progress = false;
        // Sending comes first because it frees the room that the read below needs. A partial send
        // is fine: consume() takes off only what went out.
        if (const auto out = frames.readable(); !out.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE
            // could end the whole process.
            const ssize_t n = ::send(to, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                frames.consume(std::size_t(n));
                progress = true;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
        }
        // With no room left nothing is read, so the kernel's receive buffer fills and TCP slows
        // the sender down.
        if (const auto in = frames.writable(); !in.empty()) {
            const ssize_t n = ::recv(from, in.data(), in.size(), MSG_DONTWAIT);
            if (n > 0) {
                frames.commit(std::size_t(n));
                progress = true;
            } else if (n == 0) {
                // Hand on what is complete, then end both sides.
                if (const auto out = frames.readable(); !out.empty()) {
                    [[maybe_unused]] const ssize_t sent =
                        ::send(to, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                return false;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
        }
        if (!progress) return true;
    }
}

} // namespace

void ScrambleRelay::Loop::tcpPump() {
    // Another event from the same epoll_wait may already have closed the pair.
    if (tcpAccepted_ < 0 || tcpRemote_ < 0 || !towardsRemote_) return;
    if (!pumpOneWay(tcpAccepted_, tcpRemote_, *towardsRemote_) ||
        !pumpOneWay(tcpRemote_, tcpAccepted_, *towardsListener_)) {
        closeTcpPair();
        return;
    }
    // Read only where there is room, wait for writability only where bytes wait.
    const auto interest = [](TcpReframer &incoming, TcpReframer &outgoing) {
        // A socket with free buffer space is always writable, so asking for EPOLLOUT with nothing
        // to send would spin the loop.
        return std::uint32_t((incoming.writable().empty() ? 0 : EPOLLIN) |
                             (outgoing.readable().empty() ? 0 : EPOLLOUT));
    };
    // The accepted socket feeds towardsRemote_ and drains towardsListener_; the remote socket does
    // the reverse, hence the swapped arguments.
    rewatch(tcpAccepted_, kTcpAccepted, interest(*towardsRemote_, *towardsListener_), acceptedEvents_);
    rewatch(tcpRemote_, kTcpRemote, interest(*towardsListener_, *towardsRemote_), remoteEvents_);
}

ScrambleRelay::ScrambleRelay(Options options) : loop_(std::make_unique<Loop>(std::move(options))) {
    // Started in the body, once loop_ is complete. The raw pointer stays valid because the
    // destructor joins the thread before loop_ is destroyed.
    thread_ = std::thread([loop = loop_.get()] { loop->run(); });
}

ScrambleRelay::~ScrambleRelay() {
    loop_->stop();
    if (thread_.joinable()) thread_.join();
}

ScrambleRelay::Prepared ScrambleRelay::prepare(const RelayTarget &target, bool listenIPv6) {
    return loop_->prepare(target, listenIPv6);
}

std::string ScrambleRelay::remoteAddress() const {
    return loop_->remoteAddress();
}

} // namespace vorlan::tunnel::relay
