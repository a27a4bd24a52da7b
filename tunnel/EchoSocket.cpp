/*
 * Sends ICMP echo requests to one host and picks its replies out of what the socket receives. The
 * constructor parses the address, which also settles the IP version, then opens and connects a
 * non-blocking socket; any failure leaves fd_ at -1, and send() and receive() then report nothing
 * done. Whether the socket is a raw one decides how receive() reads a packet, since raw sockets
 * deliver more than this object's own replies.
 */
#include "tunnel/EchoSocket.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <unistd.h>
#include <vector>

namespace vorlan::tunnel {
namespace {

// The Internet checksum: the 16-bit big-endian words are added, carries are folded back in, and
// the result is inverted. For the bytes 45 00 FF 00 the sum is 0x14400, folded 0x4401, inverted
// 0xBBFE.
quint16 checksum(const unsigned char *data, std::size_t length) {
    quint32 sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word, as if a zero followed.
    if (length % 2) sum += quint32(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

} // namespace

EchoSocket::EchoSocket(const QString &address, quint32 mark) {
    const QByteArray text = address.toLatin1();
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&to_);
        ::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        length_ = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to_);
               ::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        length_ = sizeof(sockaddr_in6);
        ipv6_ = true;
    } else {
        // Clears what the attempts may have written; length_ stays 0, which is how isAddress()
        // tells that the text was no literal.
        to_ = {};
        return;
    }
    const int family = ipv6_ ? AF_INET6 : AF_INET;
    const int protocol = ipv6_ ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd_ < 0) {
        fd_ = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        raw_ = true;
    }
    if (fd_ < 0) return;
    // Set before connect(), which already looks up the route and must do so with the mark.
    if (mark) ::setsockopt(fd_, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    // Connected, the socket needs no address in send() and takes in packets from this host alone.
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&to_), length_) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Told apart from other echoes on a raw socket (a ping socket has its own).
    id_ = quint16(::getpid() ^ 0x564c);
}

EchoSocket::~EchoSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool EchoSocket::send(std::size_t length, quint16 sequence) {
    if (fd_ < 0 || length < 8) return false;
    std::vector<unsigned char> icmp(length, 0x5a);
    icmp[0] = ipv6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    icmp[1] = 0;
    // The checksum field must be zero while the sum over the whole message is made.
    icmp[2] = icmp[3] = 0;
    icmp[4] = quint8(id_ >> 8);
    icmp[5] = quint8(id_);
    icmp[6] = quint8(sequence >> 8);
    icmp[7] = quint8(sequence);
    if (!ipv6_) { // the kernel sums ICMPv6 itself
        const quint16 sum = checksum(icmp.data(), length);
        icmp[2] = quint8(sum >> 8);
        icmp[3] = quint8(sum);
    }
    return ::send(fd_, icmp.data(), length, 0) >= 0;
}

std::optional<EchoSocket::Reply> EchoSocket::receive() {
    // Skips packets that are not ours until a reply is found or the socket has nothing more; being
    // non-blocking, it never waits here.
    for (;;) {
        const ssize_t got = fd_ < 0 ? -1 : ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (got <= 0) return std::nullopt;
        const unsigned char *icmp = buffer_;
        std::size_t length = std::size_t(got);
        if (raw_ && !ipv6_) { // a raw IPv4 socket hands over the IP header too
            // The low four bits give the header's length in 32-bit words: a first byte of 0x45
            // means 5 * 4 = 20 bytes. A read of 84 bytes then leaves an ICMP message of 64.
            const std::size_t ihl = std::size_t(buffer_[0] & 0x0f) * 4;
            if (length < ihl + 8) continue;
            icmp += ihl;
            length -= ihl;
        }
        if (length < 8 || icmp[0] != (ipv6_ ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY)) continue;
        // A ping socket gets just its own replies from the kernel, which also puts its own
        // identifier in place of id_, so the comparison would be wrong there.
        if (raw_ && (icmp[4] != quint8(id_ >> 8) || icmp[5] != quint8(id_))) continue;
        return Reply{quint16(icmp[6] << 8 | icmp[7]), length};
    }
}

} // namespace vorlan::tunnel
