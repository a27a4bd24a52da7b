/*
 * Turns a configured method name and key into a byte transform applied to packets in place.
 * Building a Scrambler picks a kernel set and, for keyed methods, expands the key into a repeated
 * pattern; apply() then only dispatches to a kernel. scrambleBuffer() does the same for a single
 * packet without keeping state.
 */
#include "tunnel/scramble/Scramble.h"

#include "tunnel/scramble/ScrambleKernels.h"

#include <algorithm>

namespace vorlan::tunnel {

std::int32_t from_string(std::string_view method) {
    if (method == "xormask") return ScrambleXorMask;
    if (method == "xorptrpos") return ScrambleXorPtrPos;
    if (method == "reverse") return ScrambleReverse;
    if (method == "obfuscate") return ScrambleObfuscate;
    return ScrambleNone;
}

Scrambler::Scrambler(const Scramble &scramble) : Scrambler(scramble, detail::bestKernels()) {}

// Only the address of kernels is stored, so the set must outlive the Scrambler.
Scrambler::Scrambler(const Scramble &scramble, const detail::Kernels &kernels)
    : method_(scramble.method), kernels_(&kernels) {
    // Unkeyed methods keep an empty pattern_ and a zero cycle_; apply() never hands these to their
    // kernels.
    if (method_ != ScrambleXorMask && method_ != ScrambleObfuscate) return;
    // key_len is the period; it can never reach past the key's bytes. An empty key XORs nothing
    // (the profile parser refuses one, but a hand-made value must not divide by zero).
    const std::size_t period =
        static_cast<std::size_t>(std::min<std::uint64_t>(scramble.key_len, scramble.key.size()));
    period_ = period == 0 ? 1 : period;
    // Rounds up to whole periods so wrapping at the cycle keeps the key in step: with period 3 and
    // a minimum of 1000, 334 repeats give 1002.
    cycle_ = period_ * ((detail::kMinCycle + period_ - 1) / period_);
    pattern_.resize(cycle_ + detail::kPatternSlack);
    // Fills the slack too, since a block load starting just below cycle_ runs past it and needs
    // the key's continuation there.
    for (std::size_t j = 0; j < pattern_.size(); ++j)
        pattern_[j] = period == 0 ? 0 : static_cast<std::uint8_t>(scramble.key[j % period]);
}

void Scrambler::apply(std::span<std::uint8_t> packet, bool receiving) const {
    std::uint8_t *p = packet.data();
    const std::size_t n = packet.size();
    const detail::KeyPattern key{pattern_.data(), period_, cycle_};
    switch (method_) {
    case ScrambleXorMask:
        kernels_->xorMask(p, n, key);
        break;
    case ScrambleXorPtrPos:
        kernels_->xorPtrPos(p, n);
        break;
    case ScrambleReverse:
        kernels_->reverse(p, n);
        break;
    case ScrambleObfuscate:
        // Sending XORs the key after the reversal, receiving before it, so the direction must be
        // right.
        if (receiving)
            kernels_->obfuscateReceive(p, n, key);
        else
            kernels_->obfuscateSend(p, n, key);
        break;
    default:
        break;
    }
}

void scrambleBuffer(std::span<std::uint8_t> packet, const Scramble &scramble, bool receiving) {
    switch (scramble.method) {
    // Both unkeyed methods are their own inverse, so receiving is not consulted.
    case ScrambleXorPtrPos:
        detail::bestKernels().xorPtrPos(packet.data(), packet.size());
        return;
    case ScrambleReverse:
        detail::bestKernels().reverse(packet.data(), packet.size());
        return;
    case ScrambleXorMask:
    case ScrambleObfuscate:
        Scrambler(scramble).apply(packet, receiving);
        return;
    default:
        return;
    }
}

} // namespace vorlan::tunnel
