// Cost of queueing one event (kept on disk at once) as the queue fills up.
#include "app/foundation/analytics/MixpanelClient.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vorlan::analytics;

static void BM_TrackWithQueued(benchmark::State &state) {
    QTemporaryDir dir;
    MixpanelOptions options;
    options.dataDirectory = dir.path(); // no token: nothing leaves the queue
    options.maxQueuedEvents = static_cast<int>(state.range(0));
    MixpanelClient client(options);
    const Properties properties{
        {"protocol", "UDP"}, {"country", "PL"}, {"city", "Warsaw"}, {"duration", 12.5}};
    for (int i = 0; i < state.range(0); ++i)
        client.track("app_connected", properties);
    for (auto _ : state)
        client.track("app_connected", properties);
    state.counters["queued"] = client.queuedCount();
}
BENCHMARK(BM_TrackWithQueued)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
