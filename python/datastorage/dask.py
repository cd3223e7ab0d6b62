"""Many series files as one lazy Dask array.

`from_series(paths)` reads only what the graph needs to be built: each
file's header, offset tables and tag times, and its first element (for the
element shape and type). Each task then opens its files by path, reads a
run of elements of each (a large file gives several tasks, small files
share one, so that a task holds about 16 MiB, or Dask's array.chunk-size
when a distributed client computes the graph) and returns one NumPy block,
so tasks pickle small (paths and element numbers) and run in any worker
process that sees the files: threads, a `distributed.LocalCluster`, or an
existing cluster.

A task checks every element it reads against the shape and type the graph
promised (and against the shared calibration when a position coordinate was
given), so a file changed or damaged after the graph was built gives
`datastorage.Error` naming the file, never a wrong block. Elements appended
after the graph was built are not part of it.
"""
from __future__ import annotations

import dataclasses
import glob
import os

import numpy as np

from . import Error
from ._datastorage import _Series

# Default task size on Dask's local schedulers (threads, processes, synchronous):
# elements per task chosen so that a block holds about this many bytes (one
# file may give several tasks; a task may read the runs of several small
# files). 16 MiB rather than Dask's usual 128 MiB: a block that size is still
# in the processor's cache when the reduction that follows the read in the
# same task (Dask's mean_chunk, sum, ...) reads it, and the memory of the
# previous block is handed out again. Measured in bench/README.md.
DEFAULT_BLOCK_BYTES = 16 << 20


def _on_cluster():
    """True when graphs are computed by a distributed client: the scheduler
    Dask would use now is a Client's."""
    import sys

    if "distributed" not in sys.modules:
        return False
    from dask.base import get_scheduler

    try:
        scheduler = get_scheduler()
    except Exception:  # a configured distributed scheduler without a client
        return False
    owner = getattr(scheduler, "__self__", None)
    return owner is not None and type(owner).__module__.split(".")[0] == "distributed"


def _default_block_bytes():
    """Bytes per task when chunk is not given: DEFAULT_BLOCK_BYTES, or Dask's
    array.chunk-size (128 MiB unless configured) when a distributed client
    computes the graph. There every task makes round trips between the
    client, the scheduler and a worker, each several milliseconds on a busy
    machine, so fewer larger tasks win over cache-sized ones."""
    if _on_cluster():
        import dask
        from dask.utils import parse_bytes

        return max(1, parse_bytes(dask.config.get("array.chunk-size", "128MiB")))
    return DEFAULT_BLOCK_BYTES


@dataclasses.dataclass(frozen=True)
class _FileInfo:
    path: str
    count: int
    kind: str
    shape: tuple
    dtype: np.dtype | None
    calibration: tuple | None  # (offsets, deltas, indices) of the first element
    times: np.ndarray | None  # read only for open_mfseries
    element_bytes: np.ndarray
    dimensions: list | None = None  # the series grid, read only for the coordinates
    grid: np.ndarray | None = None
    # (size, mtime in ns) when surveyed: with deterministic task keys, a
    # cluster must not hand back a result computed from an earlier state of
    # the file.
    identity: tuple = ()


def _open(path):
    try:
        return _Series(path, False)
    except Error as e:
        msg = str(e)
        raise Error(msg if path in msg else f"{path}: {msg}") from None


def _survey(path, times) -> _FileInfo:
    from . import Dimension

    core = _open(path)
    try:
        stat = os.stat(path)
        identity = (stat.st_size, stat.st_mtime_ns)
        n = len(core)
        grid = ([Dimension(*d) for d in core.dimensions()], core.grid_positions(0, n)) if times else (None, None)
        if n == 0:
            return _FileInfo(path, 0, core.kind, (), None, None, np.zeros(0, np.int64), np.zeros(0, np.int64), *grid,
                             identity)
        values, _, offsets, deltas, indices = core.read(0, 1)
        return _FileInfo(
            path, n, core.kind, values.shape[1:], values.dtype,
            (tuple(offsets[0]), tuple(deltas[0]), tuple(indices[0].tolist())),
            core.times(0, n) if times else None, core.element_bytes(), *grid, identity,
        )
    finally:
        core.close()


def _read_from(core, path, start, stop, dtype, shape, calibration, out=None):
    """Elements start..stop-1 of the open series file `core` (into `out`
    when given), checked against the type, shape and calibration the graph
    promised."""
    if len(core) < stop:
        raise Error(f"{path}: holds {len(core)} elements, the graph expected at least {stop}")
    try:
        values, _, offsets, deltas, indices = core.read(start, stop, out)
    except Error as e:
        msg = str(e)
        raise Error(msg if path in msg else f"{path}: {msg}") from None
    if values.dtype != np.dtype(dtype) or values.shape[1:] != tuple(shape):
        raise Error(f"{path}: elements {start}..{stop - 1} are {values.dtype} {values.shape[1:]}, "
                    f"the graph expected {np.dtype(dtype)} {tuple(shape)}")
    if calibration is not None:
        want_off, want_delta, want_index = (np.asarray(c) for c in calibration)
        same = (offsets == want_off).all(axis=1) & (deltas == want_delta).all(axis=1) & (indices == want_index).all(axis=1)
        if not same.all():
            k = start + int(np.argmin(same))
            raise Error(f"{path}: element {k} has another calibration than the first element; "
                        "open with positions=False")
    return values


def _read_block(path, start, stop, dtype, shape, calibration, out=None):
    """Elements start..stop-1 of the series file at path (see _read_from)."""
    core = _open(path)
    try:
        return _read_from(core, path, start, stop, dtype, shape, calibration, out)
    finally:
        core.close()


def _read_runs(runs, dtype, shape, calibration):
    """One task: runs (path, start, stop) of one or more files, read in turn
    into one block."""
    if len(runs) == 1:
        return _read_block(*runs[0], dtype, shape, calibration)
    total = sum(stop - start for _, start, stop in runs)
    block = np.empty((total,) + tuple(shape), dtype=np.dtype(dtype))
    at = 0
    for path, start, stop in runs:
        _read_block(path, start, stop, dtype, shape, calibration, out=block[at:at + stop - start])
        at += stop - start
    return block


# The reductions read their elements in pieces of about this many bytes into
# one buffer, so that a piece is still in the processor's cache when it is
# summed.
_PIECE_BYTES = 1 << 20


def _pieces(runs, dtype, shape, calibration):
    """The elements of the runs (path, start, stop) in turn, as blocks of
    about _PIECE_BYTES read into one reused buffer: each block is valid
    until the next one is read. Each file is opened once."""
    dtype, shape = np.dtype(dtype), tuple(shape)
    per = max(1, _PIECE_BYTES // max(1, dtype.itemsize * int(np.prod(shape, dtype=np.int64))))
    longest = max(stop - start for _, start, stop in runs)
    buffer = np.empty((min(per, longest),) + shape, dtype)
    for path, start, stop in runs:
        core = _open(path)
        try:
            for at in range(start, stop, per):
                end = min(stop, at + per)
                yield _read_from(core, path, at, end, dtype, shape, calibration, buffer[:end - at])
        finally:
            core.close()


def _partial_sum(runs, dtype, shape, calibration, sum_dtype):
    """One task of series_sum/series_mean: the sum over the elements of its
    runs, shape (1,) + element shape."""
    total = np.zeros(tuple(shape), np.dtype(sum_dtype))
    for block in _pieces(runs, dtype, shape, calibration):
        total += block.sum(axis=0, dtype=total.dtype)
    return total[np.newaxis]


def _expand(paths):
    """The paths, each glob pattern replaced by its matches in sorted order
    (a pattern matching nothing raises FileNotFoundError)."""
    out = []
    for p in [paths] if isinstance(paths, (str, os.PathLike)) else paths:
        p = os.fspath(p)
        if glob.has_magic(p) and not os.path.exists(p):
            matches = sorted(glob.glob(p))
            if not matches:
                raise FileNotFoundError(f"no series file matches {p}")
            out.extend(matches)
        else:
            out.append(p)
    return out


def _surveys(paths, times=True, grid=False):
    """Each file's survey (times and grid read when asked) and the first
    that holds an element; files whose elements differ are refused."""
    paths = _expand(paths)
    if not paths:
        raise ValueError("no series files given")
    infos = [_survey(p, times or grid) for p in paths]
    filled = [i for i in infos if i.count]
    if not filled:
        raise Error("none of the series files holds an element")
    first = filled[0]
    for info in infos:
        if info.kind != first.kind:
            raise Error(f"{info.path} holds {info.kind}, {first.path} holds {first.kind}")
        if info.count and (info.dtype != first.dtype or info.shape != first.shape):
            raise Error(f"{info.path}: elements are {info.dtype} {info.shape}, "
                        f"those of {first.path} are {first.dtype} {first.shape}")
    # Every element must take as many bytes as the first one: a different
    # shape or type of the same size is caught by the tasks themselves.
    size = int(first.element_bytes[0])
    for info in filled:
        bad = np.nonzero(info.element_bytes != size)[0]
        if bad.size:
            raise Error(f"{info.path}: element {int(bad[0])} differs in shape or type from "
                        f"element 0 of {first.path}")
    return infos, first


def _chunk_size(infos, first, chunk):
    """Elements per task: `chunk` when given; otherwise the default bytes per
    task, spread evenly over as many tasks as that takes (so that no small
    last task leaves a worker idle while another reads a whole one)."""
    if chunk is not None:
        chunk = int(chunk)
        if chunk < 1:
            raise ValueError("chunk must be at least 1")
        return chunk
    step = max(1, _default_block_bytes() // max(1, int(first.element_bytes[0])))
    total = sum(i.count for i in infos)
    tasks = max(1, -(-total // step))
    return max(1, -(-total // tasks))


def _tasks(infos, step):
    """Runs of `step` elements in file order, then element order; a run of
    small files spans several of them, a large file gives several runs."""
    tasks, current, filled = [], [], 0
    for info in infos:
        start = 0
        while start < info.count:
            take = min(info.count - start, step - filled)
            current.append((info.path, start, start + take))
            filled += take
            start += take
            if filled == step:
                tasks.append(current)
                current, filled = [], 0
    if current:
        tasks.append(current)
    return tasks


def _build(infos, first, chunk, calibration, name=None):
    import uuid

    import dask.array as da
    from dask.base import tokenize

    step = _chunk_size(infos, first, chunk)
    if name is None:
        name = "datastorage-" + tokenize([(i.path, i.count, i.identity) for i in infos], step, calibration)
    elif name is False:
        name = "datastorage-" + uuid.uuid4().hex
    tail = (0,) * len(first.shape)
    graph, sizes = {}, []
    for k, runs in enumerate(_tasks(infos, step)):
        graph[(name, k) + tail] = (_read_runs, runs, first.dtype.str, first.shape, calibration)
        sizes.append(sum(stop - start for _, start, stop in runs))
    chunks = (tuple(sizes),) + tuple((n,) for n in first.shape)
    return da.Array(graph, name, chunks, dtype=first.dtype)


def from_series(paths, chunk: int | None = None, check_calibration: bool = False, name=None):
    """A lazy dask.array over the elements of the series files `paths`
    (file order, then element order): shape (elements, points) for spectra,
    (elements, ny, nx) for images. `chunk` elements per task (a task reads
    a run of one file, or the runs of several small files in turn). By
    default the elements are spread evenly over tasks of at most about 16
    MiB, or of Dask's array.chunk-size (128 MiB) when a distributed client is
    current as the graph is built: each task there costs round trips between
    processes, which larger tasks make up for. Elements of differing shape or
    type are refused with datastorage.Error when the graph is built. With
    check_calibration, every task also checks that its elements share the
    first element's calibration. `name` names the graph's keys as in
    dask.array.from_array: None derives it from the files and their element
    counts, False makes a new one each time (the same files read again after
    they changed in place)."""
    infos, first = _surveys(paths, times=False)
    return _build(infos, first, chunk, first.calibration if check_calibration else None, name)


def open_mfseries(paths, chunk: int | None = None, positions: bool = True, name=None):
    """The series files as one xarray.DataArray on Dask, named after the
    kind ("spectra" or "images"): dimensions ("element", "x") or ("element",
    "y", "x"), with the tag times ("time"), the file each element comes from
    ("file", an index into attrs["files"]) and its number in that file
    ("element_in_file") as coordinates, and the series dimensions' grid
    positions when all files name their dimensions alike. `paths`: a path,
    a glob pattern (matches in sorted order) or a list of them. With
    `positions`, the position coordinates of the first element's
    calibration are given, and every task checks that its elements share
    that calibration (datastorage.Error otherwise); positions=False names
    the element axes "x_index" ("y_index") and gives no positions."""
    import xarray as xr

    from .xarray import _axis_names

    infos, first = _surveys(paths)
    calibration = first.calibration if positions else None
    data = _build(infos, first, chunk, calibration, name)
    axes = ("x",) if first.kind == "spectra" else ("y", "x")
    if calibration is None:
        axes = tuple(f"{a}_index" for a in axes)
    coords = {
        "time": ("element", np.concatenate([i.times for i in infos]).astype("datetime64[s]")),
        "file": ("element", np.concatenate([np.full(i.count, k, np.int32) for k, i in enumerate(infos)])),
        "element_in_file": ("element", np.concatenate([np.arange(i.count, dtype=np.int32) for i in infos])),
    }
    if calibration is not None:
        offsets, deltas, indices = calibration
        columns = {"x": 0, "y": 1}
        for axis, size in zip(axes, first.shape):
            c = columns[axis]
            coords[axis] = (axis, offsets[c] + (np.arange(size) - indices[c]) * deltas[c])
    names = [_axis_names(i.dimensions) for i in infos]
    if all(n == names[0] for n in names):
        for k, (d, n) in enumerate(zip(infos[0].dimensions, names[0])):
            coords[n] = ("element", np.concatenate([i.grid[:, k] for i in infos]),
                         {"units": d.units, "long_name": d.name, "reversed": int(d.reversed)})
    return xr.DataArray(
        data, dims=("element",) + axes, coords=coords, name=first.kind,
        attrs={"files": [i.path for i in infos], "kind": first.kind},
    )


def _partial_sums(paths, chunk, dtype, check_calibration, name, default_dtype):
    import dask.array as da
    from dask.base import tokenize

    infos, first = _surveys(paths, times=False)
    sum_dtype = np.dtype(default_dtype(first.dtype) if dtype is None else dtype)
    calibration = first.calibration if check_calibration else None
    step = _chunk_size(infos, first, chunk)
    runs = _tasks(infos, step)
    if name is None:
        name = "datastorage-sum-" + tokenize([(i.path, i.count, i.identity) for i in infos], step, calibration, sum_dtype.str)
    elif name is False:
        import uuid
        name = "datastorage-sum-" + uuid.uuid4().hex
    tail = (0,) * len(first.shape)
    graph = {(name, k) + tail: (_partial_sum, r, first.dtype.str, first.shape, calibration, sum_dtype.str)
             for k, r in enumerate(runs)}
    chunks = ((1,) * len(runs),) + tuple((n,) for n in first.shape)
    count = sum(i.count for i in infos)
    return da.Array(graph, name, chunks, dtype=sum_dtype), count


def _sum_dtype(dtype):
    return np.zeros(0, dtype).sum().dtype


def _mean_dtype(dtype):
    return dtype if dtype.kind in "fc" else np.dtype(np.float64)


def series_sum(paths, dtype=None, chunk=None, check_calibration=False, name=None):
    """The sum of all elements of the series files (a lazy dask array of the
    element's shape): each task reads its elements in cache-sized pieces and
    sums them where it runs, so only one element-sized partial sum per task
    leaves it. The same value as from_series(paths).sum(axis=0, dtype=dtype),
    without the blocks of elements being held in memory. dtype defaults as
    in numpy.sum; chunk, check_calibration and name as in from_series."""
    partials, _ = _partial_sums(paths, chunk, dtype, check_calibration, name, _sum_dtype)
    return partials.sum(axis=0, dtype=partials.dtype)


def series_mean(paths, dtype=None, chunk=None, check_calibration=False, name=None):
    """The mean element of the series files, computed as series_sum (the
    partial sums in `dtype`, by default float64 for integer elements and the
    element type otherwise, as numpy.mean), divided by the number of
    elements."""
    partials, count = _partial_sums(paths, chunk, dtype, check_calibration, name, _mean_dtype)
    return partials.sum(axis=0, dtype=partials.dtype) / partials.dtype.type(count)
