#pragma once
// Internal: the byte kernels behind Scrambler, one set per instruction-set level.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlan::tunnel::detail {

// Kernels read up to this many bytes past a key phase, so an expanded key carries this much extra.
inline constexpr std::size_t kPatternSlack = 64;
// An expanded key spans at least this much, so a usual packet is XORed in one run without a wrap.
inline constexpr std::size_t kMinCycle = 2048;

// An expanded key: bytes[j] == key[j % period] for every j < cycle + kPatternSlack.
// cycle is a multiple of period and at least kMinCycle, so phases wrap with one subtraction.
struct KeyPattern {
    const std::uint8_t *bytes;
    std::size_t period;
    std::size_t cycle;
};

struct Kernels {
    const char *name;
    void (*xorMask)(std::uint8_t *packet, std::size_t size, const KeyPattern &key);
    void (*xorPtrPos)(std::uint8_t *packet, std::size_t size);
    void (*reverse)(std::uint8_t *packet, std::size_t size);
    void (*obfuscateSend)(std::uint8_t *packet, std::size_t size, const KeyPattern &key);
    void (*obfuscateReceive)(std::uint8_t *packet, std::size_t size, const KeyPattern &key);
};

// Works on every CPU (16-byte vectors, SSE2 on x86-64).
const Kernels &portableKernels();
// 32-byte vectors; null unless the CPU has AVX2.
const Kernels *avx2Kernels();
// 64-byte vectors; null unless the CPU has AVX-512 F, BW, VL and VBMI.
const Kernels *avx512Kernels();
// Every set this CPU runs, slowest first.
std::vector<const Kernels *> availableKernels();
// The fastest set this CPU runs.
const Kernels &bestKernels();

} // namespace vorlan::tunnel::detail
