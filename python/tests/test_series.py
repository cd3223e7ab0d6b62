"""Series files from Python: writing, reading, the C++ tool reading what
Python wrote and the other way round, and damaged files."""
import datetime
import math
import os
import shutil
import stat
import subprocess

import numpy as np
import pytest

import datastorage as ds


def dstool():
    """The dstool of the same build tree, if it was built."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(ds.__file__))))
    path = os.environ.get("DS_DSTOOL") or os.path.join(build, "tools", "dstool")
    return path if os.path.exists(path) else None


def spectra(n, points=16, dtype=np.float32):
    rng = np.random.default_rng(7)
    return [rng.standard_normal(points).astype(dtype) for _ in range(n)]


@pytest.fixture
def filled(tmp_path):
    """A series of 5 spectra (capacity 8) with times 1000, 1010, ..."""
    path = str(tmp_path / "five.dss")
    data = spectra(5)
    with ds.create_series(path, kind="spectra", capacity=8) as s:
        for i, d in enumerate(data):
            s.append(ds.Spectrum(d, offset=100.0, delta=0.5), time=1000 + 10 * i)
    return path, data


def test_written_series_reads_back(filled):
    path, data = filled
    with ds.open_series(path) as s:
        assert len(s) == 5 and s.capacity == 8 and s.kind == "spectra"
        assert s.dimensions == [ds.Dimension(8, "index")]
        np.testing.assert_array_equal(s[1].values, data[1])
        np.testing.assert_array_equal(s[-1].values, data[4])
        assert s[-1].offset == 100.0 and s[-1].delta == 0.5
        assert [e.values[0] for e in s] == [d[0] for d in data]
        np.testing.assert_array_equal(s.to_numpy(), np.stack(data))
        np.testing.assert_array_equal(s.to_numpy(1, 3), np.stack(data[1:3]))
        assert s.times.dtype == np.dtype("datetime64[s]")
        np.testing.assert_array_equal(s.times.astype(np.int64), [1000, 1010, 1020, 1030, 1040])
        for bad in (5, -6, 100):
            with pytest.raises(IndexError):
                s[bad]


@pytest.fixture
def berlin_time(monkeypatch):
    """Local time two hours from UTC in May: a naive datetime read as local
    time shows."""
    import time

    monkeypatch.setenv("TZ", "Europe/Berlin")
    time.tzset()
    assert time.localtime(1714972089).tm_gmtoff == 7200
    yield
    monkeypatch.undo()
    time.tzset()


def test_append_continues_an_opened_series_and_accepts_time_forms(filled, berlin_time):
    path, data = filled
    aware = datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
    with ds.open_series(path, mode="a") as s:
        like = ds.Spectrum(data[0], offset=100.0, delta=0.5)
        s.append(like, time=aware)
        s.append(like, time=datetime.datetime(2024, 5, 6, 5, 8, 9))  # naive: UTC
        s.append(like, time=np.datetime64("2024-05-06T05:08:09"))
        with pytest.raises(IndexError):
            s.append(like)  # full: capacity 8
        with pytest.raises(ValueError):
            ds.open_series(path, mode="w")
    with ds.open_series(path) as s:
        assert len(s) == 8
        assert list(s.times[5:].astype(np.int64)) == [1714972089] * 3


def test_append_without_time_takes_now(tmp_path):
    import time

    with ds.create_series(tmp_path / "now.dss", capacity=1) as s:
        before = int(time.time())
        s.append(ds.Spectrum(np.zeros(3, np.uint8)))
        assert before <= int(s.times.astype(np.int64)[0]) <= int(time.time())


def test_appending_refuses_wrong_kinds_and_times(tmp_path, filled):
    path, _ = filled
    with ds.open_series(path, mode="r") as s:
        with pytest.raises(ds.Error, match="reading only"):
            s.append(ds.Spectrum(np.zeros(3, np.float32)))
    with ds.create_series(tmp_path / "i.dss", kind="images", capacity=2) as s:
        with pytest.raises(TypeError):
            s.append(ds.Spectrum(np.zeros(3, np.float32)))
        with pytest.raises(ValueError):
            s.append(ds.Image(np.zeros((2, 2), np.float32)), time=2**31)
        with pytest.raises(TypeError):
            s.append(ds.Image(np.zeros((2, 2), np.float32)), time="2024-01-01")
    with pytest.raises(ValueError):
        ds.create_series(tmp_path / "x.dss", kind="tables", capacity=2)
    with pytest.raises(ValueError):
        ds.create_series(tmp_path / "x.dss", capacity=2, dimensions=[ds.Dimension(2)])


def test_closed_series_refuses_access(filled):
    path, _ = filled
    s = ds.open_series(path)
    s.close()
    assert s.closed
    with pytest.raises(ValueError):
        len(s)
    s.close()  # twice is fine


def test_images_and_a_grid_of_dimensions(tmp_path):
    dims = [ds.Dimension(3, "x position", "mm", 10.0, 0.5), ds.Dimension(2, "temperature", "K", 300.0, 5.0, True)]
    images = [np.arange(6, dtype=np.uint16).reshape(2, 3) + 10 * i for i in range(6)]
    path = tmp_path / "grid.dss"
    with ds.create_series(path, kind="images", dimensions=dims) as s:
        for i, im in enumerate(images):
            s.append(ds.Image(im, offset=(1.0, 2.0), delta=(0.1, 0.2)), time=i)
    with ds.open_series(path) as s:
        assert s.kind == "images" and len(s) == 6 and s.capacity == 6
        assert s.dimensions == dims
        stacked = s.to_numpy()
        assert stacked.shape == (6, 2, 3) and stacked.dtype == np.uint16
        np.testing.assert_array_equal(stacked, np.stack(images))
        # Dimension 0 varies fastest; the reversed temperature axis counts down.
        np.testing.assert_array_equal(
            s.grid_positions, [[10.0, 305.0], [10.5, 305.0], [11.0, 305.0], [10.0, 300.0], [10.5, 300.0], [11.0, 300.0]]
        )
        da = s.to_xarray()
    assert da.dims == ("element", "y", "x")
    np.testing.assert_array_equal(da["temperature"].values, [305.0] * 3 + [300.0] * 3)
    assert da["temperature"].attrs["units"] == "K"
    np.testing.assert_allclose(da["x"].values, [1.0, 1.1, 1.2])
    np.testing.assert_allclose(da["y"].values, [2.0, 2.2])
    assert da["time"].values[5] == np.datetime64(5, "s")


def test_series_to_xarray_of_one_dimension(filled):
    path, data = filled
    with ds.open_series(path) as s:
        da = s.to_xarray()
    assert da.dims == ("element", "x") and da.name == "spectra"
    np.testing.assert_array_equal(da.values, np.stack(data))
    np.testing.assert_array_equal(da["index"].values, [0, 1, 2, 3, 4])
    np.testing.assert_array_equal(da["x"].values, 100.0 + 0.5 * np.arange(16))
    assert da["time"].values[1] == np.datetime64(1010, "s")


def test_elements_of_differing_shape_or_type(tmp_path):
    path = str(tmp_path / "mixed.dss")
    with ds.create_series(path, capacity=3) as s:
        s.append(ds.Spectrum(np.zeros(4, np.float32)), time=0)
        s.append(ds.Spectrum(np.zeros(4, np.float32), offset=2.0), time=0, force=True)
        s.append(ds.Spectrum(np.zeros(5, np.float32)), time=0, force=True)
    with ds.open_series(path) as s:
        assert s.to_numpy(0, 2).shape == (2, 4)
        with pytest.raises(ds.Error, match="differ: element 0 is float32 \\(4,\\), element 2 is float32 \\(5,\\)"):
            s.to_numpy()
        assert len(s[2]) == 5


def test_missing_and_unreadable_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        ds.open_series(tmp_path / "missing.dss")
    assert not (tmp_path / "missing.dss").exists()  # not created by trying


def hostile_files(tmp_path, filled_path):
    """Damaged copies of a good series file."""
    good = open(filled_path, "rb").read()
    files = {
        "garbage": os.urandom(3000),
        "empty": b"",
        "header only": good[:20],
        "cut in tables": good[:60],
        "cut in an element": good[: len(good) - 30],
        "cut after the first element": good[: len(good) // 3],
    }
    # A count that claims far more elements than the file holds.
    huge = bytearray(good)
    huge[14:18] = (2**30).to_bytes(4, "little")
    files["huge count"] = bytes(huge)
    # Element data overwritten with noise (header and tables intact).
    noisy = bytearray(good)
    noisy[200:400] = os.urandom(200)
    files["noisy elements"] = bytes(noisy)
    out = {}
    for name, content in files.items():
        p = tmp_path / (name.replace(" ", "_") + ".dss")
        p.write_bytes(content)
        out[name] = str(p)
    return out


def test_hostile_series_files_raise_and_never_crash(tmp_path, filled):
    for name, path in hostile_files(tmp_path, filled[0]).items():
        try:
            with ds.open_series(path) as s:
                # Whatever opens must read each element or refuse it cleanly.
                for i in range(len(s)):
                    try:
                        s[i].values.sum()
                    except ds.Error:
                        pass
                try:
                    s.to_numpy()
                    s.times
                except ds.Error:
                    pass
        except ds.Error as e:
            assert path in str(e), name
    # The plain cases give the library's messages.
    files = hostile_files(tmp_path, filled[0])
    with pytest.raises(ds.Error, match="Invalid format for|Can't read series file"):
        ds.open_series(files["garbage"])
    with pytest.raises(ds.Error, match="Can't read series file"):
        ds.open_series(files["cut in tables"])
    with pytest.raises(ds.Error, match="Can't read series file"):
        ds.open_series(files["huge count"])


def test_cpp_tool_reads_what_python_wrote(tmp_path, filled):
    tool = dstool()
    if tool is None:
        pytest.skip("dstool not built")
    path, data = filled
    out = subprocess.run([tool, "dump", path, "--element", "3"], capture_output=True, text=True, check=True).stdout
    rows = [line.split("\t") for line in out.splitlines() if line and not line.startswith("#")]
    positions = [float(r[0]) for r in rows]
    values = np.array([float(r[1]) for r in rows], dtype=np.float32)
    np.testing.assert_array_equal(positions, 100.0 + 0.5 * np.arange(16))
    np.testing.assert_array_equal(values, data[3])


def test_python_reads_what_the_cpp_tool_wrote(tmp_path):
    tool = dstool()
    if tool is None:
        pytest.skip("dstool not built")
    texts = []
    for k in range(3):
        p = tmp_path / f"s{k}.txt"
        p.write_text("".join(f"{5.0 + 0.25 * i}\t{k * 100 + i}\n" for i in range(6)))
        texts.append(str(p))
    series = str(tmp_path / "from_tool.dss")
    subprocess.run([tool, "import", *texts, "--into", series, "--type", "float32"], check=True, capture_output=True)
    with ds.open_series(series) as s:
        assert len(s) == 3
        np.testing.assert_array_equal(s.to_numpy(), [[k * 100 + i for i in range(6)] for k in range(3)])
        assert s[0].offset == 5.0 and s[0].delta == 0.25 and s[0].dtype == np.float32


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_read_only_file_opens_for_reading(tmp_path, filled):
    path, data = filled
    copy = str(tmp_path / "ro.dss")
    shutil.copy(path, copy)
    os.chmod(copy, stat.S_IRUSR)
    with ds.open_series(copy, mode="r") as s:
        np.testing.assert_array_equal(s.to_numpy(), np.stack(data))


def test_reading_in_threads_agrees(filled):
    from concurrent.futures import ThreadPoolExecutor

    path, data = filled
    with ds.open_series(path) as s:
        with ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda i: s[i % 5].values.copy(), range(200)))
    for i, r in enumerate(results):
        np.testing.assert_array_equal(r, data[i % 5])


def test_reading_into_a_given_array(filled):
    path, data = filled
    with ds.open_series(path) as s:
        out = np.full((3, 16), -1, np.float32)
        values = s._core.read(1, 4, out)[0]
        assert values is out
        np.testing.assert_array_equal(out, np.stack(data[1:4]))
        with pytest.raises(ds.Error, match="not what out holds"):
            s._core.read(1, 4, np.empty((3, 16), np.float64))
        with pytest.raises(ds.Error, match="not what out holds"):
            s._core.read(1, 4, np.empty((3, 16), ">f4"))
        with pytest.raises(ValueError):
            s._core.read(1, 4, np.empty((2, 16), np.float32))
        with pytest.raises(ValueError):
            s._core.read(1, 4, np.empty((3, 32), np.float32)[:, ::2])


def test_a_reader_opens_beside_a_writer(filled):
    path, data = filled
    extra = [np.full(16, 5, np.float32), np.full(16, 6, np.float32)]
    with ds.open_series(path, mode="a") as writer:
        writer.append(ds.Spectrum(extra[0], offset=100.0, delta=0.5), time=2000)
        with ds.open_series(path) as reader:
            assert len(reader) == 6
            np.testing.assert_array_equal(reader.to_numpy(), np.stack(data + extra[:1]))
            # The writer goes on while the reader is open.
            writer.append(ds.Spectrum(extra[1], offset=100.0, delta=0.5), time=2001)
            np.testing.assert_array_equal(reader[4], data[4])
    with ds.open_series(path) as reader:
        np.testing.assert_array_equal(reader.to_numpy(), np.stack(data + extra))


@pytest.mark.skipif(not hasattr(os, "fork") or os.geteuid() != 0,
                    reason="drops to the user nobody, which needs root; as another user, "
                           "test_read_only_file_opens_for_reading already runs without write permission")
def test_read_only_file_opens_for_an_unprivileged_reader(filled):
    import pwd
    import tempfile
    import traceback

    path, data = filled
    nobody = pwd.getpwnam("nobody")
    folder = tempfile.mkdtemp(prefix="ds_ro_")
    try:
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, "ro.dss")
        shutil.copy(path, copy)
        os.chmod(copy, 0o444)
        expected = np.stack(data)
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                try:
                    open(copy, "r+b").close()
                    code = 3  # still allowed to write: the check would prove nothing
                except PermissionError:
                    with ds.open_series(copy) as s:
                        code = 0 if np.array_equal(s.to_numpy(), expected) else 2
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
    finally:
        shutil.rmtree(folder)


def test_create_series_refuses_an_existing_file_unless_mode_w(filled, monkeypatch):
    path, _ = filled
    before = open(path, "rb").read()
    for mode in ("x", "w-"):
        with pytest.raises(FileExistsError):
            ds.create_series(path, capacity=3, mode=mode)
    # A file made by another process after the check (here: a check that
    # misses it) is not replaced either.
    with monkeypatch.context() as m:
        m.setattr(ds._os.path, "lexists", lambda p: False)
        with pytest.raises(FileExistsError, match="mode=.w. replaces it"):
            ds.create_series(path, capacity=3)
    assert open(path, "rb").read() == before
    with ds.open_series(path) as s:
        assert len(s) == 5
    with ds.create_series(path, capacity=3, mode="w") as s:
        assert len(s) == 0 and s.capacity == 3
    with pytest.raises(ValueError):
        ds.create_series(path, capacity=3, mode="a")


@pytest.mark.parametrize(
    "element, what",
    [
        (ds.Spectrum(np.zeros(5, np.float32), offset=100.0, delta=0.5), "shape \\(5,\\), not \\(16,\\)"),
        (ds.Spectrum(np.zeros(16, np.float64), offset=100.0, delta=0.5), "element type float64, not float32"),
        (ds.Spectrum(np.zeros(16, np.float32), offset=100.0, delta=0.25), "x step 0.25, not 0.5"),
        (ds.Spectrum(np.zeros(16, np.float32), offset=101.0, delta=0.5), "x positions 101.0 .. 108.5, not 100.0 .. 107.5"),
    ],
)
def test_append_refuses_an_element_unlike_the_newest_unless_forced(filled, element, what):
    path, _ = filled
    with ds.open_series(path, mode="a") as s:  # the newest element read back from the file
        with pytest.raises(ValueError, match=f"unlike the series' element 4 .*: {what}"):
            s.append(element, time=0)
        assert len(s) == 5
        s.append(ds.Spectrum(np.ones(16, np.float32), offset=100.0 + 1e-9, delta=0.5), time=0)  # within tolerance
        s.append(element, time=0, force=True)
        assert len(s) == 7


def test_images_unlike_the_newest_are_refused(tmp_path):
    with ds.create_series(tmp_path / "i.dss", kind="images", capacity=3) as s:
        s.append(ds.Image(np.zeros((2, 3), np.uint16), delta=(1.0, 2.0)), time=0)
        with pytest.raises(ValueError, match="y step 1.0, not 2.0"):
            s.append(ds.Image(np.zeros((2, 3), np.uint16)), time=0)
        with pytest.raises(ValueError, match="shape \\(3, 2\\), not \\(2, 3\\)"):
            s.append(ds.Image(np.zeros((3, 2), np.uint16), delta=(1.0, 2.0)), time=0)


def test_to_xarray_of_unlike_calibrations_never_selects_by_index(tmp_path):
    path = tmp_path / "forced.dss"
    with ds.create_series(path, capacity=3) as s:
        s.append(ds.Spectrum(np.arange(4, dtype=np.float32), offset=500.0, delta=2.0), time=0)
        s.append(ds.Spectrum(np.arange(4, dtype=np.float32), offset=500.0, delta=1.0), time=0, force=True)
    with ds.open_series(path) as s:
        da = s.to_xarray()
    assert da.dims == ("element", "x_index")
    np.testing.assert_array_equal(da["x"].values, [[500, 502, 504, 506], [500, 501, 502, 503]])
    with pytest.raises(KeyError):
        da.sel(x=slice(500, 510))


@pytest.mark.parametrize(
    "time, seconds",
    [
        (1700000000.999, 1700000000),
        (-0.5, -1),
        (np.float32(16.0), 16),
        (np.datetime64("2024-01-01T00:00:00.999"), 1704067200),
        (np.datetime64("1969-12-31T23:59:59.500"), -1),
        (datetime.datetime(2024, 1, 1, 0, 0, 0, 999999), 1704067200),
    ],
)
def test_sub_second_times_round_down_to_their_second(tmp_path, time, seconds):
    with ds.create_series(tmp_path / "t.dss", capacity=1) as s:
        s.append(ds.Spectrum(np.zeros(2, np.uint8)), time=time)
        assert int(s.times.astype(np.int64)[0]) == seconds


def test_times_that_are_not_times_are_refused(tmp_path):
    with ds.create_series(tmp_path / "t.dss", capacity=1) as s:
        for bad in (math.nan, math.inf, np.datetime64("NaT")):
            with pytest.raises(ValueError):
                s.append(ds.Spectrum(np.zeros(2, np.uint8)), time=bad)
        assert len(s) == 0


def test_indexing_by_slices_and_lists_gives_numpy_arrays(filled):
    path, data = filled
    stack = np.stack(data)
    with ds.open_series(path) as s:
        for key in (slice(1, 4), slice(None, None, 2), slice(None, None, -2), slice(-2, None), slice(4, 1)):
            got = s[key]
            assert isinstance(got, np.ndarray)
            np.testing.assert_array_equal(got, stack[key])
        np.testing.assert_array_equal(s[[4, 0, -1]], stack[[4, 0, -1]])
        np.testing.assert_array_equal(s[np.array([True, False, True, False, False])], stack[[0, 2]])
        np.testing.assert_array_equal(s.to_numpy(-2), stack[-2:])
        np.testing.assert_array_equal(s.to_numpy(-4, -1), stack[-4:-1])
        assert isinstance(s[np.int64(2)], ds.Spectrum)
        with pytest.raises(IndexError):
            s[[0, 5]]


def test_a_list_of_unlike_elements_is_refused(tmp_path):
    path = tmp_path / "mixed.dss"
    with ds.create_series(path, capacity=3) as s:
        s.append(ds.Spectrum(np.zeros(4, np.float32)), time=0)
        s.append(ds.Spectrum(np.zeros(5, np.float32)), time=0, force=True)
    with ds.open_series(path) as s:
        with pytest.raises(ds.Error, match="element 0 is float32 \\(4,\\), element 1 is float32 \\(5,\\)"):
            s[[0, 1]]


def test_to_numpy_reports_progress_when_asked(filled, capsys):
    path, data = filled
    calls = []
    with ds.open_series(path) as s:
        np.testing.assert_array_equal(s.to_numpy(1, progress=lambda done, total: calls.append((done, total))),
                                      np.stack(data[1:]))
        assert calls[0] == (1, 4) and calls[-1] == (4, 4)
        assert capsys.readouterr().err == ""
        np.testing.assert_array_equal(s.to_numpy(progress=True), np.stack(data))
    assert "100% (5 of 5)" in capsys.readouterr().err


def test_package_names_version_and_help():
    import re
    import subprocess
    import sys

    cmake = open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")).read()
    assert ds.__version__ == re.search(r"project\(DataStorage VERSION ([0-9.]+)", cmake).group(1)
    names = dir(ds)
    assert "Series" in names and "xarray" in names and not [n for n in names if n.startswith("_") and n != "__version__"]
    assert "os" not in names and "dataclasses" not in names
    for name in ds.__all__:
        # pybind11 puts the signature first: text must follow it.
        doc = [line for line in (getattr(ds, name).__doc__ or "").splitlines()
               if line.strip() and not line.startswith(f"{name}(")]
        assert doc, name
    for name, member in vars(ds.Series).items():
        if not name.startswith("_"):
            doc = member.__doc__ or ""
            assert doc.strip() and not doc.startswith("#"), name
    # A fresh interpreter reaches the submodules through the package alone.
    code = "import datastorage as ds; print(ds.xarray.Backend.__name__, ds.dask.from_series.__name__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ)
    assert out.stdout.split() == ["Backend", "from_series"], out.stderr
