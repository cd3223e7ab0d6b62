"""Series files in the large layout from Python: created on request, tag
times before 1901 and after 2038 as datetime64, xarray and Dask, and a file
built byte by byte from docs/series-file.md that passes 4 GiB, read through
to_numpy across the 2 GiB and 4 GiB marks."""
import datetime
import os
import struct

import numpy as np
import pytest

import datastorage as ds

T2100 = 4102444800  # 2100-01-01T00:00:00Z
T1900 = -2208988800  # 1900-01-01T00:00:00Z


def test_large_series_hold_times_far_from_1970(tmp_path):
    path = tmp_path / "large.dss"
    with ds.create_series(path, capacity=4, large=True) as s:
        assert s.layout == "large"
        s.append(ds.Spectrum(np.arange(3, dtype=np.float32)), time=T2100)
        s.append(ds.Spectrum(np.arange(3, dtype=np.float32) + 1),
                 time=datetime.datetime(1900, 1, 1, tzinfo=datetime.timezone.utc))
    with ds.open_series(path, mode="a") as s:
        assert s.layout == "large"
        s.append(ds.Spectrum(np.arange(3, dtype=np.float32) + 2), time=np.datetime64("9999-12-31T23:59:59"))
        with pytest.raises(ValueError, match="years 1 to 9999"):
            s.append(ds.Spectrum(np.zeros(3, np.float32)), time=np.datetime64("10000-01-01T00:00:00"))
    with ds.open_series(path) as s:
        np.testing.assert_array_equal(
            s.times, np.array(["2100-01-01T00:00:00", "1900-01-01T00:00:00", "9999-12-31T23:59:59"], "datetime64[s]"))
        np.testing.assert_array_equal(s.to_numpy()[:, 0], [0, 1, 2])

    classic = tmp_path / "classic.dss"
    with ds.create_series(classic, capacity=4) as s:
        assert s.layout == "classic"
        with pytest.raises(ValueError, match="large=True"):
            s.append(ds.Spectrum(np.zeros(3, np.float32)), time=T2100)
        assert len(s) == 0


def test_times_past_2038_reach_xarray_and_dask(tmp_path):
    xr = pytest.importorskip("xarray")
    path = tmp_path / "large.dss"
    with ds.create_series(path, capacity=2, large=True) as s:
        s.append(ds.Spectrum(np.ones(4, np.float32)), time=T2100)
        s.append(ds.Spectrum(np.ones(4, np.float32)), time=T1900)
    expected = np.array([T2100, T1900]).astype("datetime64[s]")
    with ds.open_series(path) as s:
        np.testing.assert_array_equal(s.to_xarray().time.values.astype("datetime64[s]"), expected)
    pytest.importorskip("dask")
    import datastorage.dask as dsd
    lazy = dsd.open_mfseries([str(path)])
    assert isinstance(lazy, xr.DataArray)
    np.testing.assert_array_equal(lazy.time.values.astype("datetime64[s]"), expected)
    np.testing.assert_array_equal(lazy.values, np.ones((2, 4), np.float32))


def test_times_beyond_datetime64_ns_are_refused_not_wrapped(tmp_path):
    pytest.importorskip("xarray")
    path = tmp_path / "far.dss"
    with ds.create_series(path, capacity=1, large=True) as s:
        s.append(ds.Spectrum(np.ones(2, np.float32)), time=np.datetime64("2500-01-01T00:00:00"))
    with ds.open_series(path) as s:
        assert s.times[0] == np.datetime64("2500-01-01T00:00:00")
        try:
            da = s.to_xarray()
        except Exception as e:  # xarray that holds only nanoseconds refuses 2500
            assert "2500" in str(e) or "Out of bounds" in str(e)
        else:
            assert da.time.values[0] == np.datetime64("2500-01-01T00:00:00")


# ---- past 4 GiB --------------------------------------------------------------------

VALUES = 1 << 25  # float32 values an element: 128 MiB
COUNT = 33        # elements: past 4 GiB


def keeps_holes(folder):
    probe = folder / "probe"
    with open(probe, "wb") as f:
        f.truncate(1 << 30)
    sparse = os.stat(probe).st_blocks * 512 < (1 << 20)
    probe.unlink()
    return sparse


def write_sparse_large_file(path):
    """The large layout as docs/series-file.md lays it out: a 38-byte header,
    one dimension, two tables of 8-byte entries, then each element (a float32
    spectrum whose first and last values are k + 1, the rest a hole) followed
    by its 12-byte time tag."""
    dims = struct.pack("<i", 1) + struct.pack("<iddiii", COUNT, 0.0, 1.0, 0, 0, 0)
    table = 38 + len(dims)
    data_start = table + 16 * COUNT
    element = 26 + 4 * VALUES
    data_offsets = [data_start + k * (element + 12) for k in range(COUNT)]
    tag_offsets = [d + element for d in data_offsets]
    with open(path, "wb") as f:
        f.write(struct.pack("<HHHIIqqq", 0x4949, 0x5344, 0x0300, 0x0105, 0x010C, COUNT, COUNT, table))
        f.write(dims)
        f.write(struct.pack(f"<{COUNT}q", *data_offsets))
        f.write(struct.pack(f"<{COUNT}q", *tag_offsets))
        for k in range(COUNT):
            f.seek(data_offsets[k])
            f.write(struct.pack("<ddiHif", 0.0, 1.0, 0, 7, VALUES, k + 1.0))
            f.seek(tag_offsets[k] - 4)
            f.write(struct.pack("<fIq", k + 1.0, 0x010C, T2100 + k))
    return data_offsets


def test_to_numpy_across_the_2_and_4_gib_marks(tmp_path):
    if not keeps_holes(tmp_path):
        pytest.skip("the temporary folder's file system does not keep sparse files")
    path = tmp_path / "past4gib.dss"
    offsets = write_sparse_large_file(path)
    assert offsets[15] < 2**31 < offsets[16] and offsets[31] < 2**32 < offsets[32]
    with ds.open_series(path) as s:
        assert (len(s), s.layout) == (COUNT, "large")
        for start, stop in ((15, 17), (31, 33)):
            block = s.to_numpy(start, stop)
            assert block.shape == (stop - start, VALUES) and block.dtype == np.float32
            for row, k in enumerate(range(start, stop)):
                assert block[row, 0] == block[row, -1] == k + 1
                assert not block[row, 1:-1].any()
            del block
        np.testing.assert_array_equal(s.times.astype(np.int64), T2100 + np.arange(COUNT))
        assert s[32].values[-1] == 33
