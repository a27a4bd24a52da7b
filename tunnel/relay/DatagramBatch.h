#pragma once
// A batch of UDP datagrams for recvmmsg/sendmmsg: fixed slots big enough for
// any datagram, each packet transformed in place in its slot, so a packet is
// never copied between the two system calls.
#include "tunnel/scramble/Scramble.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sys/socket.h>

namespace vorlan::tunnel::relay {

class DatagramBatch {
public:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kSlotSize = 65536; // more than any UDP payload

    DatagramBatch();

    // recvmmsg without waiting: the number received (0 when none), or -1 with errno.
    int receive(int fd);
    std::size_t length(std::size_t i) const { return received_[i].msg_len; }
    const sockaddr_storage &source(std::size_t i) const { return names_[i]; }
    socklen_t sourceLength(std::size_t i) const { return received_[i].msg_hdr.msg_namelen; }
    // Leaves datagram i out of the next gather().
    void drop(std::size_t i) { kept_[i] = false; }

    // Transforms the kept datagrams of the last `count` received (truncated ones are
    // dropped) and lines them up to send; returns how many there are.
    std::size_t gather(std::size_t count, const Scrambler &scrambler, bool receiving);
    // The gathered datagram j.
    std::span<const std::uint8_t> gathered(std::size_t j) const;
    // sendmmsg of the gathered datagrams to a connected socket (to == nullptr) or to `to`,
    // waiting while the socket's buffer is full; a datagram the kernel refuses is skipped.
    std::size_t send(int fd, std::size_t count, const sockaddr *to, socklen_t toLength);

    // For tests: fills slot i as if a datagram of `bytes` (with `flags`) had been received.
    void load(std::size_t i, std::span<const std::uint8_t> bytes, int flags = 0);

private:
    struct Free {
        void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    std::unique_ptr<std::uint8_t[], Free> slots_;
    std::array<mmsghdr, kSlots> received_{};
    std::array<iovec, kSlots> receiveVectors_{};
    std::array<sockaddr_storage, kSlots> names_{};
    std::array<bool, kSlots> kept_{};
    std::array<mmsghdr, kSlots> outgoing_{};
    std::array<iovec, kSlots> sendVectors_{};
};

} // namespace vorlan::tunnel::relay
