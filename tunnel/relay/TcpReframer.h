#pragma once
// One direction of a TCP relay: bytes go in as the socket delivers them, come
// out with every complete packet's body transformed in place. The 2-byte
// big-endian length prefix stays as it is; a packet split across reads waits
// until its last byte is in. Nothing is copied except the unfinished tail when
// the buffer wraps.
#include "tunnel/scramble/Scramble.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorlan::tunnel::relay {

class TcpReframer {
public:
    // Largest frame on the wire: the prefix plus a 65535-byte body.
    static constexpr std::size_t kMaxFrame = 2 + 0xFFFF;
    static constexpr std::size_t kDefaultCapacity = 512 * 1024;

    TcpReframer(const Scrambler &scrambler, bool receiving, std::size_t capacity = kDefaultCapacity);

    // Free space to read into; empty while the buffer is full of bytes not yet sent.
    std::span<std::uint8_t> writable();
    // `n` bytes were read into writable(): transforms the frames they complete.
    void commit(std::size_t n);
    // Transformed bytes ready to send, prefixes included.
    std::span<const std::uint8_t> readable() const { return {buffer_.get() + sent_, ready_ - sent_}; }
    // `n` bytes of readable() were sent.
    void consume(std::size_t n);
    // Bytes of an unfinished frame held back.
    std::size_t pending() const { return end_ - ready_; }

private:
    struct Free {
        void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    const Scrambler &scrambler_;
    bool receiving_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[], Free> buffer_;
    std::size_t sent_ = 0;  // [sent_, ready_): transformed, not yet sent
    std::size_t ready_ = 0; // [ready_, end_): an unfinished frame
    std::size_t end_ = 0;
};

} // namespace vorlan::tunnel::relay
