/*
 * Carries UDP datagrams in batches with one system call for many. A receive or load fills fixed
 * slots, gather transforms the bytes where they lie and lists each datagram as a vector into its
 * slot, and send passes those vectors to the kernel, joining neighbours into segmented sends where
 * the caller permits. Payloads are not copied between receiving and sending, so the next fill
 * overwrites what the last gather listed. Call gather once per fill: a second call would transform
 * the same bytes again.
 */
#include "tunnel/relay/DatagramBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>

namespace vorlan::tunnel::relay {

namespace {

// The most a segmented send may carry in all (IPv4's largest UDP payload).
constexpr std::size_t kMaxRunBytes = 65507;

} // namespace

DatagramBatch::DatagramBatch()
    : slots_(static_cast<std::uint8_t *>(::operator new[](kSlots *kSlotSize, std::align_val_t{64}))) {
    // Starting capacity only: coalesced slots can yield more than four datagrams each, and the
    // vectors then grow.
    sendVectors_.reserve(kSlots * 4);
    runs_.reserve(kSlots * 4);
}

// Once this succeeds, one slot may hold several datagrams from one sender, which gather splits
// again. On false, receiving still works with one datagram per slot.
bool DatagramBatch::receiveCoalesced(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

int DatagramBatch::receive(int fd) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        receiveVectors_[i] = {slots_.get() + i * kSlotSize, kSlotSize};
        // Rebuilt before every call, because the kernel overwrites the name length, control length
        // and flags with what it delivered.
        received_[i].msg_hdr = {};
        received_[i].msg_hdr.msg_name = &names_[i];
        received_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        received_[i].msg_hdr.msg_iov = &receiveVectors_[i];
        received_[i].msg_hdr.msg_iovlen = 1;
        received_[i].msg_hdr.msg_control = receiveControls_[i].bytes;
        received_[i].msg_hdr.msg_controllen = sizeof receiveControls_[i].bytes;
        received_[i].msg_len = 0;
        kept_[i] = true;
    }
    int n;
    do {
        n = ::recvmmsg(fd, received_.data(), kSlots, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    // Nothing waiting is 0, not an error; any other failure returns -1 with errno set.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    for (int i = 0; i < n; ++i) {
        segmentSizes_[i] = 0;
        msghdr &header = received_[i].msg_hdr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
                // The segment size arrives as an int; 0 in segmentSizes_ means the slot holds a
                // single datagram.
                int size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                segmentSizes_[i] = size > 0 ? std::size_t(size) : 0;
            }
    }
    return n;
}

// Fills a slot as a receive would, for bytes from elsewhere; i must be below kSlots. The sender's
// address in names_ is left as it was.
void DatagramBatch::load(std::size_t i, std::span<const std::uint8_t> bytes, int flags, std::size_t segmentSize) {
    const std::size_t n = std::min(bytes.size(), kSlotSize);
    if (n) std::memcpy(slots_.get() + i * kSlotSize, bytes.data(), n);
    received_[i].msg_len = unsigned(n);
    received_[i].msg_hdr.msg_flags = flags;
    segmentSizes_[i] = segmentSize;
    kept_[i] = true;
}

std::size_t DatagramBatch::gather(std::size_t count, const Scrambler &scrambler, bool receiving) {
    sendVectors_.clear();
    for (std::size_t i = 0; i < std::min(count, kSlots); ++i) {
        // A cut datagram would reach the peer as a different packet; without its control
        // message a coalesced slot cannot be told from one datagram.
        if (!kept_[i] || (received_[i].msg_hdr.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) continue;
        std::uint8_t *data = slots_.get() + i * kSlotSize;
        const std::size_t length = std::min<std::size_t>(received_[i].msg_len, kSlotSize);
        // Coalesced datagrams are still transformed one by one, as the peer undoes them.
        const std::size_t step = segmentSizes_[i] ? segmentSizes_[i] : std::max<std::size_t>(length, 1);
        std::size_t at = 0;
        // The body runs at least once, so an empty datagram is still passed on. A slot of 3000
        // bytes with segment size 1400 gives vectors of 1400, 1400 and 200.
        do {
            const std::size_t size = std::min(step, length - at);
            scrambler.apply({data + at, size}, receiving);
            sendVectors_.push_back({data + at, size});
            at += size;
        } while (at < length);
    }
    return sendVectors_.size();
}

std::span<const std::uint8_t> DatagramBatch::gathered(std::size_t j) const {
    return {static_cast<const std::uint8_t *>(sendVectors_[j].iov_base), sendVectors_[j].iov_len};
}

std::size_t DatagramBatch::send(int fd, std::size_t count, const sockaddr *to, socklen_t toLength,
                                Segmentation *segmentation) {
    count = std::min(count, sendVectors_.size());
    // Runs: datagrams of one size, the last of a run may be shorter (how the kernel cuts a send).
    runs_.clear();
    // Sizes 1200, 1200, 500, 1200 make two runs: the first three together, closed by the shorter
    // 500, then the last alone with segment size 0, a plain send.
    for (std::size_t j = 0; j < count;) {
        const std::size_t size = sendVectors_[j].iov_len;
        std::size_t n = 1, total = size;
        if (segmentation && size > 0 && size <= segmentation->largest) {
            while (j + n < count && n < kMaxSegments) {
                const std::size_t next = sendVectors_[j + n].iov_len;
                if (next == 0 || next > size || total + next > kMaxRunBytes) break;
                ++n;
                total += next;
                if (next < size) break;
            }
        }
        runs_.push_back({j, n, n > 1 ? size : 0});
        j += n;
    }

    // Sized before the loop below, since the headers keep pointers into sendControls_ that a
    // reallocation would break.
    outgoing_.resize(runs_.size());
    sendControls_.resize(runs_.size());
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        msghdr &header = outgoing_[r].msg_hdr;
        header = {};
        header.msg_name = const_cast<sockaddr *>(to);
        header.msg_namelen = to ? toLength : 0;
        header.msg_iov = &sendVectors_[runs_[r].first];
        header.msg_iovlen = runs_[r].count;
        if (runs_[r].segmentSize) {
            header.msg_control = sendControls_[r].bytes;
            header.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
            cmsghdr *c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = IPPROTO_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto size = std::uint16_t(runs_[r].segmentSize);
            std::memcpy(CMSG_DATA(c), &size, sizeof size);
        }
    }

    std::size_t done = 0;
    while (done < runs_.size()) {
        const unsigned chunk = unsigned(std::min<std::size_t>(runs_.size() - done, 1024)); // UIO_MAXIOV
        // sendmmsg reports an error only when its first message fails; after a partial send the
        // next call meets the refused run at its head, so runs_[done] is the one errno speaks of.
        const int n = ::sendmmsg(fd, outgoing_.data() + done, chunk, 0);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const Run &refused = runs_[done];
        if (refused.segmentSize && segmentation) {
            // No checksum offload on the way, or a segment beyond the path's MTU: such runs
            // are not tried again; this one still goes, one datagram at a time.
            if (errno == EIO || errno == EOPNOTSUPP || errno == ENOPROTOOPT)
                segmentation->largest = 0;
            else if (errno == EINVAL || errno == EMSGSIZE)
                segmentation->largest = std::min(segmentation->largest, refused.segmentSize - 1);
            sendOneByOne(fd, refused, to, toLength);
        }
        // One refused datagram (ECONNREFUSED, EMSGSIZE) must not hold back the rest.
        ++done;
    }
    // Counts the datagrams attempted, including refused ones.
    return count;
}

// Reuses the run's vectors, one per message. A datagram that fails is dropped and the next still
// goes; only an interrupted call is repeated.
void DatagramBatch::sendOneByOne(int fd, const Run &run, const sockaddr *to, socklen_t toLength) {
    for (std::size_t k = 0; k < run.count; ++k) {
        msghdr header{};
        header.msg_name = const_cast<sockaddr *>(to);
        header.msg_namelen = to ? toLength : 0;
        header.msg_iov = &sendVectors_[run.first + k];
        header.msg_iovlen = 1;
        while (::sendmsg(fd, &header, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace vorlan::tunnel::relay
