// Throughput of each method beside memcpy of the same packet size, in the same run.
// The table shows Google Benchmark's own timings; the "method size ratio" summary after it compares
// each method with memcpy in alternating short batches (best batch of each), so that load from other
// processes hits both sides alike. Plain method names run the kernels this CPU gets in use;
// "method@set" names run the slower sets it also has. Each size runs at offset 0 (the start of a
// cache line, as UDP datagrams are received) and at the unaligned offsets where the TCP relay
// transforms bodies in place, after a 2-byte length prefix somewhere in its stream buffer: every
// offset 0 … 15 for the kernels in use, 0, 2 and 7 for the others; memcpy always copies aligned
// buffers. With --benchmark_repetitions each ratio is given as min/median/max over the repetitions.
// The summary ends with the lowest median ratio over the offsets of each method and size. The flags the
// kernels were compiled with and the load average at the start and the end are printed beside it.
#include "ScrambleBenchFlags.h"
#include "tunnel/scramble/Scramble.h"
#include "tunnel/scramble/ScrambleKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

using vorlan::tunnel::Scramble;
using vorlan::tunnel::Scrambler;
using vorlan::tunnel::detail::Kernels;

const std::vector<std::int64_t> kSizes = {64, 576, 1400, 9000};
const std::vector<std::int64_t> &offsets(const Kernels *set) {
    static const std::vector<std::int64_t> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const std::vector<std::int64_t> some = {0, 2, 7};
    return set == &vorlan::tunnel::detail::bestKernels() ? every : some;
}

// Packet buffers start on a cache line, as the relay's receive buffers do.
using Buffer = std::vector<std::uint8_t, vorlan::tunnel::detail::LineAllocator<std::uint8_t>>;

struct Method {
    const char *name;
    Scramble scramble;
    bool receiving;
};

const std::vector<Method> &methods() {
    static const std::string key = "q7Lp2xV9sK4mZ8wR"; // 16 bytes, a typical profile key
    static const std::vector<Method> all = {
        {"xormask", {vorlan::tunnel::ScrambleXorMask, key.size(), key}, false},
        {"xorptrpos", {vorlan::tunnel::ScrambleXorPtrPos, 0, ""}, false},
        {"reverse", {vorlan::tunnel::ScrambleReverse, 0, ""}, false},
        {"obfuscate-send", {vorlan::tunnel::ScrambleObfuscate, key.size(), key}, false},
        {"obfuscate-receive", {vorlan::tunnel::ScrambleObfuscate, key.size(), key}, true},
    };
    return all;
}

// memcpy's source and target: one fixed pair for every run, on cache lines and half a page apart, so that
// no run gets a lucky or unlucky placement (loads and stores 4 KiB apart slow each other down).
struct CopyBuffers {
    Buffer arena = Buffer(2 * 16384 + 2048, 0x5A);
    std::uint8_t *source() { return arena.data(); }
    std::uint8_t *target() { return arena.data() + 16384 + 2048; }
};
CopyBuffers &copyBuffers() {
    static CopyBuffers buffers;
    return buffers;
}

void copyOnce(std::uint8_t *target, const std::uint8_t *source, std::size_t n) {
    std::memcpy(target, source, n);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
}

void memcpyBench(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::uint8_t *target = copyBuffers().target();
    const std::uint8_t *source = copyBuffers().source();
    for (auto _ : state)
        copyOnce(target, source, n);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Best-of-batches time per call of the method over that of memcpy, batches alternating.
double ratioToMemcpy(const Scrambler &scrambler, std::span<std::uint8_t> packet, bool receiving) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = packet.size();
    std::uint8_t *target = copyBuffers().target();
    const std::uint8_t *source = copyBuffers().source();
    const int batch = static_cast<int>(std::max<std::size_t>(16, 64000 / std::max<std::size_t>(n, 1)));
    double bestMethod = std::numeric_limits<double>::max(), bestCopy = bestMethod;
    for (int round = 0; round < 400; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            scrambler.apply(packet, receiving);
            benchmark::DoNotOptimize(packet.data());
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i)
            copyOnce(target, source, n);
        const auto t2 = Clock::now();
        bestMethod = std::min(bestMethod, std::chrono::duration<double>(t1 - t0).count());
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
    }
    return bestCopy / bestMethod;
}

void methodBench(benchmark::State &state, const Method &method, const Kernels &kernels) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto offset = static_cast<std::size_t>(state.range(1));
    Buffer buffer(n + offset, 0x5A);
    const std::span<std::uint8_t> packet(buffer.data() + offset, n);
    const Scrambler scrambler(method.scramble, kernels);
    for (auto _ : state) {
        scrambler.apply(packet, method.receiving);
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["vs_memcpy"] = ratioToMemcpy(scrambler, packet, method.receiving);
}

std::string benchName(const Method &method, const Kernels *set) {
    if (set == &vorlan::tunnel::detail::bestKernels()) return method.name;
    return std::string(method.name) + "@" + set->name;
}

// Collects the ratio of each (name, "size/offset"); the median over repetitions when there are several.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const auto counter = run.counters.find("vs_memcpy");
            if (run.run_type != Run::RT_Iteration || run.error_occurred || counter == run.counters.end())
                continue;
            ratios[{run.run_name.function_name, run.run_name.args}].push_back(counter->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::pair<std::string, std::string>, std::vector<double>> ratios;
};

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char **argv) {
    const auto sets = vorlan::tunnel::detail::availableKernels();
    for (std::int64_t size : kSizes) {
        benchmark::RegisterBenchmark("memcpy", memcpyBench)->Arg(size);
        for (const Method &method : methods())
            for (const Kernels *set : sets)
                for (std::int64_t offset : offsets(set))
                    benchmark::RegisterBenchmark(benchName(method, set).c_str(), [&method,
                                                                                  set](benchmark::State &s) {
                        methodBench(s, method, *set);
                    })->Args({size, offset});
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("kernels built by %s with: %s\nload average at the start: %s\n", VORLAN_SCRAMBLE_COMPILER,
                VORLAN_SCRAMBLE_FLAGS, loadAverage().c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nkernels in use: %s\nkernels built by %s with: %s\nload average at the end: %s\n"
                "method size offset ratio min/median/max (throughput / aligned memcpy throughput)\n",
                vorlan::tunnel::detail::bestKernels().name, VORLAN_SCRAMBLE_COMPILER, VORLAN_SCRAMBLE_FLAGS,
                loadAverage().c_str());
    std::vector<std::string> lowest;
    for (auto set = sets.rbegin(); set != sets.rend(); ++set) {
        for (const Method &method : methods()) {
            const std::string name = benchName(method, *set);
            for (std::int64_t size : kSizes) {
                double low = std::numeric_limits<double>::max();
                std::int64_t lowOffset = -1;
                for (std::int64_t offset : offsets(*set)) {
                    const std::string args = std::to_string(size) + "/" + std::to_string(offset);
                    const auto found = reporter.ratios.find({name, args});
                    if (found == reporter.ratios.end()) continue;
                    std::vector<double> values = found->second;
                    std::sort(values.begin(), values.end());
                    const double ratio = values[values.size() / 2];
                    std::printf("%s %lld %lld %.2f/%.2f/%.2f\n", name.c_str(), static_cast<long long>(size),
                                static_cast<long long>(offset), values.front(), ratio, values.back());
                    if (ratio < low) {
                        low = ratio;
                        lowOffset = offset;
                    }
                }
                if (lowOffset >= 0) {
                    char line[160];
                    std::snprintf(line, sizeof line, "%s %lld: %.2f at offset %lld", name.c_str(),
                                  static_cast<long long>(size), low, static_cast<long long>(lowOffset));
                    lowest.push_back(line);
                }
            }
        }
    }
    std::printf("\nlowest median ratio over the offsets (method size: ratio at offset)\n");
    for (const std::string &line : lowest)
        std::printf("%s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
