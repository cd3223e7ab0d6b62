#!/usr/bin/python3
"""Series to HDF5/NeXus and back, beside h5py, in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/hdf5_bench.py [--repeat N] [--count N]

Export: a series file of 10,000 float32 spectra of 2,048 points written as
an HDF5/NeXus file by datastorage.export_hdf5 (reading the series file,
writing /entry/data/data chunked one spectrum per chunk, and the time,
index and x coordinates) against h5py writing the same NumPy array, already
in memory, into the same layout (the same chunks, the same coordinate
datasets as dimension scales).

Import: datastorage.import_hdf5 of that file into a new series file against
h5py reading /entry/data/data into NumPy plus the package's Python append of
the same elements (Spectrum built from each row, appended with its time).

Import also with the HDF5 file dropped from the page cache before each run
(posix_fadvise DONTNEED). Otherwise with the files in the page cache (the inputs were just written or read;
outputs go to the page cache and are flushed by the kernel later, for both
sides alike, except that the export fsyncs its temporary before renaming it
into place: measured with that fsync, as users run it; the peer also with
an fsync). Figures are medians of --repeat rounds, each side in turn within
a round, as wall time and as the process's CPU time (user + system): on a
machine shared with other work the wall time also holds the waits for a
core.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import h5py
import numpy as np

import datastorage as ds

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_bench import uncache as drop  # noqa: E402  (the file only out of the page cache)


def h5py_export(path, values, times, index, x):
    with h5py.File(path, "w") as f:
        f.attrs["default"] = "entry"
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        group = entry.create_group("data")
        group.attrs["NX_class"] = "NXdata"
        group.attrs["signal"] = "data"
        data = group.create_dataset("data", data=values, chunks=(1, values.shape[1]))
        scale = group.create_dataset("index", data=index)
        scale.make_scale("index")
        t = group.create_dataset("time", data=times)
        t.attrs["units"] = "seconds since 1970-01-01 00:00:00"
        xs = group.create_dataset("x", data=x)
        xs.make_scale("x")
        data.dims[0].attach_scale(scale)
        data.dims[1].attach_scale(xs)
        t.dims[0].attach_scale(scale)


def h5py_export_synced(path, values, times, index, x):
    h5py_export(path, values, times, index, x)
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def h5py_import(h5, series_path, count):
    with h5py.File(h5, "r") as f:
        values = f["entry/data/data"][()]
        times = f["entry/data/time"][()]
    with ds.create_series(series_path, capacity=count) as s:
        for row, t in zip(values, times):
            s.append(ds.Spectrum(row, offset=400.0, delta=0.5), time=int(t))


def timed(f, *args):
    """(wall seconds, CPU seconds) of f(*args)."""
    w, c = time.perf_counter(), time.process_time()
    f(*args)
    return time.perf_counter() - w, time.process_time() - c


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--count", type=int, default=10_000)
    parser.add_argument("--points", type=int, default=2048)
    args = parser.parse_args()
    n, points = args.count, args.points
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
        series = os.path.join(tmp, "run.dss")
        rng = np.random.default_rng(1)
        values = rng.standard_normal((n, points)).astype(np.float32)
        with ds.create_series(series, capacity=n) as s:
            for k in range(n):
                s.append(ds.Spectrum(values[k], offset=400.0, delta=0.5), time=1_700_000_000 + k)
        with ds.open_series(series) as s:
            times = s.times.astype(np.int64)
            x = s[0].positions
        index = np.arange(n, dtype=np.float64)

        ours_out, peer_out = os.path.join(tmp, "ours.h5"), os.path.join(tmp, "peer.h5")
        export_ours, export_peer, export_synced, import_ours, import_peer = [], [], [], [], []
        cold_ours, cold_peer = [], []
        for _ in range(args.repeat):
            export_ours.append(timed(ds.export_hdf5, series, ours_out))
            export_peer.append(timed(h5py_export, peer_out, values, times, index, x))
            export_synced.append(timed(h5py_export_synced, peer_out, values, times, index, x))

            for p in ("a.dss", "b.dss"):
                if os.path.exists(os.path.join(tmp, p)):
                    os.remove(os.path.join(tmp, p))
            import_ours.append(timed(ds.import_hdf5, ours_out, os.path.join(tmp, "a.dss")))
            import_peer.append(timed(h5py_import, ours_out, os.path.join(tmp, "b.dss"), n))
            for p in ("a.dss", "b.dss"):
                os.remove(os.path.join(tmp, p))
            drop(ours_out)
            cold_ours.append(timed(ds.import_hdf5, ours_out, os.path.join(tmp, "a.dss")))
            drop(ours_out)
            cold_peer.append(timed(h5py_import, ours_out, os.path.join(tmp, "b.dss"), n))

        with ds.open_series(os.path.join(tmp, "a.dss")) as a:
            assert np.array_equal(a.to_numpy(), values)
        mb = values.nbytes / 1e6
        print(f"{n} float32 spectra of {points} points ({mb:.0f} MB), medians of {args.repeat} rounds, cached files")
        print("| step | datastorage wall / CPU | peer wall / CPU | ratio wall / CPU |")
        print("|---|---|---|---|")
        for name, ours, peer, what in (
            ("export", export_ours, export_peer, "h5py writing the same array, same layout"),
            ("export", export_ours, export_synced, "the same h5py write, then fsync as the export does"),
            ("import", import_ours, import_peer, "h5py read + Python append"),
            ("import, cold file", cold_ours, cold_peer, "the same"),
        ):
            ow, oc = (statistics.median(t[i] for t in ours) for i in (0, 1))
            pw, pc = (statistics.median(t[i] for t in peer) for i in (0, 1))
            print(f"| {name} ({what}) | {ow * 1e3:.0f} / {oc * 1e3:.0f} ms | {pw * 1e3:.0f} / {pc * 1e3:.0f} ms "
                  f"| {ow / pw:.2f} / {oc / pc:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
