// Number arrays: constant-time copies, the cost of the first write to shared
// storage, windows, and widening on a write of a wider type.
#include <benchmark/benchmark.h>

#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

constexpr int k16Mi = 16 << 20;
constexpr int k4Mi = 4 << 20;

parr_c1DNumberArray Floats(int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 1000) * 0.5f;
    return parr_c1DNumberArray(n, dtyp_float32, v.data());
}

// Copy of a run-time-typed array: shares storage, whatever its size.
void BM_CopyParray(benchmark::State& state) {
    parr_c1DNumberArray const a = Floats(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        parr_c1DNumberArray copy(a);
        benchmark::DoNotOptimize(copy.Data());
    }
}
BENCHMARK(BM_CopyParray)->Arg(1)->Arg(k16Mi);

// Copy of a typed array handle.
void BM_CopyTyped(benchmark::State& state) {
    arr_c1DNumberArray<float> const a(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arr_c1DNumberArray<float> copy(a);
        benchmark::DoNotOptimize(copy.Data());
    }
}
BENCHMARK(BM_CopyTyped)->Arg(1)->Arg(k16Mi);

// A copy, then one element written through it: the copy unshares once
// (one bulk copy of the elements).
void BM_FirstWriteAfterCopy(benchmark::State& state) {
    auto const n = static_cast<int>(state.range(0));
    arr_c1DNumberArray<float> const a(n);
    for (auto _ : state) {
        arr_c1DNumberArray<float> copy(a);
        copy.SetValue(0, 1.0f);
        benchmark::DoNotOptimize(copy.Data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * 4);
}
BENCHMARK(BM_FirstWriteAfterCopy)->Arg(1 << 20)->Arg(k16Mi)->Unit(benchmark::kMicrosecond);

// Further writes through an unshared array copy nothing.
void BM_WriteUnshared(benchmark::State& state) {
    arr_c1DNumberArray<float> a(k16Mi);
    int i = 0;
    for (auto _ : state) {
        a.SetValue(i, 1.0f);
        i = (i + 1) & (k16Mi - 1);
        benchmark::DoNotOptimize(a.Data());
    }
}
BENCHMARK(BM_WriteUnshared);

// A window of the given length from the middle of a 16 Mi-element array.
void BM_Selection(benchmark::State& state) {
    parr_c1DNumberArray const a = Floats(k16Mi);
    auto const n = static_cast<int>(state.range(0));
    int const start = k16Mi / 2;
    for (auto _ : state) {
        parr_c1DNumberArray const w = a.Selection(start, start + n);
        benchmark::DoNotOptimize(w.Data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * 4);
}
BENCHMARK(BM_Selection)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// A window reaching beyond the end (the outside part is filled).
void BM_SelectionBeyondEnd(benchmark::State& state) {
    parr_c1DNumberArray const a = Floats(k16Mi);
    int const n = 1 << 20;
    for (auto _ : state) {
        parr_c1DNumberArray const w = a.Selection(k16Mi - n / 2, k16Mi + n / 2);
        benchmark::DoNotOptimize(w.Data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * 4);
}
BENCHMARK(BM_SelectionBeyondEnd)->Unit(benchmark::kMicrosecond);

// A 4 Mi-element 2-byte integer array widened to double by one SetValue of
// a double ...
void BM_WidenBySetValue(benchmark::State& state) {
    std::vector<short> v(static_cast<std::size_t>(k4Mi), 7);
    parr_c1DNumberArray const a(k4Mi, dtyp_sbin16, v.data());
    pnum_cNumber const x(2.5);
    for (auto _ : state) {
        parr_c1DNumberArray b(a);
        b.SetValue(x, 0);
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetItemsProcessed(state.iterations() * k4Mi);
}
BENCHMARK(BM_WidenBySetValue)->Unit(benchmark::kMillisecond);

// ... against converting it with conv_Convert.
void BM_ConvertToDouble(benchmark::State& state) {
    std::vector<short> v(static_cast<std::size_t>(k4Mi), 7);
    parr_c1DNumberArray const a(k4Mi, dtyp_sbin16, v.data());
    for (auto _ : state) {
        parr_c1DNumberArray const b = conv_Convert(a, dtyp_float64, conv_Real);
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetItemsProcessed(state.iterations() * k4Mi);
}
BENCHMARK(BM_ConvertToDouble)->Unit(benchmark::kMillisecond);

// A 2D paste: 512 × 512 into the middle of a 2048 × 2048 float image, row by
// row.
void BM_SetSelection2D(benchmark::State& state) {
    parr_c2DNumberArray image(2048, 2048, dtyp_float32, nullptr);
    parr_c2DNumberArray const tile(512, 512, pnum_cNumber(1.0f));
    for (auto _ : state) {
        image.SetSelection(tile, 768, 768);
        benchmark::DoNotOptimize(image.Data());
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}
BENCHMARK(BM_SetSelection2D)->Unit(benchmark::kMicrosecond);

}  // namespace
