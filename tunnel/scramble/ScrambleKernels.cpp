// One pass per packet for every method. obfuscate's four steps collapse into one mirrored pass:
//   sending:   f[i] = b[m(i)] ^ P(m(i)) ^ P(i) ^ K(i)
//   receiving: f[i] = b[m(i)] ^ K(m(i)) ^ P(m(i)) ^ P(i)
// where P(i) = (i + 1) mod 256, K(i) = key[i mod key_len], m(0) = 0 and m(i) = n - i for n >= 3
// (m is the identity for shorter packets). Byte identity with the four steps is checked by the tests.
#include "tunnel/scramble/ScrambleKernels.h"

#include <algorithm>
#include <array>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The 32- and 64-byte helpers below are only ever inlined into functions built for AVX2 or AVX-512, so
// no vector crosses a call boundary; the ABI note clang gives for them does not apply.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"

namespace vorlan::tunnel::detail {
namespace {

#define SCRAMBLE_INLINE inline __attribute__((always_inline))

typedef std::uint8_t V16 __attribute__((vector_size(16)));
typedef std::uint8_t V32 __attribute__((vector_size(32)));
typedef std::uint8_t V64 __attribute__((vector_size(64)));

// P(i) laid out as a pattern: 2048 is a multiple of 256, and the slack lets a block load start at any
// phase below the cycle.
constexpr std::size_t kPtrCycle = 2048;
constexpr std::array<std::uint8_t, kPtrCycle + kPatternSlack> makePtrTable() {
    std::array<std::uint8_t, kPtrCycle + kPatternSlack> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint8_t>((i + 1) & 0xFF);
    return table;
}
alignas(64) constexpr auto kPtrTable = makePtrTable();

// Unaligned loads and stores through a packed, aliasing wrapper rather than memcpy: with _FORTIFY_SOURCE
// memcpy into a local goes through the checked wrapper, which keeps the local on the stack (a
// stack-protected spill and reload for every vector) instead of in a register.
template <class T> struct __attribute__((packed, may_alias)) Unaligned {
    T value;
};
template <class T> SCRAMBLE_INLINE T load(const std::uint8_t *p) {
    return reinterpret_cast<const Unaligned<T> *>(p)->value;
}
template <class T> SCRAMBLE_INLINE void store(std::uint8_t *p, T v) {
    reinterpret_cast<Unaligned<T> *>(p)->value = v;
}
template <class T> SCRAMBLE_INLINE T x(T a, T b) {
    return static_cast<T>(a ^ b);
}

SCRAMBLE_INLINE V64 rev(V64 v) {
    return __builtin_shufflevector(v, v, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                   46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                   27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                   8, 7, 6, 5, 4, 3, 2, 1, 0);
}
SCRAMBLE_INLINE V32 rev(V32 v) {
    return __builtin_shufflevector(v, v, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                   14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}
SCRAMBLE_INLINE V16 rev(V16 v) {
    return __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}
SCRAMBLE_INLINE std::uint64_t rev(std::uint64_t v) {
    return __builtin_bswap64(v);
}
SCRAMBLE_INLINE std::uint32_t rev(std::uint32_t v) {
    return __builtin_bswap32(v);
}
SCRAMBLE_INLINE std::uint16_t rev(std::uint16_t v) {
    return __builtin_bswap16(v);
}
SCRAMBLE_INLINE std::uint8_t rev(std::uint8_t v) {
    return v;
}

// ---- XOR with a pattern ----

// p[0 … n) ^= q[0 … n) in blocks of T; leaves the part shorter than one block.
template <class T> SCRAMBLE_INLINE void xorBlocks(std::uint8_t *&p, std::size_t &n, const std::uint8_t *&q) {
    while (n >= sizeof(T)) {
        store(p, x(load<T>(p), load<T>(q)));
        p += sizeof(T);
        q += sizeof(T);
        n -= sizeof(T);
    }
}

#if defined(__x86_64__)
// Up to 64 bytes in one masked step; masked-off bytes are neither read nor written.
__attribute__((target("avx512f,avx512bw"))) inline void xorMasked(std::uint8_t *p, std::size_t n,
                                                                  const std::uint8_t *q) {
    const __mmask64 mask = n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __m512i a = _mm512_maskz_loadu_epi8(mask, p);
    const __m512i b = _mm512_maskz_loadu_epi8(mask, q);
    _mm512_mask_storeu_epi8(p, mask, _mm512_xor_si512(a, b));
}
#endif

#if defined(__x86_64__)
#define SCRAMBLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline

// p[0 … n) ^= mask(i) for n >= 64, every full line of p loaded and stored whole. The first and last
// 64 bytes, where p does not start or end on a line, are done as plain unaligned blocks computed before
// any store, so the lines they overlap get the same bytes twice: cheaper than masked stores, which
// also keep the next load from being forwarded. Masks gives at(i), the mask of p[i … i + 64), and
// after start(i) the masks of the lines from p + i on, one per next().
template <class Masks> SCRAMBLE_AVX512 void xorLines64(std::uint8_t *p, std::size_t n, Masks masks) {
    const std::size_t head = (64 - (reinterpret_cast<std::uintptr_t>(p) & 63)) & 63;
    const std::size_t lines = (n - head) / 64;
    const std::size_t tail = n - head - 64 * lines;
    __m512i first{}, last{};
    if (head != 0) first = _mm512_xor_si512(_mm512_loadu_si512(p), masks.at(0));
    if (tail != 0) last = _mm512_xor_si512(_mm512_loadu_si512(p + n - 64), masks.at(n - 64));
    masks.start(head);
    for (std::uint8_t *line = p + head, *end = line + 64 * lines; line != end; line += 64)
        _mm512_store_si512(line, _mm512_xor_si512(_mm512_load_si512(line), masks.next()));
    if (head != 0) _mm512_storeu_si512(p, first);
    if (tail != 0) _mm512_storeu_si512(p + n - 64, last);
}

// The bytes of q as masks. Unless q's lines match p's, each mask is cut from the two lines of q it
// spans (one byte permute instead of a load across two lines, which costs as much as two); q is then
// read up to its next line boundary past the last byte used, which the patterns' slack covers.
template <bool LinedUp> struct PatternMasks {
    const std::uint8_t *q;
    const std::uint8_t *line = nullptr;
    __m512i low{}, index{};
    SCRAMBLE_AVX512 __m512i at(std::size_t i) const { return _mm512_loadu_si512(q + i); }
    SCRAMBLE_AVX512 void start(std::size_t i) {
        const std::size_t shift = reinterpret_cast<std::uintptr_t>(q + i) & 63;
        line = q + i - shift;
        if constexpr (!LinedUp) {
            index = _mm512_add_epi8(_mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48,
                                                    47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32,
                                                    31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                                    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                    _mm512_set1_epi8(static_cast<char>(shift)));
            low = _mm512_load_si512(line);
        }
    }
    SCRAMBLE_AVX512 __m512i next() {
        line += 64;
        if constexpr (LinedUp) return _mm512_load_si512(line - 64);
        const __m512i high = _mm512_load_si512(line);
        const __m512i mask = _mm512_permutex2var_epi8(low, index, high);
        low = high;
        return mask;
    }
};

// (i + 1) mod 256 as masks: the next line's is the last one plus 64 (mod 256), kept in a register.
struct PtrPosMasks {
    __m512i mask{};
    SCRAMBLE_AVX512 __m512i at(std::size_t i) const { return _mm512_loadu_si512(kPtrTable.data() + (i & 0xFF)); }
    SCRAMBLE_AVX512 void start(std::size_t i) { mask = at(i); }
    SCRAMBLE_AVX512 __m512i next() {
        const __m512i current = mask;
        mask = _mm512_add_epi8(mask, _mm512_set1_epi8(64));
        return current;
    }
};

// p[0 … n) ^= q[0 … n).
SCRAMBLE_AVX512 void xorLinear64(std::uint8_t *p, std::size_t n, const std::uint8_t *q) {
    if (n < 64) {
        if (n != 0) xorMasked(p, n, q);
    } else if (((reinterpret_cast<std::uintptr_t>(p) ^ reinterpret_cast<std::uintptr_t>(q)) & 63) == 0) {
        xorLines64(p, n, PatternMasks<true>{q});
    } else {
        xorLines64(p, n, PatternMasks<false>{q});
    }
}

// p[i] ^= (i + 1) mod 256.
SCRAMBLE_AVX512 void xorPtrPos64(std::uint8_t *p, std::size_t n) {
    if (n < 64) {
        if (n != 0) xorMasked(p, n, kPtrTable.data());
    } else {
        xorLines64(p, n, PtrPosMasks{});
    }
}
#endif

// p[0 … n) ^= q[0 … n).
template <class Wide> SCRAMBLE_INLINE void xorLinear(std::uint8_t *p, std::size_t n, const std::uint8_t *q) {
    constexpr std::size_t W = sizeof(Wide);
#if defined(__x86_64__)
    if constexpr (W == 64) return xorLinear64(p, n, q);
#endif
    while (n >= 4 * W) {
        store(p, x(load<Wide>(p), load<Wide>(q)));
        store(p + W, x(load<Wide>(p + W), load<Wide>(q + W)));
        store(p + 2 * W, x(load<Wide>(p + 2 * W), load<Wide>(q + 2 * W)));
        store(p + 3 * W, x(load<Wide>(p + 3 * W), load<Wide>(q + 3 * W)));
        p += 4 * W;
        q += 4 * W;
        n -= 4 * W;
    }
    xorBlocks<Wide>(p, n, q);
    if constexpr (W > 32) xorBlocks<V32>(p, n, q);
    if constexpr (W > 16) xorBlocks<V16>(p, n, q);
    xorBlocks<std::uint64_t>(p, n, q);
    xorBlocks<std::uint8_t>(p, n, q);
}

// p[i] ^= (i + 1) mod 256. The mask of the next block is the last one plus the block's width (mod 256),
// so it is kept in a register instead of loaded; stores are lined up after a short head.
template <class Wide> SCRAMBLE_INLINE void xorPtrPosKernel(std::uint8_t *p, std::size_t n) {
    constexpr std::size_t W = sizeof(Wide);
    const std::uint8_t *table = kPtrTable.data();
#if defined(__x86_64__)
    if constexpr (W == 64) return xorPtrPos64(p, n);
#endif
    std::size_t i = std::min(n, (W - (reinterpret_cast<std::uintptr_t>(p) & (W - 1))) & (W - 1));
    for (std::size_t j = 0; j < i; ++j)
        p[j] ^= table[j];
    if (n - i >= W) {
        Wide mask = load<Wide>(table + (i & 0xFF));
        for (; n - i >= 2 * W; i += 2 * W) {
            store(p + i, x(load<Wide>(p + i), mask));
            store(p + i + W, x(load<Wide>(p + i + W), static_cast<Wide>(mask + static_cast<std::uint8_t>(W))));
            mask += static_cast<std::uint8_t>(2 * W);
        }
        if (n - i >= W) {
            store(p + i, x(load<Wide>(p + i), mask));
            i += W;
        }
    }
    xorLinear<Wide>(p + i, n - i, table + (i & 0xFF));
}

// p[i] ^= pattern[(phase + i) wrapped at cycle].
template <class Wide>
SCRAMBLE_INLINE void xorPattern(std::uint8_t *p, std::size_t n, const std::uint8_t *pattern,
                                std::size_t cycle) {
    std::size_t phase = 0;
    while (n > 0) {
        const std::size_t run = std::min(n, cycle - phase);
        xorLinear<Wide>(p, run, pattern + phase);
        p += run;
        n -= run;
        phase = 0;
    }
}

// ---- Mirrored passes: reverse, and obfuscate in either direction ----

enum class Mirror { Reverse, Send, Receive };

// Transforms the blocks [front, front + W) and [end + 1 - W, end]; pF and pB are P over the two blocks.
// Both blocks are loaded before either is stored, and every output byte depends only on input bytes and
// its own position, so the blocks may overlap: overlapping bytes are written twice with the same value.
template <Mirror M, class T>
SCRAMBLE_INLINE void mirrorPair(std::uint8_t *p, std::size_t front, std::size_t end, T pF, T pB,
                                std::size_t keyFront, std::size_t keyEnd, const std::uint8_t *key,
                                std::size_t cycle) {
    constexpr std::size_t W = sizeof(T);
    const std::size_t back = end + 1 - W;
    const T f = load<T>(p + front);
    const T b = load<T>(p + back);
    if constexpr (M == Mirror::Reverse) {
        store(p + front, rev(b));
        store(p + back, rev(f));
    } else {
        const std::size_t keyBack = keyEnd >= W - 1 ? keyEnd - (W - 1) : keyEnd + cycle - (W - 1);
        const T kF = load<T>(key + keyFront);
        const T kB = load<T>(key + keyBack);
        if constexpr (M == Mirror::Send) {
            store(p + front, x(x(rev(x(b, pB)), pF), kF));
            store(p + back, x(x(rev(x(f, pF)), pB), kB));
        } else {
            store(p + front, x(rev(x(x(b, kB), pB)), pF));
            store(p + back, x(rev(x(x(f, kF), pF)), pB));
        }
    }
}

template <class T> SCRAMBLE_INLINE T ptrAt(std::size_t position) {
    return load<T>(kPtrTable.data() + (position & 0xFF));
}

// The middle, shorter than 2 * W: one overlapping pair of the largest power of two that fits.
template <Mirror M, class T>
SCRAMBLE_INLINE void mirrorMiddle(std::uint8_t *p, std::size_t front, std::size_t end, std::size_t keyFront,
                                  std::size_t keyEnd, const std::uint8_t *key, std::size_t cycle) {
    mirrorPair<M, T>(p, front, end, ptrAt<T>(front), ptrAt<T>(end + 1 - sizeof(T)), keyFront, keyEnd, key,
                     cycle);
}

template <Mirror M, class Wide>
SCRAMBLE_INLINE void mirror(std::uint8_t *p, std::size_t n, const KeyPattern *pattern) {
    constexpr std::size_t W = sizeof(Wide);
    const std::uint8_t *key = nullptr;
    std::size_t cycle = 0, keyFront = 0, keyEnd = 0;
    if constexpr (M == Mirror::Reverse) {
        if (n < 3) return;
    } else {
        key = pattern->bytes;
        cycle = pattern->cycle;
        // Short packets are not reversed, and the two position masks cancel: only the key is left.
        if (n < 3) {
            xorPattern<Wide>(p, n, key, cycle);
            return;
        }
        p[0] ^= key[0];
        // Any phase below the cycle names the right key byte; divide only for packets longer than it.
        keyFront = 1;
        keyEnd = n - 1 < cycle ? n - 1 : (n - 1) % pattern->period;
    }
    std::size_t front = 1, end = n - 1;
    if constexpr (M == Mirror::Reverse && W == 64) {
        // Line up the front stores: the first two pairs overlap by the distance to the next line, both
        // loaded before either is stored (overlapping bytes get the same value twice). Not worth it on
        // packets of less than 1024 bytes, in the benchmark.
        const std::size_t h = (64 - (reinterpret_cast<std::uintptr_t>(p + front) & 63)) & 63;
        if (h != 0 && n >= 1024) {
            const Wide fA = load<Wide>(p + front), bA = load<Wide>(p + end + 1 - W);
            const Wide fB = load<Wide>(p + front + h), bB = load<Wide>(p + end + 1 - W - h);
            store(p + front, rev(bA));
            store(p + end + 1 - W, rev(fA));
            store(p + front + h, rev(bB));
            store(p + end + 1 - W - h, rev(fB));
            front += h + W;
            end -= h + W;
        }
    }
    if (front + 2 * W <= end + 1) {
        // P over the next blocks, kept in registers: one block on, every byte of P moves by W (mod 256).
        Wide pF = ptrAt<Wide>(front), pB = ptrAt<Wide>(end + 1 - W);
        const auto step = [&] {
            mirrorPair<M, Wide>(p, front, end, pF, pB, keyFront, keyEnd, key, cycle);
            front += W;
            end -= W;
            if constexpr (M != Mirror::Reverse) {
                pF += static_cast<std::uint8_t>(W);
                pB -= static_cast<std::uint8_t>(W);
                keyFront += W;
                if (keyFront >= cycle) keyFront -= cycle;
                keyEnd = keyEnd >= W ? keyEnd - W : keyEnd + cycle - W;
            }
        };
        while (front + 4 * W <= end + 1) {
            step();
            step();
        }
        if (front + 2 * W <= end + 1) step();
    }
    const std::size_t middle = end + 1 - front;
    if constexpr (W >= 64) {
        if (middle >= 64) return mirrorMiddle<M, V64>(p, front, end, keyFront, keyEnd, key, cycle);
    }
    if constexpr (W >= 32) {
        if (middle >= 32) return mirrorMiddle<M, V32>(p, front, end, keyFront, keyEnd, key, cycle);
    }
    if (middle >= 16) return mirrorMiddle<M, V16>(p, front, end, keyFront, keyEnd, key, cycle);
    if (middle >= 8) return mirrorMiddle<M, std::uint64_t>(p, front, end, keyFront, keyEnd, key, cycle);
    if (middle >= 4) return mirrorMiddle<M, std::uint32_t>(p, front, end, keyFront, keyEnd, key, cycle);
    if (middle >= 2) return mirrorMiddle<M, std::uint16_t>(p, front, end, keyFront, keyEnd, key, cycle);
    if (middle == 1) return mirrorMiddle<M, std::uint8_t>(p, front, end, keyFront, keyEnd, key, cycle);
}

#if defined(__x86_64__)
// reverse with every line of the packet loaded and stored whole. Bytes 1 … n − 1 reversed means
// out[a] = in[t − a] for addresses a in [s, e), t = s + e − 1. For a line at X the source bytes start
// at t − X − 63, which sits the same distance σ = (s + e) mod 64 past a line for every X: each output
// line is one byte permute of the two source lines it spans. Output lines go up from the front and
// down from the back in pairs whose sources are each other's lines: front F takes the back lines B and
// B + 64 (the latter already stored, so its original is kept from the step before) and back B takes F
// and F + 64 (loaded ahead). The partial lines at both ends and the last line or two in the middle are
// unaligned blocks computed from the original bytes before any store and stored last; where they
// overlap a stored line they write the same bytes again.
SCRAMBLE_AVX512 __m512i reversedBlock(const std::uint8_t *source) {
    const __m512i reverse = _mm512_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                            20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                                            37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
                                            54, 55, 56, 57, 58, 59, 60, 61, 62, 63);
    return _mm512_permutexvar_epi8(reverse, _mm512_loadu_si512(source));
}

template <bool Spans>
SCRAMBLE_AVX512 void reverseLines(std::uint8_t *front, std::uint8_t *back, std::size_t pairs, std::size_t sigma) {
    // Byte j of an output line is byte σ + 63 − j of (low line, high line).
    const __m512i index = _mm512_sub_epi8(
        _mm512_set1_epi8(static_cast<char>(sigma + 63)),
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    if constexpr (Spans) {
        __m512i frontLine = _mm512_load_si512(front);
        // Only its first σ bytes are sources, and the line may run past the packet: read just those.
        __m512i aboveBack = _mm512_maskz_loadu_epi8((__mmask64{1} << sigma) - 1, back + 64);
        for (std::size_t k = 0; k < pairs; ++k, front += 64, back -= 64) {
            const __m512i nextFront = _mm512_load_si512(front + 64);
            const __m512i backLine = _mm512_load_si512(back);
            _mm512_store_si512(front, _mm512_permutex2var_epi8(backLine, index, aboveBack));
            _mm512_store_si512(back, _mm512_permutex2var_epi8(frontLine, index, nextFront));
            frontLine = nextFront;
            aboveBack = backLine;
        }
    } else {
        for (std::size_t k = 0; k < pairs; ++k, front += 64, back -= 64) {
            const __m512i frontLine = _mm512_load_si512(front);
            const __m512i backLine = _mm512_load_si512(back);
            _mm512_store_si512(front, _mm512_permutexvar_epi8(index, backLine));
            _mm512_store_si512(back, _mm512_permutexvar_epi8(index, frontLine));
        }
    }
}

// False (nothing done) for packets too short to have a pair of lines.
SCRAMBLE_AVX512 bool reverse64(std::uint8_t *p, std::size_t n) {
    if (n < 2048) return false;
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(p + 1), e = s + n - 1, t = s + e - 1;
    const std::uintptr_t aligned = (s + e) & ~std::uintptr_t{63};
    const std::uintptr_t front = (s + 63) & ~std::uintptr_t{63};
    // Pairs k = 0 … pairs − 1: front line front + 64k, back line aligned − front − 64 − 64k. The front
    // line after the last pair is read ahead, so it must lie below the last back line.
    const std::uintptr_t limit = (aligned - 64) / 2;
    if (limit < front + 64) return false;
    const std::size_t pairs = (limit - front) / 64;
    const std::uintptr_t middle = front + 64 * pairs, middleEnd = aligned - middle; // 64 ≤ length < 192
    const std::uintptr_t backEnd = aligned - front;                                  // e − 126 ≤ backEnd ≤ e
    const auto at = [p, s](std::uintptr_t address) { return p + 1 + (address - s); };
    const auto source = [&](std::uintptr_t x) { return at(t - x - 63); }; // of the output block at x
    const __m512i head = reversedBlock(source(s)), tail = reversedBlock(source(e - 64)),
                  tail2 = reversedBlock(source(std::min(backEnd, e - 64)));
    const __m512i mid1 = reversedBlock(source(middle)), mid2 = reversedBlock(source(middleEnd - 64)),
                  mid3 = reversedBlock(source(std::min(middle + 64, middleEnd - 64)));
    const std::size_t sigma = (s + e) & 63;
    if (sigma != 0)
        reverseLines<true>(at(front), at(aligned - front - 64), pairs, sigma);
    else
        reverseLines<false>(at(front), at(aligned - front - 64), pairs, sigma);
    _mm512_storeu_si512(at(middle), mid1);
    _mm512_storeu_si512(at(std::min(middle + 64, middleEnd - 64)), mid3);
    _mm512_storeu_si512(at(middleEnd - 64), mid2);
    _mm512_storeu_si512(at(s), head);
    _mm512_storeu_si512(at(std::min(backEnd, e - 64)), tail2);
    _mm512_storeu_si512(at(e - 64), tail);
    return true;
}
#endif

#define SCRAMBLE_KERNEL_SET(SUFFIX, ATTR, WIDE)                                                              \
    ATTR void xorMask##SUFFIX(std::uint8_t *p, std::size_t n, const KeyPattern &key) {                       \
        xorPattern<WIDE>(p, n, key.bytes, key.cycle);                                                        \
    }                                                                                                        \
    ATTR void xorPtrPos##SUFFIX(std::uint8_t *p, std::size_t n) {                                            \
        xorPtrPosKernel<WIDE>(p, n);                                                                         \
    }                                                                                                        \
    ATTR void reverse##SUFFIX(std::uint8_t *p, std::size_t n) {                                              \
        if (!reverseLines##SUFFIX(p, n)) mirror<Mirror::Reverse, WIDE>(p, n, nullptr);                       \
    }                                                                                                        \
    ATTR void obfuscateSend##SUFFIX(std::uint8_t *p, std::size_t n, const KeyPattern &key) {                 \
        mirror<Mirror::Send, WIDE>(p, n, &key);                                                              \
    }                                                                                                        \
    ATTR void obfuscateReceive##SUFFIX(std::uint8_t *p, std::size_t n, const KeyPattern &key) {              \
        mirror<Mirror::Receive, WIDE>(p, n, &key);                                                           \
    }

SCRAMBLE_INLINE bool reverseLinesPortable(std::uint8_t *, std::size_t) {
    return false;
}
SCRAMBLE_KERNEL_SET(Portable, , V16)

#if defined(__x86_64__)
SCRAMBLE_INLINE bool reverseLinesAvx2(std::uint8_t *, std::size_t) {
    return false;
}
SCRAMBLE_AVX512 bool reverseLinesAvx512(std::uint8_t *p, std::size_t n) {
    return reverse64(p, n);
}
SCRAMBLE_KERNEL_SET(Avx2, __attribute__((target("avx2"))), V32)
SCRAMBLE_KERNEL_SET(Avx512, __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))), V64)
#endif

} // namespace

#pragma clang diagnostic pop

const Kernels &portableKernels() {
    static const Kernels kernels{"portable",      xorMaskPortable,       xorPtrPosPortable,
                                 reversePortable, obfuscateSendPortable, obfuscateReceivePortable};
    return kernels;
}

const Kernels *avx2Kernels() {
#if defined(__x86_64__)
    static const Kernels kernels{"avx2",      xorMaskAvx2,       xorPtrPosAvx2,
                                 reverseAvx2, obfuscateSendAvx2, obfuscateReceiveAvx2};
    static const bool available = __builtin_cpu_supports("avx2");
    return available ? &kernels : nullptr;
#else
    return nullptr;
#endif
}

const Kernels *avx512Kernels() {
#if defined(__x86_64__)
    static const Kernels kernels{"avx512",      xorMaskAvx512,       xorPtrPosAvx512,
                                 reverseAvx512, obfuscateSendAvx512, obfuscateReceiveAvx512};
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    return available ? &kernels : nullptr;
#else
    return nullptr;
#endif
}

std::vector<const Kernels *> availableKernels() {
    std::vector<const Kernels *> sets{&portableKernels()};
    for (const Kernels *set : {avx2Kernels(), avx512Kernels()})
        if (set) sets.push_back(set);
    return sets;
}

const Kernels &bestKernels() {
    static const Kernels &best = *availableKernels().back();
    return best;
}

} // namespace vorlan::tunnel::detail
