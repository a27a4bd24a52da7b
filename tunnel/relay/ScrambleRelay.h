#pragma once
// The relay between openvpn and its server that scrambles on the wire. One
// native thread runs an epoll loop over a listening side (where openvpn, or on
// a server the scrambled clients, come in) and a connecting side (the remote
// of the current attempt); every packet passes through one Scrambler.
//
// Client use: listening side plain on loopback, first peer of each attempt
// only; prepare() before each attempt points the relay at that attempt's
// remote and gives the loopback port openvpn should use instead.
#include "tunnel/scramble/Scramble.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorlan::tunnel::relay {

enum class Transport { Udp, Tcp };

struct RelayTarget {
    std::string host; // name or numeric address
    std::uint16_t port = 0;
    Transport transport = Transport::Udp;
    int family = 0; // AF_UNSPEC, AF_INET or AF_INET6
};

// openvpn's proto names ("udp", "udp6", "tcp-client", "tcp4-client", …).
struct RemoteQuery {
    RelayTarget target;
    bool ipv6Only = false; // openvpn will accept only an IPv6 address for the relay
};
// Parses the ">REMOTE:" payload "host,port,proto"; false when malformed.
bool parseRemoteQuery(const std::string &payload, RemoteQuery *query);

class ScrambleRelay {
public:
    struct Options {
        Scramble scramble;
        // Which side carries scrambled packets: the connecting side on a client,
        // the listening side on a server.
        bool listeningSideScrambled = false;
        // A server follows the newest peer or connection; a client keeps the first one
        // of each attempt and drops the others.
        bool followNewestPeer = false;
        // Empty: 127.0.0.1 or ::1 by family.
        std::string listenAddress;
        std::uint16_t listenPort = 0;
        // Called on the relay's thread.
        std::function<void(const std::string &)> log;
        // The firewall mark of the sockets towards the remote (0: none), so they
        // keep to the way outside the tunnel as openvpn's own socket does.
        std::uint32_t socketMark = 0;
        // Over TCP: the largest segment both ends send (0: the route's), for a
        // way that carries less than its link.
        int tcpMaxSegment = 0;
    };

    struct Prepared {
        std::string error; // empty on success
        std::string listenHost;
        std::uint16_t listenPort = 0;
    };

    explicit ScrambleRelay(Options options);
    ~ScrambleRelay();
    ScrambleRelay(const ScrambleRelay &) = delete;
    ScrambleRelay &operator=(const ScrambleRelay &) = delete;

    // Ends the current attempt and points the next one at `target`; opens the
    // listening socket for its transport on first use. Waits for the relay's
    // thread (bounded), so openvpn's first packet already meets the new attempt.
    Prepared prepare(const RelayTarget &target, bool listenIPv6 = false);
    // The numeric address the current attempt reached, empty until resolved.
    std::string remoteAddress() const;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

} // namespace vorlan::tunnel::relay
