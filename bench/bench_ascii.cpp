// Reading a large two-column ASCII file: asrw_ReadTwoColumn and the text
// column reader (tcol_ReadSpectrum) against reading the same bytes without
// parsing, against a loop of formatted input, and
// against numpy.loadtxt (skipped when Python or NumPy is missing).
//
// The file has DS_BENCH_ASCII_LINES lines (default 200000, small enough for a
// smoke run; bench/ascii.sh measures 10 million) and is made once in
// DS_BENCH_DIR (default: the system's temporary directory). Each benchmark
// reports the process's peak resident memory; run them in separate processes
// (as bench/ascii.sh does) to see each one's own peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

long long LineCount() {
    char const* env = std::getenv("DS_BENCH_ASCII_LINES");
    long long const n = env ? std::atoll(env) : 0;
    return n > 0 ? n : 200000;
}

// A spectrum-like file: ascending positions with ten significant digits, a
// tab, values with eight.
std::string const& FilePath() {
    static std::string const path = [] {
        char const* env = std::getenv("DS_BENCH_DIR");
        std::filesystem::path const dir = env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
        long long const lines = LineCount();
        std::filesystem::path const file = dir / ("ds_bench_ascii_" + std::to_string(lines) + ".txt");
        if (!std::filesystem::exists(file)) {
            std::filesystem::path const part = file.string() + ".part";
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(part.c_str(), "w"), &std::fclose);
            if (!out) return std::string();
            for (long long i = 0; i < lines; ++i) {
                double const x = 200.0 + static_cast<double>(i) * 0.0137;
                double const y = 1000.0 * std::exp(-std::pow((x - 5000.0) / 900.0, 2)) + std::sin(x * 7.3) * 12.5;
                std::fprintf(out.get(), "%.10g\t%.8g\n", x, y);
            }
            out.reset();
            std::filesystem::rename(part, file);
        }
        return file.string();
    }();
    return path;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Finish(benchmark::State& state) {
    long long const bytes = static_cast<long long>(std::filesystem::file_size(FilePath()));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * LineCount());
    state.counters["peak_MB"] = PeakMegabytes();
}

// The floor: the file's bytes read in blocks, not looked at.
void BM_ReadBytes(benchmark::State& state) {
    std::vector<char> block(1 << 18);
    for (auto _ : state) {
        std::ifstream in(FilePath(), std::ios::binary);
        long long total = 0;
        while (true) {
            std::streamsize const got = in.rdbuf()->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
            if (got <= 0) break;
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
    Finish(state);
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTwoColumn(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(FilePath());
        darr_c1DArray spectrum;
        if (!asrw_ReadTwoColumn(in, spectrum) || spectrum.NumIndices() != LineCount()) {
            state.SkipWithError("reading failed");
            return;
        }
        benchmark::DoNotOptimize(spectrum.DeltaX());
    }
    Finish(state);
}
BENCHMARK(BM_ReadTwoColumn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text column reader (comments, delimiters, decimal commas, line-numbered
// refusals) on the same file: the reader dstool and Python use.
void BM_TextColumns(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(FilePath(), std::ios::binary);
        tcol_sSpectrum result;
        tcol_sError error;
        if (!tcol_ReadSpectrum(in, {}, result, error) || result.spectrum.NumIndices() != LineCount()) {
            state.SkipWithError("reading failed");
            return;
        }
        benchmark::DoNotOptimize(result.spectrum.DeltaX());
    }
    Finish(state);
}
BENCHMARK(BM_TextColumns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-character way: formatted input of every number.
void BM_FormattedInput(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(FilePath());
        std::vector<double> values;
        double x = 0;
        double y = 0;
        while (in >> x >> y) values.push_back(y);
        benchmark::DoNotOptimize(values.data());
    }
    Finish(state);
}
BENCHMARK(BM_FormattedInput)->Unit(benchmark::kMillisecond)->UseRealTime();

// numpy.loadtxt of the same file, timed inside Python (interpreter start-up
// and import excluded).
void BM_NumpyLoadtxt(benchmark::State& state) {
    // The first Python that has NumPy: $DS_BENCH_PYTHON, python3, the system's.
    std::string const script =
        "import sys, time, resource, numpy\n"
        "t = time.perf_counter(); a = numpy.loadtxt(sys.argv[1]); t = time.perf_counter() - t\n"
        "print(t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0, a.shape[0])";
    std::string const command = "for py in \"$DS_BENCH_PYTHON\" python3 /usr/bin/python3; do "
                                "[ -n \"$py\" ] && \"$py\" -c 'import numpy' 2>/dev/null && exec \"$py\" -c '" +
                                script + "' '" + FilePath() + "'; done; echo missing";
    double peak = 0;
    for (auto _ : state) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
        char line[256] = {};
        if (!pipe || !std::fgets(line, sizeof line, pipe.get()) || std::string(line).rfind("missing", 0) == 0) {
            state.SkipWithError("python3 with numpy is not installed");
            return;
        }
        double seconds = 0;
        long long rows = 0;
        if (std::sscanf(line, "%lf %lf %lld", &seconds, &peak, &rows) != 3 || rows != LineCount()) {
            state.SkipWithError("numpy.loadtxt failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    Finish(state);
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_NumpyLoadtxt)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
