#include "tunnel/relay/DatagramBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorlan::tunnel::relay {

DatagramBatch::DatagramBatch()
    : slots_(static_cast<std::uint8_t *>(::operator new[](kSlots *kSlotSize, std::align_val_t{64}))) {}

int DatagramBatch::receive(int fd) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        receiveVectors_[i] = {slots_.get() + i * kSlotSize, kSlotSize};
        received_[i].msg_hdr = {};
        received_[i].msg_hdr.msg_name = &names_[i];
        received_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        received_[i].msg_hdr.msg_iov = &receiveVectors_[i];
        received_[i].msg_hdr.msg_iovlen = 1;
        received_[i].msg_len = 0;
        kept_[i] = true;
    }
    int n;
    do {
        n = ::recvmmsg(fd, received_.data(), kSlots, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
}

void DatagramBatch::load(std::size_t i, std::span<const std::uint8_t> bytes, int flags) {
    const std::size_t n = std::min(bytes.size(), kSlotSize);
    if (n) std::memcpy(slots_.get() + i * kSlotSize, bytes.data(), n);
    received_[i].msg_len = unsigned(n);
    received_[i].msg_hdr.msg_flags = flags;
    kept_[i] = true;
}

std::size_t DatagramBatch::gather(std::size_t count, const Scrambler &scrambler, bool receiving) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < std::min(count, kSlots); ++i) {
        // A cut datagram would reach the peer as a different packet.
        if (!kept_[i] || (received_[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
        std::uint8_t *data = slots_.get() + i * kSlotSize;
        const std::size_t length = std::min<std::size_t>(received_[i].msg_len, kSlotSize);
        scrambler.apply({data, length}, receiving);
        sendVectors_[out] = {data, length};
        ++out;
    }
    return out;
}

std::span<const std::uint8_t> DatagramBatch::gathered(std::size_t j) const {
    return {static_cast<const std::uint8_t *>(sendVectors_[j].iov_base), sendVectors_[j].iov_len};
}

std::size_t DatagramBatch::send(int fd, std::size_t count, const sockaddr *to, socklen_t toLength) {
    for (std::size_t j = 0; j < count; ++j) {
        outgoing_[j].msg_hdr = {};
        outgoing_[j].msg_hdr.msg_name = const_cast<sockaddr *>(to);
        outgoing_[j].msg_hdr.msg_namelen = to ? toLength : 0;
        outgoing_[j].msg_hdr.msg_iov = &sendVectors_[j];
        outgoing_[j].msg_hdr.msg_iovlen = 1;
    }
    std::size_t sent = 0;
    while (sent < count) {
        const int n = ::sendmmsg(fd, outgoing_.data() + sent, unsigned(count - sent), 0);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // One refused datagram (ECONNREFUSED, EMSGSIZE) must not hold back the rest.
            ++sent;
        }
    }
    return sent;
}

} // namespace vorlan::tunnel::relay
