// Calibrations and geometry: index lookup, selection rules and the cost of
// the change protocol.
#include <benchmark/benchmark.h>

#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

void BM_CalIndex(benchmark::State& state) {
    cal_c1DArrayCal const cal(500.0, 0.25, 4);
    std::vector<double> positions(4096);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = 400.0 + 0.0317 * static_cast<double>(i);
    for (auto _ : state) {
        // The sum goes to DoNotOptimize so that the 4096 lookups count as used and stay in the
        // timed loop.
        long sum = 0;
        for (double x : positions) sum += cal.IndexX(x);
        benchmark::DoNotOptimize(sum);
    }
    // Items are counted per lookup (iterations × 4096), so the reported rate is lookups per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(positions.size()));
}
BENCHMARK(BM_CalIndex);

void BM_Selection1D(benchmark::State& state) {
    cal_c1DArrayCal const cal(500.0, 0.25, 4);
    rnge_c1DRange const range(501.2, 530.7);
    // DenseRange(0, 3) runs this benchmark once for each rule value 0, 1, 2 and 3.
    auto const rule = static_cast<rnge_eIndexSelect>(state.range(0));
    for (auto _ : state) {
        // The index range is built inside the loop, so each iteration times one full selection.
        rnge_c1DIndexRange const cells(range, cal, rule);
        benchmark::DoNotOptimize(cells.NumIndicesX());
    }
}
BENCHMARK(BM_Selection1D)->DenseRange(0, 3);

void BM_PositionSetX(benchmark::State& state) {
    pos_c1DPosition p;
    double x = 0;
    for (auto _ : state) {
        // x grows by 1.0 each iteration, so every call sets a value different from the one before.
        p.SetX(x += 1.0);
        benchmark::DoNotOptimize(p.X());
    }
}
BENCHMARK(BM_PositionSetX);

void BM_Range1DSetRange(benchmark::State& state) {
    rnge_c1DRange range(0, 1);
    double x = 0;
    for (auto _ : state) {
        x += 1.0;
        range.SetRange(x, x + 1.0);
        benchmark::DoNotOptimize(range.CenterX());
    }
}
BENCHMARK(BM_Range1DSetRange);

void BM_Range2DCentreDrag(benchmark::State& state) {
    rnge_c2DRange range(0, 0, 4, 2, 0.3);
    double x = 0;
    for (auto _ : state) {
        x += 1.0;
        // The move goes through the object that Center() returns, with x and y moving in opposite
        // directions.
        range.Center().SetPosition(x, -x);
        benchmark::DoNotOptimize(range.CenterX());
    }
}
BENCHMARK(BM_Range2DCentreDrag);

}  // namespace
