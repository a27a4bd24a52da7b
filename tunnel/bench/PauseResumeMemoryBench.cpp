// Heap held after many PAUSE/RESUME pairs with the production scheduler (the
// main queue): a cancelled automatic resume must not stay behind until it
// would have fired. Run by hand, not a test:
//   build/tunnel/tunnel_pause_memory_bench
#include "tunnel/VPNStateManager.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace vorlan::tunnel;

namespace {

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

void BM_PauseResumePairs(benchmark::State &state) {
    const auto pairs = state.range(0);
    double grownBytes = 0;
    for (auto _ : state) {
        auto manager = std::make_shared<VPNStateManager>(std::weak_ptr<TunnelProvider>{},
                                                         AutoResumeScheduler::mainQueue());
        QCoreApplication::processEvents();
        const std::size_t before = heapInUse();
        for (int64_t i = 0; i < pairs; ++i) {
            // An hour's pause, resumed at once, as a user clicking quickly does.
            manager->pauseVPN(3600, [](std::optional<QString>) {});
            manager->resumeVPN(nullptr);
            if (i % 1000 == 999) QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        grownBytes = static_cast<double>(heapInUse()) - static_cast<double>(before);
        manager.reset();
    }
    state.counters["heap_growth_KiB"] = grownBytes / 1024.0;
    state.counters["bytes_per_pair"] = grownBytes / static_cast<double>(pairs);
}
BENCHMARK(BM_PauseResumePairs)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
