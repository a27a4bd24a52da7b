// The relay's packet path on arbitrary input: a byte stream cut into arbitrary
// reads goes through the TCP reframer one way and back the other; datagrams go
// through a batch the same way. Nothing may crash and both must come back as
// they went in.
#include "tunnel/relay/DatagramBatch.h"
#include "tunnel/relay/TcpReframer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vorlan::tunnel;
using namespace vorlan::tunnel::relay;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs `stream` through a reframer in reads whose sizes come from `cuts`.
Bytes reframe(const Bytes &stream, const Scrambler &scrambler, bool receiving, const std::uint8_t *cuts,
              std::size_t cutCount) {
    TcpReframer frames(scrambler, receiving);
    Bytes out;
    std::size_t at = 0, c = 0;
    while (at < stream.size()) {
        auto room = frames.writable();
        if (room.empty()) std::abort();
        std::size_t n = cutCount ? std::size_t(cuts[c++ % cutCount]) * 37 + 1 : stream.size();
        n = std::min({n, room.size(), stream.size() - at});
        std::memcpy(room.data(), stream.data() + at, n);
        frames.commit(n);
        at += n;
        const auto ready = frames.readable();
        // Drain only half sometimes, as a busy socket would.
        const std::size_t take = (c & 1) ? ready.size() : ready.size() / 2;
        out.insert(out.end(), ready.begin(), ready.begin() + long(take));
        frames.consume(take);
    }
    const auto ready = frames.readable();
    out.insert(out.end(), ready.begin(), ready.end());
    frames.consume(ready.size());
    // The unfinished tail stays behind, untransformed and unsent.
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    // Header: method, key length, cut count; then key, cuts, payload.
    Scramble scramble;
    scramble.method = data[0] % 6; // 5 is an unknown method: no change
    const std::size_t keyLength = 1 + data[1] % 16;
    const std::size_t cutCount = data[2] % 32;
    const bool serverFirst = data[3] & 1;
    data += 4;
    size -= 4;
    if (size < keyLength + cutCount) return 0;
    scramble.key.assign(reinterpret_cast<const char *>(data), keyLength);
    scramble.key_len = keyLength;
    const std::uint8_t *cuts = data + keyLength;
    const Bytes payload(data + keyLength + cutCount, data + size);
    const Scrambler scrambler(scramble);

    // TCP: what the far side gets back after its own inverse is the whole
    // frames of the input.
    const Bytes there = reframe(payload, scrambler, serverFirst, cuts, cutCount);
    const Bytes back = reframe(there, scrambler, !serverFirst, cuts + cutCount / 2, cutCount - cutCount / 2);
    if (back.size() != there.size() || !std::equal(back.begin(), back.end(), payload.begin())) std::abort();
    // Exactly the complete frames went through.
    std::size_t whole = 0;
    while (payload.size() - whole >= 2) {
        const std::size_t body = std::size_t(payload[whole]) << 8 | payload[whole + 1];
        if (payload.size() - whole - 2 < body) break;
        whole += 2 + body;
    }
    if (there.size() != whole) std::abort();

    // UDP: the payload cut into datagrams (cut sizes from the input), some truncated.
    static DatagramBatch batch; // large; made once
    std::vector<Bytes> sent;
    std::size_t at = 0, slot = 0;
    std::vector<bool> truncated;
    while (slot < DatagramBatch::kSlots && at <= payload.size()) {
        const std::size_t n =
            std::min(payload.size() - at, cutCount ? std::size_t(cuts[slot % cutCount]) * 5 : payload.size());
        const bool cut = cutCount && cuts[slot % cutCount] == 0xFF;
        batch.load(slot, {payload.data() + at, n}, cut ? MSG_TRUNC : 0);
        sent.emplace_back(payload.begin() + long(at), payload.begin() + long(at + n));
        truncated.push_back(cut);
        at += n;
        ++slot;
        if (n == 0 && at == payload.size()) break;
    }
    const std::size_t gathered = batch.gather(slot, scrambler, serverFirst);
    std::size_t j = 0;
    for (std::size_t i = 0; i < slot; ++i) {
        if (truncated[i]) continue;
        if (j >= gathered) std::abort();
        Bytes packet(batch.gathered(j).begin(), batch.gathered(j).end());
        scrambler.apply(packet, !serverFirst);
        if (packet != sent[i]) std::abort();
        ++j;
    }
    if (j != gathered) std::abort();
    return 0;
}
