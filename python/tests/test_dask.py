"""Many series files on Dask: the same reductions in-process, on the
threaded scheduler and on a two-process LocalCluster agree exactly; damaged
files surface as datastorage.Error naming the file, from workers too."""
import os

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
xr = pytest.importorskip("xarray")

import dask.array as da  # noqa: E402

import datastorage as ds  # noqa: E402
import datastorage.dask as dsd  # noqa: E402
import datastorage.xarray as dsx  # noqa: E402

pytestmark = [
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
    pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler:UserWarning"),
]

COUNTS = [7, 0, 5, 9]  # elements per file; an empty file among them
POINTS = 32


@pytest.fixture(scope="module")
def cluster():
    """One LocalCluster of two worker processes for the whole module."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        with distributed.Client(c) as client:
            yield client


def make_files(folder, counts=COUNTS, points=POINTS, offset=100.0, dtype=np.float32, seed=5):
    """Series files of spectra whose values are multiples of 1/8 below 2**10,
    so that every sum of them in float64 is exact whatever its order."""
    rng = np.random.default_rng(seed)
    folder.mkdir(exist_ok=True)
    paths, blocks = [], []
    for k, n in enumerate(counts):
        path = str(folder / f"run{k}.dss")
        block = (rng.integers(-8000, 8000, size=(n, points)) / 8).astype(dtype)
        with ds.create_series(path, capacity=max(n, 1) + 3) as s:
            for i, row in enumerate(block):
                s.append(ds.Spectrum(row, offset=offset, delta=0.5), time=1000 * k + i)
        paths.append(path)
        blocks.append(block)
    return paths, np.concatenate(blocks)


def reductions(values):
    """Mean spectrum and per-element sums, in float64."""
    return values.mean(axis=0, dtype=np.float64), values.sum(axis=1, dtype=np.float64)


@pytest.fixture
def files(tmp_path):
    return make_files(tmp_path / "runs")


def test_graph_is_lazy_and_shaped(files):
    paths, expected = files
    arr = dsd.from_series(paths, chunk=3)
    assert isinstance(arr, da.Array)
    assert arr.shape == (21, POINTS) and arr.dtype == np.float32
    # Runs of 3 elements, across file ends where a file runs out.
    assert arr.chunks[0] == (3,) * 7
    assert dsd._tasks(dsd._surveys(paths)[0], 3)[2] == [(paths[0], 6, 7), (paths[2], 0, 2)]
    np.testing.assert_array_equal(arr[8:11].compute(scheduler="sync"), expected[8:11])


def test_default_tasks_are_even_and_larger_on_a_cluster(files, cluster, monkeypatch):
    paths, expected = files  # 21 elements
    element = int(dsd._surveys(paths)[1].element_bytes[0])  # the bytes a task reads per element
    monkeypatch.setattr(dsd, "DEFAULT_BLOCK_BYTES", 10 * element)
    with dask.config.set({"array.chunk-size": 16 * element}):
        # Local schedulers: tasks of at most 10 elements, spread evenly (7 +
        # 7 + 7, not 10 + 10 + 1).
        with dask.config.set(scheduler="threads"):
            assert dsd.from_series(paths).chunks[0] == (7, 7, 7)
            assert dsd.from_series(paths, chunk=10).chunks[0] == (10, 10, 1)
        # With the client current, the graph is for the cluster: tasks of
        # Dask's array.chunk-size, spread evenly.
        arr = dsd.from_series(paths)
        assert arr.chunks[0] == (11, 10)
        np.testing.assert_array_equal(cluster.compute(arr, sync=True), expected)


def test_threaded_and_cluster_agree_exactly_with_numpy(files, cluster):
    paths, expected = files
    mean, sums = reductions(expected)
    for chunk in (None, 2):
        arr = dsd.from_series(paths, chunk=chunk)
        threaded = dask.compute(*reductions(arr), scheduler="threads")
        on_cluster = cluster.compute(list(reductions(arr)), sync=True)
        for got in (threaded, on_cluster):
            np.testing.assert_array_equal(got[0], mean)
            np.testing.assert_array_equal(got[1], sums)
        np.testing.assert_array_equal(cluster.compute(arr, sync=True), expected)


@pytest.mark.parametrize("chunk,piece_bytes", [(None, 1 << 20), (4, 1 << 20), (None, 3 * 4 * POINTS)])
def test_fused_reductions_agree_exactly_with_numpy(files, cluster, monkeypatch, chunk, piece_bytes):
    # Small pieces split a task's runs inside files and across file ends
    # (in this process: the cluster's workers keep the default).
    monkeypatch.setattr(dsd, "_PIECE_BYTES", piece_bytes)
    paths, expected = files
    mean = expected.mean(axis=0, dtype=np.float64)
    total = expected.sum(axis=0, dtype=np.float64)
    lazy = [dsd.series_mean(paths, dtype=np.float64, chunk=chunk), dsd.series_sum(paths, dtype=np.float64, chunk=chunk)]
    assert lazy[0].shape == (POINTS,) and lazy[0].dtype == np.float64
    for got in (dask.compute(*lazy, scheduler="threads"), cluster.compute(lazy, sync=True)):
        np.testing.assert_array_equal(got[0], mean)
        np.testing.assert_array_equal(got[1], total)
    # Default types as NumPy's: the element type for floats.
    assert dsd.series_mean(paths).dtype == np.float32
    assert dsd.series_sum(paths).compute(scheduler="sync").dtype == np.float32


def test_images_stack_along_the_first_axis(tmp_path, cluster):
    paths, blocks = [], []
    for k in range(3):
        p = str(tmp_path / f"im{k}.dss")
        imgs = (np.arange(4 * 2 * 3).reshape(4, 2, 3) * 9 + 20 * k).astype(np.uint8)  # sums pass 255
        with ds.create_series(p, kind="images", capacity=4) as s:
            for im in imgs:
                s.append(ds.Image(im), time=0)
        paths.append(p)
        blocks.append(imgs)
    arr = dsd.from_series(paths, chunk=3)
    assert arr.shape == (12, 2, 3) and arr.dtype == np.uint8
    total = np.concatenate(blocks).sum(axis=0)  # in NumPy's sum type for uint8
    np.testing.assert_array_equal(cluster.compute(arr.sum(axis=0), sync=True), total)
    summed = cluster.compute(dsd.series_sum(paths, chunk=3), sync=True)
    assert summed.dtype == total.dtype
    np.testing.assert_array_equal(summed, total)
    np.testing.assert_array_equal(dsd.series_mean(paths).compute(scheduler="sync"),
                                  np.concatenate(blocks).mean(axis=0))


def test_differing_elements_are_refused_when_the_graph_is_built(tmp_path, files):
    paths, _ = files
    other, _ = make_files(tmp_path / "other", counts=[2], points=POINTS + 1, seed=9)
    with pytest.raises(ds.Error, match=os.path.basename(other[0])):
        dsd.from_series(paths + other)
    wide, _ = make_files(tmp_path / "wide", counts=[2], dtype=np.float64, seed=9)
    with pytest.raises(ds.Error):
        dsd.from_series(paths + wide)
    with pytest.raises(ValueError):
        dsd.from_series([])


def damage(path):
    """Cuts the file inside its last element."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size - 40)


def test_a_damaged_file_names_itself_threaded_and_from_a_worker(files, cluster):
    paths, _ = files
    arr = dsd.from_series(paths, chunk=4)
    fused = dsd.series_mean(paths, chunk=4)
    damage(paths[2])
    with pytest.raises(ds.Error, match="run2.dss"):
        arr.sum().compute(scheduler="threads")
    with pytest.raises(ds.Error, match="run2.dss"):
        cluster.compute(arr.sum(), sync=True)
    with pytest.raises(ds.Error, match="run2.dss"):
        cluster.compute(fused, sync=True)
    # Opening it anew refuses it at once.
    with pytest.raises(ds.Error, match="run2.dss"):
        dsd.from_series(paths)


def test_elements_appended_after_the_graph_are_not_in_it(files):
    paths, expected = files
    arr = dsd.from_series(paths)
    with ds.open_series(paths[0], mode="a") as s:
        s.append(ds.Spectrum(np.full(POINTS, 7, np.float32), offset=100.0, delta=0.5), time=1)
    got = arr.compute(scheduler="threads")
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)
    assert dsd.from_series(paths).shape == (22, POINTS)


def test_open_mfseries_coordinates(files):
    paths, expected = files
    array = ds.open_mfseries(paths, chunk=4)
    assert array.dims == ("element", "x")
    assert array.chunks is not None  # lazy
    np.testing.assert_array_equal(array["x"].values, 100.0 + 0.5 * np.arange(POINTS))
    np.testing.assert_array_equal(array["file"].values, [0] * 7 + [2] * 5 + [3] * 9)
    assert array["time"].values[7] == np.datetime64(2000, "s")
    assert array.attrs["files"] == paths
    np.testing.assert_array_equal(array.mean("element").values, expected.mean(axis=0, dtype=np.float64).astype(np.float32))


def test_open_mfseries_refuses_a_calibration_that_changes(tmp_path, files):
    paths, _ = files
    shifted, _ = make_files(tmp_path / "shifted", counts=[3], offset=50.0, seed=11)
    array = ds.open_mfseries(paths + shifted)
    with pytest.raises(ds.Error, match="calibration"):
        array.values
    loose = ds.open_mfseries(paths + shifted, positions=False)
    assert "x" not in loose.coords and loose.shape == (24, POINTS)


def test_xarray_backend_opens_one_file_lazily(files):
    paths, expected = files
    dataset = xr.open_dataset(paths[3], engine=dsx.Backend)
    assert dataset["spectra"].shape == (9, POINTS)
    np.testing.assert_array_equal(dataset["spectra"][2:7:2, 3].values, expected[12:][2:7:2, 3])
    np.testing.assert_array_equal(dataset["spectra"].values, expected[12:])
    chunked = xr.open_dataset(paths[3], engine=dsx.Backend, chunks={"element": 4})
    assert chunked["spectra"].chunks == ((4, 4, 1), (POINTS,))
    np.testing.assert_array_equal(chunked["spectra"].sum("x").compute(scheduler="threads").values,
                                  expected[12:].sum(axis=1, dtype=np.float32))
    np.testing.assert_array_equal(dataset["x"].values, 100.0 + 0.5 * np.arange(POINTS))
    assert dsx.Backend().guess_can_open(paths[3])
    assert not dsx.Backend().guess_can_open(__file__)


def test_one_naming_across_to_xarray_the_backend_and_open_mfseries(tmp_path):
    path = str(tmp_path / "grid.dss")
    dims = [ds.Dimension(2, "stage", "mm", 5.0, 0.5), ds.Dimension(2, "", "K", 300.0, 10.0)]
    with ds.create_series(path, kind="images", dimensions=dims) as s:
        for i in range(3):
            s.append(ds.Image(np.full((2, 3), i, np.int16), offset=(1.0, 2.0)), time=100 + i)
    with ds.open_series(path) as s:
        memory = s.to_xarray()
    backend = xr.open_dataset(path, engine=dsx.Backend)["images"]
    lazy = ds.open_mfseries(str(tmp_path / "*.dss"))
    for da in (memory, backend, lazy):
        assert da.name == "images" and da.dims == ("element", "y", "x")
        assert {"time", "stage", "dim_1", "x", "y"} <= set(da.coords)
        assert da["stage"].attrs["units"] == "mm" and da["dim_1"].attrs["units"] == "K"
        np.testing.assert_array_equal(da["stage"].values, [5.0, 5.5, 5.0])
        np.testing.assert_array_equal(da["dim_1"].values, [300.0, 300.0, 310.0])
        np.testing.assert_array_equal(da["time"].values, np.array([100, 101, 102], "datetime64[s]"))
        np.testing.assert_array_equal(da["x"].values, [1.0, 2.0, 3.0])
        np.testing.assert_array_equal(da.sel(x=2.0, y=3.0).values, [0, 1, 2])
