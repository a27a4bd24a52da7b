#pragma once
// The transforms written out step by step, one pass per step, as the reference the fast kernels
// must match byte for byte.
#include "tunnel/scramble/Scramble.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorlan::tunnel::reference {

// key_len must not be 0, as it is the divisor; callers leave out empty keys.
inline void xorMask(std::vector<std::uint8_t> &b, const Scramble &s) {
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] ^= static_cast<std::uint8_t>(s.key[i % s.key_len]);
}

// Positions count from 1 and wrap: byte 0 is XORed with 1, byte 255 with 0.
inline void xorPtrPos(std::vector<std::uint8_t> &b) {
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] ^= static_cast<std::uint8_t>((i + 1) % 256);
}

// The first byte stays: 1 2 3 4 becomes 1 4 3 2.
inline void reverse(std::vector<std::uint8_t> &b) {
    if (b.size() >= 3) std::reverse(b.begin() + 1, b.end());
}

inline void scramble(std::vector<std::uint8_t> &b, const Scramble &s, bool receiving) {
    switch (s.method) {
    case ScrambleXorMask:
        xorMask(b, s);
        break;
    case ScrambleXorPtrPos:
        xorPtrPos(b);
        break;
    case ScrambleReverse:
        reverse(b);
        break;
    case ScrambleObfuscate:
        // Receiving runs the sending passes backwards, so the key mask comes off first.
        if (receiving) {
            xorMask(b, s);
            xorPtrPos(b);
            reverse(b);
            xorPtrPos(b);
        } else {
            xorPtrPos(b);
            reverse(b);
            xorPtrPos(b);
            xorMask(b, s);
        }
        break;
    default:
        break;
    }
}

} // namespace vorlan::tunnel::reference
