// Arbitrary packets and keys: every kernel set matches the reference, and the inverse gives the
// packet back. Input: method byte, key length byte, key, packet.
#include "tunnel/scramble/Scramble.h"
#include "tunnel/scramble/ScrambleKernels.h"
#include "tunnel/scramble/tests/ScrambleReference.h"

#include <cstdlib>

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
        std::vector<std::uint8_t> packet = original;
        scrambler.apply(packet, receiving);
        if (referenceDefined && packet != expected) std::abort();
        scrambler.apply(packet, !receiving);
        if (packet != original) std::abort();
    }
    return 0;
}
