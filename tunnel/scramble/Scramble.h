#pragma once
// The "scramble" packet transform: the value a profile sets and the per-packet transform.
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::tunnel {

namespace detail {
struct Kernels;

// Cache-line aligned storage, so an expanded key lines up with an aligned packet.
template <class T> struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <class U> LineAllocator(const LineAllocator<U> &) {}
    T *allocate(std::size_t n) {
        return static_cast<T *>(::operator new (n * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T *p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
    template <class U> bool operator==(const LineAllocator<U> &) const { return true; }
};
} // namespace detail

// Method numbers as they travel in `Scramble::method`.
enum ScrambleMethod : std::int32_t {
    ScrambleNone = 0,
    ScrambleXorMask = 1,
    ScrambleXorPtrPos = 2,
    ScrambleReverse = 3,
    ScrambleObfuscate = 4,
};

struct Scramble {
    std::int32_t method = ScrambleNone;
    std::uint64_t key_len = 0; // the key's period; bytes of `key`
    std::string key;           // empty unless xormask or obfuscate
    bool operator==(const Scramble &) const = default;
};

// Exact, case-sensitive method name → method number; anything else is 0 (off).
std::int32_t from_string(std::string_view method);

// Transforms one packet in place; the length never changes. `receiving` matters only for obfuscate,
// whose two directions undo each other. Any method number outside 1…4 leaves the packet as it is.
// Keyed methods expand the key on every call; a connection should hold a Scrambler instead.
void scrambleBuffer(std::span<std::uint8_t> packet, const Scramble &scramble, bool receiving);

// The same transform with the key expanded once, for the per-packet path of a connection.
// apply() changes nothing but the packet, so one Scrambler may serve several threads.
class Scrambler {
public:
    explicit Scrambler(const Scramble &scramble);
    // Pins the kernel set (tests compare every set the CPU offers).
    Scrambler(const Scramble &scramble, const detail::Kernels &kernels);

    void apply(std::span<std::uint8_t> packet, bool receiving) const;
    std::int32_t method() const { return method_; }

private:
    std::int32_t method_;
    // Key bytes repeated: pattern_[j] == key[j % period_].
    std::vector<std::uint8_t, detail::LineAllocator<std::uint8_t>> pattern_;
    std::size_t period_ = 1;
    std::size_t cycle_ = 0; // a multiple of period_, at least detail::kMinCycle
    const detail::Kernels *kernels_;
};

} // namespace vorlan::tunnel
