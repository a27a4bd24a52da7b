#pragma once
// A socket for ICMP echoes to one host: a ping socket where the system grants
// one, else a raw one (root, or the right to raw sockets).
#include <QString>
#include <optional>
#include <sys/socket.h>

namespace vorlan::tunnel {

class EchoSocket {
public:
    // `address`: an IPv4 or IPv6 literal; `mark`: the firewall mark its
    // packets carry (0: none, the way into a tunnel that takes everything).
    EchoSocket(const QString &address, quint32 mark);
    ~EchoSocket();
    EchoSocket(const EchoSocket &) = delete;
    EchoSocket &operator=(const EchoSocket &) = delete;

    bool isAddress() const { return length_ > 0; } // the address was a literal
    bool valid() const { return fd_ >= 0; }        // and a socket was granted
    bool ipv6() const { return ipv6_; }
    int fd() const { return fd_; }
    const sockaddr_storage &to() const { return to_; }
    socklen_t toLength() const { return length_; }

    // Sends an echo request of `length` bytes (ICMP header included, at least
    // 8) carrying `sequence`; false where this end refuses it.
    bool send(std::size_t length, quint16 sequence);
    struct Reply {
        quint16 sequence;
        std::size_t length; // ICMP header included
    };
    // An echo reply of ours read now; none for anything else or nothing to read.
    std::optional<Reply> receive();

private:
    int fd_ = -1;
    bool raw_ = false, ipv6_ = false;
    sockaddr_storage to_{};
    socklen_t length_ = 0;
    quint16 id_ = 0;
    unsigned char buffer_[65536];
};

} // namespace vorlan::tunnel
