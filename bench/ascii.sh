#!/usr/bin/env bash
# Measures reading a two-column ASCII file of 10 million lines (or $1 lines):
# asrw_ReadTwoColumn, the text column reader, the bare reading of the same bytes, formatted input and
# numpy.loadtxt (skipped when NumPy is missing). Each runs in its own process
# so that its peak memory is its own. Uses the Release build in build/release
# (made when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lines="${1:-10000000}"
dir="$root/build/release"
if [ ! -x "$dir/bench/bench_bench_ascii" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j 2 --target bench_bench_ascii >/dev/null
fi
export DS_BENCH_ASCII_LINES="$lines"
export DS_BENCH_DIR="${DS_BENCH_DIR:-$dir/bench}"
for b in ${BENCHES:-BM_ReadBytes BM_ReadTwoColumn BM_TextColumns BM_FormattedInput BM_NumpyLoadtxt}; do
  "$dir/bench/bench_bench_ascii" --benchmark_filter="^$b(/|\$)" --benchmark_repetitions="${REPS:-3}" \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.01 2>/dev/null | grep -E "_median|ERROR" || true
done
