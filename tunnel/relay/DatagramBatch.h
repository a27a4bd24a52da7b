#pragma once
// A batch of UDP datagrams for recvmmsg/sendmmsg: fixed slots big enough for
// any datagram, each packet transformed in place in its slot, so a packet is
// never copied between the two system calls. A slot may hold several datagrams
// of one flow that the kernel coalesced (UDP_GRO), and runs of equal-sized
// datagrams leave as one segmented send (UDP_SEGMENT): the network stack is
// crossed once per run instead of once per packet.
#include "tunnel/scramble/Scramble.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sys/socket.h>
#include <vector>

namespace vorlan::tunnel::relay {

class DatagramBatch {
public:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kSlotSize = 65536; // more than any UDP payload
    // Datagrams per segmented send: what every kernel with UDP_SEGMENT accepts.
    static constexpr std::size_t kMaxSegments = 64;

    // What a destination accepts as segmented sends; learnt from the kernel's refusals.
    struct Segmentation {
        std::size_t largest = kSlotSize; // largest datagram sent in runs; 0: never
    };

    DatagramBatch();

    // Lets the kernel hand `fd`'s datagrams over coalesced; false where it cannot.
    static bool receiveCoalesced(int fd);

    // recvmmsg without waiting: the number of slots filled (0 when none), or -1 with errno.
    int receive(int fd);
    std::size_t length(std::size_t i) const { return received_[i].msg_len; }
    // The size of each datagram in slot i when it holds several (the last may be shorter), else 0.
    std::size_t segmentSize(std::size_t i) const { return segmentSizes_[i]; }
    const sockaddr_storage &source(std::size_t i) const { return names_[i]; }
    socklen_t sourceLength(std::size_t i) const { return received_[i].msg_hdr.msg_namelen; }
    // Leaves slot i out of the next gather().
    void drop(std::size_t i) { kept_[i] = false; }

    // Transforms each datagram of the kept slots among the last `count` filled (truncated
    // slots are dropped) and lines them up to send; returns how many datagrams there are.
    std::size_t gather(std::size_t count, const Scrambler &scrambler, bool receiving);
    // The gathered datagram j.
    std::span<const std::uint8_t> gathered(std::size_t j) const;
    // Sends the gathered datagrams in order to a connected socket (to == nullptr) or to `to`,
    // waiting while the socket's buffer is full; a datagram the kernel refuses is skipped.
    // With `segmentation`, runs of equal size go out as one send; a run the kernel refuses
    // is sent datagram by datagram and `segmentation` remembers the limit.
    std::size_t send(int fd, std::size_t count, const sockaddr *to, socklen_t toLength,
                     Segmentation *segmentation = nullptr);

    // For tests: fills slot i as if a datagram of `bytes` (with `flags`, coalesced from
    // datagrams of `segmentSize` when not 0) had been received.
    void load(std::size_t i, std::span<const std::uint8_t> bytes, int flags = 0, std::size_t segmentSize = 0);

private:
    struct Free {
        void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    // Room for the one control message either way (the coalesced size, the segment size).
    struct alignas(alignof(cmsghdr)) Control {
        std::uint8_t bytes[64];
    };
    struct Run {
        std::size_t first;
        std::size_t count;
        std::size_t segmentSize; // 0: a single datagram
    };
    void sendOneByOne(int fd, const Run &run, const sockaddr *to, socklen_t toLength);

    std::unique_ptr<std::uint8_t[], Free> slots_;
    std::array<mmsghdr, kSlots> received_{};
    std::array<iovec, kSlots> receiveVectors_{};
    std::array<sockaddr_storage, kSlots> names_{};
    std::array<Control, kSlots> receiveControls_{};
    std::array<std::size_t, kSlots> segmentSizes_{};
    std::array<bool, kSlots> kept_{};
    std::vector<iovec> sendVectors_;
    std::vector<Run> runs_;
    std::vector<mmsghdr> outgoing_;
    std::vector<Control> sendControls_;
};

} // namespace vorlan::tunnel::relay
