// The conversion engine on whole runs of 16 Mi elements, against the memory
// bandwidth: each benchmark also times a memcpy of (source bytes + target
// bytes) / 2, which moves as much memory as the conversion (reads and writes
// the same total), and reports the ratio of the two as `vs_memcpy`
// (1.0 = as fast as the memory allows). The two are timed in turn and each
// figure is the best of its repetitions, the most stable figure on a shared
// machine.
//
// The second argument picks the instruction-set variant: 0 portable (the
// build's baseline), 1 AVX2, 2 AVX-512, -1 the one conv_ConvertRun chooses.
//
// BM_ConvertRun converts into a target that was touched before (warm memory,
// as when a program converts into the same buffer again and again);
// BM_ConvertFresh converts as a program that makes a new array does: each
// iteration makes the result with conv_Convert (storage from the library's
// allocator, default system allocator, no tuning) and frees it again, so its
// pages are new each time. Both are timed in turn with the memcpy and, for
// the fresh case, with the warm conversion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

constexpr int runLength = 16 * 1024 * 1024;

struct Pair {
    char const* name;
    dtyp_eDataType source;
    dtyp_eDataType target;
    conv_eComplexConversion mode;
};

Pair const pairs[] = {
    {"u16_f32", dtyp_ubin16, dtyp_float32, conv_Real},
    {"s32_f64", dtyp_sbin32, dtyp_float64, conv_Real},
    {"f32_s16", dtyp_float32, dtyp_sbin16, conv_Real},
    {"f64_u8", dtyp_float64, dtyp_ubin8, conv_Real},
    {"f32_f64", dtyp_float32, dtyp_float64, conv_Real},
    {"c128_f64_real", dtyp_complex128, dtyp_float64, conv_Real},
    {"c64_f32_magnitude", dtyp_complex64, dtyp_float32, conv_Magnitude},
    {"u8_c128", dtyp_ubin8, dtyp_complex128, conv_Real},
    // further common pairs
    {"u32_f32", dtyp_ubin32, dtyp_float32, conv_Real},
    {"f64_s32", dtyp_float64, dtyp_sbin32, conv_Real},
    {"f64_f32", dtyp_float64, dtyp_float32, conv_Real},
    {"s8_s32", dtyp_sbin8, dtyp_sbin32, conv_Real},
    {"c128_f64_magnitude", dtyp_complex128, dtyp_float64, conv_Magnitude},
    {"c64_c128", dtyp_complex64, dtyp_complex128, conv_Real},
    {"c128_s16_real", dtyp_complex128, dtyp_sbin16, conv_Real},
};

// Page-aligned storage, touched once so that no page fault is timed.
struct Buffer {
    explicit Buffer(std::size_t bytes)
        : data(static_cast<unsigned char*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))), size(bytes) {
        std::memset(data, 0, size);
    }
    ~Buffer() { std::free(data); }
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;
    unsigned char* data;
    std::size_t size;
};

// Source values of an ordinary image or signal: within the range of the
// smaller integer types, with fractions.
void FillSource(Buffer& b, dtyp_eDataType type) {
    std::vector<double> values(runLength);
    for (int i = 0; i < runLength; ++i) values[static_cast<std::size_t>(i)] = (i * 37 % 25000) * 0.01 + 0.25;
    conv_ConvertRun(values.data(), b.data, runLength, dtyp_float64, type, conv_Real);
    if (dtyp_cDataType(type).IsComplex()) {  // give the imaginary parts values too
        std::vector<double> im(runLength);
        for (int i = 0; i < runLength; ++i) im[static_cast<std::size_t>(i)] = (i % 997) * -0.5;
        if (type == dtyp_complex64) {
            auto* c = reinterpret_cast<comp_cComplex<float>*>(b.data);
            for (int i = 0; i < runLength; ++i) c[i].SetImag(static_cast<float>(im[static_cast<std::size_t>(i)]));
        } else {
            auto* c = reinterpret_cast<comp_cComplex<double>*>(b.data);
            for (int i = 0; i < runLength; ++i) c[i].SetImag(im[static_cast<std::size_t>(i)]);
        }
    }
}

template <class F>
double Seconds(F&& f) {
    auto const t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ConvertRun(benchmark::State& state) {
    Pair const& pair = pairs[state.range(0)];
    int const variant = static_cast<int>(state.range(1));
    std::size_t const sourceBytes = std::size_t(runLength) * static_cast<std::size_t>(dtyp_cDataType(pair.source).SizeOf());
    std::size_t const targetBytes = std::size_t(runLength) * static_cast<std::size_t>(dtyp_cDataType(pair.target).SizeOf());
    Buffer source(sourceBytes), target(targetBytes);
    FillSource(source, pair.source);

    auto const convert = [&] {
        if (variant < 0)
            conv_ConvertRun(source.data, target.data, runLength, pair.source, pair.target, pair.mode);
        else
            conv_ConvertRunWith(static_cast<conv_eRunVariant>(variant), source.data, target.data, runLength,
                                pair.source, pair.target, pair.mode);
        benchmark::ClobberMemory();
    };
    if (variant >= 0 && !conv_ConvertRunWith(static_cast<conv_eRunVariant>(variant), source.data, target.data, 1,
                                             pair.source, pair.target, pair.mode)) {
        state.SkipWithError("variant not available on this processor");
        return;
    }

    // The memory-bandwidth reference, timed in turn with the conversion so
    // that both see the same load on the machine: the same number of bytes
    // read and written.
    std::size_t const copyBytes = (sourceBytes + targetBytes) / 2;
    Buffer from(copyBytes), to(copyBytes);
    auto const copy = [&] {
        std::memcpy(to.data, from.data, copyBytes);
        benchmark::ClobberMemory();
    };

    convert();  // warm up
    copy();
    double best = 1e30, bestCopy = 1e30;
    for (auto _ : state) {
        double const t = Seconds(convert);
        best = std::min(best, t);
        state.SetIterationTime(t);
        bestCopy = std::min(bestCopy, Seconds(copy));
    }
    state.counters["vs_memcpy"] = best / bestCopy;
    state.counters["best_ms"] = best * 1e3;
    state.counters["memcpy_ms"] = bestCopy * 1e3;
    state.counters["variant"] = variant < 0 ? conv_ActiveRunVariant() : variant;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sourceBytes + targetBytes));
    state.SetLabel(pair.name);
}

void Pairs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(pairs)); ++i)
        for (int variant : {-1, 0}) b->Args({i, variant});
}

BENCHMARK(BM_ConvertRun)->Apply(Pairs)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Fresh memory: conv_Convert of a 16 Mi-element array, result freed inside
// the timed region (as NumPy's astype frees its result when the statement
// ends), in turn with the same conversion into touched memory and with the
// memcpy. Figures are medians of the iterations.
void BM_ConvertFresh(benchmark::State& state) {
    Pair const& pair = pairs[state.range(0)];
    std::size_t const sourceBytes = std::size_t(runLength) * static_cast<std::size_t>(dtyp_cDataType(pair.source).SizeOf());
    std::size_t const targetBytes = std::size_t(runLength) * static_cast<std::size_t>(dtyp_cDataType(pair.target).SizeOf());
    parr_c1DNumberArray source;
    {
        Buffer values(sourceBytes);
        FillSource(values, pair.source);
        source = parr_c1DNumberArray(runLength, dtyp_cDataType(pair.source), values.data);
    }
    Buffer target(targetBytes);
    std::size_t const copyBytes = (sourceBytes + targetBytes) / 2;
    Buffer from(copyBytes), to(copyBytes);

    auto const fresh = [&] {
        parr_c1DNumberArray result = conv_Convert(source, dtyp_cDataType(pair.target), pair.mode);
        benchmark::DoNotOptimize(result.Data());
        benchmark::ClobberMemory();
    };
    auto const warm = [&] {
        conv_ConvertRun(source.Data(), target.data, runLength, pair.source, pair.target, pair.mode);
        benchmark::ClobberMemory();
    };
    auto const copy = [&] {
        std::memcpy(to.data, from.data, copyBytes);
        benchmark::ClobberMemory();
    };
    fresh();  // the steady state of a program that makes such arrays again and again
    warm();
    copy();
    std::vector<double> tFresh, tWarm, tCopy;
    for (auto _ : state) {
        double const t = Seconds(fresh);
        state.SetIterationTime(t);
        tFresh.push_back(t);
        tWarm.push_back(Seconds(warm));
        tCopy.push_back(Seconds(copy));
    }
    double const f = Median(tFresh), w = Median(tWarm), c = Median(tCopy);
    state.counters["fresh_ms"] = f * 1e3;
    state.counters["warm_ms"] = w * 1e3;
    state.counters["memcpy_ms"] = c * 1e3;
    state.counters["fresh_vs_memcpy"] = f / c;
    state.counters["warm_vs_memcpy"] = w / c;
    state.counters["fresh_vs_warm"] = f / w;
    state.SetLabel(pair.name);
}

void FreshPairs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(pairs)); ++i) b->Arg(i);
}

BENCHMARK(BM_ConvertFresh)->Apply(FreshPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

// One number converted through the front end (allocation included).
void BM_ConvertNumber(benchmark::State& state) {
    pnum_cNumber const n(comp_cComplex<double>(3, 4));
    for (auto _ : state) {
        pnum_cNumber r = conv_Convert(n, dtyp_sbin16, conv_Real);
        benchmark::DoNotOptimize(r.Data());
    }
}
BENCHMARK(BM_ConvertNumber);

}  // namespace
