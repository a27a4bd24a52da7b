// Arbitrary packets and keys: every kernel set matches the reference, and the inverse gives the
// packet back. Input: method byte, key length byte, key, packet. The packet ends where its heap block
// ends and starts anywhere in a cache line, so a kernel reading past either end shows under ASan.
#include "tunnel/scramble/Scramble.h"
#include "tunnel/scramble/ScrambleKernels.h"
#include "tunnel/scramble/tests/ScrambleReference.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace vorlan::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    Scramble s;
    s.method = data[0] % 6; // 0 … 4 and one unknown number
    const bool receiving = data[0] & 0x80;
    const std::size_t keyLength = std::min<std::size_t>(data[1], size - 2);
    s.key.assign(reinterpret_cast<const char *>(data + 2), keyLength);
    s.key_len = s.key.size();
    const std::vector<std::uint8_t> original(data + 2 + keyLength, data + size);

    // The reference has no answer for an empty key (no period); the kernels XOR nothing then.
    const bool referenceDefined =
        !((s.method == ScrambleXorMask || s.method == ScrambleObfuscate) && s.key.empty());
    std::vector<std::uint8_t> expected = original;
    if (referenceDefined) reference::scramble(expected, s, receiving);

    static const auto sets = detail::availableKernels();
    for (const detail::Kernels *set : sets) {
        const Scrambler scrambler(s, *set);
        const std::size_t offset = size % 64;
        const auto block = std::make_unique<std::uint8_t[]>(offset + original.size());
        const std::span<std::uint8_t> packet(block.get() + offset, original.size());
        std::copy(original.begin(), original.end(), packet.begin());
        scrambler.apply(packet, receiving);
        if (referenceDefined && !std::equal(packet.begin(), packet.end(), expected.begin(), expected.end()))
            std::abort();
        scrambler.apply(packet, !receiving);
        if (!std::equal(packet.begin(), packet.end(), original.begin(), original.end())) std::abort();
    }
    return 0;
}
