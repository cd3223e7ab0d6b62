// Number arrays: constant-time copies, the cost of the first write to shared
// storage, windows, and widening on a write of a wider type.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

template <class F>
double Seconds(F&& f) {
    auto const t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Times `fresh` (work that makes a new array, freed again) and `touched` (the
// same work into memory written before) in turn; reports both medians and
// their ratio, the cost of new pages.
template <class Fresh, class Touched>
void FreshBesideTouched(benchmark::State& state, Fresh&& fresh, Touched&& touched) {
    fresh();
    touched();
    std::vector<double> tFresh, tTouched;
    for (auto _ : state) {
        double const t = Seconds(fresh);
        state.SetIterationTime(t);
        tFresh.push_back(t);
        tTouched.push_back(Seconds(touched));
    }
    double const f = Median(tFresh), w = Median(tTouched);
    state.counters["fresh_ms"] = f * 1e3;
    state.counters["touched_ms"] = w * 1e3;
    state.counters["fresh_vs_touched"] = f / w;
}

// The floor of all the work below: writing 64 MiB once into a new storage
// block (pages the system must first map and zero) against writing it into
// memory written before. Work that writes its result once costs at least
// this ratio of fresh to touched when it runs at the speed of memset, less
// where it is slower than that.
void BM_NewPagesBesideTouched(benchmark::State& state) {
    std::size_t const bytes = std::size_t{k16Mi} * sizeof(float);
    std::unique_ptr<unsigned char[]> touched(new unsigned char[bytes]());
    FreshBesideTouched(
        state,
        [&] {
            void* const block = arr_AllocateStorage(bytes, bytes);
            std::memset(block, 1, bytes);
            benchmark::DoNotOptimize(block);
            benchmark::ClobberMemory();
            arr_ReleaseStorage(block, bytes);
        },
        [&] {
            std::memset(touched.get(), 1, bytes);
            benchmark::DoNotOptimize(touched.get());
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_NewPagesBesideTouched)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first write after a copy of 16 Mi floats (64 MiB), against the same
// bulk copy into memory that was touched before.
void BM_FirstWriteAfterCopyBesideTouched(benchmark::State& state) {
    arr_c1DNumberArray<float> const a(k16Mi);
    std::unique_ptr<float[]> touched(new float[k16Mi]());
    FreshBesideTouched(
        state,
        [&] {
            arr_c1DNumberArray<float> copy(a);
            copy.SetValue(0, 1.0f);
            benchmark::DoNotOptimize(copy.Data());
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(touched.get(), a.Data(), std::size_t{k16Mi} * sizeof(float));
            touched[0] = 1.0f;
            benchmark::DoNotOptimize(touched.get());
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_FirstWriteAfterCopyBesideTouched)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reading the binary byte form of a 16 Mi-float array (64 MiB) from a memory
// stream into a new array, against reading the same elements into memory
// that was touched before.
void BM_ReadBesideTouched(benchmark::State& state) {
    bstr_cMemory_ostream bytes;
    {
        std::vector<float> v(static_cast<std::size_t>(k16Mi));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 1000) * 0.5f;
        arr_c1DNumberArray<float> const a(k16Mi, v.data());
        a.WriteBinary(bytes);
    }
    bstr_cMemory_istream in(bytes.Bytes());
    std::unique_ptr<float[]> touched(new float[k16Mi]());
    bool ok = true;
    FreshBesideTouched(
        state,
        [&] {
            in.Seek(0);
            arr_c1DNumberArray<float> read;
            ok = ok && read.ReadBinary(in);
            benchmark::DoNotOptimize(read.Data());
            benchmark::ClobberMemory();
        },
        [&] {
            in.Seek(0);
            std::int32_t count = 0;
            ok = ok && in.ReadValue(count).Good() && count == k16Mi &&
                 arr_detail::ReadElements(in, touched.get(), static_cast<std::size_t>(count));
            benchmark::DoNotOptimize(touched.get());
            benchmark::ClobberMemory();
        });
    if (!ok) state.SkipWithError("reading failed");
}
BENCHMARK(BM_ReadBesideTouched)->UseManualTime()->Unit(benchmark::kMillisecond);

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
