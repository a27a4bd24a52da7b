// Decoding time per item of keyed archives of growing size: a list of texts
// (the helper's and the tunnel's requests are lists), a dictionary of texts,
// and a list of dictionaries. Linear decoding shows a flat time per item from
// a thousand items up to the archive size cap; one that looks items up by
// index inside its loops grows with the item count.
//   build/platform/keyed_archive_bench --benchmark_counters_tabular=true
#include "platform/KeyedArchive.h"

#include <benchmark/benchmark.h>

namespace {

using vorlan::platform::KeyedArchive;

const QSet<QString> kAllowed{QStringLiteral("NSArray"), QStringLiteral("NSDictionary"), QStringLiteral("NSString")};

QVariant makeRoot(int shape, qsizetype items) {
    QVariantList list;
    QVariantMap map;
    for (qsizetype i = 0; i < items; ++i) {
        const QString text = QStringLiteral("item-%1").arg(i);
        if (shape == 0) list.append(text);
        if (shape == 1) map.insert(text, text);
        if (shape == 2 && i % 4 == 0)
            list.append(QVariantMap{{QStringLiteral("a"), text}, {QStringLiteral("b"), text + QLatin1Char('b')}});
    }
    return shape == 1 ? QVariant(map) : QVariant(list);
}

void BM_Decode(benchmark::State &state) {
    const int shape = int(state.range(0));
    const qsizetype items = state.range(1);
    const QByteArray archive = KeyedArchive::archive(makeRoot(shape, items)).value();
    for (auto _ : state) {
        auto decoded = KeyedArchive::unarchive(archive, kAllowed);
        if (!decoded) state.SkipWithError("the archive did not decode");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["archive_bytes"] = double(archive.size());
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Shapes: 0 list of texts, 1 dictionary of texts, 2 list of small dictionaries.
BENCHMARK(BM_Decode)
    ->ArgsProduct({{0, 1, 2}, {1'000, 8'000, 64'000, 200'000}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
