// One ping pass over 500 servers on loopback addresses (127.0.x.y; nothing
// listens there, so each answers with a reset after one round trip), at the
// SDK's bounds and, beside it in alternating rounds, with a single socket
// (servers measured one after another). Reports the pass's wall time and the
// most sockets it held at once.
#include "sdk/linux/inventory/LatencyProbe.h"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using vorlan::sdk::ProbeOptions;
using vorlan::sdk::ProbeTarget;

std::vector<ProbeTarget> loopbackServers(int count) {
    std::vector<ProbeTarget> servers;
    for (int i = 0; i < count; ++i)
        servers.push_back({QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250), 1194});
    return servers;
}

void pass(benchmark::State &state, int maxSockets) {
    const auto servers = loopbackServers(500);
    ProbeOptions options;
    if (maxSockets > 0) options.maxSockets = maxSockets;
    int peak = 0;
    std::size_t answered = 0;
    for (auto _ : state) {
        const auto result = vorlan::sdk::probeLatencies(servers, options);
        peak = std::max(peak, result.peakSockets);
        answered = std::size_t(std::count_if(result.roundTrips.begin(), result.roundTrips.end(),
                                             [](const auto &trip) { return trip.has_value(); }));
    }
    state.counters["servers"] = double(servers.size());
    state.counters["answered"] = double(answered);
    state.counters["peak_sockets"] = double(peak);
}

} // namespace

int main(int argc, char **argv) {
    // Rounds alternate: the SDK's pass, then the one-socket reference, three times.
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("PingPass500", [](benchmark::State &s) {
            pass(s, 0);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("PingPass500OneSocket", [](benchmark::State &s) {
            pass(s, 1);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
