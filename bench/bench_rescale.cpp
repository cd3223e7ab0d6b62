// Rescaling a 4096 × 4096 float image to half and to double its step, against
// a plain nearest-neighbour loop of the same output size and, when OpenCV is
// present, against cv::resize with INTER_NEAREST.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "DataStorage/DataStorage.h"

#if defined(DS_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSide = 4096;

std::vector<float> const& Pixels() {
    static std::vector<float> const pixels = [] {
        std::vector<float> v(static_cast<std::size_t>(kSide) * kSide);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 65521);
        return v;
    }();
    return pixels;
}

darr_c2DArray const& Image() {
    static darr_c2DArray const image(
        parr_c2DNumberArray(kSide, kSide, dtyp_cDataType(dtyp_float32), Pixels().data()),
        cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    return image;
}

// The step of the result relative to the source: 0.5 (twice the elements
// per axis) or 2 (half the elements per axis).
double Step(benchmark::State const& state) { return state.range(0) == 0 ? 0.5 : 2.0; }

void SetLabel(benchmark::State& state, int side) {
    state.SetLabel(state.range(0) == 0 ? "half step" : "double step");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side) * side *
                            static_cast<std::int64_t>(sizeof(float)));
}

void BM_Rescale(benchmark::State& state) {
    darr_c2DArray const& image = Image();
    double const step = Step(state);
    int side = 0;
    for (auto _ : state) {
        darr_c2DArray r = resc_Rescale(image, step, step);
        side = r.NumIndicesX();
        benchmark::DoNotOptimize(r.Data());
    }
    SetLabel(state, side);
}
BENCHMARK(BM_Rescale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a caller would write by hand: one truncated index per element.
void BM_NearestLoop(benchmark::State& state) {
    float const* src = Pixels().data();
    double const f = Step(state);
    int const side = static_cast<int>(kSide / f);
    for (auto _ : state) {
        std::unique_ptr<float[]> out(new float[static_cast<std::size_t>(side) * side]);
        float* dst = out.get();
        for (int j = 0; j < side; ++j) {
            float const* row = src + static_cast<std::size_t>(static_cast<int>(j * f)) * kSide;
            for (int i = 0; i < side; ++i) *dst++ = row[static_cast<int>(i * f)];
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    SetLabel(state, side);
}
BENCHMARK(BM_NearestLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rescale to half step (a new 8192 × 8192 result, 256 MB) beside the same
// picking into a result buffer that was written before: index tables, rows
// picked through them, a repeated source row copied from the previous result
// row. The ratio is the cost of the result's new pages. The two are timed in
// turn; the figures are medians of the iterations.
void BM_RescaleHalfBesideTouched(benchmark::State& state) {
    darr_c2DArray const& image = Image();
    float const* src = Pixels().data();
    int const side = 2 * kSide;
    std::vector<int> table(static_cast<std::size_t>(side));
    for (int i = 0; i < side; ++i) table[static_cast<std::size_t>(i)] = static_cast<int>(i * 0.5);
    std::unique_ptr<float[]> touched(new float[static_cast<std::size_t>(side) * side]());
    auto const seconds = [](auto&& f) {
        auto const t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto const fresh = [&] {
        darr_c2DArray r = resc_Rescale(image, 0.5, 0.5);
        benchmark::DoNotOptimize(r.Data());
        benchmark::ClobberMemory();
    };
    auto const same = [&] {
        float* dst = touched.get();
        float const* previousSource = nullptr;
        float const* previous = nullptr;
        for (int y : table) {
            float const* row = src + static_cast<std::size_t>(y) * kSide;
            if (row == previousSource) {
                std::memcpy(dst, previous, static_cast<std::size_t>(side) * sizeof(float));
            } else {
                for (int i = 0; i < side; ++i) dst[i] = row[table[static_cast<std::size_t>(i)]];
            }
            previousSource = row;
            previous = dst;
            dst += side;
        }
        benchmark::DoNotOptimize(touched.get());
        benchmark::ClobberMemory();
    };
    fresh();
    same();
    std::vector<double> tFresh, tTouched;
    for (auto _ : state) {
        double const t = seconds(fresh);
        state.SetIterationTime(t);
        tFresh.push_back(t);
        tTouched.push_back(seconds(same));
    }
    std::sort(tFresh.begin(), tFresh.end());
    std::sort(tTouched.begin(), tTouched.end());
    double const f = tFresh[tFresh.size() / 2], w = tTouched[tTouched.size() / 2];
    state.counters["fresh_ms"] = f * 1e3;
    state.counters["touched_ms"] = w * 1e3;
    state.counters["fresh_vs_touched"] = f / w;
}
BENCHMARK(BM_RescaleHalfBesideTouched)->UseManualTime()->Unit(benchmark::kMillisecond);

#if defined(DS_BENCH_HAVE_OPENCV)
// Second argument: 1 runs OpenCV on one thread (as the library runs), 0
// with its own default thread pool.
void BM_OpenCVNearest(benchmark::State& state) {
    cv::Mat const src(kSide, kSide, CV_32F, const_cast<float*>(Pixels().data()));
    int const side = static_cast<int>(kSide / Step(state));
    int const threads = cv::getNumThreads();
    if (state.range(1) == 1) cv::setNumThreads(1);
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(src, dst, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(threads);
    SetLabel(state, side);
}
BENCHMARK(BM_OpenCVNearest)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);
#endif

}  // namespace
