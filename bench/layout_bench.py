"""Series.to_numpy of a series file in the large layout against the same
data in the classic layout (the peer a user would otherwise pick), in one
run, alternating rounds, warm page cache. Prints medians and the ratio.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/layout_bench.py [n] [points] [repeat]
"""
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import datastorage as ds


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    points = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rng = np.random.default_rng(1)
    rows = rng.random((n, points), dtype=np.float32)
    with tempfile.TemporaryDirectory() as tmp:
        paths = {}
        for layout in ("classic", "large"):
            paths[layout] = os.path.join(tmp, layout + ".dss")
            with ds.create_series(paths[layout], capacity=n, large=layout == "large") as s:
                for i, row in enumerate(rows):
                    s.append(ds.Spectrum(row), time=1_000_000 + i)
        expected = rows
        times = {layout: [] for layout in paths}
        for _ in range(repeat):
            for layout, path in paths.items():
                t0 = time.perf_counter()
                with ds.open_series(path) as s:
                    a = s.to_numpy()
                times[layout].append(time.perf_counter() - t0)
                assert np.array_equal(a, expected)
                del a
        med = {layout: statistics.median(v) for layout, v in times.items()}
        size = {layout: os.path.getsize(p) for layout, p in paths.items()}
        print(f"to_numpy of {n} float32 spectra of {points} points, warm cache, median of {repeat}:")
        for layout in paths:
            print(f"  {layout:8s} {med[layout] * 1e3:8.1f} ms  file {size[layout] / 2**20:.1f} MiB")
        print(f"  large / classic = {med['large'] / med['classic']:.3f}")


if __name__ == "__main__":
    main()
