/*
 * Collects a byte stream into frames, each a two-byte length and a body, and transforms a body in
 * place once it is whole; sent_ <= ready_ <= end_ separate bytes sent, ready to send and still
 * incomplete.
 */
#include "tunnel/relay/TcpReframer.h"

#include <algorithm>
#include <cstring>

namespace vorlan::tunnel::relay {

TcpReframer::TcpReframer(const Scrambler &scrambler, bool receiving, std::size_t capacity)
    : scrambler_(scrambler), receiving_(receiving), capacity_(std::max(capacity, 2 * kMaxFrame)),
      buffer_(static_cast<std::uint8_t *>(::operator new[](capacity_, std::align_val_t{64}))) {}

std::span<std::uint8_t> TcpReframer::writable() {
    // A whole frame must always fit behind what is still unsent, or a large
    // frame could never complete.
    if (capacity_ - end_ < kMaxFrame && sent_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + sent_, end_ - sent_);
        ready_ -= sent_;
        end_ -= sent_;
        sent_ = 0;
    }
    return {buffer_.get() + end_, capacity_ - end_};
}

void TcpReframer::commit(std::size_t n) {
    end_ += std::min(n, capacity_ - end_);
    std::uint8_t *data = buffer_.get();
    while (end_ - ready_ >= 2) {
        // Big-endian: bytes 0x01 and 0x2C give a body of 300, so the frame is whole at 302 bytes.
        const std::size_t body = std::size_t(data[ready_]) << 8 | data[ready_ + 1];
        if (end_ - ready_ - 2 < body) break;
        scrambler_.apply({data + ready_ + 2, body}, receiving_);
        ready_ += 2 + body;
    }
}

void TcpReframer::consume(std::size_t n) {
    sent_ += std::min(n, ready_ - sent_);
    // An emptied buffer starts over at the front, which spares writable() a move.
    if (sent_ == end_) sent_ = ready_ = end_ = 0;
}

} // namespace vorlan::tunnel::relay
