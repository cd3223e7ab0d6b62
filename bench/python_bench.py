#!/usr/bin/python3
"""Speed of the Python package beside the peers a user would pick, in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--quick] [--repeat N] [--dask]
        [--sizes N ...] [--only read|append|build|dask]

Reading: a series of 2,000 and one of 10,000 float32 spectra of 2,048 points
(--sizes) read whole into one NumPy array (Series.to_numpy) against h5py
reading the same values from one HDF5 dataset (contiguous, and chunked by
rows of 64 spectra) and against numpy.fromfile of the series file's bytes (the floor: the file's bytes into
memory, no parsing). Each reader runs with the file cached and cold; "cold"
drops the file from the page cache with posix_fadvise(POSIX_FADV_DONTNEED)
before each run (dropping the whole cache needs root and is not done on a
shared machine).

Appending: 10,000 such spectra from Python (prebuilt Spectrum objects, and
built from NumPy arrays in the loop) against the C++ library appending the
same element the same number of times (datastorage._datastorage._bench_append_cpp,
a plain C++ loop).

Building a Spectrum from a 64 MiB float32 array against a memcpy into fresh
memory (ndarray.copy) and into warm memory (numpy.copyto); .values of a
1 KiB and a 64 MiB spectrum.

--dask adds the mean spectrum over 200 files of 500 such spectra: the best
single-process NumPy loop against Dask (from_series(...).mean(axis=0), and
the fused series_mean) on the threaded scheduler and on a LocalCluster of 1
and 2 worker processes, each alternating with the NumPy loop.

Figures are medians of --repeat runs (default 7), each reader in turn within
a round, so that the noise of a shared machine falls on all of them alike.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import datastorage as ds
from datastorage import _datastorage


def uncache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def rounds(cases, repeat, before=None):
    """Runs every case once per round, `repeat` rounds; medians in seconds."""
    times = {name: [] for name in cases}
    for _ in range(repeat):
        for name, fn in cases.items():
            if before:
                before(name)
            times[name].append(timed(fn))
    return {name: statistics.median(t) for name, t in times.items()}


def table(title, medians, reference, unit_bytes=None):
    print(f"\n{title}")
    print(f"  {'case':46s} {'median ms':>10s} {'ratio':>7s}" + ("  GB/s" if unit_bytes else ""))
    for name, t in medians.items():
        extra = f"  {unit_bytes / t / 1e9:5.2f}" if unit_bytes else ""
        print(f"  {name:46s} {t * 1e3:10.2f} {t / medians[reference]:7.2f}{extra}")


def bench_read(tmp, n, points, repeat):
    rng = np.random.default_rng(1)
    data = rng.standard_normal((n, points), dtype=np.float32)
    series_path = os.path.join(tmp, f"read{n}.dss")
    with ds.create_series(series_path, capacity=n) as s:
        for row in data:
            s.append(ds.Spectrum(row), time=0)
    cases = {"datastorage Series.to_numpy": lambda: check(ds.open_series(series_path).to_numpy())}
    paths = {"datastorage Series.to_numpy": series_path}
    try:
        import h5py

        for layout, chunks in (("contiguous", None), ("row-chunked 64", (64, points))):
            p = os.path.join(tmp, f"read{n}_{layout.split()[0]}.h5")
            with h5py.File(p, "w") as f:
                f.create_dataset("spectra", data=data, chunks=chunks)
            name = f"h5py {layout} dataset[...]"
            cases[name] = (lambda p=p: check(read_h5(p)))
            paths[name] = p
    except ImportError:
        print("  (h5py not installed: python3-h5py)")
    cases["numpy.fromfile of the series file"] = lambda: np.fromfile(series_path, dtype=np.uint8)
    paths["numpy.fromfile of the series file"] = series_path

    def check(a):
        assert a.shape == (n, points) and a[n // 2, 5] == data[n // 2, 5]

    def read_h5(p):
        import h5py

        with h5py.File(p, "r") as f:
            return f["spectra"][...]

    nbytes = data.nbytes
    print(f"\nread {n} x {points} float32 ({nbytes / 2**20:.0f} MiB of values, series file "
          f"{os.path.getsize(series_path) / 2**20:.1f} MiB)")
    cached = rounds(cases, repeat)
    table("  cached file", cached, "numpy.fromfile of the series file", nbytes)
    cold = rounds(cases, repeat, before=lambda name: uncache(paths[name]))
    table("  cold file (posix_fadvise DONTNEED before each run)", cold, "numpy.fromfile of the series file", nbytes)
    for regime, m in (("cached", cached), ("cold", cold)):
        ours = m["datastorage Series.to_numpy"]
        contiguous = m.get("h5py contiguous dataset[...]")
        print(f"  {n} spectra, {regime}: to_numpy / fromfile = {ours / m['numpy.fromfile of the series file']:.2f}"
              + (f", to_numpy / h5py contiguous = {ours / contiguous:.2f}" if contiguous else ""))


def bench_append(tmp, n, points, repeat):
    rng = np.random.default_rng(2)
    rows = rng.standard_normal((n, points), dtype=np.float32)
    spectra = [ds.Spectrum(r) for r in rows]
    path = os.path.join(tmp, "append.dss")

    def python_prebuilt():
        with ds.create_series(path, capacity=n, mode="w") as s:
            for sp in spectra:
                s.append(sp, time=1000)

    def python_build():
        with ds.create_series(path, capacity=n, mode="w") as s:
            for r in rows:
                s.append(ds.Spectrum(r), time=1000)

    cpp = []

    def cpp_append():
        cpp.append(_datastorage._bench_append_cpp(path, spectra[0], n))

    cases = {"C++ dtsr_c1DArrayFileSeries::Append": cpp_append,
             "Python append (prebuilt Spectrum)": python_prebuilt,
             "Python append (Spectrum built per element)": python_build}
    m = rounds(cases, repeat)
    print(f"\nappend {n} x {points} float32 spectra (create, append all, close)")
    table("  cached, page cache absorbs the writes", m, "C++ dtsr_c1DArrayFileSeries::Append")
    os.remove(path)


def bench_build(repeat):
    src = np.random.default_rng(3).standard_normal(16 << 20, dtype=np.float32)  # 64 MiB
    warm = np.empty_like(src)
    small = ds.Spectrum(src[:256])
    big = ds.Spectrum(src)
    cases = {
        "memcpy into warm memory (numpy.copyto)": lambda: np.copyto(warm, src),
        "memcpy into fresh memory (ndarray.copy)": lambda: src.copy(),
        "ds.Spectrum(64 MiB array)": lambda: ds.Spectrum(src),
    }
    m = rounds(cases, repeat)
    table("\nbuild a Spectrum from a 64 MiB float32 array", m, "memcpy into fresh memory (ndarray.copy)", src.nbytes)
    k = 100000
    t_small = statistics.median(timed(lambda: [small.values for _ in range(k)]) for _ in range(repeat)) / k
    t_big = statistics.median(timed(lambda: [big.values for _ in range(k)]) for _ in range(repeat)) / k
    print(f"\n.values: 1 KiB spectrum {t_small * 1e9:.0f} ns, 64 MiB spectrum {t_big * 1e9:.0f} ns "
          f"(ratio {t_big / t_small:.2f})")


def bench_dask(tmp, files, per_file, points, repeat):
    import dask
    import dask.array as da
    from distributed import Client, LocalCluster

    import datastorage.dask as dsd

    rng = np.random.default_rng(4)
    paths = []
    for f in range(files):
        p = os.path.join(tmp, f"run{f:04d}.dss")
        block = rng.standard_normal((per_file, points), dtype=np.float32)
        with ds.create_series(p, capacity=per_file) as s:
            for row in block:
                s.append(ds.Spectrum(row), time=f)
        paths.append(p)
    total = files * per_file * points * 4
    print(f"\nmean spectrum over {files} files of {per_file} x {points} float32 ({total / 2**20:.0f} MiB of values)")

    def numpy_loop():
        acc = np.zeros(points, np.float64)
        for p in paths:
            with ds.open_series(p) as s:
                acc += s.to_numpy().sum(axis=0, dtype=np.float64)
        return acc / (files * per_file)

    reference = numpy_loop()
    graph_build = statistics.median(timed(lambda: dsd.from_series(paths)) for _ in range(repeat))

    def dask_mean():
        # A graph of new keys each time, so that no result of an earlier run
        # still held by the cluster is reused.
        arr = dsd.from_series(paths, name=False)
        out = arr.mean(axis=0, dtype=np.float64).compute()
        assert np.allclose(out, reference)

    def fused_mean():
        out = dsd.series_mean(paths, dtype=np.float64, name=False).compute()
        assert np.allclose(out, reference)

    # Each Dask case alternates with the NumPy loop (NumPy, generic, fused,
    # NumPy, ...) so that both see the same load; ratios are to the NumPy
    # loop's median of the same alternation.
    print(f"  graph building: {graph_build * 1e3:.0f} ms (headers and first elements of {files} files)")
    print(f"  {'case':64s} {'NumPy ms':>9s} {'Dask ms':>9s} {'ratio':>6s}  load")

    def compare(label):
        t = rounds({"numpy": numpy_loop, "generic": dask_mean, "fused": fused_mean}, repeat)
        load = os.getloadavg()[0]
        for case, title in (("generic", "from_series(...).mean(axis=0)"), ("fused", "series_mean(...)")):
            print(f"  {label + ', ' + title:64s} {t['numpy'] * 1e3:9.0f} {t[case] * 1e3:9.0f} "
                  f"{t[case] / t['numpy']:6.2f}  {load:.1f}")

    with dask.config.set(scheduler="threads"):
        compare("threaded scheduler")
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cl, \
                Client(cl):
            dask_mean()  # warm the workers (imports)
            fused_mean()
            compare(f"LocalCluster, {workers} worker process(es)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="tiny sizes, one round: a smoke run")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--dask", action="store_true", help="also the multi-file Dask benchmark")
    ap.add_argument("--sizes", type=int, nargs="+", default=[2000, 10000],
                    help="numbers of spectra the read is measured at")
    ap.add_argument("--only", choices=["read", "append", "build", "dask"], default=None)
    args = ap.parse_args()
    repeat = 1 if args.quick else args.repeat
    n, points = (200, 256) if args.quick else (10000, 2048)
    print(f"datastorage benchmark, python {sys.version.split()[0]}, numpy {np.__version__}, "
          f"load {os.getloadavg()[0]:.1f}, {os.cpu_count()} cpus, repeat {repeat}")
    with tempfile.TemporaryDirectory(prefix="ds_pybench_") as tmp:
        if args.only in (None, "read"):
            for spectra in ([n] if args.quick else args.sizes):
                bench_read(tmp, spectra, points, repeat)
        if args.only in (None, "append"):
            bench_append(tmp, n, points, repeat)
        if args.only in (None, "build"):
            bench_build(repeat)
        if args.dask or args.only == "dask":
            if args.quick:
                bench_dask(tmp, 4, 20, 64, 1)
            else:
                bench_dask(tmp, 200, 500, 2048, max(3, repeat // 2))


if __name__ == "__main__":
    main()
