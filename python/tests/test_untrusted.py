"""Series files that lie, and edges where Python must refuse clearly: element
records that do not fill their extent, headers whose capacity would size
memory, texts no reader reads back, a writer that forks, and arguments
beyond the library's limits."""
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import datastorage as ds

COUNT, CAPACITY = 20, 24


@pytest.fixture
def twenty(tmp_path):
    """A series of 20 float32 spectra of 16 values (element k: k*100 + i)."""
    path = str(tmp_path / "twenty.dss")
    with ds.create_series(path, capacity=CAPACITY) as s:
        for k in range(COUNT):
            s.append(ds.Spectrum(np.arange(16, dtype=np.float32) + 100 * k), time=1000 + k)
    return path


def patch(path, at, fmt, value):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(struct.pack(fmt, value))


def offsets(path):
    """(data offsets, tag offsets) of the written elements."""
    buf = open(path, "rb").read()
    n, w, t = struct.unpack_from("<iii", buf, 14)
    return struct.unpack_from(f"<{w}i", buf, t), struct.unpack_from(f"<{w}i", buf, t + 4 * n), t, n


# (what, element lied about, patch given the data and tag offsets)
LIES = [
    ("type code float32 -> uint8", 3, lambda d, g, t, n: (d[3] + 20, "<H", 1)),
    ("type code float32 -> float64", 3, lambda d, g, t, n: (d[3] + 20, "<H", 8)),
    ("count 16 -> 15", 3, lambda d, g, t, n: (d[3] + 22, "<i", 15)),
    ("count 16 -> 0", 3, lambda d, g, t, n: (d[3] + 22, "<i", 0)),
    ("tag offset 0 at element 19's tag", 0, lambda d, g, t, n: (t + 4 * n, "<i", g[19])),
]


@pytest.mark.parametrize("what,element,lie", LIES, ids=[x[0] for x in LIES])
def test_element_records_that_lie_are_refused(twenty, what, element, lie):
    patch(twenty, *lie(*offsets(twenty)))
    try:
        s = ds.open_series(twenty)
    except ds.Error as e:  # the bookkeeping itself gives the lie away
        assert twenty in str(e)
        return
    with s:
        for k in range(element):
            assert s[k].values[15] == 100 * k + 15
        with pytest.raises(ds.Error, match="element 3") as e:
            s[element]
        assert twenty in str(e.value) and "dstool recover" in str(e.value)
        for first in (0, element):  # a run, and the lying element alone
            with pytest.raises(ds.Error, match="element 3"):
                s.to_numpy(first, element + 1)
        assert s.to_numpy(element + 1, COUNT).shape == (COUNT - element - 1, 16)


@pytest.mark.parametrize("points", [16, 512])  # read through a buffer, and scattered into the stack
def test_to_numpy_refuses_a_lie_or_a_cut_at_that_element(tmp_path, points):
    path = str(tmp_path / "long.dss")
    with ds.create_series(path, capacity=COUNT) as s:
        for k in range(COUNT):
            s.append(ds.Spectrum(np.full(points, k, np.float32)), time=k)
    data, _, _, _ = offsets(path)
    patch(path, data[3] + 22, "<i", points - 1)  # the count of element 3 one short
    with ds.open_series(path) as s:
        with pytest.raises(ds.Error, match="element 3 of series file") as e:
            s.to_numpy()
        assert "dstool recover" in str(e.value)
        assert s.to_numpy(4)[:, 0].tolist() == list(range(4, COUNT))
        os.truncate(path, data[7] + 30)  # cut short while open, within element 7
        with pytest.raises(ds.Error, match="element 7 of series file"):
            s.to_numpy(4)
        assert s.to_numpy(4, 7)[:, -1].tolist() == [4, 5, 6]


def test_dask_refuses_a_lying_element(twenty):
    pytest.importorskip("dask")
    from datastorage.dask import from_series

    patch(twenty, *LIES[0][2](*offsets(twenty)))
    with pytest.raises(ds.Error, match="element 3") as e:
        from_series([twenty], chunk=1).compute(scheduler="synchronous")
    assert twenty in str(e.value)


def test_dask_keys_follow_the_files_identity(twenty, tmp_path):
    pytest.importorskip("dask")
    from datastorage.dask import from_series

    before = from_series([twenty]).name
    assert from_series([twenty]).name == before  # deterministic
    data, _, _, _ = offsets(twenty)
    patch(twenty, data[5] + 26, "<f", -1.0)  # same count, same size, other values
    os.utime(twenty, ns=(os.stat(twenty).st_atime_ns, os.stat(twenty).st_mtime_ns + 10**9))
    assert from_series([twenty]).name != before


def test_texts_beyond_the_readers_limit_are_refused_at_creation(tmp_path):
    path = str(tmp_path / "long.dss")
    with pytest.raises(ds.Error, match="1048576 bytes") as e:
        ds.create_series(path, dimensions=[ds.Dimension(2, "a" * (1 << 20) + "a")])
    assert path in str(e.value)
    assert os.listdir(tmp_path) == []
    with pytest.raises(ds.Error, match="1048576 bytes"):
        ds.create_series(path, dimensions=[ds.Dimension(2, "t", units="u" * (1 << 20 + 1))])
    assert os.listdir(tmp_path) == []


def test_a_huge_sparse_capacity_costs_no_memory(tmp_path):
    """Tables of almost 2 GiB (sparse on disk): opening and reading the
    three elements run under a 1.5 GiB address-space limit."""
    path = str(tmp_path / "huge.dss")
    with ds.create_series(path, capacity=268435000) as s:
        for k in range(3):
            s.append(ds.Spectrum(np.full(4, k, np.float32)), time=k)
    script = textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (3 << 29, 3 << 29))
        import numpy as np
        import datastorage as ds
        with ds.open_series({path!r}) as s:
            assert len(s) == 3 and s.capacity == 268435000
            assert s.to_numpy()[2, 0] == 2
        with ds.open_series({path!r}, "a") as s:
            s.append(ds.Spectrum(np.array([1.0, 2.0, 3.0, 4.0], np.float32)), time=9)
        print("ok")
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert done.stdout.strip() == "ok", done.stderr


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_a_forked_writer_neither_appends_nor_keeps_the_lock(tmp_path):
    path = str(tmp_path / "fork.dss")
    s = ds.create_series(path, capacity=40)
    s.append(ds.Spectrum(np.zeros(4, np.float32)), time=0)
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: refused, then idle with its copy until told
        code = 3
        try:
            s.append(ds.Spectrum(np.ones(4, np.float32)), time=1)
            code = 1
        except ds.Error as e:
            code = 0 if "forked" in str(e) and path in str(e) else 2
        os.write(ready_w, b"r")
        os.read(go_r, 1)
        os._exit(code)
    os.read(ready_r, 1)
    for k in range(1, 10):
        s.append(ds.Spectrum(np.full(4, k, np.float32)), time=k)
    s.close()
    with ds.open_series(path, "a") as again:  # the idle child does not hold the lock
        assert len(again) == 10
        assert [int(x[0]) for x in again.to_numpy()] == list(range(10))
    os.write(go_w, b"g")
    _, status = os.waitpid(pid, 0)
    for fd in (ready_r, ready_w, go_r, go_w):
        os.close(fd)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


def test_a_dimension_text_that_is_not_utf8_reads_with_replacement(tmp_path):
    path = str(tmp_path / "latin.dss")
    with ds.create_series(path, dimensions=[ds.Dimension(3, "wx", units="s")]) as s:
        s.append(ds.Spectrum(np.zeros(2, np.float32)), time=0)
    buf = open(path, "rb").read()
    patch(path, buf.index(b"wx"), "<B", 0xFF)
    with ds.open_series(path) as s:
        assert s.dimensions[0].name == "\ufffdx"
        if pytest.importorskip("xarray"):
            assert s.to_xarray().shape == (1, 2)


def test_edges_refused_as_python_does(tmp_path, twenty):
    s = ds.open_series(twenty, "a")
    s.close()
    with pytest.raises(ValueError, match="closed"):
        s.append(ds.Spectrum([1.0]))
    for capacity in (2**31, 2**70):
        with pytest.raises(ValueError, match="2147483647"):
            ds.create_series(str(tmp_path / "big.dss"), capacity=capacity)
    with pytest.raises(ValueError, match="2147483647"):
        ds.create_series(str(tmp_path / "big.dss"),
                         dimensions=[ds.Dimension(2**16, "x"), ds.Dimension(2**16, "y")])
    assert not os.path.exists(tmp_path / "big.dss")
    with pytest.raises(ValueError, match="2147483647"):
        ds.Spectrum([1.0], index=2**31)
    for delta in (float("nan"), 0.0, float("inf")):
        with pytest.raises(ValueError, match="delta"):
            ds.Spectrum([1.0], delta=delta)
        with pytest.raises(ValueError, match="delta"):
            ds.Image(np.zeros((2, 2)), delta=(1.0, delta))


def test_errors_of_damaged_files_name_the_file(twenty):
    buf = open(twenty, "rb").read()
    patch(twenty, 26 + 4 + 24, "<i", 10**6)  # a description running into the tables
    with pytest.raises(ds.Error, match="Can't read dimension") as e:
        ds.open_series(twenty)
    assert twenty in str(e.value) and "recover" not in str(e.value)  # nothing could be saved
    open(twenty, "wb").write(buf[:-50])  # cut inside element 19
    with pytest.raises(ds.Error) as e:
        ds.open_series(twenty)
    assert twenty in str(e.value) and "'dstool recover IN OUT' copies its 19 intact elements" in str(e.value)
    open(twenty, "wb").write(buf)
    _, tags, _, _ = offsets(twenty)
    patch(twenty, tags[2], "<I", 0x999)  # element 2's tag record of another type
    with ds.open_series(twenty) as s:
        with pytest.raises(ds.Error, match="element 2") as e:
            s.times
        assert twenty in str(e.value)
